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

namespace {

// The shot step from its definition, one line after the other, rows first:
// the last n + 2 filled cells, the jump into the run and the largest jump
// out of it.
// Only the first aColumns columns are swept.
void ReferenceShots(std::vector<uint32_t> &aI, const std::vector<int32_t> &aZ, int32_t w, int32_t h, int32_t n,
                    int32_t aColumns) {
  auto line = [&](int32_t aCount, auto aAt) {
    std::vector<std::pair<double, int32_t>> list;
    for (int32_t p = 0; p < aCount; ++p) {
      const size_t cell = aAt(p);
      if (aI[cell] == 0)
        continue;
      // Filling the list tests nothing; once full, each cell shifts it.
      const bool full = list.size() == size_t(n) + 2;
      list.emplace_back(aZ[cell] / 100.0, p);
      if (!full)
        continue;
      list.erase(list.begin());
      const double d0 = std::fabs(list[0].first - list[1].first);
      double m = -1;
      int32_t k = 1;
      for (int32_t i = 0; i < n; ++i)
        if (const double b = std::fabs(list[size_t(i) + 2].first - list[size_t(i) + 1].first); b > m) {
          m = b;
          k = i + 1;
        }
      if (m > d0 * (1 - 0.1) && d0 > m * (1 - 0.1) && d0 + m > 20.0 * (list[size_t(k) + 1].second - list[0].second))
        for (int32_t j = 1; j <= k; ++j)
          aI[aAt(list[size_t(j)].second)] = 0;
    }
  };
  for (int32_t r = 0; r < h; ++r)
    line(w, [&](int32_t p) { return size_t(r) * w + p; });
  for (int32_t c = 0; c < aColumns; ++c)
    line(h, [&](int32_t p) { return size_t(p) * w + c; });
}

} // namespace

// Rows and then columns of a raster wider than the columns the step walks
// together: a gently sloping surface with holes and spikes of one to three
// cells along both directions; and a stop after the first column leaves
// every later column as the row sweep left it.
TEST(NoiseCorrector, ShotsAlongRowsAndColumnsMatchTheDefinition) {
  const int32_t w = 150, h = 41;
  for (int32_t n : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::vector<uint32_t> in(size_t(w) * h);
    std::vector<int32_t> z(size_t(w) * h);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const size_t k = size_t(r) * w + c;
        in[k] = rng() % 10 < 2 ? 0u : 0x0A000001u + uint32_t(k);
        z[k] = 100000 + 30 * r + 20 * c + int32_t(rng() % 50);
      }
    for (int32_t s = 0; s < 120; ++s) {
      const int32_t r = int32_t(rng() % h), c = int32_t(rng() % w), len = 1 + int32_t(rng() % 3);
      const bool down = rng() % 2;
      for (int32_t i = 0; i < len; ++i) {
        const int32_t rr = down ? std::min(r + i, h - 1) : r, cc = down ? c : std::min(c + i, w - 1);
        z[size_t(rr) * w + cc] += 5000 + int32_t(rng() % 3000) * (rng() % 2 ? 1 : -1);
      }
    }
    for (bool stop : {false, true}) {
      std::vector<uint32_t> expected = in;
      ReferenceShots(expected, z, w, h, n, stop ? 1 : w);
      TRaster t(w, h, stop);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
          t.I(r, c) = in[size_t(r) * w + c];
          t.Z(r, c) = z[size_t(r) * w + c];
        }
      TQsOrthoNoiseCorrector nc;
      nc.SetOrtho(&t.O);
      nc.SetCorrectShotPoints(true);
      nc.SetCountShotPoints(n);
      int32_t calls = 0;
      if (stop) // progress fires at the start, after every row, then after column 0
        nc.SetOnProcChange([&](int32_t) {
          if (++calls == 1 + h + 1)
            nc.StopProc();
        });
      nc.RunNoiseCorrection();
      EXPECT_EQ(nc.ErrorCode(), stop ? 1 : 0);
      int32_t removed = 0;
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
          const size_t k = size_t(r) * w + c;
          removed += in[k] != 0 && t.I(r, c) == 0;
          ASSERT_EQ(t.I(r, c), expected[k]) << r << "," << c;
        }
      EXPECT_GT(removed, 0);
    }
  }
}
