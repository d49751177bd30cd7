#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <vector>

#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoBlurer.h"
#include "ortho/QsOrthoInterpolator.h"
#include "ToolCells.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ExpectSame;
using cvxtest::TCells;
using cvxtest::TOrthoFixture;

// Random filled cells with holes of single cells and of blocks, depths and
// tags that come in patches (so that windows see one tag or several).
TCells RandomCells(int32_t w, int32_t h, double aHoleShare, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  // Depths on both sides of 0, as in a plan view around the scanner.
  std::uniform_int_distribution<int> byte(0, 255), depth(-900000, 900000);
  std::uniform_real_distribution<double> u(0, 1);
  const uint32_t tags[] = {0, 10, 3, 255};
  TCells t;
  t.W = w;
  t.H = h;
  t.I.resize(size_t(w) * h);
  t.Z.resize(size_t(w) * h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      const uint32_t tag = tags[(r / 5 + c / 7) % 4];
      t.i(r, c) = uint32_t(byte(rng)) | uint32_t(byte(rng)) << 8 | uint32_t(byte(rng)) << 16 | tag << 24;
      if (t.i(r, c) == 0)
        t.i(r, c) = 1;
      t.z(r, c) = uint32_t(depth(rng));
    }
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      if (u(rng) < aHoleShare)
        t.i(r, c) = 0;
  // A block hole and a hole at the edge.
  for (int32_t r = h / 3; r < h / 3 + 4; ++r)
    for (int32_t c = w / 2; c < w / 2 + 5; ++c)
      t.i(r, c) = 0;
  for (int32_t r = 0; r < 3; ++r)
    t.i(r, 0) = 0;
  return t;
}

// One pass written from the definition: every window position except the
// centre, clamped reads, ring weight c - r + 1, four quadrants. The tag is
// the one the filled neighbours share, else the most common tag of the
// nearest ring holding filled cells (ties to the smaller tag).
TCells ReferencePass(const TCells &aIn, const std::vector<uint8_t> &aMask, int32_t c, int64_t &m, int64_t &n) {
  TCells out = aIn;
  m = n = 0;
  auto at = [&](int32_t r, int32_t col) { return aIn.i(std::clamp(r, 0, aIn.H - 1), std::clamp(col, 0, aIn.W - 1)); };
  auto atZ = [&](int32_t r, int32_t col) { return aIn.z(std::clamp(r, 0, aIn.H - 1), std::clamp(col, 0, aIn.W - 1)); };
  for (int32_t a = 0; a < aIn.H; ++a)
    for (int32_t b = 0; b < aIn.W; ++b) {
      if (aMask[size_t(a) * aIn.W + b] != 255 || aIn.i(a, b) != 0)
        continue;
      ++n;
      int64_t q[4] = {}, wsum = 0, s[3] = {}, zs = 0;
      std::vector<int64_t> tagWeight(256, 0);
      for (int32_t j = 0; j <= 2 * c; ++j)
        for (int32_t k = 0; k <= 2 * c; ++k) {
          if (j == c && k == c)
            continue;
          const uint32_t word = at(a - c + j, b - c + k);
          if (word == 0)
            continue;
          if (j < c && k <= c)
            ++q[0];
          else if (j <= c && k > c)
            ++q[1];
          else if (j >= c && k < c)
            ++q[2];
          else
            ++q[3];
          const int64_t wgt = c - std::max(std::abs(j - c), std::abs(k - c)) + 1;
          wsum += wgt;
          for (int byte = 0; byte < 3; ++byte)
            s[byte] += wgt * ((word >> (8 * byte)) & 0xFF);
          zs += wgt * int32_t(atZ(a - c + j, b - c + k));
          tagWeight[word >> 24] += wgt;
        }
      if (!q[0] || !q[1] || !q[2] || !q[3])
        continue;
      ++m;
      uint32_t tag = 0;
      if (std::count_if(tagWeight.begin(), tagWeight.end(), [](int64_t v) { return v > 0; }) == 1) {
        tag = uint32_t(std::find_if(tagWeight.begin(), tagWeight.end(), [](int64_t v) { return v > 0; }) -
                       tagWeight.begin());
      } else {
        for (int32_t r = 1; r <= c; ++r) {
          std::array<int, 256> cnt{};
          bool any = false;
          for (int32_t dy = -r; dy <= r; ++dy)
            for (int32_t dx = -r; dx <= r; ++dx)
              if (std::max(std::abs(dy), std::abs(dx)) == r && at(a + dy, b + dx) != 0) {
                ++cnt[at(a + dy, b + dx) >> 24];
                any = true;
              }
          if (any) {
            tag = uint32_t(std::max_element(cnt.begin(), cnt.end()) - cnt.begin());
            break;
          }
        }
      }
      uint32_t word = uint32_t(s[0] / wsum) | uint32_t(s[1] / wsum) << 8 | uint32_t(s[2] / wsum) << 16 | tag << 24;
      out.i(a, b) = word == 0 ? 0x010101u : word;
      out.z(a, b) = uint32_t(int32_t(zs / wsum)); // truncated toward zero
    }
  return out;
}

