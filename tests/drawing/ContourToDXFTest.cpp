/*
 * Tests that build contours in drawing units, turn them into polylines with TATContourToDXF, and
 * check both the kept vertices and the DXF file read back through dxfcheck. Method 0 splits
 * contours at corners, and method 1 grows lines and arcs within the DeltaLine and DeltaArc
 * tolerances. Each test follows the same order: SetContours and the settings, then
 * SetOutputFileName, then Convert. Only after Convert are ErrorCode, Polylines, Widths and
 * SkippedPolylines read. A vertex's Ang holds the DXF bulge, tan of a quarter of the arc's sweep,
 * and is 0 for a straight segment.
 */
#include "drawing/vrxATContourToDXF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DxfCheck.h"
#include "support/TestSupport.h"

namespace {

// Adds a contour of points given in drawing units.
void AddContour(TATContours &aList, const std::vector<std::pair<double, double>> &aPoints, int32_t aLight = 0) {
  aList.AddContour();
  for (auto [x, y] : aPoints)
    aList.LastContour().AddPoint({int32_t(std::lround(x * 1000)), int32_t(std::lround(y * 1000)), 0, 0});
  aList.LastContour().SetAverageLight(aLight);
}

// Every converter made here starts with line and arc tolerances of 20 and a minimum radius of 100,
// and tests override these where they need tighter fits.
struct Converter {
  explicit Converter(TATContours &aList, int32_t aMethod) {
    c.SetContours(&aList);
    c.SetMethod(aMethod);
    c.SetDeltaLine(20);
    c.SetDeltaArc(20);
    c.SetMinRadius(100);
  }
  TATContourToDXF c;
};

// Returns n points evenly spaced from angle from to angle to, both ends included, so n must be at
// least 2. With n = 13 over 2π the step is 30 degrees.
std::vector<std::pair<double, double>> Arc(double cx, double cy, double r, double from, double to, int n) {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < n; ++i) {
    double a = from + (to - from) * i / (n - 1);
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

} // namespace

// Clear empties the points and resets the average light but keeps the deviation and angle
// statistics. SetCount truncates, or pads with zeroed points. Reaching past the end of the list
// throws std::out_of_range. Shrinking the list keeps the first contour at the same address.
TEST(TATContours, ListKeepsIndicesAndStatistics) {
  TATContours list;
  list.AddContour();
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.LastContour().Count(), 0);
  TATContour &c = list.LastContour();
  c.AddPoint({1, 2, 3, 4});
  c.AddPoint({5, 6, 7, 8});
  c.SetAverageLight(9);
  c.SetSDLight(1.5);
  c.SetSDAngle(2.5);
  c.SetAverageAngle(3.5);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.AverageLight(), 0);
  EXPECT_EQ(c.SDLight(), 1.5);
  EXPECT_EQ(c.SDAngle(), 2.5);
  EXPECT_EQ(c.AverageAngle(), 3.5);
  c.AddPoint({1, 2, 3, 4});
  c.AddPoint({5, 6, 7, 8});
  c.SetCount(1);
  EXPECT_EQ(c.GetPoint(0).C, 3);
  c.SetCount(3);
  EXPECT_EQ(c.GetPoint(2).X, 0);
  EXPECT_THROW(list.GetContour(1), std::out_of_range);
  list.SetCount(3);
  EXPECT_EQ(list.Count(), 3);
  list.SetCount(1);
  EXPECT_EQ(&list.LastContour(), &c);
  list.Clear();
  EXPECT_THROW(list.LastContour(), std::out_of_range);
}

TEST(TATContourToDXF, SplittingLinesCornersAndClosedArcs) {
  TATContours list;
  std::vector<std::pair<double, double>> line;
  for (int i = 0; i < 10; ++i)
    line.push_back({i * 10.0, i * 5.0});
  AddContour(list, line);
  AddContour(list, {{0, 0}, {50, 30}, {100, 0}});
  // Thirteen points at 30-degree steps, with the last one overwritten by the first so the contour
  // is exactly closed.
  auto ring = Arc(0, 0, 300, 0, 2 * std::numbers::pi, 13);
  ring.back() = ring.front();
  AddContour(list, ring);
  list.AddContour();  // emptied contours are skipped
  Converter cv(list, 0);
  cvxtest::TempDir dir;
  cv.c.SetOutputFileName((dir / "split.dxf").string());
  cv.c.Convert();
  EXPECT_EQ(cv.c.ErrorCode(), 0);
  const auto &p = cv.c.Polylines();
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(p[0].size(), 2u);
  // The ten collinear points collapse to their two ends, and the last of them sits at x = 90.
  EXPECT_EQ(p[0][1].X, 90);
  EXPECT_EQ(p[0][0].Ang, 0.0);
  ASSERT_EQ(p[1].size(), 3u);
  EXPECT_EQ(p[1][1].Y, 30);
  // The closed ring: one arc from the first point to the one before the last,
  // through the middle point: counter-clockwise round 330 degrees.
  ASSERT_EQ(p[2].size(), 2u);
  EXPECT_NEAR(p[2][1].X, ring[11].first, 1e-3);
  // With a 330-degree sweep, the expected bulge is tan(82.5°), about 7.6.
  EXPECT_NEAR(p[2][0].Ang, std::tan((2 * std::numbers::pi - 2 * std::numbers::pi / 12) / 4), 1e-4);

  auto r = dxfcheck::Read(dir / "split.dxf");
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Count("LWPOLYLINE"), 3);
}

