#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "points/QsOrthoTool.h"
#include "support/TestSupport.h"

namespace {

struct TRaster {
  cvxtest::TempDir Dir;
  TQsOrtho O;
  // aInFiles: the rasters in mapped files, where a row runs on into the next.
  TRaster(int32_t w, int32_t h, bool aInFiles = false) {
    if (aInFiles)
      O.SetOnCheckMem([](int32_t, int32_t, bool &aMem) { aMem = false; });
    RQsOrthoHeader hd;
    hd.Width = uint32_t(w);
    hd.Height = uint32_t(h);
    hd.Scale = 100;
    hd.FileAccuracy = 10000;
    ClearViewerTransformMatrix(hd.Matrix);
    O.SetTempDir(Dir.Path());
    O.CreateOrtho(hd, false);
  }
  uint32_t &I(int32_t r, int32_t c) { return reinterpret_cast<uint32_t *>(O.ValueI()->GetScanLine(r))[c]; }
  int32_t &Z(int32_t r, int32_t c) { return reinterpret_cast<int32_t *>(O.ValueZ()->GetScanLine(r))[c]; }
};

} // namespace

TEST(NoiseCorrector, IsolatedCellsAndTheUnchangedBorder) {
  TRaster t(10, 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      t.I(r, c) = ((r * 7 + c * 3) % 4 == 0) ? 1u : 0u; // sparse cells
  t.I(4, 4) = 1; // alone: its neighbours are empty
  t.I(3, 3) = t.I(3, 4) = t.I(3, 5) = t.I(4, 3) = t.I(4, 5) = t.I(5, 3) = t.I(5, 4) = t.I(5, 5) = 0;
  t.I(2, 7) = t.I(2, 8) = 1; // a pair survives
  t.I(1, 6) = t.I(1, 7) = t.I(1, 8) = t.I(3, 6) = t.I(3, 7) = t.I(3, 8) = t.I(2, 6) = 0;
  std::vector<uint32_t> before;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      before.push_back(t.I(r, c));
  TQsOrthoNoiseCorrector n;
  std::vector<std::pair<int, int>> reports;
  n.SetOnReport([&](int32_t a, int32_t r) { reports.emplace_back(a, r); });
  n.SetOrtho(&t.O);
  n.SetCorrectSelfPoints(true);
  n.SetSelfPointsRadius(1);
  n.SetCountPointsInZone(2);
  n.RunNoiseCorrection();
  EXPECT_EQ(n.ErrorCode(), 0);
  EXPECT_EQ(t.I(4, 4), 0u);
  EXPECT_EQ(t.I(2, 7), 1u);
  EXPECT_EQ(t.I(2, 8), 1u);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      if (r < 1 || r > 7 || c < 1 || c > 8) {
        EXPECT_EQ(t.I(r, c), before[size_t(r * 10 + c)]) << r << "," << c;
      }
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{12, 0}, {12, 1}}));
}

TEST(NoiseCorrector, ShotsAlongRows) {
  struct RCase {
    std::vector<int> Depths;
    int32_t N;
    std::vector<bool> Kept;
  } cases[] = {
      {{10, 10, 50, 10, 10}, 1, {true, true, false, true, true}},
      {{10, 10, 30, 10, 10}, 1, {true, true, true, true, true}},   // 40 is not above 40
      {{10, 10, 30, 30, 30}, 1, {true, true, true, true, true}},   // a step, not a shot
      {{10, 10, 80, 80, 10, 10}, 2, {true, true, false, false, true, true}},
      {{10, 10, 80, 10, 10, 10}, 2, {true, true, false, true, true, true}},
  };
  for (const RCase &k : cases) {
    const int32_t w = int32_t(k.Depths.size());
    TRaster t(w, 1);
    for (int32_t c = 0; c < w; ++c) {
      t.I(0, c) = 0x0A000001u;
      t.Z(0, c) = k.Depths[size_t(c)] * 100;
    }
    TQsOrthoNoiseCorrector n;
    n.SetOrtho(&t.O);
    n.SetCorrectShotPoints(true);
    n.SetCountShotPoints(k.N);
    n.RunNoiseCorrection();
    EXPECT_EQ(n.ErrorCode(), 0);
    for (int32_t c = 0; c < w; ++c)
      EXPECT_EQ(t.I(0, c) != 0, k.Kept[size_t(c)]) << "case n=" << k.N << " col " << c;
  }
}