std::vector<uint8_t> MaskOf(TQsOrtho &aOrtho, TQsOGraphObject *aRegion, const TCells &t) {
  std::unique_ptr<TBMP> mask;
  TRect rect;
  EXPECT_TRUE(RasterizePolygonMask(aOrtho, aRegion, mask, rect));
  std::vector<uint8_t> full(size_t(t.W) * t.H, 0);
  for (int32_t y = rect.Top; y <= rect.Bottom; ++y)
    for (int32_t x = rect.Left; x <= rect.Right; ++x)
      full[size_t(y) * t.W + x] = mask->GetScanLine(y - rect.Top)[x - rect.Left];
  return full;
}

struct TRun {
  std::vector<std::pair<int32_t, int32_t>> Reports;
  std::vector<int32_t> Errors;
  std::vector<int32_t> Sizes; // CellSize at each OnProcStart
  int32_t Iterations = 0;
};

void Wire(TQsOrthoInterpolator &aTool, TRun &aRun) {
  aTool.SetOnReport([&aRun](int32_t a, int32_t r) { aRun.Reports.emplace_back(a, r); });
  aTool.SetOnError([&aRun](int32_t c) { aRun.Errors.push_back(c); });
  aTool.SetOnProcStart([&aRun, &aTool] { aRun.Sizes.push_back(aTool.CellSize()); });
  aTool.SetOnIterationEnd([&aRun] { ++aRun.Iterations; });
}

TCells Surround(uint32_t aCentreRing, const std::vector<uint32_t> &aRing) {
  // 3 x 3 with an empty centre and the eight given words around it,
  // row by row; aCentreRing is unused padding for readability.
  (void)aCentreRing;
  TCells t;
  t.W = t.H = 3;
  t.I = {aRing[0], aRing[1], aRing[2], aRing[3], 0, aRing[4], aRing[5], aRing[6], aRing[7]};
  t.Z = {10, 20, 30, 40, 0, 60, 70, 80, 90};
  return t;
}

} // namespace

TEST(Interpolator, OnePassMatchesWeightedMeanFromDefinition) {
  struct TCase {
    int32_t c;
    bool region;
    double holes;
  } cases[] = {{1, false, 0.1}, {2, false, 0.3}, {3, true, 0.3}, {5, true, 0.5}, {7, false, 0.6}, {4, true, 0.1}};
  uint32_t seed = 7;
  for (const TCase &tc : cases) {
    SCOPED_TRACE(testing::Message() << "c = " << tc.c << " region " << tc.region << " holes " << tc.holes);
    const TCells in = RandomCells(29, 23, tc.holes, seed++);
    TOrthoFixture f(in);
    TQsOGraphObject region;
    // A concave region touching the left and bottom edges of the raster.
    for (RPointDbl v : {RPointDbl{0, 2}, RPointDbl{20, 4}, RPointDbl{12, 11}, RPointDbl{27, 22}, RPointDbl{0, 22}})
      region.AddVertex(v);
    const std::vector<uint8_t> mask = MaskOf(f.Ortho(), tc.region ? &region : nullptr, in);
    int64_t m = 0, n = 0;
    const TCells expected = ReferencePass(in, mask, tc.c, m, n);
    ASSERT_GT(m, 0);
    TQsOrthoInterpolator tool;
    TRun run;
    Wire(tool, run);
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetRegion(&region);
    tool.SetUseRegion(tc.region);
    tool.SetCellSize(tc.c);
    tool.Interpolation();
    EXPECT_EQ(tool.ErrorCode(), 0);
    EXPECT_EQ(tool.FilledCount(), m);
    EXPECT_EQ(tool.EmptyCount(), n);
    ExpectSame(f.Cells(), expected);
    EXPECT_EQ(run.Reports, (std::vector<std::pair<int32_t, int32_t>>{{11, 0}, {11, 1}}));
  }
}

