#include "foundation/vrx3DTypes.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxMathLib.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Geometry3D, MakersKeepFieldOrder) {
  RBox3DDbl b = Box3DDbl(0, 10, -2, 2, 1, 4);
  EXPECT_EQ(b.X1, 0); EXPECT_EQ(b.X2, 10); EXPECT_EQ(b.Y1, -2);
  EXPECT_EQ(b.Y2, 2); EXPECT_EQ(b.Z1, 1); EXPECT_EQ(b.Z2, 4);
  EXPECT_TRUE(PointsEqual(BoxCenter(b), Point3DDbl(5, 0, 2.5)));
  RPoint3D p = Point3D(-1, 2, 3);
  EXPECT_EQ(p.X, -1); EXPECT_EQ(p.Y, 2); EXPECT_EQ(p.Z, 3);
}

TEST(Geometry3D, PointsEqualIsExact) {
  EXPECT_TRUE(PointsEqual(Point3DDbl(1, 2, 3), Point3DDbl(1, 2, 3)));
  EXPECT_TRUE(PointsEqual(Point3DDbl(0.0, 0, 0), Point3DDbl(-0.0, 0, 0)));
  EXPECT_FALSE(PointsEqual(Point3DDbl(1, 2, 3), Point3DDbl(1, 2, std::nextafter(3.0, 4.0))));
  EXPECT_FALSE(PointsEqual(Point3DDbl(NaN, 0, 0), Point3DDbl(NaN, 0, 0)));
}

