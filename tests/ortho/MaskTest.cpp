/*
 * Tests RasterizePolygonMask, which turns a TQsOGraphObject polygon into a mask of 0 or 255 bytes
 * plus the rectangle of ortho cells the mask covers. The tests also check the object's vertex
 * range. The first test compares every mask cell with its own even-odd point-in-polygon test and a
 * distance-to-outline check. The other tests cover a polygon with no vertex (the whole ortho),
 * rounding of half-cell vertices, and Range with the change callback.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ortho/QsOObjectsTypes.h"
#include "support/TestSupport.h"

namespace {

RQsOrthoHeader Header(uint32_t w, uint32_t h) {
  RQsOrthoHeader hd;
  hd.Width = w;
  hd.Height = h;
  hd.Scale = 100;
  hd.FileAccuracy = 10000;
  ClearViewerTransformMatrix(hd.Matrix);
  return hd;
}

using TPoly = std::vector<std::pair<double, double>>;

// Casts a ray toward +x and flips the state at each edge that straddles y whose crossing lies
// right of x. The strict > on both ends counts a vertex shared by two edges once. j starts at the
// last vertex so the closing edge is tested.
bool InsideEvenOdd(const TPoly &p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].second > y) != (p[j].second > y) &&
        x < (p[j].first - p[i].first) * (y - p[i].second) / (p[j].second - p[i].second) + p[i].first)
      in = !in;
  }
  return in;
}

double DistToOutline(const TPoly &p, double x, double y) {
  double best = 1e300;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto a = p[i], b = p[(i + 1) % p.size()];
    const double dx = b.first - a.first, dy = b.second - a.second;
    // t projects the point onto the edge, clamped to 0..1 so the nearest point stays on the
    // segment; for example, edge (0,0)-(10,0) and point (15,3) give t = 1 and a distance of
    // hypot(-5, -3), about 5.83.
    const double t = std::clamp(((x - a.first) * dx + (y - a.second) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    best = std::min(best, std::hypot(a.first + t * dx - x, a.second + t * dy - y));
  }
  return best;
}

} // namespace

TEST(RegionMask, PolygonsCellForCellAgainstPointInPolygon) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  o.SetTempDir(dir.Path());
  o.CreateOrtho(Header(100, 80), false);
  const TPoly polys[] = {
      {{10, 10}, {60, 15}, {50, 70}, {12, 50}},                                  // convex
      {{5, 5}, {90, 5}, {90, 70}, {50, 20}, {5, 70}},                           // concave
      {{10, 10}, {50, 40}, {90, 10}, {90, 70}, {50, 40}, {10, 70}},            // touches itself at (50, 40)
      {{20, 10}, {80, 60}, {80, 10}, {20, 60}}};                                // bow tie
  for (const TPoly &poly : polys) {
    TQsOGraphObject region;
    for (auto &v : poly)
      region.AddVertex(RPointDbl{v.first, v.second});
    std::unique_ptr<TBMP> mask;
    TRect rect;
    ASSERT_TRUE(RasterizePolygonMask(o, &region, mask, rect));
    int wrong = 0;
    for (int32_t y = 0; y < mask->Height(); ++y) {
      const uint8_t *row = mask->GetScanLine(y);
      for (int32_t x = 0; x < mask->Width(); ++x) {
        const double cx = x + rect.Left, cy = y + rect.Top;
        ASSERT_TRUE(row[x] == 0 || row[x] == 255);
        const double d = DistToOutline(poly, cx, cy);
        // Cells off the outline but nearer than 0.75 are not checked, since the rasterizer may
        // decide them either way. The self-touching and bow-tie shapes expect even-odd filling.
        if (d < 1e-9)
          wrong += row[x] != 255; // the outline counts as inside
        else if (d > 0.75)
          wrong += (row[x] == 255) != InsideEvenOdd(poly, cx, cy);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(RegionMask, WholeOrthoRectangleAndRounding) {
  cvxtest::TempDir dir;
  TQsOrtho o;
  o.SetTempDir(dir.Path());
  o.CreateOrtho(Header(7, 6), false);
  std::unique_ptr<TBMP> mask;
  TRect rect;
  // No vertex: the whole ortho, every byte 255.
  TQsOGraphObject none;
  ASSERT_TRUE(RasterizePolygonMask(o, &none, mask, rect));
  EXPECT_EQ(mask->Width(), 7);
  EXPECT_EQ(mask->Height(), 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x)
      ASSERT_EQ(mask->GetScanLine(y)[x], 255);
  // Rectangle (2, 3)..(5, 7): 4 x 5, all inside; x.5 rounds to even.
  TQsOGraphObject r;
  // 2.5 rounds to 2, so the mask spans columns 2..5 and rows 3..7, both edges included: 4 by 5
  // cells.
  for (auto v : {RPointDbl{2.5, 3}, RPointDbl{5, 3}, RPointDbl{5, 7}, RPointDbl{2.5, 7}})
    r.AddVertex(v);
  ASSERT_TRUE(RasterizePolygonMask(o, &r, mask, rect));
  EXPECT_EQ(rect.Left, 2);
  EXPECT_EQ(rect.Bottom, 7);
  EXPECT_EQ(mask->Width(), 4);
  EXPECT_EQ(mask->Height(), 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 4; ++x)
      ASSERT_EQ(mask->GetScanLine(y)[x], 255);
  // Large masks of a 32-bit run go to a file in the ortho's folder.
  EXPECT_EQ(dynamic_cast<TBMPMem *>(mask.get()) != nullptr, true);
}

TEST(RegionMask, RangeFollowsTheVertices) {
  TQsOGraphObject g;
  int changes = 0;
  g.SetOnChange([&] { ++changes; });
  g.AddVertex(RPointDbl{3, 4});
  g.AddVertex(RPointDbl{-1, 9});
  EXPECT_EQ(g.Range().Left, -1);
  EXPECT_EQ(g.Range().Right, 3);
  EXPECT_EQ(g.Range().Top, 4);
  EXPECT_EQ(g.Range().Bottom, 9);
  changes = 0;
  // Clear leaves an empty range, Right below Left, and fires the change callback once.
  g.Clear();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(g.Range().Left, 0);
  EXPECT_EQ(g.Range().Right, -1);
  EXPECT_EQ(g.Range().Bottom, 0);
}