// Depth codes are signed (a plan view's depth is -Z): an empty cell takes
// the signed mean of its neighbours, truncated toward zero, whatever signs
// the window holds.
TEST(Interpolator, DepthWindowsOfEitherSign) {
  struct RCase {
    const char *Name;
    std::array<int32_t, 8> Z;
    int32_t Mean;
  } cases[] = {
      {"all positive", {1048, 1046, 1051, 1049, 1047, 1050, 1052, 1046}, 1048},
      {"all negative", {-1048, -1046, -1051, -1049, -1047, -1050, -1052, -1046}, -1048},
      {"roof edge over ground", {-9000, -9000, -9000, 16000, 16000, 16000, 16000, 16000}, 6625},
      {"ground under a roof", {-16001, -16000, -16000, -16000, -16000, 9000, 9000, 9000}, -6625},
      {"just below 0", {-300, -200, -100, -5, 5, 100, 200, 299}, 0},
      {"the extremes", {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
       1073741823},
  };
  for (const RCase &tc : cases) {
    SCOPED_TRACE(tc.Name);
    TCells t = Surround(0, std::vector<uint32_t>(8, 0x0A405060u));
    for (int k = 0; k < 8; ++k)
      t.Z[size_t(k < 4 ? k : k + 1)] = uint32_t(tc.Z[size_t(k)]);
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetCellSize(1);
    tool.Interpolation();
    ASSERT_EQ(tool.ErrorCode(), 0);
    const TCells out = f.Cells();
    EXPECT_EQ(out.i(1, 1), 0x0A405060u);
    EXPECT_EQ(int32_t(out.z(1, 1)), tc.Mean);
  }
}

TEST(Interpolator, RepeatedPassesMatchRepeatedReference) {
  const TCells in = RandomCells(31, 19, 0.55, 99);
  TOrthoFixture f(in);
  const std::vector<uint8_t> mask = MaskOf(f.Ortho(), nullptr, in);
  TCells expected = in;
  int32_t passes = 0;
  for (;;) {
    int64_t m = 0, n = 0;
    expected = ReferencePass(expected, mask, 2, m, n);
    ++passes;
    if (m == 0 || n == 0)
      break;
  }
  TQsOrthoInterpolator tool;
  TRun run;
  Wire(tool, run);
  tool.SetOrtho(&f.Ortho());
  tool.SetCellSize(2);
  tool.SetMultiProcess(true);
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), 0);
  EXPECT_EQ(run.Iterations, passes);
  ExpectSame(f.Cells(), expected);
}

