/*
 * Checks the ortho blurer against a direct convolution computed here, and against edge cases:
 * degenerate deviations, tags, isolated cells, signed depths, stops in either sweep, regions
 * beside the raster and windows too wide to index. Each test builds cells (usually with
 * `RandomCells`), wraps them in a `TOrthoFixture`, configures a `TQsOrthoBlurer` through its
 * setters, calls `Blur()`, then compares the fixture's cells with the expected ones using
 * `ExpectSame`. For the reference, `InsideOf` rasterizes the same region the tool gets, so both
 * smooth the same cells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "ortho/QsOrthoBlurer.h"
#include "ToolCells.h"
#include "support/TestSupport.h"

namespace {

using cvxtest::ExpectSame;
using cvxtest::TCells;
using cvxtest::TOrthoFixture;

// Builds a w x h grid stored row by row. Each colour word gets three random low bytes and a tag
// byte that changes in blocks of 4 rows by 6 columns. About aHoleShare of the cells are zeroed as
// holes. The same seed always gives the same cells.
TCells RandomCells(int32_t w, int32_t h, double aHoleShare, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  // Depths on both sides of 0, as in a plan view around the scanner.
  std::uniform_int_distribution<int> byte(0, 255), depth(-900000, 900000);
  std::uniform_real_distribution<double> u(0, 1);
  // The tag index is (r / 4 + c / 6) % 4. For example, r = 5 and c = 13 give (1 + 2) % 4 = 3, so
  // that cell's tag is 255.
  const uint32_t tags[] = {0, 10, 3, 255};
  TCells t;
  t.W = w;
  t.H = h;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      uint32_t word = uint32_t(byte(rng)) | uint32_t(byte(rng)) << 8 | uint32_t(byte(rng)) << 16 |
                      tags[(r / 4 + c / 6) % 4] << 24;
      // A depth is still drawn for a hole, so every cell takes the same number of draws whether or
      // not it is a hole.
      if (u(rng) < aHoleShare)
        word = 0;
      t.I.push_back(word);
      // Negative depths are kept as two's-complement words and read back signed through int32_t.
      t.Z.push_back(uint32_t(depth(rng)));
    }
  return t;
}

// The direct normalised convolution of the definition: every window cell of
// the (2h + 1)^2 kernel, clamped reads, the filled cells (the centre
// included) weighted by exp(-(di^2 + dk^2) / (2 sigma^2)) / (2 pi sigma^2)
// or 1; the cell keeps its tag, and a word of 0 becomes the darkest grey.
TCells ReferenceBlur(const TCells &in, const std::vector<bool> &aInside, int32_t aCellSize, bool aAverage,
                     double aSigma, bool aColour, bool aDepth) {
  TCells out = in;
  // This is the half-width of the window. A cell size of 0 gives h = 1, a 3 x 3 window.
  const int32_t h = aCellSize + 1;
  for (int32_t a = 0; a < in.H; ++a)
    for (int32_t b = 0; b < in.W; ++b) {
      // Cells outside the region and empty cells are skipped, so they keep their input values
      // through the copy in out.
      if (!aInside[size_t(a) * in.W + b] || in.i(a, b) == 0)
        continue;
      double ws = 0, s[3] = {}, zs = 0;
      for (int32_t di = -h; di <= h; ++di)
        for (int32_t dk = -h; dk <= h; ++dk) {
          // Reads beyond the edge clamp to the border. With h = 1 at (0, 0), the four offsets in
          // {-1, 0} x {-1, 0} all read cell (0, 0), so the corner is counted four times.
          const int32_t r = std::clamp(a + di, 0, in.H - 1), c = std::clamp(b + dk, 0, in.W - 1);
          const uint32_t word = in.i(r, c);
          // Empty neighbours add neither weight nor value. The centre is filled, so ws always
          // includes the centre's own weight.
          if (word == 0)
            continue;
          // The Gaussian's constant factor cancels in s / ws. It is kept so the weights match the
          // definition.
          const double w = aAverage ? 1.0
                                    : std::exp(-(di * di + dk * dk) / (2 * aSigma * aSigma)) /
                                          (2 * std::numbers::pi * aSigma * aSigma);
          ws += w;
          for (int k = 0; k < 3; ++k)
            s[k] += w * ((word >> (8 * k)) & 0xFF);
          zs += w * int32_t(in.z(r, c));
        }
      if (aColour) {
        // The tag byte is copied from the centre cell; only the three low bytes are averaged.
        uint32_t word = in.i(a, b) & 0xFF000000u;
        for (int k = 0; k < 3; ++k)
          word |= uint32_t(std::nearbyint(s[k] / ws)) << (8 * k);
        out.i(a, b) = word == 0 ? 0x010101u : word;
      }
      if (aDepth)
        out.z(a, b) = uint32_t(int32_t(std::nearbyint(zs / ws)));
    }
  return out;
}

// Marks the cells whose mask byte is 255 inside the rectangle the rasterizer returns. Mask rows
// and columns are offset by rect.Top and rect.Left. Rasterization must succeed both for a polygon
// and for nullptr, which the cases pass when the region is off.
std::vector<bool> InsideOf(TQsOrtho &aOrtho, TQsOGraphObject *aRegion, const TCells &t) {
  std::unique_ptr<TBMP> mask;
  TRect rect;
  EXPECT_TRUE(RasterizePolygonMask(aOrtho, aRegion, mask, rect));
  std::vector<bool> inside(size_t(t.W) * t.H, false);
  for (int32_t y = rect.Top; y <= rect.Bottom; ++y)
    for (int32_t x = rect.Left; x <= rect.Right; ++x)
      inside[size_t(y) * t.W + x] = mask->GetScanLine(y - rect.Top)[x - rect.Left] == 255;
  return inside;
}

} // namespace

// Each case varies the half-width, mean or Gaussian weights, the deviation, which channels are
// smoothed, and whether the region applies. Incrementing the seed gives each case different cells.
TEST(Blurer, MatchesDirectNormalisedConvolution) {
  struct TCase {
    int32_t c;
    bool average;
    double sigma;
    bool colour, depth, region;
  } cases[] = {
      {0, false, 1.0, true, true, false}, {1, false, 0.7, true, false, true}, {2, true, 0, true, true, true},
      {3, false, 2.5, false, true, true}, {1, true, 0, false, true, false},  {6, false, 40.0, true, true, true},
      {4, true, 0, true, true, false},
  };
  uint32_t seed = 11;
  for (const TCase &tc : cases) {
    SCOPED_TRACE(testing::Message() << "c = " << tc.c << " mean " << tc.average << " sigma " << tc.sigma);
    const TCells in = RandomCells(27, 21, 0.25, seed++);
    TOrthoFixture f(in);
    TQsOGraphObject region;
    // A pentagon in cell coordinates that spans most of the 27 x 21 raster.
    for (RPointDbl v : {RPointDbl{1, 0}, RPointDbl{26, 6}, RPointDbl{14, 12}, RPointDbl{20, 20}, RPointDbl{0, 17}})
      region.AddVertex(v);
    const TCells expected = ReferenceBlur(in, InsideOf(f.Ortho(), tc.region ? &region : nullptr, in), tc.c,
                                          tc.average, tc.sigma, tc.colour, tc.depth);
    TQsOrthoBlurer tool;
    std::vector<std::pair<int32_t, int32_t>> reports;
    tool.SetOnReport([&reports](int32_t a, int32_t r) { reports.emplace_back(a, r); });
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    // The region is always attached; only SetUseRegion decides whether it limits the smoothing, as
    // the expected result assumes.
    tool.SetRegion(&region);
    tool.SetUseRegion(tc.region);
    tool.SetCellSize(tc.c);
    tool.SetAverageMatrix(tc.average);
    // Mean cases pass a deviation of 0, which the reference ignores.
    tool.SetQFactor(tc.sigma);
    tool.SetBlurIntensive(tc.colour);
    tool.SetBlurEquidistance(tc.depth);
    tool.Blur();
    EXPECT_EQ(tool.ErrorCode(), 0);
    // The tool must report exactly twice: 18 with 0, then 18 with 1.
    EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{18, 0}, {18, 1}}));
    ExpectSame(f.Cells(), expected);
    // After the run, no file whose name starts with "~blur_" may remain in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(f.Dir()) ||
                std::none_of(std::filesystem::directory_iterator(f.Dir()), {},
                             [](auto &e) { return e.path().filename().string().starts_with("~blur_"); }));
  }
}

// Rasters wider than the columns the Gaussian smooths together, and
// windows far wider than the taps that matter: still the full kernel's
// result, across the seams and at the edges.
TEST(Blurer, WideRastersAndWideWindowsMatchTheFullKernel) {
  struct TCase {
    int32_t c;
    double sigma;
    bool region;
  } cases[] = {{30, 1.3, true}, {8, 4.0, false}, {2, 0.8, true}};
  uint32_t seed = 41;
  for (const TCase &tc : cases) {
    SCOPED_TRACE(testing::Message() << "c = " << tc.c << " sigma " << tc.sigma);
    // The raster is 600 columns by 23 rows. With c = 30 the window is 63 cells tall, taller than
    // the raster, so vertical reads clamp at both edges.
    const TCells in = RandomCells(600, 23, 0.3, seed++);
    TOrthoFixture f(in);
    TQsOGraphObject region;
    for (RPointDbl v : {RPointDbl{3, 1}, RPointDbl{590, 4}, RPointDbl{520, 21}, RPointDbl{250, 12}, RPointDbl{0, 22}})
      region.AddVertex(v);
    const TCells expected = ReferenceBlur(in, InsideOf(f.Ortho(), tc.region ? &region : nullptr, in), tc.c, false,
                                          tc.sigma, true, true);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    tool.SetRegion(&region);
    tool.SetUseRegion(tc.region);
    tool.SetCellSize(tc.c);
    tool.SetQFactor(tc.sigma);
    tool.SetBlurIntensive(true);
    tool.SetBlurEquidistance(true);
    tool.Blur();
    EXPECT_EQ(tool.ErrorCode(), 0);
    ExpectSame(f.Cells(), expected);
  }
}

TEST(Blurer, DegenerateDeviationsKeepEveryCell) {
  const TCells in = RandomCells(15, 12, 0.3, 4);
  // Zero, negative zero, a tiny deviation and NaN must each leave every cell unchanged without an
  // error. Each deviation gets a fresh fixture.
  for (double sigma : {0.0, -0.0, 1e-200, std::numeric_limits<double>::quiet_NaN()}) {
    TOrthoFixture f(in);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetCellSize(3);
    tool.SetQFactor(sigma);
    tool.SetBlurIntensive(true);
    tool.SetBlurEquidistance(true);
    tool.Blur();
    EXPECT_EQ(tool.ErrorCode(), 0) << sigma;
    ExpectSame(f.Cells(), in);
  }
  // Even a zero deviation must produce taps that are not NaN.
  for (double t : TQsOrthoBlurer::KernelTaps(2, false, 0.0))
    EXPECT_FALSE(std::isnan(t));
}

TEST(Blurer, KeepsTagsAndFilledCells) {
  // A cell of a photograph (tag 4) among marked cells (tag 255), and a cell
  // whose smoothed bytes all round to 0 with tag 0.
  TCells t;
  t.W = 5;
  t.H = 3;
  // Cell (1, 1) has tag 4 among tag-255 cells, column 3 is empty, and column 4 holds tag-0 cells
  // with a single low byte set.
  t.I = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0, 0x00000100, //
         0xFF0000FF, 0x04102030, 0xFF0000FF, 0, 0x00000001, //
         0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0, 0x00010000};
  t.Z.assign(15, 100);
  TOrthoFixture f(t);
  TQsOrthoBlurer tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetAverageMatrix(true);
  tool.SetBlurIntensive(true);
  tool.Blur();
  const TCells out = f.Cells();
  EXPECT_EQ(out.i(1, 1) >> 24, 4u);
  EXPECT_EQ(out.i(0, 0) >> 24, 255u);
  EXPECT_EQ(out.i(1, 4), kLeastFilledWord);
  // Empty cells stay empty.
  EXPECT_EQ(out.i(0, 3), 0u);
  EXPECT_EQ(out.i(2, 3), 0u);
}

TEST(Blurer, AnIsolatedCellKeepsItsValues) {
  TCells t;
  t.W = t.H = 9;
  t.I.assign(81, 0);
  t.Z.assign(81, 0);
  // Every neighbour is empty, so each window sums the centre alone and its mean equals its own
  // colour and depth.
  t.i(4, 4) = 0x0A123456;
  t.z(4, 4) = 987654;
  TOrthoFixture f(t);
  TQsOrthoBlurer tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetCellSize(2);
  tool.SetQFactor(1.5);
  tool.SetBlurIntensive(true);
  tool.SetBlurEquidistance(true);
  tool.Blur();
  ExpectSame(f.Cells(), t);
}

// Depth codes are signed (a plan view's depth is -Z): the mean of a window
// of either sign or of both, rounded half to even.
TEST(Blurer, DepthWindowsOfEitherSign) {
  struct RCase {
    const char *Name;
    std::array<int32_t, 9> Z; // the 3 x 3 ortho, row by row
    int32_t Centre;
  } cases[] = {
      {"all positive", {1048, 1046, 1051, 1049, 1047, 1050, 1052, 1046, 1049}, 1049},
      {"all negative", {-1048, -1046, -1051, -1049, -1047, -1050, -1052, -1046, -1049}, -1049},
      {"roof edge over ground", {-9000, -9000, -9000, 16000, 16000, 16000, 16000, 16000, 16000}, 7667},
      {"ground under a roof", {-16000, -16000, -16000, -16000, -16000, -16000, 9000, 9000, 9000}, -7667},
      {"half below 0", {-5, -5, -5, -5, -5, 4, 4, 4, 4}, -1},
      {"the extremes",
       {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
       238609294},
  };
  for (const RCase &tc : cases) {
    SCOPED_TRACE(tc.Name);
    TCells t;
    t.W = t.H = 3;
    // Every colour word is the same filled value, so all nine cells count, each with weight 1.
    t.I.assign(9, 0x0A405060u);
    for (int32_t z : tc.Z)
      t.Z.push_back(uint32_t(z));
    TOrthoFixture f(t);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    // Cell size 0 gives a 3 x 3 window, so the centre's mean covers the whole ortho. For "roof
    // edge over ground", (3 x -9000 + 6 x 16000) / 9 = 69000 / 9 = 7666.67, which rounds to 7667.
    // For "the extremes", 4 x INT32_MIN + 5 x INT32_MAX = 2147483643, which exceeds int32, and
    // divided by 9 it gives 238609294.
    tool.SetCellSize(0);
    tool.SetAverageMatrix(true);
    tool.SetBlurIntensive(false);
    tool.SetBlurEquidistance(true);
    tool.Blur();
    ASSERT_EQ(tool.ErrorCode(), 0);
    EXPECT_EQ(int32_t(f.Cells().z(1, 1)), tc.Centre);
  }
}

TEST(Blurer, StopInFirstSweepLeavesTheOrthoUnchanged) {
  const TCells in = RandomCells(20, 20, 0.2, 8);
  TOrthoFixture f(in);
  TQsOrthoBlurer tool;
  tool.SetOrtho(&f.Ortho());
  tool.SetBlurIntensive(true);
  tool.SetBlurEquidistance(true);
  // The first progress callback stops the tool, so the stop comes before any cell is written.
  tool.SetOnProcChange([&tool](int32_t) { tool.StopProc(); });
  tool.Blur();
  EXPECT_EQ(tool.ErrorCode(), kErrToolStopped);
  ExpectSame(f.Cells(), in);
}

// The second sweep writes the ortho: a stop there leaves the rows up to
// some row smoothed and every row after it as it was, never a mixture.
TEST(Blurer, StopInSecondSweepLeavesRowsBeforeItSmoothed) {
  // Runs the same input twice, once to the end and once stopped at 99 percent progress, then
  // compares the two outputs row by row.
  const TCells in = RandomCells(30, 300, 0.2, 9);
  auto run = [&](bool aStop, int32_t &aError) {
    TOrthoFixture f(in);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetBlurIntensive(true);
    tool.SetBlurEquidistance(true);
    // Progress reaches 99 (rounded) a quarter of the way through the second
    // sweep.
    tool.SetOnProcChange([&tool, aStop](int32_t p) {
      if (aStop && p >= 99)
        tool.StopProc();
    });
    tool.Blur();
    aError = tool.ErrorCode();
    return f.Cells();
  };
  int32_t fullError = -1, stopError = -1;
  const TCells full = run(false, fullError), stopped = run(true, stopError);
  ASSERT_EQ(fullError, 0);
  EXPECT_EQ(stopError, kErrToolStopped);
  const size_t w = size_t(in.W);
  auto rowIs = [&](const TCells &t, int32_t r) {
    // True when row r of t equals row r of the stopped run, in both colour and depth.
    return std::equal(t.I.begin() + r * w, t.I.begin() + (r + 1) * w, stopped.I.begin() + r * w) &&
           std::equal(t.Z.begin() + r * w, t.Z.begin() + (r + 1) * w, stopped.Z.begin() + r * w);
  };
  // k counts the leading rows that the stopped run smoothed exactly as the full run did.
  int32_t k = 0;
  while (k < in.H && rowIs(full, k))
    ++k;
  EXPECT_GE(k, in.H / 4); // at least the rows before the stop
  EXPECT_LT(k, in.H);     // and not the whole ortho
  // Every row from k on must still hold its input values.
  for (int32_t r = k; r < in.H; ++r)
    ASSERT_TRUE(rowIs(in, r)) << "row " << r << " after the stop changed";
}

TEST(Blurer, RegionBesideTheRasterChangesNothing) {
  const TCells in = RandomCells(8, 6, 0.2, 2);
  for (bool average : {true, false}) {
    TOrthoFixture f(in);
    TQsOGraphObject region;
    // The triangle lies at x = 10 to 14, wholly right of the 8-column raster, so no cell is inside
    // it.
    for (RPointDbl v : {RPointDbl{10, 1}, RPointDbl{14, 1}, RPointDbl{14, 4}})
      region.AddVertex(v);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetRegion(&region);
    tool.SetUseRegion(true);
    tool.SetAverageMatrix(average);
    tool.SetBlurEquidistance(true);
    tool.Blur();
    EXPECT_EQ(tool.ErrorCode(), 0);
    ExpectSame(f.Cells(), in);
  }
}

// Windows too wide for any index fail before they change anything.
TEST(Blurer, WindowsTooWideForTheirIndicesFail) {
  const TCells in = RandomCells(9, 7, 0.2, 5);
  for (bool average : {true, false}) {
    TOrthoFixture f(in);
    TQsOrthoBlurer tool;
    tool.SetOrtho(&f.Ortho());
    tool.SetTempDir(f.Dir());
    // A cell size of INT32_MAX makes the half-width c + 1 and the window 2(c + 1) + 1 too large
    // for int32. The tool must return kErrInterpolation and leave the cells as they were, with
    // either kind of weights.
    tool.SetCellSize(std::numeric_limits<int32_t>::max());
    tool.SetAverageMatrix(average);
    tool.SetQFactor(3.5);
    tool.SetBlurEquidistance(true);
    tool.Blur();
    EXPECT_EQ(tool.ErrorCode(), kErrInterpolation);
    ExpectSame(f.Cells(), in);
  }
}