TEST(NoiseCorrector, StopEndsTheRunAndNoRasterIsAnError) {
  TRaster t(5, 5);
  TQsOrthoNoiseCorrector n;
  n.SetOrtho(&t.O);
  n.SetCorrectSelfPoints(true);
  n.SetCorrectShotPoints(true);
  n.SetOnProcChange([&](int32_t) { n.StopProc(); });
  n.RunNoiseCorrection();
  EXPECT_EQ(n.ErrorCode(), 1);
  TQsOrthoNoiseCorrector none;
  none.SetCorrectShotPoints(true);
  none.RunNoiseCorrection();
  EXPECT_EQ(none.ErrorCode(), kErrNoiseCorrection);
}

// A radius of 0: every cell is its own square, and no row is read or
// written past its end. In mapped files a cell past a row is the next row's
// first: with the row's last cell empty it would count 0 and be emptied.
TEST(NoiseCorrector, RadiusZeroStaysInsideEachRow) {
  struct RCase {
    bool InFiles;
    int32_t Zone;
  } cases[] = {{false, 1}, {true, 1}, {false, 2}, {true, 2}};
  for (const RCase &k : cases) {
    SCOPED_TRACE(testing::Message() << "files=" << k.InFiles << " zone=" << k.Zone);
    const int32_t w = 5, h = 4;
    TRaster t(w, h, k.InFiles);
    ASSERT_EQ(t.O.ValueI()->MemArray(), !k.InFiles);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c)
        t.I(r, c) = (c == w - 1) ? 0u : 0x0A000001u + uint32_t(r * w + c); // last column empty
    TQsOrthoNoiseCorrector n;
    n.SetOrtho(&t.O);
    n.SetCorrectSelfPoints(true);
    n.SetSelfPointsRadius(0);
    n.SetCountPointsInZone(k.Zone);
    n.RunNoiseCorrection();
    EXPECT_EQ(n.ErrorCode(), 0);
    // Zone 1: a filled cell is enough for itself; zone 2: no cell is.
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c)
        EXPECT_EQ(t.I(r, c), (c == w - 1 || k.Zone > 1) ? 0u : 0x0A000001u + uint32_t(r * w + c)) << r << "," << c;
  }
}

// The isolated-cell step against its definition, counted cell by cell in the
// raster as it was before the step: radii from 1 to 6, clusters and strays,
// in memory and in files.
TEST(NoiseCorrector, IsolatedCellsMatchCountingEverySquare) {
  struct RCase {
    int32_t Radius, Zone;
    bool InFiles;
  } cases[] = {{1, 2, false}, {1, 5, true}, {2, 9, false}, {3, 15, true}, {4, 40, false}, {6, 90, false}};
  uint32_t seed = 3;
  for (const RCase &k : cases) {
    SCOPED_TRACE(testing::Message() << "r=" << k.Radius << " zone=" << k.Zone << " files=" << k.InFiles);
    const int32_t w = 37, h = 29;
    TRaster t(w, h, k.InFiles);
    std::mt19937 rng(seed++);
    std::vector<uint32_t> before(size_t(w) * h);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        // Dense blocks with holes, sparse elsewhere.
        const bool dense = (r / 7 + c / 9) % 2 == 0;
        const bool filled = rng() % 100 < (dense ? 85u : 12u);
        t.I(r, c) = filled ? 0x0A000000u | (rng() & 0xFFFFFFu) | 1u : 0u;
        before[size_t(r) * w + c] = t.I(r, c);
      }
    TQsOrthoNoiseCorrector n;
    n.SetOrtho(&t.O);
    n.SetCorrectSelfPoints(true);
    n.SetSelfPointsRadius(k.Radius);
    n.SetCountPointsInZone(k.Zone);
    n.RunNoiseCorrection();
    ASSERT_EQ(n.ErrorCode(), 0);
    const int32_t rad = k.Radius;
    int32_t emptied = 0;
    for (int32_t a = 0; a < h; ++a)
      for (int32_t b = 0; b < w; ++b) {
        uint32_t expected = before[size_t(a) * w + b];
        const bool processed = a >= rad && a <= h - 2 * rad - 1 && b >= rad && b <= w - 2 * rad;
        if (processed && expected != 0) {
          int32_t count = 0;
          for (int32_t r = a - rad; r <= a + rad; ++r)
            for (int32_t c = b - rad; c <= b + rad; ++c)
              count += before[size_t(r) * w + c] != 0;
          if (count < k.Zone) {
            expected = 0;
            ++emptied;
          }
        }
        ASSERT_EQ(t.I(a, b), expected) << a << "," << b;
      }
    EXPECT_GT(emptied, 0); // the case does remove cells
  }
}
