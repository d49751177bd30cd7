#include <gtest/gtest.h>

#include "PointsScene.h"

using namespace pointstest;
using O = TPointProcessorOption;

namespace {

// 20 x 10 x 10 points 10 cm apart over the cubes at X 10..11 and 11..12.
struct TTwoCubes : TScene {
  TTwoCubes() {
    Open("a", Block(10.05, 20.05, 1.05, 20, 10, 10, 0.1));
    View = FrontView(9, 13, 0, 3, PanelWidth, PanelHeight);
  }
  void Rect(double x0, double x1) { Polygon({{x0, 0, 0.5}, {x1, 0, 0.5}, {x1, 0, 2.5}, {x0, 0, 2.5}}); }
  size_t Selected() { return Collect(-1, {O::ppoUseSelectionRegion, O::ppoParsePoints}).size(); }
  int32_t LeftCube() { return Scan(0).GetCube(0)->MinX() < 10.5 ? 0 : 1; }
};

} // namespace

TEST(CubesSelector, PolygonSelectsThePointsInsideItsOutline) {
  TTwoCubes s;
  const struct {
    double Right;
    size_t Points;
  } cases[] = {{11.0, 1000}, {11.5, 1500}, {12.5, 2000},
               // an edge through a column of points: the outline is outside
               {11.05, 1000}};
  for (const auto &c : cases) {
    s.Rect(9.5, c.Right);
    EXPECT_EQ(s.Selected(), c.Points) << c.Right;
  }
  EXPECT_EQ(s.Processor.CubesSelector().RasterWidth(), 0); // released after the visit
}

TEST(CubesSelector, FullAndPartialCubeLists) {
  TTwoCubes s;
  TQsCubesSelector &sel = s.Processor.CubesSelector();
  const int32_t left = s.LeftCube(), right = 1 - left;
  s.Rect(9.5, 11.5);
  sel.SetRange(RBox3DDbl{0, 100, 0, 100, 0, 100});
  sel.SelectCubes(0, {O::ppoParsePoints, O::ppoUseSelectionRegion, O::ppoCheckFullIntersection, O::ppoUseSpecRange});
  EXPECT_EQ(sel.ErrorCode(), 0);
  EXPECT_EQ(sel.CubesFull(0), std::vector<int32_t>{left});
  std::vector<int32_t> partial;
  for (int32_t c : sel.Cubes(0))
    if (c >= 0)
      partial.push_back(c);
  EXPECT_EQ(partial, std::vector<int32_t>{right});
  // The raster: 255 inside, 127 on the outline, 0 outside.
  EXPECT_EQ(sel.RasterPixel(0, 0), 127);
  EXPECT_EQ(sel.RasterPixel(sel.RasterWidth() / 2, sel.RasterHeight() / 2), 255);
  // A cube cut by the range is never whole: the delete would reach past it.
  sel.SetRange(RBox3DDbl{10.5, 100, 0, 100, 0, 100});
  sel.SelectCubes(0, {O::ppoParsePoints, O::ppoUseSelectionRegion, O::ppoCheckFullIntersection, O::ppoUseSpecRange});
  EXPECT_TRUE(sel.CubesFull(0).empty());
  // Without the polygon the full lists stay empty.
  sel.SelectCubes(0, {O::ppoParsePoints, O::ppoCheckFullIntersection});
  EXPECT_TRUE(sel.CubesFull(0).empty());
  EXPECT_EQ(sel.Count(0), 2);
  // A scan without a file, or a visit without the cube pass, gets (-1).
  sel.SelectCubes(0, {O::ppoParseUpLayer});
  EXPECT_EQ(sel.Cubes(0), std::vector<int32_t>{-1});
}

TEST(CubesSelector, NoViewOrAnotherViewportPassesNothing) {
  TTwoCubes s;
  s.Rect(9.5, 12.5);
  s.PanelWidth = 300; // the viewport is another window's
  EXPECT_EQ(s.Selected(), 0u);
  s.PanelWidth = 200;
  s.HasView = false;
  EXPECT_EQ(s.Selected(), 0u);
  s.HasView = true;
  EXPECT_EQ(s.Selected(), 2000u);
}

TEST(CubesSelector, DegeneratePolygonIsAnError) {
  TTwoCubes s;
  std::vector<int32_t> errors;
  s.Processor.SetOnError([&](int32_t c) {
    if (c)
      errors.push_back(c);
  });
  auto none = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *,
                 TQsPointCatalogFlag) { FAIL() << "no point may be visited"; };
  const std::vector<std::vector<RPoint3DDbl>> polygons{
      {{10, 0, 1}, {11, 0, 2}},                     // two vertices
      {{10, 0, 1}, {11, 0, 1}, {12, 0, 1}},         // on one line
      {{10, 0, 1}, {10, 0, 1}, {11, 5, 2}, {11, 0, 2}}}; // no area in the view
  for (const auto &p : polygons) {
    s.Polygon(p);
    errors.clear();
    EXPECT_EQ(s.Processor.Visit(-1, 1, {O::ppoUseSelectionRegion, O::ppoParsePoints}, none), kErrSelectCubes);
    EXPECT_EQ(errors, std::vector<int32_t>{kErrSelectCubes});
  }
}