TEST(TATContourToDXF, GrowingFitsLinesArcsAndCorners) {
  TATContours list;
  std::vector<std::pair<double, double>> line;
  for (int i = 0; i < 20; ++i)
    line.push_back({100 + i * 10.0, 50 + i * 3.0});
  AddContour(list, line);
  AddContour(list, {{0, 0}, {5, 5}});
  // A corner: along x, then up.
  std::vector<std::pair<double, double>> corner;
  for (int i = 0; i <= 10; ++i)
    corner.push_back({i * 10.0, 0});
  for (int i = 1; i <= 10; ++i)
    corner.push_back({100, i * 10.0});
  AddContour(list, corner);
  // 240 degrees of a circle of radius 500 round (1000, 1000), counter-clockwise.
  auto arc = Arc(1000, 1000, 500, 0, 240 * std::numbers::pi / 180, 31);
  AddContour(list, arc);
  // Points zig-zag 30 units about the X axis: the fitted line runs through
  // the origin, and still does not fit.
  AddContour(list, {{0, 30}, {10, -30}, {20, -30}, {30, 30}, {40, 30}, {50, -30}, {60, -30}, {70, 30}});

  // Method 1 with both tolerances cut to 5, so small departures from a line or circle start a new
  // piece.
  Converter cv(list, 1);
  cv.c.SetDeltaLine(5);
  cv.c.SetDeltaArc(5);
  cvxtest::TempDir dir;
  cv.c.SetOutputFileName((dir / "grow.dxf").string());
  cv.c.Convert();
  ASSERT_EQ(cv.c.ErrorCode(), 0);
  const auto &p = cv.c.Polylines();
  ASSERT_EQ(p.size(), 5u);
  ASSERT_EQ(p[0].size(), 2u);
  EXPECT_NEAR(p[0][0].X, 100, 1e-9);
  EXPECT_NEAR(p[0][1].Y, 50 + 19 * 3.0, 1e-9);
  ASSERT_EQ(p[1].size(), 2u);
  EXPECT_EQ(p[1][1].X, 5);
  // The corner keeps three vertices, with the middle one at the turn (100, 0).
  ASSERT_EQ(p[2].size(), 3u);
  EXPECT_NEAR(p[2][1].X, 100, 1e-9);
  EXPECT_NEAR(p[2][1].Y, 0, 1e-9);
  ASSERT_EQ(p[3].size(), 2u);
  // For the 240-degree arc the bulge is tan(60°), about 1.73, and any sweep past 180 degrees gives
  // a bulge above 1.
  EXPECT_GT(p[3][0].Ang, 1.0);  // more than a half circle
  EXPECT_EQ(p[3].back().Ang, 0.0);
  // A line through the origin misses every point by 30, more than the tolerance of 5, so the
  // zig-zag cannot be reduced to two vertices.
  EXPECT_GT(p[4].size(), 2u);

  auto r = dxfcheck::Read(dir / "grow.dxf");
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  bool sawArc = false;
  // In each ARC entity, fields 0, 1 and 2 are the centre x, the centre y and the radius.
  for (auto &e : r.Entities)
    if (e.Type == "ARC") {
      sawArc = true;
      EXPECT_NEAR(e.Num(0), 1000, 0.5);
      EXPECT_NEAR(e.Num(1), 1000, 0.5);
      EXPECT_NEAR(e.Num(2), 500, 0.5);
    }
  EXPECT_TRUE(sawArc);
}

