#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <cmath>
#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "points/QsSectionsCoverage.h"

namespace {

// A raster of cells 0.1 m a side for sections 1 m apart, its filled cells
// where Filled holds; each probe a cell and whether the points enclose it
// (they are looked for within two spacings of its row and column, so an
// edge is blurred by as much);
// the spacing the map must read (metres) and whether it is sparse there.
struct TEnclosureCase {
  const char *Name;
  int32_t Width, Height;
  std::function<bool(int32_t aColumn, int32_t aRow)> Filled;
  std::vector<std::tuple<int32_t, int32_t, bool>> Probes;
  double SpacingLo = 0.09, SpacingHi = 0.11;
  bool Sparse = false;
};

constexpr double kScale = 0.1, kStep = 1.0;

// Points about aEvery cells apart, each moved at random within its square.
std::function<bool(int32_t, int32_t)> Jittered(int32_t aWidth, int32_t aHeight, int32_t aEvery, uint32_t aSeed) {
  auto filled = std::make_shared<std::vector<char>>(size_t(aWidth) * size_t(aHeight), 0);
  std::mt19937 rng(aSeed);
  std::uniform_int_distribution<int32_t> at(0, aEvery - 1);
  for (int32_t y = 0; y + aEvery <= aHeight; y += aEvery)
    for (int32_t x = 0; x + aEvery <= aWidth; x += aEvery)
      (*filled)[size_t(y + at(rng)) * size_t(aWidth) + size_t(x + at(rng))] = 1;
  return [filled, aWidth](int32_t c, int32_t r) { return (*filled)[size_t(r) * size_t(aWidth) + size_t(c)] != 0; };
}

class SectionsCoverage : public ::testing::TestWithParam<TEnclosureCase> {};

TEST_P(SectionsCoverage, EnclosedCellsAndTheSpacingOfThePoints) {
  const TEnclosureCase &k = GetParam();
  std::vector<std::vector<uint32_t>> rows(size_t(k.Height), std::vector<uint32_t>(size_t(k.Width), 0));
  for (int32_t r = 0; r < k.Height; ++r)
    for (int32_t c = 0; c < k.Width; ++c)
      rows[size_t(r)][size_t(c)] = k.Filled(c, r) ? 0x0A808080u : 0u;
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, k.Width, k.Height, kScale, kStep);
  for (const auto &[c, r, enclosed] : k.Probes)
    EXPECT_EQ(cov.Enclosed(c, r), enclosed) << "cell " << c << ", " << r;
  const int32_t mc = k.Width / 2, mr = k.Height / 2;
  EXPECT_GE(cov.TypicalSpacing(), k.SpacingLo);
  EXPECT_LE(cov.TypicalSpacing(), k.SpacingHi);
  EXPECT_EQ(cov.Sparse(mc, mr), k.Sparse);
  // A section reaches half the step, or half the spacing where the points
  // are sparser.
  EXPECT_GE(cov.Band(mc, mr) * kScale, std::max(kStep, k.SpacingLo) / 2 - 1e-9);
  // The runs along the middle row hold enclosed cells only, and every cell
  // with a point of that row.
  std::vector<std::pair<int32_t, int32_t>> runs;
  cov.Runs(true, mr, false, runs);
  std::vector<char> inRun(size_t(k.Width), 0);
  for (const auto &[a, b] : runs)
    for (int32_t c = a; c <= b; ++c) {
      ASSERT_TRUE(cov.Enclosed(c, mr)) << c;
      inRun[size_t(c)] = 1;
    }
  for (int32_t c = 0; c < k.Width; ++c)
    if (k.Filled(c, mr))
      EXPECT_TRUE(inRun[size_t(c)]) << c;
}