TEST(Interpolator, SingleHolesAndQuadrants) {
  // c = 1: plain mean of the eight, byte by byte, remainders dropped.
  {
    TOrthoFixture f(Surround(0, {0x0A010203, 0x0A010204, 0x0A010205, 0x0A010206, 0x0A010207, 0x0A010208,
                                 0x0A010209, 0x0A01020A}));
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.Interpolation();
    // Red (low byte) 3..10 sums to 52: 6; green 2; blue 1; tag 10 shared.
    EXPECT_EQ(f.Cells().i(1, 1), 0x0A010206u);
    EXPECT_EQ(f.Cells().z(1, 1), (10u + 20 + 30 + 40 + 60 + 70 + 80 + 90) / 8);
  }
  // Neighbours only above and to the left: stays empty at any size.
  for (int32_t c : {1, 3}) {
    TCells t;
    t.W = t.H = 9;
    t.I.assign(81, 0);
    t.Z.assign(81, 5);
    for (int32_t r = 0; r < 9; ++r)
      for (int32_t col = 0; col < 9; ++col)
        if (r < 4 || col < 4)
          t.i(r, col) = 0x00101010;
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetCellSize(c);
    tool.Interpolation();
    EXPECT_EQ(f.Cells().i(4, 4), 0u) << "c = " << c;
    EXPECT_EQ(f.Cells().i(8, 8), 0u);
  }
  // Column 0: the clamped reads see column 0 again, so the cells above and
  // below satisfy the left quadrants.
  {
    TCells t;
    t.W = 2;
    t.H = 3;
    t.I = {0x00030303, 0x00030303, 0, 0x00030303, 0x00060606, 0x00060606};
    t.Z = {1, 1, 0, 1, 1, 1};
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.Interpolation();
    EXPECT_NE(f.Cells().i(1, 0), 0u);
  }
}

TEST(Interpolator, FilledCellsNeverTurnEmpty) {
  // Grey-ish words whose byte means all truncate to 0 and whose tag is 0.
  TOrthoFixture f(Surround(0, {1, 1, 1, 0x100, 0x100, 0x10000, 0x10000, 0x10000}));
  TQsOrthoInterpolator tool;
  tool.SetOrtho(&f.Ortho());
  tool.Interpolation();
  EXPECT_EQ(f.Cells().i(1, 1), kLeastFilledWord);
  EXPECT_EQ(tool.FilledCount(), 1);
}

TEST(Interpolator, TagIsCarriedNotAveraged) {
  struct TCase {
    std::vector<uint32_t> ring;
    uint32_t tag;
  } cases[] = {
      // Colour from points next to marked cells: the majority of ring 1.
      {{0x0A000080, 0xFF0000FF, 0x0A000080, 0x0A000080, 0xFF0000FF, 0x0A000080, 0xFF0000FF, 0x0A000080}, 10},
      // All marked: stays marked.
      {{0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}, 255},
      // Two photographs four and four: the smaller index.
      {{0x03101010, 0x05101010, 0x03101010, 0x05101010, 0x03101010, 0x05101010, 0x03101010, 0x05101010}, 3},
  };
  for (const TCase &tc : cases) {
    TOrthoFixture f(Surround(0, tc.ring));
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.Interpolation();
    EXPECT_EQ(f.Cells().i(1, 1) >> 24, tc.tag);
  }
}

TEST(Interpolator, WindowsBeyondTheSumRangeFailBeforeChangingAnything) {
  EXPECT_EQ(TQsOrthoInterpolator::MaxCellSize(), 183);
  TCells t;
  t.W = t.H = 5;
  t.I.assign(25, 0xFFFFFFFFu);
  t.Z.assign(25, 4000000000u);
  t.i(2, 2) = 0;
  t.z(2, 2) = 7;
  for (int32_t c : {183, 184, 300}) {
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    TRun run;
    Wire(tool, run);
    tool.SetOrtho(&f.Ortho());
    tool.SetCellSize(c);
    tool.Interpolation();
    if (c <= 183) {
      EXPECT_EQ(tool.ErrorCode(), 0);
      EXPECT_EQ(f.Cells().i(2, 2), 0xFFFFFFFFu);
      // Depths near the top of their range sum in 64 bits.
      EXPECT_EQ(f.Cells().z(2, 2), 4000000000u);
    } else {
      EXPECT_EQ(tool.ErrorCode(), kErrInterpolation) << c;
      EXPECT_EQ(run.Errors, (std::vector<int32_t>{0, kErrInterpolation}));
      EXPECT_EQ(run.Reports, (std::vector<std::pair<int32_t, int32_t>>{{11, 0}}));
      ExpectSame(f.Cells(), t);
    }
  }
}