TEST(Geometry3D, PointInBoxIncludesBounds) {
  const RBox3DDbl box = Box3DDbl(0, 10, -5, 5, 1, 2);
  struct Case { RPoint3DDbl p; bool in; };
  const Case cases[] = {
      {{5, 0, 1.5}, true},  {{0, -5, 1}, true},    {{10, 5, 2}, true},
      {{-1e-9, 0, 1.5}, false}, {{5, 5.1, 1.5}, false}, {{5, 0, 2.0000001}, false},
      {{NaN, 0, 1.5}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PointInBox(c.p, box), c.in) << c.p.X << " " << c.p.Y << " " << c.p.Z;
  // The empty box holds nothing, not even its own corner.
  EXPECT_FALSE(PointInBox(Point3DDbl(0, 0, 0), RBox3DDbl{}));
}

TEST(Geometry3D, BoxOverlap) {
  const RBox3DDbl a = Box3DDbl(0, 10, 0, 10, 0, 10);
  struct Case { RBox3DDbl b; bool overlap; double dx, dy, dz; };
  const Case cases[] = {
      {a, true, 10, 10, 10},                                   // itself: its own extents
      {Box3DDbl(4, 20, -3, 2, 9, 9.5), true, 6, 2, 0.5},       // partial on every axis
      {Box3DDbl(10, 20, 0, 10, 0, 10), false, 0, 0, 0},        // shares a face only
      {Box3DDbl(2, 3, 10, 11, 0, 10), false, 1, 0, 0},         // X overlaps, Y touches
      {Box3DDbl(2, 3, 4, 6, 11, 12), false, 1, 2, 0},          // X and Y overlap, Z apart
      {RBox3DDbl{}, false, 0, 0, 0},                           // the empty box
      // A flat box (a floor, a wall) meets the box holding it, faces included.
      {Box3DDbl(2, 3, 4, 6, 5, 5), true, 1, 2, 0},             // a floor inside
      {Box3DDbl(-5, 15, -5, 15, 10, 10), true, 10, 10, 0},     // a floor on the top face
      {Box3DDbl(0, 0, 2, 4, 1, 3), true, 0, 2, 2},             // a wall on the X = 0 face
      {Box3DDbl(2, 3, 4, 6, 10.5, 10.5), false, 1, 2, 0},      // a floor above
      {Box3DDbl(-1, -1, 2, 4, 1, 3), false, 0, 0, 0},          // a wall beside
  };
  for (const Case &c : cases) {
    double dx = -7, dy = -7, dz = -7;
    EXPECT_EQ(BoxOverlap(a, c.b, dx, dy, dz), c.overlap) << c.b.X1;
    EXPECT_EQ(dx, c.dx) << c.b.X1;
    EXPECT_EQ(dy, c.dy) << c.b.X1;
    EXPECT_EQ(dz, c.dz) << c.b.X1;
  }
  // A flat box meets itself, and a box that only touches it along a face of
  // its own still does not.
  const RBox3DDbl floor = Box3DDbl(0, 10, 0, 10, 2, 2);
  double dx, dy, dz;
  EXPECT_TRUE(BoxOverlap(floor, floor, dx, dy, dz));
  EXPECT_EQ(dz, 0);
  EXPECT_TRUE(BoxOverlap(floor, Box3DDbl(3, 4, 3, 4, 2, 2), dx, dy, dz));
  EXPECT_FALSE(BoxOverlap(floor, Box3DDbl(10, 12, 0, 10, 2, 2), dx, dy, dz));
}

TEST(Geometry3D, RoundPoint3DTiesToEven) {
  RPoint3D p = RoundPoint3D(Point3DDbl(0.5, 1.5, -2.5));
  EXPECT_EQ(p.X, 0); EXPECT_EQ(p.Y, 2); EXPECT_EQ(p.Z, -2);
  p = RoundPoint3D(Point3DDbl(2147483647.4, -2147483648.4, -0.6));
  EXPECT_EQ(p.X, 2147483647); EXPECT_EQ(p.Y, -2147483647 - 1); EXPECT_EQ(p.Z, -1);
}

TEST(Geometry2D, MakersAndOffset) {
  RRectDbl r = RectDbl(1, 8, 5, 2);
  OffsetRectDbl(r, 10, -1);
  EXPECT_EQ(r.Left, 11); EXPECT_EQ(r.Top, 7); EXPECT_EQ(r.Right, 15); EXPECT_EQ(r.Bottom, 1);
  RPointDbl p = PointDbl(3, -4);
  EXPECT_EQ(p.X, 3); EXPECT_EQ(p.Y, -4);
}

TEST(Geometry2D, PointInRectTopIsLargerY) {
  struct Case { int x, y, l, t, r, b; bool in; };
  const Case cases[] = {
      {5, 5, 0, 10, 10, 0, true},   {0, 0, 0, 10, 10, 0, true},    {10, 10, 0, 10, 10, 0, true},
      {11, 5, 0, 10, 10, 0, false}, {5, -1, 0, 10, 10, 0, false},
      // Top below Bottom: nothing is inside, not even the corners.
      {5, 5, 0, 0, 10, 10, false},  {0, 0, 0, 0, 10, 10, false},   {0, 10, 0, 0, 10, 10, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(PointInRect(c.x, c.y, c.l, c.t, c.r, c.b), c.in) << c.x << "," << c.y << " in " << c.t;
}

TEST(Geometry2D, RectOverlap) {
  const RRectDbl a = RectDbl(0, 10, 10, 0);
  struct Case { RRectDbl b; bool overlap; double w, h; };
  const Case cases[] = {
      {a, true, 10, 10},
      {RectDbl(-5, 4, 3, 1), true, 3, 3},
      {RectDbl(10, 10, 20, 0), false, 0, 0},  // touching at X = 10
      {RectDbl(2, 12, 4, 10), false, 2, 0},   // X overlaps, touching at Y = 10
      {RectDbl(2, 5, 4, 5), true, 2, 0},      // a line inside (a floor seen edge on)
      {RectDbl(10, 8, 10, 3), true, 0, 5},    // a line on the edge X = 10
      {RectDbl(2, 11, 4, 11), false, 2, 0},   // a line above
  };
  for (const Case &c : cases) {
    double w = -1, h = -1;
    EXPECT_EQ(RectOverlap(a, c.b, w, h), c.overlap) << c.b.Left;
    EXPECT_EQ(w, c.w) << c.b.Left;
    EXPECT_EQ(h, c.h) << c.b.Left;
  }
}

TEST(MathLib, DirectionAngle) {
  struct Case { double x1, y1, x2, y2, deg; };
  const Case cases[] = {
      {0, 0, 0, 0, 90},  {1, 1, 0, 0, 45},   {-1, 1, 0, 0, 315}, {0, 1, 0, 0, 360},
      {0, -1, 0, 0, 180}, {1, -1, 0, 0, 135}, {-1, -1, 0, 0, 225}, {-1, 0, 0, 0, 270},
      {1, 0, 0, 0, 90},  {std::sqrt(3.0) + 5, 1 + 7, 5, 7, 60},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(DirectionAngle(c.x1, c.y1, c.x2, c.y2), c.deg, 1e-12) << c.x1 << "," << c.y1;
}

TEST(MathLib, Distance2DAndAngles) {
  EXPECT_EQ(Distance2D(1, 1, 4, 5), 5);
  EXPECT_NEAR(CosDeg(60), 0.5, 1e-15);
  EXPECT_NEAR(SinDeg(30), 0.5, 1e-15);
  EXPECT_NEAR(SinDeg(-90), -1, 1e-15);
  EXPECT_EQ(RadToDeg(std::numbers::pi), 180);
}

TEST(MathLib, PointLineDistanceSignRule) {
  const double r2 = std::sqrt(2.0);
  struct Case { double x, y, a, b, c, d; };
  const Case cases[] = {
      // x + y - 2 = 0 and the same line as -x - y + 2 = 0: the origin's side
      // is negative whichever way the coefficients are written.
      {2, 2, 1, 1, -2, r2},  {0, 0, 1, 1, -2, -r2},  {1, 1, 1, 1, -2, 0},
      {2, 2, -1, -1, 2, r2}, {0, 0, -1, -1, 2, -r2},
      // y = x through the origin: positive where the normal (1, -1) points.
      {1, 0, 1, -1, 0, 1 / r2}, {0, 1, 1, -1, 0, -1 / r2}, {0, 0, 1, -1, 0, 0},
      {-3, 0, 0, 2, 0, 0},       {0, -3, 0, 2, 0, -3},
  };
  for (const Case &c : cases) {
    double d = NaN;
    EXPECT_TRUE(PointLineDistance(c.x, c.y, c.a, c.b, c.c, d));
    EXPECT_NEAR(d, c.d, 1e-15) << c.x << "," << c.y << " line " << c.a << " " << c.b << " " << c.c;
  }
  // A = B = 0 is no line.
  double d = 42;
  EXPECT_FALSE(PointLineDistance(1, 1, 0, 0, 5, d));
  EXPECT_FALSE(PointLineDistance(1, 1, 0, 0, 0, d));
  EXPECT_EQ(d, 42);
}

TEST(MathLib, LineCoefficientsAndSlopeIntercept) {
  double a, b, c;
  EXPECT_TRUE(LineCoefficients(1, 2, 3, 5, a, b, c));
  EXPECT_EQ(a, -3); EXPECT_EQ(b, 2); EXPECT_EQ(c, -1);

  double k = 0, q = 0;
  EXPECT_TRUE(LineSlopeIntercept(1, 2, 3, 5, k, q));
  EXPECT_EQ(k, 1.5); EXPECT_EQ(q, 0.5);
  k = 7; q = 8;
  EXPECT_FALSE(LineSlopeIntercept(0, 5, 10, 5, k, q));  // horizontal
  EXPECT_FALSE(LineSlopeIntercept(3, 0, 3, 9, k, q));   // vertical
  EXPECT_FALSE(LineSlopeIntercept(3, 3, 3, 3, k, q));
  EXPECT_EQ(k, 7); EXPECT_EQ(q, 8);
}

TEST(MathLib, IntersectionAndFoot) {
  double x = 0, y = 0;
  EXPECT_TRUE(LinesIntersection(1, 1, -2, 1, -1, 0, x, y));
  EXPECT_EQ(x, 1); EXPECT_EQ(y, 1);
  x = 9; y = 9;
  EXPECT_FALSE(LinesIntersection(1, 1, -2, 2, 2, 1, x, y));  // parallel
  EXPECT_EQ(x, 9); EXPECT_EQ(y, 9);

  EXPECT_TRUE(PerpendicularFoot(1, 1, -2, 0, 0, x, y));
  EXPECT_EQ(x, 1); EXPECT_EQ(y, 1);
  EXPECT_TRUE(PerpendicularFoot(1, 0, -3, 0, 7, x, y));  // x = 3
  EXPECT_EQ(x, 3); EXPECT_EQ(y, 7);
  EXPECT_TRUE(PerpendicularFoot(0, 2, -4, 5, -1, x, y));  // y = 2
  EXPECT_EQ(x, 5); EXPECT_EQ(y, 2);
  EXPECT_FALSE(PerpendicularFoot(0, 0, 1, 5, 5, x, y));
  EXPECT_EQ(x, 5); EXPECT_EQ(y, 2);
}

TEST(MathLib, PointAtDistance) {
  struct Case { double x2, y2, d, x, y; };
  const Case cases[] = {
      {-4, 0, 2, -2, 0}, {0, -4, 2, 0, -2}, {4, 0, 2, 2, 0}, {0, 4, 2, 0, 2},
      {3, 4, 10, 6, 8},  {3, 4, -5, -3, -4},
  };
  for (const Case &c : cases) {
    double x = NaN, y = NaN;
    EXPECT_TRUE(PointAtDistance(0, 0, c.d, c.x2, c.y2, x, y));
    EXPECT_NEAR(x, c.x, 1e-15) << c.x2 << "," << c.y2;
    EXPECT_NEAR(y, c.y, 1e-15) << c.x2 << "," << c.y2;
  }
  // No direction between equal points.
  double x = 1, y = 2;
  EXPECT_FALSE(PointAtDistance(5, 5, 2, 5, 5, x, y));
  EXPECT_EQ(x, 1); EXPECT_EQ(y, 2);
}

TEST(MathLib, LinePlaneIntersection) {
  const RPlaneParams z2{0, 0, 1, -2};
  RPoint3DDbl p{};
  EXPECT_TRUE(LinePlaneIntersection(z2, Point3DDbl(1, 1, 0), Point3DDbl(1, 1, 1), p));
  EXPECT_TRUE(PointsEqual(p, Point3DDbl(1, 1, 2)));  // beyond the segment
  // x + y + z = 3 met by the line from the origin through (2, 2, 2).
  EXPECT_TRUE(LinePlaneIntersection(RPlaneParams{1, 1, 1, -3}, Point3DDbl(0, 0, 0), Point3DDbl(2, 2, 2), p));
  EXPECT_TRUE(PointsEqual(p, Point3DDbl(1, 1, 1)));
  p = Point3DDbl(7, 7, 7);
  EXPECT_FALSE(LinePlaneIntersection(z2, Point3DDbl(1, 1, 0), Point3DDbl(2, 1, 0), p));
  EXPECT_TRUE(PointsEqual(p, Point3DDbl(7, 7, 7)));
}

TEST(MathLib, PlaneByPoints) {
  RPlaneParams pl{9, 9, 9, 9};
  std::vector<RPoint3DDbl> pts = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_FALSE(PlaneByPoints(pts, pl));
  EXPECT_EQ(pl.A, 9);

  pts.push_back({0, 1, 0});
  EXPECT_TRUE(PlaneByPoints(pts, pl));
  EXPECT_EQ(pl.A, 0); EXPECT_EQ(pl.B, 0); EXPECT_EQ(pl.C, 1); EXPECT_EQ(pl.D, 0);

  // x + y + z - 1 = 0; a fourth point is ignored.
  pts = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {50, 60, 70}};
  EXPECT_TRUE(PlaneByPoints(pts, pl));
  EXPECT_EQ(pl.A, 1); EXPECT_EQ(pl.B, 1); EXPECT_EQ(pl.C, 1); EXPECT_EQ(pl.D, -1);

  // z = 2 through points given clockwise seen from above: the normal points down.
  pts = {{0, 0, 2}, {0, 3, 2}, {3, 0, 2}};
  EXPECT_TRUE(PlaneByPoints(pts, pl));
  EXPECT_EQ(pl.A, 0); EXPECT_EQ(pl.B, 0); EXPECT_EQ(pl.C, -9); EXPECT_EQ(pl.D, 18);

  pts = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  EXPECT_TRUE(PlaneByPoints(pts, pl));
  EXPECT_EQ(pl.A, 0); EXPECT_EQ(pl.B, 0); EXPECT_EQ(pl.C, 0); EXPECT_EQ(pl.D, 0);
}