TEST(TATContourToDXF, WidthsByLightAndNothingToWrite) {
  TATContours list;
  for (int light : {40, 120, 200})
    AddContour(list, {{0, 0}, {10, double(light)}}, light);
  // Widths are spread linearly over the lights: 40 maps to 0.1 and 200 maps to 0.5, so 120,
  // halfway between, maps to 0.3.
  Converter cv(list, 1);
  cv.c.SetUseWidth(true);
  cv.c.SetWidthMin(0.1);
  cv.c.SetWidthMax(0.5);
  cv.c.SetWidthCount(5);
  cv.c.SetWidthAccurasy(0.01);
  cvxtest::TempDir dir;
  cv.c.SetOutputFileName((dir / "w.dxf").string());
  cv.c.Convert();
  ASSERT_EQ(cv.c.Widths().size(), 3u);
  EXPECT_NEAR(cv.c.Widths()[0], 0.1, 1e-12);
  EXPECT_NEAR(cv.c.Widths()[1], 0.3, 1e-12);
  EXPECT_NEAR(cv.c.Widths()[2], 0.5, 1e-12);

  // Equal lights: every width is the least width.
  TATContours same;
  AddContour(same, {{0, 0}, {1, 1}}, 70);
  AddContour(same, {{0, 0}, {2, 1}}, 70);
  Converter cs(same, 0);
  cs.c.SetUseWidth(true);
  cs.c.SetWidthMin(0.123);
  cs.c.SetWidthMax(0.5);
  cs.c.SetWidthAccurasy(0.01);
  cs.c.SetOutputFileName((dir / "same.dxf").string());
  cs.c.Convert();
  // When every light is equal, each contour gets the least width, rounded to the accuracy of 0.01,
  // so 0.123 becomes 0.12.
  EXPECT_NEAR(cs.c.Widths()[1], 0.12, 1e-12);

  // Method 2, an empty list, a single point: no file.
  Converter m2(list, 2);
  m2.c.SetOutputFileName((dir / "m2.dxf").string());
  m2.c.Convert();
  TATContours empty;
  Converter e(empty, 1);
  e.c.SetOutputFileName((dir / "e.dxf").string());
  e.c.Convert();
  TATContours single;
  AddContour(single, {{3, 3}, {3, 3}});
  Converter s(single, 1);
  s.c.SetOutputFileName((dir / "s.dxf").string());
  // A contour whose points all coincide is counted as skipped, which leaves nothing to write.
  s.c.Convert();
  EXPECT_EQ(s.c.SkippedPolylines(), 1);
  for (const char *f : {"m2.dxf", "e.dxf", "s.dxf"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
}

TEST(TATContourToDXF, WriterFailureReachesTheCaller) {
  TATContours list;
  AddContour(list, {{0, 0}, {10, 10}});
  Converter cv(list, 1);
  std::vector<int> codes;
  // The callback receives 0 first and then the writer's failure code, in that order.
  cv.c.SetOnError([&](int c) { codes.push_back(c); });
  cv.c.SetOutputFileName("/no/such/folder/out.dxf");
  cv.c.Convert();
  EXPECT_EQ(cv.c.ErrorCode(), 112);
  EXPECT_EQ(codes, (std::vector<int>{0, 112}));
}

// A column of 300 mm as a closed contour that fits one circle (the first
// point again at the end), walked either way round: the drawing holds the
// full circle as two half circles round the column's centre.
TEST(TATContourToDXF, GrowingWritesAClosedRingAsAFullCircle) {
  const double cx = 5017.25, cy = 3009.5, radius = 150.0;
  for (const bool counterClockwise : {true, false}) {
    SCOPED_TRACE(counterClockwise ? "counter-clockwise" : "clockwise");
    const double sense = counterClockwise ? 1 : -1;
    // 37 points at 10-degree steps, starting at 0.3 rad, in the direction given by sense.
    auto ring = Arc(cx, cy, radius, 0.3, 0.3 + sense * 2 * std::numbers::pi, 37);
    ring.back() = ring.front();
    TATContours list;
    AddContour(list, ring);
    TATContourToDXF c;
    c.SetContours(&list);
    c.SetDeltaLine(3);
    c.SetDeltaArc(3);
    // This builds the converter directly rather than through Converter, using tighter tolerances,
    // a smaller minimum radius and SetPointsInArc(10).
    c.SetMinRadius(25);
    c.SetPointsInArc(10);
    cvxtest::TempDir dir;
    c.SetOutputFileName((dir / "column.dxf").string());
    c.Convert();
    ASSERT_EQ(c.ErrorCode(), 0);
    EXPECT_EQ(c.SkippedPolylines(), 0);
    ASSERT_EQ(c.Polylines().size(), 1u);
    const TPRecArray &p = c.Polylines()[0];
    ASSERT_EQ(p.size(), 3u);
    // Each half circle has a bulge of tan(180°/4) = 1, with its sign following the walking
    // direction.
    EXPECT_EQ(p[0].Ang, sense);
    EXPECT_EQ(p[1].Ang, sense);
    // The third vertex closes the ring back onto the first.
    EXPECT_NEAR(p[2].X, p[0].X, 1e-9);
    EXPECT_NEAR(p[2].Y, p[0].Y, 1e-9);

    auto r = dxfcheck::Read(dir / "column.dxf");
    ASSERT_TRUE(r.Read) << r.Raw;
    EXPECT_EQ(r.Errors, 0) << r.Raw;
    ASSERT_EQ(r.Count("LWPOLYLINE"), 1) << r.Raw;
    ASSERT_EQ(r.Count("ARC"), 2) << r.Raw;
    for (auto &e : r.Entities)
      if (e.Type == "ARC") {
        EXPECT_NEAR(e.Num(0), cx, 0.01);
        EXPECT_NEAR(e.Num(1), cy, 0.01);
        EXPECT_NEAR(e.Num(2), radius, 0.01);
      }
  }
}
