/*
 * Plane and space geometry helpers plus conversions between degrees and radians, all stateless
 * free functions. PerpendicularFoot reuses LinesIntersection, and DirectionAngle converts through
 * RadToDeg. SinCosDeg returns exact values at quarter turns, while CosDeg and SinDeg use the plain
 * formulas.
 */
#include "foundation/vrxMathLib.h"

#include <cmath>
#include <numbers>

double DirectionAngle(double aX1, double aY1, double aX2, double aY2) {
  double a = aX1 - aX2;
  double b = aY1 - aY2;
  // This is tested before the division, so atan never receives a zero denominator.
  if (b == 0)
    return a < 0 ? 270.0 : 90.0;
  // The quadrant is chosen from the signs of a and b. For example, a = 1, b = -1 gives e = 45 and
  // returns 135, while a = -1, b = -1 returns 225.
  double e = RadToDeg(std::atan(std::fabs(a) / std::fabs(b)));
  if (a > 0 && b > 0)
    return e;
  if (a > 0 && b < 0)
    return 180.0 - e;
  if (a <= 0 && b < 0)
    return 180.0 + e;
  return 360.0 - e;
}

double Distance2D(double aX1, double aY1, double aX2, double aY2) {
  double dx = aX2 - aX1;
  double dy = aY2 - aY1;
  return std::sqrt(dx * dx + dy * dy);
}

bool PointLineDistance(double aX, double aY, double aA, double aB, double aC, double &aDistance) {
  // Example: the line x - 2 = 0 (A = 1, B = 0, C = -2) and the point (5, 0) give n = 1 and a
  // distance of 3. The origin gives -2, on the negative side.
  double n = std::sqrt(aA * aA + aB * aB);
  if (n == 0)
    return false;
  // -sign(C) with C = 0 counted as negative.
  if (aC > 0)
    n = -n;
  aDistance = (aA * aX + aB * aY + aC) / n;
  return true;
}

bool LineCoefficients(double aX1, double aY1, double aX2, double aY2, double &aA, double &aB, double &aC) {
  aA = aY1 - aY2;
  aB = aX2 - aX1;
  aC = aX1 * aY2 - aX2 * aY1;
  return true;
}

bool LineSlopeIntercept(double aX1, double aY1, double aX2, double aY2, double &aK, double &aB) {
  if (aX1 == aX2 || aY1 == aY2)
    return false;
  // Example: the points (0, 1) and (2, 5) give k = 2 and b = 1.
  aK = (aY2 - aY1) / (aX2 - aX1);
  aB = aY1 - aK * aX1;
  return true;
}

bool LinesIntersection(double aA1, double aB1, double aC1, double aA2, double aB2, double aC2, double &aX,
                       double &aY) {
  // Cramer's rule. For x + y - 2 = 0 and x - y = 0, d = -2 and the result is (1, 1).
  double d = aA1 * aB2 - aA2 * aB1;
  if (d == 0)
    return false;
  aX = (aB1 * aC2 - aB2 * aC1) / d;
  aY = (aC1 * aA2 - aC2 * aA1) / d;
  return true;
}

bool PerpendicularFoot(double aA, double aB, double aC, double aX, double aY, double &aFX, double &aFY) {
  if (aA == 0 && aB == 0)
    return false;
  // The second line -B*x + A*y + (B*X - A*Y) = 0 passes through (X, Y) with normal (-B, A). Its
  // determinant against the first line is A*A + B*B, nonzero after the check above.
  return LinesIntersection(aA, aB, aC, -aB, aA, aB * aX - aA * aY, aFX, aFY);
}

bool PointAtDistance(double aX1, double aY1, double aD, double aX2, double aY2, double &aX, double &aY) {
  double dx = aX2 - aX1;
  double dy = aY2 - aY1;
  double l = std::sqrt(dx * dx + dy * dy);
  if (l == 0)
    return false;
  // A negative D goes the other way. Example: from (0, 0) towards (3, 4) with D = 10 gives (6, 8).
  aX = aX1 + aD * dx / l;
  aY = aY1 + aD * dy / l;
  return true;
}

bool LinePlaneIntersection(const RPlaneParams &aPlane, const RPoint3DDbl &aP1, const RPoint3DDbl &aP2,
                           RPoint3DDbl &aPoint) {
  double dx = aP2.X - aP1.X;
  double dy = aP2.Y - aP1.Y;
  double dz = aP2.Z - aP1.Z;
  double den = aPlane.A * dx + aPlane.B * dy + aPlane.C * dz;
  if (den == 0)
    return false;
  // t is 0 at P1 and 1 at P2, so values outside [0, 1] fall beyond the segment.
  double t = -(aPlane.A * aP1.X + aPlane.B * aP1.Y + aPlane.C * aP1.Z + aPlane.D) / den;
  aPoint = RPoint3DDbl{aP1.X + t * dx, aP1.Y + t * dy, aP1.Z + t * dz};
  return true;
}

bool PlaneByPoints(std::span<const RPoint3DDbl> aPoints, RPlaneParams &aPlane) {
  if (aPoints.size() < 3)
    return false;
  const double x0 = aPoints[0].X, y0 = aPoints[0].Y, z0 = aPoints[0].Z;
  const double x1 = aPoints[1].X, y1 = aPoints[1].Y, z1 = aPoints[1].Z;
  const double x2 = aPoints[2].X, y2 = aPoints[2].Y, z2 = aPoints[2].Z;
  // For (0,0,0), (1,0,0) and (0,1,0), this yields A = B = D = 0 and C = 1, the plane z = 0.
  aPlane.A = y0 * (z1 - z2) + y1 * (z2 - z0) + y2 * (z0 - z1);
  aPlane.B = z0 * (x1 - x2) + z1 * (x2 - x0) + z2 * (x0 - x1);
  aPlane.C = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  aPlane.D = -(x0 * (y1 * z2 - y2 * z1) + x1 * (y2 * z0 - y0 * z2) + x2 * (y0 * z1 - y1 * z0));
  return true;
}

void SinCosDeg(double aAngle, double &aSin, double &aCos) {
  const double q = aAngle / 90.0;
  // The bound keeps the int64_t conversion exact and in range.
  if (std::isfinite(q) && q == std::trunc(q) && std::fabs(q) < 9.0e15) {
    static const double kSin[4] = {0, 1, 0, -1}, kCos[4] = {1, 0, -1, 0};
    // Adding 4 before the second modulo maps negative quarters: -90 gives q = -1, then k = 3, so
    // sin -1 and cos 0.
    const int k = int(((int64_t(q) % 4) + 4) % 4);
    aSin = kSin[k];
    aCos = kCos[k];
    return;
  }
  const double a = aAngle * std::numbers::pi / 180.0;
  aSin = std::sin(a);
  aCos = std::cos(a);
}

// The plain formulas: a look-at camera builds its up vector from these and
// relies on cos(90) being a hair off 0 when it looks straight down.
double CosDeg(double aAngle) { return std::cos(aAngle * std::numbers::pi / 180.0); }
// Because the formula is plain, SinDeg(180) is a tiny nonzero value rather than 0.
double SinDeg(double aAngle) { return std::sin(aAngle * std::numbers::pi / 180.0); }
double RadToDeg(double aAngle) { return aAngle * 180.0 / std::numbers::pi; }