TEST(Interpolator, PassControl) {
  // The left half empty: its inner cells never have four quadrants, so
  // every pass meets empty cells.
  TCells t;
  t.W = 24;
  t.H = 12;
  t.I.assign(size_t(t.W) * t.H, 0);
  t.Z.assign(size_t(t.W) * t.H, 3);
  for (int32_t r = 0; r < t.H; ++r)
    for (int32_t c = 12; c < t.W; ++c)
      t.i(r, c) = (c + r) % 5 ? 0x00404040u : 0;
  struct TCase {
    bool multi, full;
    int32_t size, limit;
    std::vector<int32_t> sizes;
  } cases[] = {
      {false, false, 2, 2, {2}},
      {false, true, 1, 3, {1, 2, 3, 3, 3}},
      {true, false, 1, 1, {1}},
  };
  for (const TCase &tc : cases) {
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    TRun run;
    Wire(tool, run);
    tool.SetOrtho(&f.Ortho());
    tool.SetMultiProcess(tc.multi);
    tool.SetFullProcess(tc.full);
    tool.SetCellSize(tc.size);
    tool.SetLimitCellSize(tc.limit);
    tool.Interpolation();
    EXPECT_EQ(tool.ErrorCode(), 0);
    EXPECT_EQ(run.Sizes, tc.sizes);
    EXPECT_EQ(tool.CellSize(), tc.sizes.back());
    EXPECT_EQ(run.Iterations > 0, tc.multi);
  }
}

TEST(Interpolator, FullModeStopsGrowingPassesUnderOnePercent) {
  // 10 x 10 = 100 cells; one pass fills exactly one cell (1 %): the next
  // pass follows; a pass that fills nothing ends the series.
  TCells t;
  t.W = t.H = 10;
  t.I.assign(100, 0x00202020u);
  t.Z.assign(100, 1);
  t.i(5, 5) = 0;
  // A corner cell that never has four quadrants keeps every pass busy.
  for (int32_t c = 0; c < 10; ++c)
    t.i(0, c) = 0;
  TOrthoFixture f(t);
  TQsOrthoInterpolator tool;
  TRun run;
  Wire(tool, run);
  tool.SetOrtho(&f.Ortho());
  tool.SetMultiProcess(true);
  tool.SetFullProcess(true);
  tool.SetCellSize(1);
  tool.SetLimitCellSize(1);
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), 0);
  EXPECT_NE(f.Cells().i(5, 5), 0u);
  // At the limit three series; each ends with a pass that fills nothing.
  EXPECT_EQ(run.Sizes, (std::vector<int32_t>{1, 1, 1}));
}

TEST(Interpolator, NothingEmptyMeansOnePassAndNoChange) {
  const TCells in = RandomCells(12, 9, 0.0, 3);
  TCells full = in;
  for (auto &w : full.I)
    w = w ? w : 5;
  TOrthoFixture f(full);
  TQsOrthoInterpolator tool;
  TRun run;
  Wire(tool, run);
  tool.SetOrtho(&f.Ortho());
  tool.SetMultiProcess(true);
  tool.SetFullProcess(true);
  tool.SetLimitCellSize(4);
  tool.Interpolation();
  EXPECT_EQ(tool.EmptyCount(), 0);
  EXPECT_EQ(run.Iterations, 1);
  EXPECT_EQ(run.Reports.back(), (std::pair<int32_t, int32_t>{11, 1}));
  ExpectSame(f.Cells(), full);
}

TEST(Interpolator, StopInFirstSweepKeepsColours) {
  const TCells in = RandomCells(20, 20, 0.3, 5);
  TOrthoFixture f(in);
  TQsOrthoInterpolator tool;
  TRun run;
  Wire(tool, run);
  tool.SetOrtho(&f.Ortho());
  tool.SetOnProcChange([&tool](int32_t) { tool.StopProc(); });
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), kErrToolStopped);
  EXPECT_EQ(f.Cells().I, in.I);
  EXPECT_EQ(run.Reports, (std::vector<std::pair<int32_t, int32_t>>{{11, 0}}));
}