std::vector<TEnclosureCase> EnclosureCases() {
  return {
      // A hole in scanned ground is enclosed, as a pond or a pile's unseen
      // top.
      {"ring around a hole",
       60,
       40,
       [](int32_t c, int32_t r) { return (c - 30) * (c - 30) + (r - 20) * (r - 20) > 64; },
       {{30, 20, true}, {30, 13, true}, {0, 0, true}}},
      // A bay open to the region's edge (the top rows) is not; a closed
      // hole beside it is.
      {"bay open to the edge beside a hole",
       60,
       40,
       [](int32_t c, int32_t r) {
         return !(c >= 10 && c <= 20 && r >= 25) && !(c >= 40 && c <= 50 && r >= 10 && r <= 20);
       },
       {{15, 35, false}, {15, 26, false}, {45, 15, true}, {45, 20, true}, {5, 35, true}}},
      // An L whose corner was not scanned.
      {"L-shaped yard",
       60,
       40,
       [](int32_t c, int32_t r) { return c < 30 || r < 20; },
       {{45, 30, false}, {34, 24, false}, {25, 30, true}, {45, 10, true}}},
      // A scan inside a region drawn larger: nothing around it.
      {"scan in a larger region",
       60,
       40,
       [](int32_t c, int32_t r) { return c >= 10 && c < 50 && r >= 10 && r < 30; },
       {{5, 20, false}, {55, 20, false}, {30, 5, false}, {30, 35, false}, {30, 20, true}, {10, 10, true}}},
      // A block whose top is not seen and whose shadow runs out of the
      // scan: neither is enclosed.
      {"shadow running out of the scan",
       60,
       40,
       [](int32_t c, int32_t r) { return !(c >= 20 && std::abs(r - 20) <= 2 + (c - 20) * 0.3); },
       {{28, 20, false}, {40, 20, false}, {59, 25, false}, {10, 20, true}}},
      // The same shadow ending inside the scan (a pile seen from one
      // station, the ground behind it seen again): enclosed.
      {"shadow ending inside the scan",
       60,
       40,
       [](int32_t c, int32_t r) { return !(c >= 20 && c <= 40 && std::abs(r - 20) <= 2 + (c - 20) * 0.3); },
       {{22, 20, true}, {40, 20, true}, {30, 24, true}}},
      // Points 0.8 m apart, one a block of a metre or none: the spacing is
      // read over a wider window, the ground between them enclosed.
      {"points 0.8 m apart", 120, 120, Jittered(120, 120, 8, 5), {{60, 60, true}, {10, 60, true}, {108, 60, true}},
       0.6, 1.1, true},
      // Points 2.5 m apart (0.16 a square metre).
      {"points 2.5 m apart", 250, 250, Jittered(250, 250, 25, 6), {{125, 125, true}, {60, 200, true}}, 1.8, 3.6,
       true},
      // Points 0.5 m apart beside empty ground: outside the outermost
      // points, nothing.
      {"sparse points in a larger region", 160, 120,
       [g = Jittered(160, 120, 5, 7)](int32_t c, int32_t r) { return c >= 40 && c < 120 && g(c, r); },
       {{20, 60, false}, {140, 60, false}, {80, 60, true}}, 0.4, 0.75, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsCoverage, ::testing::ValuesIn(EnclosureCases()),
                         [](const ::testing::TestParamInfo<TEnclosureCase> &i) {
                           std::string n;
                           for (const char *c = i.param.Name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               n += *c;
                           return n;
                         });

// The step the dialog offers for a spacing: the smallest no finer than it.
TEST(SectionsCoverage, TheStepThatSuitsASpacing) {
  const std::pair<double, double> cases[] = {{0.05, 0.1}, {0.1, 0.1}, {0.35, 0.5}, {0.7, 1.0},
                                             {1.41, 2.0}, {2.24, 5.0}, {9.9, 10.0}, {12.0, 0.0}};
  for (const auto &[spacing, step] : cases)
    EXPECT_EQ(StepForSpacing(spacing), step) << spacing;
}

// An empty raster has no points and encloses nothing.
TEST(SectionsCoverage, AnEmptyRasterEnclosesNothing) {
  std::vector<uint32_t> row(30, 0);
  const TQsSectionsCoverage cov([&](int32_t) { return row.data(); }, 30, 20, kScale, kStep);
  EXPECT_FALSE(cov.Enclosed(15, 10));
  EXPECT_LT(cov.LastRow(), cov.FirstRow());
  EXPECT_EQ(cov.TypicalSpacing(), 0.0);
  std::vector<std::pair<int32_t, int32_t>> runs;
  cov.Runs(false, 15, true, runs);
  EXPECT_TRUE(runs.empty());
}

} // namespace
