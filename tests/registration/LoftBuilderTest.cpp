#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../points/PointsScene.h"
#include "RegistrationFixtures.h"
#include "registration/QsLoftBuilder.h"
#include "scans/CatalogGeometry.h"

namespace {

uint32_t CellI(TQsLoft &l, int32_t c, int32_t r) { return reinterpret_cast<uint32_t *>(l.ValueI()->GetScanLine(r))[c]; }
uint32_t CellZ(TQsLoft &l, int32_t c, int32_t r) { return reinterpret_cast<uint32_t *>(l.ValueZ()->GetScanLine(r))[c]; }

TEST(LoftBuilderTest, SizeAndCellWordsFollowTheScan) {
  int32_t s = 0, w = 0, h = 0;
  ASSERT_TRUE(TQsOrthoLoftCreator::LoftSize(2000, s, w, h));
  EXPECT_EQ(s, 318);
  EXPECT_EQ(w, 1999);
  EXPECT_EQ(h, 1000);
  EXPECT_FALSE(TQsOrthoLoftCreator::LoftSize(0, s, w, h));
  EXPECT_FALSE(TQsOrthoLoftCreator::LoftSize(-5, s, w, h));
  EXPECT_FALSE(TQsOrthoLoftCreator::LoftSize(2000000000, s, w, h));

  // A full raster of a finer scan than it may hold is made at the finest
  // scale within the limit; a coarser scan keeps its own.
  for (const int64_t limit : {TQsOrthoLoftCreator::cMaxLoftCells, int64_t(1) << 24}) {
    int32_t rs = 0, rw = 0, rh = 0;
    ASSERT_TRUE(TQsOrthoLoftCreator::RasterLoftSize(2000, limit, rs, rw, rh));
    EXPECT_EQ(rs, 318);
    ASSERT_TRUE(TQsOrthoLoftCreator::RasterLoftSize(119200, limit, rs, rw, rh)) << limit;
    EXPECT_LE(int64_t(rw) * rh, limit);
    EXPECT_EQ(rw, std::lround(2 * std::numbers::pi * rs) + 1);
    EXPECT_EQ(rh, std::lround(std::numbers::pi * rs) + 1);
    int32_t s1 = 0, w1 = 0, h1 = 0;
    ASSERT_TRUE(TQsOrthoLoftCreator::LoftSize(std::lround(2 * std::numbers::pi * (rs + 1)), s1, w1, h1, INT64_MAX));
    EXPECT_GT(int64_t(w1) * h1, limit) << "a finer scale fits";
  }
  {
    int32_t rs = 0, rw = 0, rh = 0;
    EXPECT_FALSE(TQsOrthoLoftCreator::RasterLoftSize(0, TQsOrthoLoftCreator::cMaxLoftCells, rs, rw, rh));
  }

  RLoftProjection p{{1, 2, 3}, 318, 1000, 1000, 2000};
  int32_t c = 0, r = 0;
  uint32_t wi = 0, wz = 0;
  struct {
    uint32_t Color;
    uint32_t Grey;
  } const greys[] = {{1000, 35}, {2000, 255}, {1500, 145}, {500, 1}, {3000, 255}, {900, 13}, {0, 1}, {840, 1}};
  for (const auto &g : greys) {
    ASSERT_TRUE(LoftCell(p, w, h, RPoint3DDbl{5, 2, 3}, g.Color, c, r, wi, wz));
    EXPECT_EQ(wi, g.Grey | g.Grey << 8 | g.Grey << 16) << g.Color;
  }
  EXPECT_EQ(wz, 4000u); // 4 m at 1000 units a metre
  ASSERT_TRUE(LoftCell(p, w, h, RPoint3DDbl{5, 2, 3}, 0x0A123456u, c, r, wi, wz));
  EXPECT_EQ(wi, 0x0A123456u); // a point's own colour stays
  EXPECT_FALSE(LoftCell(p, w, h, RPoint3DDbl{5, 2, 3}, 0xFF000001u, c, r, wi, wz));
  // Straight above the scanner: row 0; straight below: the last row.
  ASSERT_TRUE(LoftCell(p, w, h, RPoint3DDbl{1, 2, 9}, 1000, c, r, wi, wz));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(LoftCell(p, w, h, RPoint3DDbl{1, 2, -9}, 1000, c, r, wi, wz));
  EXPECT_EQ(r, h - 1);
  // Equal levels: no division by zero, one middle grey.
  p.MaxI = p.MinI;
  ASSERT_TRUE(LoftCell(p, w, h, RPoint3DDbl{5, 2, 3}, 1000, c, r, wi, wz));
  EXPECT_EQ(wi & 0xFF, 145u);
}

TEST(LoftBuilderTest, BatchesOfAMillionAreAllProjected) {
  // Exactly one full batch: it is handed over when it fills, an empty one
  // after the visit, and both workers end.
  for (int32_t n : {5, TQsOrthoLoftCreator::cArrayLength}) {
    TQsLoft loft;
    regtest::MakeLoft(loft, 2000, 1000, 318, 1000);
    TQsOrthoLoftCreator b;
    b.SetLoft(&loft);
    b.Begin(RLoftProjection{{0, 0, 0}, 318, 1000, 0, 100});
    // Points on a circle of 10 m around the scanner, one per column; the last
    // point of the visit lands on its own column.
    for (int32_t i = 0; i < n; ++i) {
      const double a = std::numbers::pi / 2 - (i % 1990) / 318.0;
      b.Append(RPoint3DDbl{10 * std::cos(a), 10 * std::sin(a), 0}, uint32_t(i == n - 1 ? 100 : 50));
    }
    b.End();
    const int32_t last = (n - 1) % 1990;
    EXPECT_EQ(CellI(loft, last, 500) & 0xFF, 255u) << n;
    EXPECT_EQ(CellZ(loft, last, 500), 10000u);
    EXPECT_EQ(CellI(loft, 1995, 500), 0u); // no point there
  }
}

TEST(LoftBuilderTest, BuildsAScanInItsOwnFrameAndRestoresItsState) {
  pointstest::TScene scene;
  // A ring of points around the scanner at (0, 0, 0), 4 mrad apart, 10 m away.
  std::vector<pointstest::TPointIn> pts;
  for (int i = 0; i < 500; ++i) {
    const double a = i * 0.004;
    pts.push_back({10 * std::cos(a), 10 * std::sin(a), 0.5, uint32_t(1000 + i)});
  }
  const int32_t n = scene.Open("ring", pts);
  TScanPointsCatalog &scan = scene.Scan(n);
  ASSERT_GT(scan.LoftWidth(), 0);
  TTransformMatrix m;
  for (int i : {0, 5, 10, 15})
    m[i] = 1;
  m[3] = 100; // moved 100 m along X
  scan.ApplyMatrix(m);
  ASSERT_TRUE(scan.UseMatrix());
  scene.Objects.LimitBox()->SetVisible(true);
  scene.Processor.CubesSelector().SetLimitBox(scene.Objects.LimitBox());

  TQsLoft loft;
  TQsOrthoLoftCreator b;
  b.SetPointsCatalogs(&scene.Keeper);
  b.SetScanPointsProcessor(&scene.Processor);
  b.SetLoft(&loft);
  b.CreateOrthoScan(n);
  ASSERT_EQ(b.ErrorCode(), 0);
  EXPECT_TRUE(scan.UseMatrix());
  EXPECT_TRUE(scene.Objects.LimitBox()->Visible());
  EXPECT_EQ(loft.Name(), "ring");
  int32_t s = 0, w = 0, h = 0;
  ASSERT_TRUE(TQsOrthoLoftCreator::LoftSize(scan.LoftWidth(), s, w, h));
  EXPECT_EQ(loft.Width(), w);
  EXPECT_EQ(loft.Height(), h);
  // The points sit 10 m from the scanner in the scan's own frame, not 100 m off.
  const RPoint3DDbl c = VectorToSpherical(RPoint3DDbl{10 * std::cos(0.7), 10 * std::sin(0.7), 0.5}, s);
  const uint32_t z = CellZ(loft, int32_t(std::nearbyint(c.X)), int32_t(std::nearbyint(c.Y)));
  EXPECT_NEAR(z / double(scan.FileAccuracy()), std::hypot(10.0, 0.5), 0.01);

  // A scan without a loft width gives no loft, and says so.
  const int32_t one = scene.Open("one", {{1, 1, 1, 5}});
  b.CreateOrthoScan(one);
  EXPECT_EQ(b.ErrorCode(), kErrLoftCreate);
  EXPECT_EQ(loft.Width(), 0);
}

} // namespace