// The new colours go onto the ortho in bands of rows; a stop there leaves
// exactly the rows up to the stopping one filled, in any band.
TEST(Interpolator, StopWhileTakingOverFillsTheRowsUpToIt) {
  const TCells in = RandomCells(23, 150, 0.3, 9);
  int64_t m = 0, n = 0;
  const TCells full = ReferencePass(in, std::vector<uint8_t>(in.I.size(), 255), 2, m, n);
  auto run = [&](int32_t aStopAt, TCells &aOut) {
    TOrthoFixture f(in);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetCellSize(2);
    int32_t events = 0;
    tool.SetOnProcChange([&](int32_t) {
      if (++events == aStopAt)
        tool.StopProc();
    });
    tool.Interpolation();
    aOut = f.Cells();
    return std::pair{events, tool.ErrorCode()};
  };
  TCells out;
  const int32_t total = run(-1, out).first; // the last in.H events are the take-over's rows
  EXPECT_EQ(out.I, full.I);
  for (int32_t row : {0, 63, 64, 100, 149}) {
    SCOPED_TRACE(testing::Message() << "stop at row " << row);
    EXPECT_EQ(run(total - in.H + row + 1, out).second, kErrToolStopped);
    for (int32_t r = 0; r < in.H; ++r)
      for (int32_t c = 0; c < in.W; ++c)
        ASSERT_EQ(out.i(r, c), r <= row ? full.i(r, c) : in.i(r, c)) << r << ", " << c;
  }
}

TEST(ToolWork, EveryWorkFileHasItsOwnNameAndGoes) {
  cvxtest::TempDir dir;
  TQsOToolWork a, b, c;
  ASSERT_TRUE(a.Create(dir.Path(), "~interpolation_", 4, 3, 4, true));
  ASSERT_TRUE(b.Create(dir.Path(), "~interpolation_", 4, 3, 4, true));
  ASSERT_TRUE(c.Create(dir.Path(), "~blur_", 4, 3, 8, true));
  const auto na = a.Array().FileName(), nb = b.Array().FileName(), nc = c.Array().FileName();
  EXPECT_NE(na, nb);
  EXPECT_TRUE(std::filesystem::exists(na) && std::filesystem::exists(nb) && std::filesystem::exists(nc));
  a.Release();
  b.Release();
  c.Release();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Interpolator, FacadeOwnsAndWiresTheTools) {
  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface face(&settings);
  EXPECT_EQ(face.Interpolator().TempDir(), dir.Path());
  EXPECT_EQ(face.Blurer().TempDir(), dir.Path());
}

TEST(Interpolator, RegionReachingPastTheRasterWorksOnTheCellsInside) {
  TCells t;
  t.W = t.H = 5;
  t.I.assign(25, 0x00303030u);
  t.Z.assign(25, 50);
  t.i(2, 2) = 0;
  t.i(0, 4) = 0;
  TOrthoFixture f(t);
  TQsOGraphObject region;
  for (RPointDbl v : {RPointDbl{-3, -2}, RPointDbl{7, -2}, RPointDbl{7, 6}, RPointDbl{-3, 6}})
    region.AddVertex(v);
  TQsOrthoInterpolator tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetRegion(&region);
  tool.SetUseRegion(true);
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), 0);
  EXPECT_EQ(tool.EmptyCount(), 2);
  EXPECT_EQ(f.Cells().i(2, 2), 0x00303030u);
  TQsOrthoBlurer blur;
  blur.SetOrtho(&f.Ortho());
  blur.SetRegion(&region);
  blur.SetUseRegion(true);
  blur.SetAverageMatrix(true);
  blur.Blur();
  EXPECT_EQ(blur.ErrorCode(), 0);
  EXPECT_EQ(f.Cells().i(1, 1), 0x00303030u);
}

