#pragma once
// Lines in the plane and planes in space. A line is given by two points
// (X1, Y1), (X2, Y2) or by the coefficients of A*x + B*y + C = 0. Degenerate
// input gives infinities or NaN unless a function says it returns false; a
// function that returns false leaves its outputs untouched.
#include <span>

#include "foundation/vrx3DTypes.h"

// The plane A*x + B*y + C*z + D = 0.
struct RPlaneParams {
  double A = 0.0;
  double B = 0.0;
  double C = 0.0;
  double D = 0.0;
};

// Bearing in degrees of the vector (X1 - X2, Y1 - Y2), from the second axis
// towards the first, in (0, 360]: never 0 (straight along the second axis is
// 360). A vector with no second component gives 270 when its first is
// negative, else 90 (so two equal points give 90).
double DirectionAngle(double aX1, double aY1, double aX2, double aY2);

double Distance2D(double aX1, double aY1, double aX2, double aY2);

// Signed distance of (X, Y) from the line. For a line that misses the origin
// the side of the origin is negative. A line through the origin (C = 0) has
// no such side; there the distance is positive on the side the normal (A, B)
// points to, which is also the limit of the rule as C rises to 0.
// False when A = B = 0: that is no line.
bool PointLineDistance(double aX, double aY, double aA, double aB, double aC, double &aDistance);

// The line through both points: A = Y1 - Y2, B = X2 - X1, C = X1*Y2 - X2*Y1.
// Always true (equal points give A = B = C = 0).
bool LineCoefficients(double aX1, double aY1, double aX2, double aY2, double &aA, double &aB, double &aC);

// y = k*x + b through both points. False for a vertical line and, because
// callers treat them on their own, for a horizontal one too.
bool LineSlopeIntercept(double aX1, double aY1, double aX2, double aY2, double &aK, double &aB);

// The common point of two lines; false when the determinant is exactly 0.
bool LinesIntersection(double aA1, double aB1, double aC1, double aA2, double aB2, double aC2, double &aX,
                       double &aY);

// Foot of the perpendicular from (X, Y) to the line; false when A = B = 0.
bool PerpendicularFoot(double aA, double aB, double aC, double aX, double aY, double &aFX, double &aFY);

// The point at distance D from (X1, Y1) on the ray towards (X2, Y2); false
// when the two points coincide and the direction is undefined.
bool PointAtDistance(double aX1, double aY1, double aD, double aX2, double aY2, double &aX, double &aY);

// Where the line through P1 and P2 meets the plane (possibly outside the
// segment); false when the line is parallel to it.
bool LinePlaneIntersection(const RPlaneParams &aPlane, const RPoint3DDbl &aP1, const RPoint3DDbl &aP2,
                           RPoint3DDbl &aPoint);

// The plane through the first three points, not normalised; the rest are
// ignored. False for fewer than three points. Collinear points give all
// coefficients 0 and still true: callers test for that.
bool PlaneByPoints(std::span<const RPoint3DDbl> aPoints, RPlaneParams &aPlane);

// Sine and cosine of an angle in degrees; whole quarter turns give exactly
// 0 and +-1, so rotations by them (the standard views) are exact.
void SinCosDeg(double aAngle, double &aSin, double &aCos);
double CosDeg(double aAngle);
double SinDeg(double aAngle);
double RadToDeg(double aAngle);
