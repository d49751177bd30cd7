// The viewer's arithmetic without a display: the brightness and contrast
// table, picking at the mark, stepping through automatic points, predicted
// image positions against the orientation model, and vertex moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/vrxLeastSquares.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvViewerCalc.h"

namespace {

TEST(KvViewerCalc, ShiftTable) {
  const TKvShiftTable id = KvCalculateShift(0, 0);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(id[size_t(i)], i);
  // Contrast -100 flattens everything to the middle (127.5 rounds to even).
  const TKvShiftTable flat = KvCalculateShift(0, -100);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(flat[size_t(i)], 128);
  // Contrast 50 doubles distances from 127.5: 100 -> 72.5 -> 72, 150 -> 172.5 -> 172.
  const TKvShiftTable twice = KvCalculateShift(0, 50);
  EXPECT_EQ(twice[100], 72);
  EXPECT_EQ(twice[150], 172);
  EXPECT_EQ(twice[0], 0);
  EXPECT_EQ(twice[255], 255);
  // Brightness 100 adds 127 before the contrast step.
  const TKvShiftTable bright = KvCalculateShift(100, 0);
  EXPECT_EQ(bright[0], 127);
  EXPECT_EQ(bright[128], 255);
  // Contrast 100 is a ramp of slope 127.5 round the middle, and beyond it
  // the table still holds bytes.
  const TKvShiftTable hard = KvCalculateShift(0, 100);
  EXPECT_EQ(hard[126], 0);
  EXPECT_EQ(hard[127], 64);
  EXPECT_EQ(hard[128], 191);
  EXPECT_EQ(hard[129], 255);
  const TKvShiftTable beyond = KvCalculateShift(0, 150);
  EXPECT_EQ(beyond[0], 255);
  EXPECT_EQ(beyond[255], 0);
}

TEST(KvViewerCalc, CorrectRectFitsAndClamps) {
  // Smaller than the panel along both sides: shown whole.
  RRectDbl r{-300, -100, 700, 300};
  double s = 0.4;
  EXPECT_FALSE(KvCorrectViewRect(r, s, 1000, 500, 400, 400));
  EXPECT_DOUBLE_EQ(r.Left, 0);
  EXPECT_DOUBLE_EQ(r.Right, 999);
  EXPECT_DOUBLE_EQ(r.Top, 0);
  EXPECT_DOUBLE_EQ(r.Bottom, 499);
  // Below the fit scale: raised to it.
  s = 0.1;
  EXPECT_TRUE(KvCorrectViewRect(r, s, 1000, 500, 400, 400));
  EXPECT_DOUBLE_EQ(s, 0.4);
  // Zoomed in and pushed past the right and top edges: moved back inside.
  r = RRectDbl{950, -20, 1150, 180};
  s = 2;
  KvCorrectViewRect(r, s, 1000, 500, 400, 400);
  EXPECT_DOUBLE_EQ(r.Right, 999);
  EXPECT_DOUBLE_EQ(r.Left, 799);
  EXPECT_DOUBLE_EQ(r.Top, 0);
  EXPECT_DOUBLE_EQ(r.Bottom, 200);
  // No scale or no photo: untouched.
  RRectDbl keep{1, 2, 3, 4};
  double zero = 0;
  EXPECT_FALSE(KvCorrectViewRect(keep, zero, 1000, 500, 400, 400));
  EXPECT_FALSE(KvCorrectViewRect(keep, s, 0, 0, 400, 400));
  EXPECT_DOUBLE_EQ(keep.Left, 1);
}

TEST(KvViewerCalc, FindPointAtMark) {
  TDefinePoints defines, autos;
  defines.DefinePoint(3, 105.0, 100.0); // exactly 5 away in X: outside
  defines.DefinePoint(4, 96.0, 104.0);  // inside
  defines.DefinePoint(5, 100.0, 100.0); // also inside but later
  autos.DefinePoint(7, 100.0, 100.0);
  EXPECT_EQ(KvFindPointAt(defines, autos, {100, 100}, 5), 4);
  // Measured points win over automatic ones at the same place.
  TDefinePoints one;
  one.DefinePoint(9, 100.0, 100.0);
  EXPECT_EQ(KvFindPointAt(one, autos, {100, 100}, 5), 9);
  // Only automatic: found there; nothing near: -1.
  EXPECT_EQ(KvFindPointAt(TDefinePoints{}, autos, {101, 99}, 5), 7);
  EXPECT_EQ(KvFindPointAt(defines, autos, {300, 300}, 5), -1);
  EXPECT_EQ(KvFindPointAt(defines, TDefinePoints{}, {110, 100}, 5), -1);
}

TEST(KvViewerCalc, StepThroughAutoPoints) {
  TBasePoints pts;
  for (int i = 0; i < 5; ++i)
    pts.AddPoint("P" + std::to_string(i), "", i, i, i);
  auto id = [&](int aIndex) { return pts.GetPoint(aIndex).ID; };
  TDefinePoints autos;
  autos.DefinePoint(id(1), 1, 1);
  autos.DefinePoint(id(3), 3, 3);
  struct Case {
    int Active, Next, Prev;
  } cases[] = {{1, 3, 3}, {3, 1, 1}, {4, 1, 3}, {0, 1, 3}, {2, 3, 1}};
  for (const Case &c : cases) {
    pts.SetActiveNumber(c.Active);
    EXPECT_EQ(KvFindNextAutoPoint(pts, autos), c.Next) << c.Active;
    EXPECT_EQ(KvFindPreviewsAutoPoint(pts, autos), c.Prev) << c.Active;
  }
  // Fewer than two automatic positions: the active index stays.
  TDefinePoints single;
  single.DefinePoint(id(2), 2, 2);
  pts.SetActiveNumber(4);
  EXPECT_EQ(KvFindNextAutoPoint(pts, single), 4);
  // No other point has one: 0. (IDs not in the catalogue count as none.)
  TDefinePoints onlyActive;
  onlyActive.DefinePoint(id(4), 4, 4);
  onlyActive.DefinePoint(999, 0, 0);
  EXPECT_EQ(KvFindNextAutoPoint(pts, onlyActive), 0);
  EXPECT_EQ(KvFindPreviewsAutoPoint(pts, onlyActive), 0);
}

struct PreviewFixture {
  TOrientationElements el;
  TBasePoints pts;
  TFindPointsSelection sel;
  TKvImage img;
  TDefinePoints out;
  PreviewFixture(int aW, int aH, int aRes) {
    img.SetWidth(aW);
    img.SetHeight(aH);
    img.SetResolution(aRes);
  }
  void Add(double aX, double aY, double aZ) {
    pts.AddPoint("P" + std::to_string(pts.Count()), "", aX, aY, aZ);
    sel.AddItem(pts.GetPoint(pts.Count() - 1).ID);
  }
};

TEST(KvViewerCalc, PreviewUsesTheModelsImageCentre) {
  // Level camera at the origin looking along +Y: a point on the axis falls
  // on the middle of the pixel grid, (W-1)/2 and (H-1)/2.
  PreviewFixture f(1001, 801, 1);
  f.el.SetElements(0, 0, 0, 0, 0, 0, 1000, 0, 0);
  f.Add(0, 10, 0);
  f.Add(-0.37654322, 1, 0); // x = -376.54322 -> column 123.45678
  ASSERT_EQ(KvCalculatePreviewPoints(f.el, f.pts, f.sel, f.img, f.out), 0);
  ASSERT_EQ(f.out.Count(), 2);
  EXPECT_DOUBLE_EQ(f.out.GetDefine(0).Xi, 500.0);
  EXPECT_DOUBLE_EQ(f.out.GetDefine(0).Yi, 400.0);
  // Stored with three decimals.
  EXPECT_DOUBLE_EQ(f.out.GetDefine(1).Xi, 123.457);
}

TEST(KvViewerCalc, PreviewRoundTripsThroughTheOrientationModel) {
  // pixel -> reduced coordinates as the orientation computes them -> a point
  // on that pixel's ray -> predicted pixel: the same pixel back.
  const int W = 4000, H = 3000, R = 200;
  TKvImage img;
  img.SetWidth(W);
  img.SetHeight(H);
  img.SetResolution(R);
  for (auto hand : {TCoordinateSystemOrientation::csoRight, TCoordinateSystemOrientation::csoLeft}) {
    TOrientationElements el;
    const double xs = 512.25, ys = -830.5, zs = 42.75, f = 3120.5, xo = 12.5, yo = -7.25;
    el.SetElements(xs, ys, zs, 23.5, -4.25, 1.75, f, xo, yo);
    const double pixels[][2] = {{0, 0}, {W - 1, H - 1}, {1234, 2001}, {1999.5, 1499.5}, {3999, 17}};
    TDefinePoints measured;
    for (int i = 0; i < 5; ++i)
      measured.DefinePoint(i, pixels[i][0], pixels[i][1]);
    TKvCalculatorByPointsBatch batch;
    TBasePoints none;
    none.SetSystemOrientation(hand);
    batch.SetBasePoints(none);
    batch.SetImage(&img);
    batch.SetDefinePoints(&measured);
    batch.Elements().Assign(el);
    batch.Prepare();
    ASSERT_EQ(batch.StartPoints().Count(), 5);
    TDirectingCosinuses dc;
    dc.Calculate(el.Alpha(), el.Omega(), el.Kappa());
    TBasePoints pts;
    pts.SetSystemOrientation(hand);
    TFindPointsSelection sel;
    const bool left = hand == TCoordinateSystemOrientation::csoLeft;
    for (int i = 0; i < 5; ++i) {
      const RDefinePoint red = batch.StartPoints().GetDefine(i);
      // Camera frame (u, w, v) with depth w; back to the object frame by the
      // transpose of the rotation.
      const double depth = 50.0 + 10 * i;
      const double u = (red.Xi - xo / R) * depth / (f / R), v = (red.Yi - yo / R) * depth / (f / R), w = depth;
      const double dX = dc.GetA(0) * u + dc.GetA(1) * w + dc.GetA(2) * v;
      const double dY = dc.GetB(0) * u + dc.GetB(1) * w + dc.GetB(2) * v;
      const double dZ = dc.GetC(0) * u + dc.GetC(1) * w + dc.GetC(2) * v;
      const double ry = (left ? -ys : ys) + dY;
      pts.AddPoint("Q" + std::to_string(i), "", xs + dX, left ? -ry : ry, zs + dZ);
      sel.AddItem(pts.GetPoint(i).ID);
    }
    TDefinePoints out;
    ASSERT_EQ(KvCalculatePreviewPoints(el, pts, sel, img, out), 0);
    ASSERT_EQ(out.Count(), 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(out.GetDefine(i).Xi, pixels[i][0], 1e-3) << i;
      EXPECT_NEAR(out.GetDefine(i).Yi, pixels[i][1], 1e-3) << i;
    }
  }
}

TEST(KvViewerCalc, PreviewFailuresKeepWhatWasComputed) {
  PreviewFixture f(100, 100, 1);
  f.el.SetElements(0, 0, 0, 0, 0, 0, 100, 0, 0);
  f.Add(1, 10, 1);
  f.Add(5, 0, 1); // in the plane of the camera: no image position
  f.Add(2, 10, 2);
  EXPECT_EQ(KvCalculatePreviewPoints(f.el, f.pts, f.sel, f.img, f.out), KV_ERR_PREVIEW_POINTS);
  EXPECT_EQ(f.out.Count(), 1);
  PreviewFixture g(100, 100, 0); // no resolution
  g.el.SetElements(0, 0, 0, 0, 0, 0, 100, 0, 0);
  g.Add(1, 10, 1);
  EXPECT_EQ(KvCalculatePreviewPoints(g.el, g.pts, g.sel, g.img, g.out), KV_ERR_PREVIEW_POINTS);
  EXPECT_EQ(g.out.Count(), 0);
}

void AddPolygon(TKvGraphObjectKeeper &aKeeper, std::initializer_list<RPointDbl> aVertexes) {
  TKvGraphObject *o = aKeeper.NewObject();
  for (const RPointDbl &v : aVertexes)
    o->AddVertex(v);
}

std::vector<RPointDbl> Vertexes(const TKvGraphObject &aObject) {
  std::vector<RPointDbl> v;
  for (int i = 0; i < aObject.CountVertexes(); ++i)
    v.push_back(aObject.GetVertex(i));
  return v;
}

MATCHER_P2(At, aX, aY, "") { return arg.X == aX && arg.Y == aY; }

TEST(KvViewerCalc, RegionCornersKeepRectanglesAxisParallel) {
  TKvGraphObjectKeeper regions;
  AddPolygon(regions, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  AddPolygon(regions, {{0, 0}, {-5, -7}, {-9, 3}}); // shares the corner, not a rectangle
  const auto bands = KvRegionBands(regions, {0, 0}, true);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].Vertexes.size(), 5u); // the neighbours' other edges too
  EXPECT_EQ(bands[0].Grabbed, 2);
  EXPECT_EQ(bands[1].Vertexes.size(), 3u);
  KvChangeVertexInRegions(regions, {0, 0}, {2, 3}, true);
  EXPECT_THAT(Vertexes(*regions.GetObject(0)),
              testing::ElementsAre(At(2, 3), At(10, 3), At(10, 10), At(2, 10)));
  EXPECT_THAT(Vertexes(*regions.GetObject(1)), testing::ElementsAre(At(2, 3), At(-5, -7), At(-9, 3)));
  // The band shows the same result while dragging.
  RKvRubberBand b = bands[0];
  KvMoveBand(b, {0, 0}, {2, 3}, true);
  EXPECT_THAT(b.Vertexes, testing::ElementsAre(At(10, 10), At(2, 10), At(2, 3), At(10, 3), At(10, 10)));
  // Without the option only the vertex moves.
  TKvGraphObjectKeeper free;
  AddPolygon(free, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(KvRegionBands(free, {10, 10}, false)[0].Vertexes.size(), 3u);
  KvChangeVertexInRegions(free, {10, 10}, {12, 11}, false);
  EXPECT_THAT(Vertexes(*free.GetObject(0)), testing::ElementsAre(At(0, 0), At(10, 0), At(12, 11), At(0, 10)));
  // Degenerate regions of one vertex do not read past their end.
  TKvGraphObjectKeeper tiny;
  AddPolygon(tiny, {{1, 1}});
  KvChangeVertexInRegions(tiny, {1, 1}, {4, 5}, true);
  EXPECT_THAT(Vertexes(*tiny.GetObject(0)), testing::ElementsAre(At(4, 5)));
}

TEST(KvViewerCalc, DirectingLineEndsMoveTogether) {
  TKvGraphObjectKeeper lines;
  AddPolygon(lines, {{0, 0}, {50, 5}});
  AddPolygon(lines, {{80, 9}, {0, 0}});
  AddPolygon(lines, {{0, 0}}); // a line of one vertex has no rubber band
  const auto bands = KvLineBands(lines, {0, 0});
  ASSERT_EQ(bands.size(), 2u);
  // The other end first, the grabbed end last.
  EXPECT_THAT(bands[0].Vertexes, testing::ElementsAre(At(50, 5), At(0, 0)));
  EXPECT_THAT(bands[1].Vertexes, testing::ElementsAre(At(80, 9), At(0, 0)));
  KvChangeVertexInLines(lines, {0, 0}, {1.5, -2});
  EXPECT_THAT(Vertexes(*lines.GetObject(0)), testing::ElementsAre(At(1.5, -2), At(50, 5)));
  EXPECT_THAT(Vertexes(*lines.GetObject(1)), testing::ElementsAre(At(80, 9), At(1.5, -2)));
  EXPECT_THAT(Vertexes(*lines.GetObject(2)), testing::ElementsAre(At(1.5, -2)));
}

} // namespace