// A region far larger than the raster (a mask of its own rectangle would
// take 160 GB) works on the raster's cells as if it were the whole ortho.
TEST(Interpolator, RegionFarLargerThanTheRasterWorksOnTheRaster) {
  TCells t;
  t.W = t.H = 5;
  t.I.assign(25, 0x00303030u);
  t.Z.assign(25, uint32_t(-50));
  t.i(2, 2) = 0;
  t.z(1, 1) = 4000;
  TOrthoFixture f(t);
  TQsOGraphObject region;
  for (RPointDbl v : {RPointDbl{-2e5, -2e5}, RPointDbl{2e5, -2e5}, RPointDbl{2e5, 2e5}, RPointDbl{-2e5, 2e5}})
    region.AddVertex(v);
  TQsOrthoInterpolator tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetTempDir(f.Dir());
  tool.SetRegion(&region);
  tool.SetUseRegion(true);
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), 0);
  EXPECT_EQ(tool.FilledCount(), 1);
  EXPECT_EQ(f.Cells().i(2, 2), 0x00303030u);
  EXPECT_EQ(int32_t(f.Cells().z(2, 2)), (4000 - 7 * 50) / 8);
  TQsOrthoBlurer blur;
  blur.SetOrtho(&f.Ortho());
  blur.SetTempDir(f.Dir());
  blur.SetRegion(&region);
  blur.SetUseRegion(true);
  blur.SetAverageMatrix(true);
  blur.SetCellSize(0);
  blur.SetBlurEquidistance(true);
  blur.Blur();
  EXPECT_EQ(blur.ErrorCode(), 0);
  // The raised cell is spread over its 3 x 3 neighbourhood.
  EXPECT_LT(int32_t(f.Cells().z(1, 1)), 4000);
  EXPECT_GT(int32_t(f.Cells().z(0, 0)), -50);
}

// Windows far wider than the raster read its edge rows and columns many
// times over; the weights still follow the rings.
TEST(Interpolator, WindowsWiderThanTheRasterMatchTheDefinition) {
  uint32_t seed = 71;
  for (int32_t c : {40, 183}) {
    SCOPED_TRACE(testing::Message() << "c = " << c);
    const TCells in = RandomCells(26, 17, 0.4, seed++);
    TOrthoFixture f(in);
    TQsOGraphObject region;
    for (RPointDbl v : {RPointDbl{2, 1}, RPointDbl{25, 3}, RPointDbl{14, 16}})
      region.AddVertex(v);
    const std::vector<uint8_t> mask = MaskOf(f.Ortho(), &region, in);
    int64_t m = 0, n = 0;
    const TCells expected = ReferencePass(in, mask, c, m, n);
    ASSERT_GT(m, 0);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetRegion(&region);
    tool.SetUseRegion(true);
    tool.SetCellSize(c);
    tool.Interpolation();
    EXPECT_EQ(tool.ErrorCode(), 0);
    EXPECT_EQ(tool.FilledCount(), m);
    ExpectSame(f.Cells(), expected);
  }
}

TEST(Interpolator, TheWidestWindowFailsBeforeChangingAnything) {
  const TCells in = RandomCells(9, 7, 0.3, 5);
  TOrthoFixture f(in);
  TQsOrthoInterpolator tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetTempDir(f.Dir());
  tool.SetCellSize(std::numeric_limits<int32_t>::max());
  tool.Interpolation();
  EXPECT_EQ(tool.ErrorCode(), kErrInterpolation);
  ExpectSame(f.Cells(), in);
}

// The largest allowed window over the largest bytes, tags and depths: the
// window sums sit at the top of their range and must come out whole.
TEST(Interpolator, TheLargestWindowSumsStayExact) {
  const int32_t c = TQsOrthoInterpolator::MaxCellSize();
  for (uint32_t other : {0xFFFFFFFFu, 0xFEFFFFFFu}) {
    TCells t;
    t.W = t.H = 9;
    t.I.assign(81, 0xFFFFFFFFu);
    t.Z.assign(81, 0xFFFFFFFFu);
    t.i(0, 0) = other; // one cell of another tag at the corner
    t.i(4, 4) = 0;
    TOrthoFixture f(t);
    TQsOrthoInterpolator tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetCellSize(c);
    tool.Interpolation();
    EXPECT_EQ(tool.ErrorCode(), 0);
    EXPECT_EQ(f.Cells().i(4, 4), 0xFFFFFFFFu) << std::hex << other;
    EXPECT_EQ(f.Cells().z(4, 4), 0xFFFFFFFFu);
  }
}
