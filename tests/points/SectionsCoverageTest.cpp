#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <cmath>
#include <numbers>
#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Parallel.h"
#include "points/QsSectionsCoverage.h"
#include "HeldMemory.h"
#include "StationScan.h"

namespace {

// A raster of cells 0.1 m a side for sections 1 m apart, its filled cells
// where Filled holds; each probe a cell and whether it counts (the points
// cover it or enclose it); the spacing the map must read (metres).
struct TEnclosureCase {
  const char *Name;
  int32_t Width, Height;
  std::function<bool(int32_t aColumn, int32_t aRow)> Filled;
  std::vector<std::tuple<int32_t, int32_t, bool>> Probes;
  double SpacingLo = 0.09, SpacingHi = 0.11;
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
    EXPECT_EQ(cov.Counted(c, r), enclosed) << "cell " << c << ", " << r;
  const int32_t mc = k.Width / 2, mr = k.Height / 2;
  EXPECT_GE(cov.TypicalSpacing(), k.SpacingLo);
  EXPECT_LE(cov.TypicalSpacing(), k.SpacingHi);
  // A section reaches half the step, or half the spacing where the points
  // are sparser.
  EXPECT_GE(cov.Band(mc, mr) * kScale, std::max(kStep, k.SpacingLo) / 2 - 1e-9);
  // The runs along the middle row hold counted cells only, and every cell
  // with a point of that row.
  std::vector<std::pair<int32_t, int32_t>> runs;
  cov.Runs(true, mr, runs);
  std::vector<char> inRun(size_t(k.Width), 0);
  for (const auto &[a, b] : runs)
    for (int32_t c = a; c <= b; ++c) {
      ASSERT_TRUE(cov.Counted(c, mr)) << c;
      inRun[size_t(c)] = 1;
    }
  for (int32_t c = 0; c < k.Width; ++c)
    if (k.Filled(c, mr)) {
      EXPECT_TRUE(inRun[size_t(c)]) << c;
    }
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
      // A bay open to the region's edge (the top rows) is not, beyond the
      // sealing distance of its sides; a closed hole beside it is.
      {"bay open to the edge beside a hole",
       60,
       40,
       [](int32_t c, int32_t r) {
         return !(c >= 10 && c <= 20 && r >= 25) && !(c >= 40 && c <= 50 && r >= 10 && r <= 20);
       },
       {{15, 35, false}, {15, 28, false}, {45, 15, true}, {45, 20, true}, {5, 35, true}}},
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
       0.6, 1.1},
      // Points 2.5 m apart (0.16 a square metre).
      {"points 2.5 m apart", 250, 250, Jittered(250, 250, 25, 6), {{125, 125, true}, {60, 200, true}}, 1.8, 3.6},
      // Points 0.5 m apart beside empty ground: outside the outermost
      // points, nothing.
      {"sparse points in a larger region", 160, 120,
       [g = Jittered(160, 120, 5, 7)](int32_t c, int32_t r) { return c >= 40 && c < 120 && g(c, r); },
       {{20, 60, false}, {140, 60, false}, {80, 60, true}}, 0.4, 0.75},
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

// The weighted median is selected, not read off a sorted list: it is the
// value the sorted list gives, over values with many ties and few.
TEST(SectionsCoverage, TheWeightedMedianIsTheSortedLists) {
  std::mt19937 rng(7);
  for (int32_t trial = 0; trial < 400; ++trial) {
    const int32_t n = 1 + int32_t(rng() % 3000), distinct = 1 + int32_t(rng() % (trial % 2 ? 8 : 100000));
    std::vector<std::pair<double, int32_t>> sorted(static_cast<size_t>(n));
    std::vector<double> values;
    std::vector<int32_t> weights;
    for (auto &v : sorted) {
      v = {std::sqrt(double(rng() % uint32_t(distinct)) + 1), 1 + int32_t(rng() % (trial % 3 ? 4 : 1000))};
      values.push_back(v.first), weights.push_back(v.second);
    }
    std::sort(sorted.begin(), sorted.end());
    int64_t total = 0, seen = 0;
    for (const auto &v : sorted)
      total += v.second;
    double want = 0;
    for (const auto &v : sorted)
      if ((seen += v.second) * 2 >= total) {
        want = v.first;
        break;
      }
    ASSERT_EQ(WeightedMedian(values, weights), want) << trial;
  }
}

// An empty raster has no points and encloses nothing.
TEST(SectionsCoverage, AnEmptyRasterEnclosesNothing) {
  std::vector<uint32_t> row(30, 0);
  const TQsSectionsCoverage cov([&](int32_t) { return row.data(); }, 30, 20, kScale, kStep);
  EXPECT_FALSE(cov.Counted(15, 10));
  EXPECT_LT(cov.LastRow(), cov.FirstRow());
  EXPECT_EQ(cov.TypicalSpacing(), 0.0);
  std::vector<std::pair<int32_t, int32_t>> runs;
  cov.Runs(false, 15, runs);
  EXPECT_TRUE(runs.empty());
}

// The judgement and the bridge ask whether to go on every so many lines,
// so a run over millions of cells shows its progress (the share of their
// work done, only ever forward) and stops when told.
TEST(SectionsCoverage, TheJudgementAndTheBridgeAskWhetherToGoOn) {
  const int32_t n = 1000;
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
  std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(n), 5));
  for (int32_t r = 0; r < n; r += 3)
    for (int32_t c = 0; c < n; c += 3)
      rows[size_t(r)][size_t(c)] = 1;
  const TQsSectionsCoverage::TRow filled = [&](int32_t r) { return rows[size_t(r)].data(); };
  int asked = 0;
  // The work done each asks with: from 0 on, never back, never past 1.
  std::vector<double> done;
  auto forward = [](const std::vector<double> &aDone) {
    return !aDone.empty() && aDone.front() >= 0 && aDone.back() <= 1 &&
           std::is_sorted(aDone.begin(), aDone.end());
  };
  const TQsSectionsCoverage cov(filled, n, n, kScale, kStep, [&](double aDone) {
    done.push_back(aDone);
    return ++asked > 0;
  });
  EXPECT_FALSE(cov.Stopped());
  EXPECT_GE(asked, 2 * n / 64); // the index and the seal, every 64 rows
  EXPECT_TRUE(forward(done)) << ::testing::PrintToString(done);
  EXPECT_LT(done.front(), 0.1);
  EXPECT_GT(done.back(), 0.25); // the passes after the first carry it on
  EXPECT_TRUE(cov.Counted(n / 2, n / 2));
  int stops = 0;
  const TQsSectionsCoverage stopped(filled, n, n, kScale, kStep, [&](double) { return ++stops < 3; });
  EXPECT_TRUE(stopped.Stopped());
  EXPECT_EQ(stops, 3);
  std::vector<int32_t> lines;
  for (int32_t l = 0; l < n; l += 10)
    lines.push_back(l);
  const TQsDepthRow d = [&](int32_t r) { return depth[size_t(r)].data(); };
  int bridgeAsked = 0;
  done.clear();
  const TQsHoleBridge bridge(d, cov, false, lines, [&](double aDone) {
    done.push_back(aDone);
    return ++bridgeAsked > 0;
  });
  EXPECT_FALSE(bridge.Stopped());
  EXPECT_GE(bridgeAsked, n / 64);
  EXPECT_TRUE(forward(done)) << ::testing::PrintToString(done);
  EXPECT_GT(done.back(), 0.25); // past the sections' own lines
  const TQsHoleBridge halted(d, cov, true, lines, [](double) { return false; });
  EXPECT_TRUE(halted.Stopped());
  std::vector<std::pair<int32_t, double>> v{{0, 1.0}, {999, 1.0}};
  halted.Bridge(3, v); // nothing gathered: the vertices stay as they are
  EXPECT_EQ(v.size(), 2u);
}

// The judgement runs its passes over bands of rows side by side: on one
// thread and on four it must reach the very same verdict, cell by cell and
// block by block, strays and points under sparse ground included.
TEST(SectionsCoverage, OneThreadAndFourJudgeAlike) {
  const int32_t n = 1320; // 132 m of 0.1 m cells about the station
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
  std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(n), 0));
  const double turn = 20 * std::numbers::pi / 180, c = std::cos(turn), s = std::sin(turn);
  auto put = [&](double x, double y, int32_t aDepth) {
    const int32_t col = int32_t(std::floor((c * x - s * y) / kScale)) + n / 2;
    const int32_t row = int32_t(std::floor((s * x + c * y) / kScale)) + n / 2;
    if (col >= 0 && col < n && row >= 0 && row < n)
      rows[size_t(row)][size_t(col)] = 1, depth[size_t(row)][size_t(col)] = aDepth;
  };
  // Ground 5 m down (depths in hundredths of a cell), a few centimetres of
  // relief.
  std::mt19937 rng(74);
  std::uniform_int_distribution<int32_t> relief(-30, 30);
  stationscan::StationScan({.Wedge = true})([&](double x, double y) { put(x, y, 5000 + relief(rng)); });
  // Points in the air round the ring scan, and sparse ground 1.5 m apart
  // beyond it with a handful of points 20 m under it.
  for (int32_t i = 0; i < 17; ++i)
    put(8 * std::cos(i * 0.37) * (1 + i % 4), 8 * std::sin(i * 0.37) * (1 + i % 4), 5000 - 3000);
  for (double x = -64; x < -46; x += 1.5)
    for (double y = -64; y < -46; y += 1.5)
      put(x, y, 5000 + relief(rng));
  for (const double x : {-55.7, -54.9, -55.3})
    put(x, -55.2, 5000 + 20000);
  auto judge = [&](int32_t aThreads) {
    platform::SetParallelThreads(aThreads);
    auto cov = std::make_unique<TQsSectionsCoverage>([&](int32_t r) { return rows[size_t(r)].data(); }, n, n, kScale,
                                                     kStep, nullptr,
                                                     [&](int32_t r) { return depth[size_t(r)].data(); });
    platform::SetParallelThreads(0);
    return cov;
  };
  const auto one = judge(1), four = judge(4);
  EXPECT_GT(one->Strays(), 0);
  EXPECT_EQ(one->Strays(), four->Strays());
  EXPECT_EQ(one->TypicalSpacing(), four->TypicalSpacing());
  EXPECT_EQ(one->FarApart(), four->FarApart());
  int64_t cellsApart = 0, blocksApart = 0, counted = 0, holes = 0;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = 0; k < n; ++k) {
      cellsApart += one->Counted(k, r) != four->Counted(k, r) || one->Filled(k, r) != four->Filled(k, r) ||
                    one->Hole(k, r) != four->Hole(k, r);
      counted += one->Counted(k, r);
      holes += one->Hole(k, r);
      if (r % one->Block() == 0 && k % one->Block() == 0)
        blocksApart += one->Seal(k, r) != four->Seal(k, r) || one->Spacing(k, r) != four->Spacing(k, r) ||
                       one->Band(k, r) != four->Band(k, r);
    }
  EXPECT_EQ(cellsApart, 0);
  EXPECT_EQ(blocksApart, 0);
  EXPECT_GT(counted, n * n / 2);
  EXPECT_GT(holes, 0);
  for (const bool alongRow : {true, false})
    for (int32_t l = 0; l < n; ++l) {
      const auto [a0, a1] = one->Points(alongRow, l);
      const auto [b0, b1] = four->Points(alongRow, l);
      ASSERT_TRUE(std::equal(a0, a1, b0, b1)) << alongRow << " " << l;
    }
}

// Scenes in the plane, each turned by 0, 20 and 45 degrees about its
// middle and rasterised at 0.1 m; every probe (a place in the unturned
// scene, turned with it) must count, or not, at every bearing.
struct TBearingCase {
  const char *Name;
  // Emits the scene's points (metres, about 0, 0).
  std::function<void(const std::function<void(double, double)> &)> Points;
  double Half; // the raster covers [-Half, Half] both ways
  std::vector<std::tuple<double, double, bool>> Probes;
  bool Turned = true; // the probes turn with the scene, else they stay on the raster
};

// Points about aSpacing apart, each moved at random within its square,
// over [-aHalf, aHalf] both ways where aKeep holds.
std::function<void(const std::function<void(double, double)> &)> Scatter(double aHalf, double aSpacing, uint32_t aSeed,
                                                                           std::function<bool(double, double)> aKeep) {
  return [=](const std::function<void(double, double)> &aEmit) {
    std::mt19937 rng(aSeed);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    for (double x = -aHalf; x < aHalf; x += aSpacing)
      for (double y = -aHalf; y < aHalf; y += aSpacing) {
        const double px = x + at(rng) * aSpacing, py = y + at(rng) * aSpacing;
        if (aKeep(px, py))
          aEmit(px, py);
      }
  };
}

// One station 1.8 m up: rings every 6 mrad of elevation, from 2 m out to
// aFar, points every 6 mrad along each.
std::function<void(const std::function<void(double, double)> &)> StationRings(double aFar) {
  return [=](const std::function<void(double, double)> &aEmit) {
    for (double el = std::atan(1.8 / 2.0); 1.8 / std::tan(el) < aFar; el -= 0.006) {
      const double r = 1.8 / std::tan(el);
      for (double az = 0; az < 2 * std::numbers::pi; az += 0.006)
        aEmit(r * std::cos(az), r * std::sin(az));
    }
  };
}

using stationscan::StationScan;
using stationscan::TStation;

std::vector<TBearingCase> BearingCases() {
  auto disc = [](double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) < r; };
  };
  return {
      // A U 40 x 30 m at 4 points a square metre, its inside 16 x 20 m open
      // at one end.
      {"U open at one end",
       Scatter(26, 0.5, 11,
               [](double x, double y) {
                 return std::fabs(x) <= 20 && std::fabs(y) <= 15 && !(std::fabs(x) < 8 && y > -5);
               }),
       26,
       {{0, 5, false}, {0, 14.5, false}, {6, 0, false}, {0, -10, true}, {-14, 0, true}, {14, 10, true}}},
      // Two banks with a 6 m river between them across the whole scan.
      {"river band", Scatter(16, 0.2, 12, [](double x, double y) { return std::hypot(x, y) < 15 && std::fabs(y) > 3; }),
       16, {{0, 0, false}, {10, 0, false}, {0, 2, false}, {0, 8, true}, {0, -8, true}}},
      // A bay 5 m wide and 10 m deep open to the scan's edge.
      {"bay", Scatter(16, 0.2, 13, [](double x, double y) { return std::hypot(x, y) < 15 && !(std::fabs(x) < 2.5 && y > 5); }),
       16, {{0, 10, false}, {0, 6, false}, {1.5, 8, false}, {0, 0, true}, {6, 10, true}}},
      // Two scans 10 m apart: the ground between them is no one's.
      {"two scans apart",
       Scatter(16, 0.2, 14, [=](double x, double y) { return disc(-10, 0, 5)(x, y) || disc(10, 0, 5)(x, y); }), 16,
       {{0, 0, false}, {0, 4, false}, {-4, 0, false}, {-10, 0, true}, {10, 0, true}}},
      // A stray point 15 m off a scan: it seals nothing towards it.
      {"stray point",
       [s = Scatter(16, 0.3, 15, disc(-8, 0, 7))](const std::function<void(double, double)> &aEmit) {
         s(aEmit);
         aEmit(14.03, 0.02);
       },
       16, {{-8, 0, true}, {2, 0, false}, {8, 0, false}, {13.5, 0, false}, {14, 0.6, false}}},
      // A box drawn inside a scan: counted to its edges and corners.
      {"box inside a scan", Scatter(30, 0.3, 16, [](double, double) { return true; }), 10,
       {{0, 0, true}, {9.95, 9.95, true}, {-9.95, 9.95, true}, {9.95, -9.95, true}, {-9.95, 0, true}},
       false},
      // A courtyard, a pond and a pile's unseen top inside scanned ground.
      {"courtyard, pond and unseen top",
       Scatter(16, 0.2, 17,
               [=](double x, double y) {
                 return std::hypot(x, y) < 15 && !(std::fabs(x + 6) < 3 && std::fabs(y + 5) < 3) &&
                        !disc(6, -5, 2.5)(x, y) && !disc(0, 7, 2)(x, y);
               }),
       16, {{-6, -5, true}, {-3.6, -2.6, true}, {6, -5, true}, {0, 7, true}, {0, 5.2, true}, {0, 15.5, false}}},
      // One station's rings, further apart across than their points along
      // them: the ground between them counts, the station's unseen foot is
      // enclosed, nothing beyond the last ring.
      {"one station's rings", StationRings(18), 20,
       {{0, 0, true}, {1.5, 0.5, true}, {10, 3, true}, {0, -16, true}, {-12, 12, true}, {0, 19, false},
        {13.5, 13.5, false}}},
      // The same out to 60 m at 0.2 deg, with a pole and a car: the rings lie
      // 5.7 m apart at the last; the ground between them counts however the
      // shadows break them; the car's shadow and the ground beyond the last
      // ring do not.
      {"one station out to 60 m with a pole and a car", StationScan({}), 66,
       {{35, 3, true}, {-44.5, 2, true}, {20, -48.3, true}, {-35.2, -41.6, true}, {48, -26, true},
        {53, 12, true}, {-20, 53, true}, {25, 50.5, true}, {0, 25, false}, {0, 45, false}, {1.5, 55, false},
        {63.5, 0, false}, {-45, -45, false}}},
      // A wedge of 3 deg without points: the ground round it counts.
      {"one station with a wedge deleted", StationScan({.Obstacles = false, .Wedge = true}), 66,
       {{22.7, -44.55, true}, {32.3, -44.5, true}, {-44.5, 2, true}, {48, -26, true}, {63.5, 0, false}}},
      // The station in an 80 x 80 m yard: its rings end at the fence.
      {"one station clipped by a box",
       StationScan({.Keep = [](double x, double y) { return std::fabs(x) <= 40 && std::fabs(y) <= 40; }}), 66,
       {{36, 20, true}, {-31, 31, true}, {36, 36, true}, {22, -35, true}, {-35, -35, true}, {0, 30, false},
        {44, 0, false}, {-20, 45, false}}},
      // The station 30 m off the middle: the raster's border cuts its rings.
      {"one station cut by the raster's border", StationScan({.X = 30}), 66,
       {{62, 0, true}, {60, 20, true}, {55, -30, true}, {-20, 5, true}, {30, 36, false}, {-35, 0, false}}},
  };
}

class SectionsCoverageBearing : public ::testing::TestWithParam<TBearingCase> {};

TEST_P(SectionsCoverageBearing, TheSameGroundCountsAtEveryBearing) {
  const TBearingCase &k = GetParam();
  const int32_t n = int32_t(std::lround(2 * k.Half / kScale));
  auto cellOf = [&](double v) { return int32_t(std::floor((v + k.Half) / kScale)); };
  for (double deg : {0.0, 20.0, 45.0}) {
    SCOPED_TRACE(deg);
    const double c = std::cos(deg * std::numbers::pi / 180), s = std::sin(deg * std::numbers::pi / 180);
    std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
    k.Points([&](double x, double y) {
      const int32_t col = cellOf(c * x - s * y), row = cellOf(s * x + c * y);
      if (col >= 0 && col < n && row >= 0 && row < n)
        rows[size_t(row)][size_t(col)] = 0x0A808080u;
    });
    const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, n, n, kScale, kStep);
    for (const auto &[x, y, counted] : k.Probes) {
      const int32_t col = cellOf(k.Turned ? c * x - s * y : x), row = cellOf(k.Turned ? s * x + c * y : y);
      ASSERT_TRUE(col >= 0 && col < n && row >= 0 && row < n);
      EXPECT_EQ(cov.Counted(col, row), counted) << "at " << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsCoverageBearing, ::testing::ValuesIn(BearingCases()),
                         [](const ::testing::TestParamInfo<TBearingCase> &i) {
                           std::string n;
                           for (const char *c = i.param.Name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               n += *c;
                           return n;
                         });

// The memory the judgement holds at once, counted at every allocation,
// and what it keeps once made, against what Bytes and KeptBytes count for
// the cells the points fill: scenes of the bearing table (rings far apart,
// open and enclosed ground, a stray, a box), on cells of 0.1 m, on cells
// of 0.5 m (blocks of two cells) and of 2 cm (blocks of fifty, every
// level of the cover's marks), and ground with birds in the air round it
// judged with its depths.
TEST(SectionsCoverage, TheJudgementHoldsNoMoreThanItsBytes) {
  // The worker pool's threads, made at its first loop, live as long as the
  // program: not the judgement's.
  platform::ParallelFor(platform::ParallelThreads(), [](int32_t, int32_t) {});
  // The raster of n x n cells of aScale a side about 0, 0, its points from
  // aPoints (x, y and height), judged for sections aStep apart with the
  // depths or without.
  auto measure = [](const std::string &aName, double aHalf, double aScale, double aStep, bool aDepths,
                    const std::function<void(const std::function<void(double, double, double)> &)> &aPoints) {
    SCOPED_TRACE(aName + " on cells of " + std::to_string(aScale));
    const int32_t n = int32_t(std::lround(2 * aHalf / aScale));
    std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
    std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(n), 0));
    int64_t filled = 0;
    aPoints([&](double x, double y, double z) {
      const int32_t c = int32_t(std::floor((x + aHalf) / aScale)), r = int32_t(std::floor((y + aHalf) / aScale));
      if (c < 0 || c >= n || r < 0 || r >= n)
        return;
      filled += rows[size_t(r)][size_t(c)] == 0;
      rows[size_t(r)][size_t(c)] = 0x0A808080u;
      depth[size_t(r)][size_t(c)] = int32_t(std::lround(100 * (20 - z) / aScale));
    });
    const TQsDepthRow depths = [&](int32_t r) { return depth[size_t(r)].data(); };
    const int64_t before = heldmemory::Held();
    heldmemory::ResetMark();
    const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, n, n, aScale, aStep, nullptr,
                                  aDepths ? depths : TQsDepthRow());
    const int64_t most = heldmemory::Mark() - before, kept = heldmemory::Held() - before;
    const int64_t bytes = TQsSectionsCoverage::Bytes(n, n, aScale, filled);
    const int64_t keptBytes = TQsSectionsCoverage::KeptBytes(n, n, aScale, filled);
    std::printf("%s, cells of %g m: %d x %d cells, %lld filled, %lld strays; held %.3f MB (counted %.3f), kept %.3f "
                "MB (counted %.3f)\n",
                aName.c_str(), aScale, n, n, static_cast<long long>(filled), static_cast<long long>(cov.Strays()),
                double(most) / 1048576, double(bytes) / 1048576, double(kept) / 1048576, double(keptBytes) / 1048576);
    EXPECT_LE(most, bytes);
    EXPECT_LE(kept, keptBytes);
    return cov.Strays();
  };
  const std::vector<TBearingCase> bearing = BearingCases();
  const struct {
    const char *Name;
    double Scale, Step;
  } cases[] = {
      {"one station out to 60 m with a pole and a car", 0.1, 1},
      {"one station out to 60 m with a pole and a car", 0.5, 5},
      {"one station clipped by a box", 0.2, 2},
      {"courtyard, pond and unseen top", 0.1, 1},
      {"two scans apart", 0.1, 1},
      {"stray point", 0.5, 5},
      {"box inside a scan", 0.02, 0.2},
  };
  for (const auto &k : cases) {
    const auto b = std::find_if(bearing.begin(), bearing.end(),
                                [&](const TBearingCase &c) { return std::string(c.Name) == k.Name; });
    ASSERT_NE(b, bearing.end()) << k.Name;
    measure(k.Name, b->Half, k.Scale, k.Step, false, [&](const auto &aPut) {
      b->Points([&](double x, double y) { aPut(x, y, 0); });
    });
  }
  // Ground 13 x 16 m about 0.5 m apart, birds 6.5 m up 3 m off its edges,
  // 2 m apart: each a stray.
  const int64_t strays = measure("ground with birds round it", 12, 0.1, 1, true, [](const auto &aPut) {
    const auto ground = Jittered(130, 160, 5, 7);
    for (int32_t r = 0; r < 160; ++r)
      for (int32_t c = 0; c < 130; ++c)
        if (ground(c, r))
          aPut(-6.5 + (c + 0.5) * kScale, -8 + (r + 0.5) * kScale, 0);
    for (double t = -8; t <= 8; t += 2)
      for (const double side : {-1.0, 1.0}) {
        aPut(side * 9.5, t, 6.5);
        if (std::fabs(t) < 7)
          aPut(t, side * 11, 6.5);
      }
  });
  EXPECT_GT(strays, 20);
}

// One section's vertices on a raster 20 x 20 cells of 0.1 m for sections
// 0.6 m apart (a band of at least 3 cells each side): its own points,
// points both sides interpolated onto it, points on one side only where
// the points end there (their edge, the raster's edge), not where the other
// side's lines hold points elsewhere (an edge crossed at a slant) nor on a
// line beyond the outermost points, none beyond the band.
TEST(SectionsCoverage, OneLinesVertexes) {
  struct TCase {
    const char *Name;
    bool AlongRow;
    int32_t Line;
    std::function<int32_t(int32_t aColumn, int32_t aRow)> Depth; // 0: no point
    size_t Count;
    int32_t Probe;  // a cell along the line
    double Depth0;  // its vertex's depth
  } cases[] = {
      {"its own points", true, 5, [](int32_t c, int32_t r) { return r == 5 && c % 2 == 0 ? 10 + c : 0; }, 10, 4, 14},
      {"both sides interpolated", true, 5, [](int32_t, int32_t r) { return r == 3 ? 10 : r == 6 ? 40 : 0; }, 20, 7,
       30},
      {"one side: the points' edge", true, 5,
       [](int32_t c, int32_t r) { return r >= 7 ? 7 * r : r == 5 && c >= 15 ? 3 : 0; }, 20, 0, 49},
      {"one side: the raster's first row", true, 0, [](int32_t c, int32_t r) { return r == 0 && c < 5 ? 3 : r == 2 ? 7 : 0; },
       20, 19, 7},
      {"one side, beyond the outermost points", true, 0, [](int32_t, int32_t r) { return r == 2 ? 7 : 0; }, 0, 0, 0},
      {"one side, the other side's lines hold points elsewhere", true, 5,
       [](int32_t c, int32_t r) { return r >= 7 ? 7 * r : c >= 15 && r <= 3 ? 10 : 0; }, 5, 15, 29.5},
      {"beyond the band", true, 5, [](int32_t, int32_t r) { return r == 16 ? 7 : 0; }, 0, 0, 0},
      {"a column, both sides", false, 10, [](int32_t c, int32_t) { return c == 8 ? 20 : c == 11 ? 50 : 0; }, 20, 3,
       40},
      {"a column, one side", false, 19,
       [](int32_t c, int32_t r) { return (c == 17 && r < 6) || (c == 19 && r == 15) ? 5 : 0; }, 7, 5, 5},
      {"a column beyond the outermost points", false, 19, [](int32_t c, int32_t r) { return c == 17 && r < 6 ? 5 : 0; },
       0, 0, 0},
  };
  for (const TCase &k : cases) {
    SCOPED_TRACE(k.Name);
    const int32_t w = 20, h = 20;
    std::vector<std::vector<uint32_t>> filled(size_t(h), std::vector<uint32_t>(size_t(w), 0));
    std::vector<std::vector<int32_t>> depth(size_t(h), std::vector<int32_t>(size_t(w), 0));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c)
        if (const int32_t d = k.Depth(c, r); d != 0)
          filled[size_t(r)][size_t(c)] = 1, depth[size_t(r)][size_t(c)] = d;
    const TQsSectionsCoverage::TRow rows = [&](int32_t r) { return filled[size_t(r)].data(); };
    const TQsSectionsCoverage cov(rows, w, h, kScale, 0.6);
    std::vector<std::pair<int32_t, double>> v;
    SectionLineVertexes([&](int32_t r) { return depth[size_t(r)].data(); }, cov, k.AlongRow, k.Line, v);
    ASSERT_EQ(v.size(), k.Count);
    for (size_t i = 1; i < v.size(); ++i)
      EXPECT_LT(v[i - 1].first, v[i].first);
    if (k.Count == 0)
      continue;
    const auto it = std::find_if(v.begin(), v.end(), [&](const auto &p) { return p.first == k.Probe; });
    ASSERT_NE(it, v.end());
    EXPECT_DOUBLE_EQ(it->second, k.Depth0);
  }
}

// The ground along a line runs from vertex to vertex, carried on by no
// more than half the points' spacing over the cells the points seal, not
// out to the whole sealed fringe; a run with one vertex is a lone point's
// and no ground; a line with fewer than two vertices keeps its runs.
TEST(SectionsCoverage, TheGroundAlongALineEndsNearItsOutermostPoints) {
  // Row 2 of 120 cells: points every cell over 10 .. 25 and 45 .. 60, one
  // at 110.
  const int32_t w = 120, h = 5;
  std::vector<std::vector<uint32_t>> rows(size_t(h), std::vector<uint32_t>(size_t(w), 0));
  for (int32_t c = 0; c < w; ++c)
    rows[2][size_t(c)] = (c >= 10 && c <= 25) || (c >= 45 && c <= 60) || c == 110;
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, kScale, kStep);
  std::vector<std::pair<int32_t, int32_t>> cells;
  cov.Runs(true, 2, cells);
  ASSERT_GE(cells.size(), 2u);
  EXPECT_LT(cells[0].first, 10);
  EXPECT_GT(cells[0].second, 25);
  std::vector<int32_t> at;
  for (int32_t c = 0; c < w; ++c)
    if (rows[2][size_t(c)])
      at.push_back(c);
  std::vector<std::pair<double, double>> runs;
  cov.Ground(true, 2, at, runs);
  ASSERT_EQ(runs.size(), 2u);
  auto half = [&](int32_t c) {
    EXPECT_LE(cov.Spacing(c, 2), 6.0);
    return int32_t(cov.Spacing(c, 2) / 2);
  };
  EXPECT_EQ(runs[0], (std::pair<double, double>{10 - half(10), 25 + half(25)}));
  EXPECT_EQ(runs[1], (std::pair<double, double>{45 - half(45), 60 + half(60)}));
  cov.Ground(true, 2, {110}, runs);
  EXPECT_FALSE(runs.empty());
}

// Points sparser than the cells can leave a line without vertices up to
// the raster's border: the ground there reaches the outermost point near
// the line. Towards open ground inside the raster such points change
// nothing.
TEST(SectionsCoverage, TheGroundReachesTheBorderByThePointsNearTheLine) {
  // Row 2 of 120 cells: points every cell over 0 .. 25 and 45 .. 60.
  const int32_t w = 120, h = 5;
  std::vector<std::vector<uint32_t>> rows(size_t(h), std::vector<uint32_t>(size_t(w), 0));
  for (int32_t c = 0; c < w; ++c)
    rows[2][size_t(c)] = c <= 25 || (c >= 45 && c <= 60);
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, kScale, kStep);
  std::vector<int32_t> at;
  for (int32_t c = 10; c <= 60; ++c)
    if (rows[2][size_t(c)] && c != 60)
      at.push_back(c);
  std::vector<std::pair<double, double>> plain, near;
  cov.Ground(true, 2, at, plain);
  cov.Ground(true, 2, at, near, {2, 60});
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(near.size(), 2u);
  ASSERT_EQ(plain[0].first, 10 - int32_t(cov.Spacing(10, 2) / 2));
  EXPECT_EQ(near[0].first, std::max(0, 2 - int32_t(cov.Spacing(2, 2) / 2)));
  EXPECT_EQ(near[0].second, plain[0].second);
  EXPECT_EQ(near[1], plain[1]);
}

} // namespace

// Points every 3 cells on the side of an edge at a slant, none on row 60
// (read 24 rows either side: enough rows with points to tell an edge)
// itself: the edge crosses row 60 where the points' hull does, not where
// the points beside the row end along it.
TEST(SectionsCoverage, TheEdgeCrossesALineWhereThePointsHullDoes) {
  const int32_t w = 160, h = 120;
  for (const double slope : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE(slope);
    // Filled where x <= 80 + (y - 60) / slope.
    auto inside = [&](int32_t x, int32_t y) { return x <= 80 + (y - 60) / slope; };
    std::vector<std::vector<uint32_t>> rows(size_t(h), std::vector<uint32_t>(size_t(w), 0));
    for (int32_t y = 0; y < h; y += 3)
      for (int32_t x = 0; x < w; x += 3)
        rows[size_t(y)][size_t(x)] = y != 60 && inside(x, y);
    const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, kScale, kStep);
    // The hull of the points is within a cell or two of the edge, plus
    // half a cell for where a point stands in its cell.
    EXPECT_NEAR(cov.Edge(true, 60, 0, w - 1, true, 24), 80.5, 2.5);
    // Beside rows 57 .. 59 alone the points reach farther along row 60
    // on the upper side than the edge does: the hull is what counts.
    EXPECT_LT(cov.Edge(true, 60, 0, w - 1, true, 24), 80 + 3 / slope + 0.5);
    // No points within reach: the far end as given.
    EXPECT_EQ(cov.Edge(true, 60, 150, w - 1, true, 2), double(w - 1));
  }
}

// The state of every cell once covered, before and after the gaps across
// are sealed.
struct TQsSectionsCoverageProbe {
  static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> AroundSealAcross(TQsSectionsCoverage &aCoverage,
                                                                                double aScale) {
    aCoverage.Cover();
    std::vector<uint8_t> before(aCoverage.FState.begin(), aCoverage.FState.end());
    aCoverage.SealAcross(aScale);
    return {before, std::vector<uint8_t>(aCoverage.FState.begin(), aCoverage.FState.end())};
  }
};

namespace {

// The gaps across sealed by the rule read plainly: each raster line of
// each direction (rows, columns, both diagonals) walked cell by cell, its
// runs of empty cells listed with the border beyond its outermost points,
// and each run judged with the runs before and after it.
std::vector<uint8_t> PlainSealAcross(const std::vector<uint8_t> &aState, const TQsSectionsCoverage &aCoverage,
                                     double aScale) {
  const int32_t w = aCoverage.Width(), h = aCoverage.Height();
  std::vector<uint8_t> out = aState;
  const double widest = TQsSectionsCoverage::kWidestSeal / aScale;
  struct TRun {
    int32_t A, B;
    bool Border;
  };
  for (const auto &[dc, dr] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
    const double ds = dc != 0 && dr != 0 ? std::sqrt(2.0) : 1.0;
    for (int32_t r0 = 0; r0 < h; ++r0)
      for (int32_t c0 = 0; c0 < w; ++c0) {
        const int32_t pc = c0 - dc, pr = r0 - dr;
        if (pc >= 0 && pc < w && pr >= 0 && pr < h)
          continue; // not a line's first cell
        std::vector<std::pair<int32_t, int32_t>> cells;
        for (int32_t c = c0, r = r0; c >= 0 && c < w && r < h; c += dc, r += dr)
          cells.emplace_back(c, r);
        const int32_t n = int32_t(cells.size());
        auto empty = [&](int32_t i) { return aState[size_t(cells[size_t(i)].second) * size_t(w) + size_t(cells[size_t(i)].first)] == 0; };
        auto seal = [&](int32_t i) { return aCoverage.Seal(cells[size_t(i)].first, cells[size_t(i)].second); };
        std::vector<TRun> runs;
        for (int32_t i = 0; i < n;) {
          if (!empty(i)) {
            ++i;
            continue;
          }
          const int32_t a = i;
          while (i < n && empty(i))
            ++i;
          runs.push_back({a, i - 1, a == 0 || i == n});
        }
        if (runs.empty())
          continue;
        if (runs.front().A > 0)
          runs.insert(runs.begin(), TRun{-1, -1, true});
        if (runs.back().B < n - 1)
          runs.push_back({n, n, true});
        for (size_t k = 1; k + 1 < runs.size(); ++k) {
          const TRun &p = runs[k - 1], &m = runs[k], &q = runs[k + 1];
          if (m.Border)
            continue;
          const double sa = seal(m.A - 1), sb = seal(m.B + 1), len = (m.B - m.A + 1) * ds;
          if (!(sa > 0 && sb > 0) || len + sa + sb > widest)
            continue;
          auto alike = [&](const TRun &o, int32_t aCovered, double aSeal) {
            if (aCovered * ds > 2.5 * aSeal + 4)
              return 0;
            return o.Border ? 1 : len <= 2 * (o.B - o.A + 1) * ds ? 2 : 0;
          };
          const int before = alike(p, m.A - p.B - 1, std::max(sa, seal(p.B + 1)));
          const int after = alike(q, q.A - m.B - 1, std::max(sb, seal(q.A - 1)));
          if (before > 0 && after > 0 && before + after >= 3)
            for (int32_t i = m.A; i <= m.B; ++i)
              out[size_t(cells[size_t(i)].second) * size_t(w) + size_t(cells[size_t(i)].first)] = 2;
        }
      }
  }
  return out;
}

} // namespace

// The gaps across are found eight cells at once and down the columns and
// diagonals a row at a time; they must be the gaps the rule read plainly
// finds: rings of points round a station (whole, cut by the raster's
// border, at widths that leave the eight-cell steps a remainder), strips
// of points aslant, and scattered points with bands left empty.
TEST(SectionsCoverage, TheGapsAcrossAreThoseOfThePlainRule) {
  std::mt19937 rng(41);
  int sealed = 0;
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const int32_t w = 61 + int32_t(rng() % 400), h = 57 + int32_t(rng() % 400);
    const double cx = double(rng() % uint32_t(w)), cy = double(rng() % uint32_t(h));
    const double turn = double(rng() % 1000) / 1000 * std::numbers::pi, ca = std::cos(turn), sa = std::sin(turn);
    const double scale = k % 2 == 0 ? 0.1 : 0.25;
    std::vector<std::vector<uint32_t>> rows(size_t(h), std::vector<uint32_t>(size_t(w), 0));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const double x = c - cx, y = r - cy, d = std::hypot(x, y), across = x * ca + y * sa;
        bool on = false;
        switch (k % 3) {
        case 0: // rings further apart further out
          on = d > 8 && d < 300 && std::fmod(d, 6 + d / 30) < 1.2 && rng() % 3 == 0;
          break;
        case 1: // strips aslant
          on = std::fmod(std::fabs(across), 24 + double(rng() % 3)) < 2 && rng() % 2 == 0;
          break;
        default: // scattered points, a band left empty
          on = rng() % 7 == 0 && std::fabs(across) > 12;
        }
        rows[size_t(r)][size_t(c)] = on ? 1u : 0u;
      }
    TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, scale, 10 * scale);
    const auto [before, after] = TQsSectionsCoverageProbe::AroundSealAcross(cov, scale);
    const std::vector<uint8_t> plain = PlainSealAcross(before, cov, scale);
    int32_t differ = 0, first = -1;
    for (size_t i = 0; i < plain.size(); ++i)
      if (plain[i] != after[i]) {
        first = first < 0 ? int32_t(i) : first;
        ++differ;
      }
    EXPECT_EQ(differ, 0) << "first at column " << first % w << ", row " << first / w << " of " << w << " x " << h;
    for (size_t i = 0; i < plain.size(); ++i)
      sealed += before[i] == 0 && plain[i] == 2;
  }
  // The scenes hold gaps sealed across.
  EXPECT_GT(sealed, 1000);
}

namespace {

// A 3 m ditch open at both ends between two banks of points, turned to the
// raster, rasterised at cells of 0.1 to 0.5 m (the precision of steps 1 to
// 5): the ditch's middle line is open ground at every cell size and the
// banks count. Points denser than the cells seal as far as their own
// spacing tells, not a cell or two, and open ground crossed at a slant
// stays one.
struct TDitchCase {
  double Density, Degrees, Scale;
};

class SectionsCoverageDitch : public ::testing::TestWithParam<TDitchCase> {};

TEST_P(SectionsCoverageDitch, StaysOpenAtEveryCell) {
  const TDitchCase &k = GetParam();
  const double half = 22, c = std::cos(k.Degrees * std::numbers::pi / 180),
               s = std::sin(k.Degrees * std::numbers::pi / 180);
  const int32_t n = int32_t(std::lround(2 * half / k.Scale));
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
  auto cellOf = [&](double x, double y) {
    return std::pair{int32_t(std::floor((x + half) / k.Scale)), int32_t(std::floor((y + half) / k.Scale))};
  };
  Scatter(15, std::sqrt(1 / k.Density), 7, [](double, double v) { return std::fabs(v) > 1.5; })(
      [&](double u, double v) {
        const auto [cx, cy] = cellOf(c * u - s * v, s * u + c * v);
        if (cx >= 0 && cy >= 0 && cx < n && cy < n)
          rows[size_t(cy)][size_t(cx)] = 0x0A808080u;
      });
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, n, n, k.Scale, 10 * k.Scale);
  // Along the ditch, a ditch's width in from its mouths (the banks'
  // corners there seal a little round them).
  for (double u = -12; u <= 12; u += 0.5) {
    const auto [mx, my] = cellOf(c * u, s * u);
    EXPECT_FALSE(cov.Counted(mx, my)) << "middle at " << u;
    for (const double v : {-6.0, 6.0}) {
      const auto [bx, by] = cellOf(c * u - s * v, s * u + c * v);
      EXPECT_TRUE(cov.Counted(bx, by)) << "bank at " << u << ", " << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsCoverageDitch,
                         ::testing::Values(TDitchCase{6, 20, 0.1}, TDitchCase{6, 20, 0.2}, TDitchCase{6, 20, 0.5},
                                           TDitchCase{25, 37, 0.1}, TDitchCase{25, 37, 0.2},
                                           TDitchCase{25, 37, 0.5}),
                         [](const ::testing::TestParamInfo<TDitchCase> &i) {
                           return std::to_string(int(i.param.Density)) + "PerM2Turned" +
                                  std::to_string(int(i.param.Degrees)) + "AtCells" +
                                  std::to_string(int(std::lround(i.param.Scale * 100))) + "cm";
                         });

} // namespace

namespace {

// Ground 0.5 m apart (jittered) over 13 x 16 m at a height of 0, on cells of
// 0.1 m, with points added at (column, row, height in metres); how many the
// coverage must leave out as strays, and which added ones it keeps.
struct TStrayCase {
  const char *Name;
  std::vector<std::tuple<int32_t, int32_t, double>> Added;
  int64_t Strays;
  std::vector<size_t> Kept; // indices into Added
};

} // namespace

class SectionsCoverageStrays : public ::testing::TestWithParam<TStrayCase> {};

TEST_P(SectionsCoverageStrays, PointsInTheAirOrAloneAreLeftOut) {
  const TStrayCase &k = GetParam();
  constexpr int32_t w = 220, h = 220;
  std::vector<std::vector<uint32_t>> rows(size_t(h), std::vector<uint32_t>(size_t(w), 0));
  std::vector<std::vector<int32_t>> depth(size_t(h), std::vector<int32_t>(size_t(w), 0));
  // The depth code: a hundredth of a cell, deeper downwards.
  auto put = [&](int32_t c, int32_t r, double z) {
    rows[size_t(r)][size_t(c)] = 0x0A808080u;
    depth[size_t(r)][size_t(c)] = int32_t(std::lround(100 * (20 - z) / kScale));
  };
  const auto ground = Jittered(130, 160, 5, 7);
  std::mt19937 rng(8);
  std::normal_distribution<double> noise(0, 0.002);
  for (int32_t r = 0; r < 160; ++r)
    for (int32_t c = 0; c < 130; ++c)
      if (ground(c, r))
        put(c + 30, r + 30, noise(rng));
  for (const auto &[c, r, z] : k.Added)
    put(c, r, z);
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, kScale, kStep, nullptr,
                                [&](int32_t r) { return depth[size_t(r)].data(); });
  EXPECT_EQ(cov.Strays(), k.Strays);
  for (size_t i = 0; i < k.Added.size(); ++i) {
    const bool kept = std::find(k.Kept.begin(), k.Kept.end(), i) != k.Kept.end();
    EXPECT_EQ(cov.Filled(std::get<0>(k.Added[i]), std::get<1>(k.Added[i])), kept) << "point " << i;
  }
  // Without depths nothing is judged a stray.
  const TQsSectionsCoverage plain([&](int32_t r) { return rows[size_t(r)].data(); }, w, h, kScale, kStep);
  EXPECT_EQ(plain.Strays(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SectionsCoverage, SectionsCoverageStrays,
    ::testing::Values(
        // The ground spans columns and rows 30 to 159 / 189.
        TStrayCase{"APointUpJustOffTheEdge", {{161, 100, 6.5}}, 1, {}},
        TStrayCase{"APointUpOnTheEdge", {{159, 60, 6.5}}, 1, {}},
        TStrayCase{"APointUp3mOut", {{190, 100, 6.5}}, 1, {}},
        TStrayCase{"APointOnTheGround3mOut", {{190, 100, 0.0}}, 1, {}},
        // Two up 1.1 m apart off the edge, twice the ground's spacing: no
        // surface going on at their height.
        TStrayCase{"TwoPointsUpAMetreApartOffTheEdge", {{161, 100, 6.5}, {171, 104, 6.5}}, 2, {}},
        // A wall's top along the edge, 3 m up, points 0.4 m apart: it goes
        // on at its own height; a mixed pixel halfway down beside it stays.
        TStrayCase{"AWallAlongTheEdgeAndAMixedPixel",
                   {{162, 40, 3.0}, {162, 44, 3.0}, {162, 48, 3.0}, {162, 52, 3.0}, {162, 56, 3.0}, {164, 48, 1.5}},
                   0,
                   {0, 1, 2, 3, 4, 5}},
        // A pole's top 3 m up on the ground, a few cells wide.
        TStrayCase{"APolesTop", {{100, 100, 3.0}, {101, 100, 3.0}, {100, 101, 3.0}, {101, 101, 3.0}}, 0, {0, 1, 2, 3}},
        // Six points 0.3 m apart 5 m out, 6.5 m up: a cluster, not a stray
        // each (the spacing map judges them together).
        TStrayCase{"AClusterInTheAir",
                   {{205, 100, 6.5}, {208, 100, 6.5}, {211, 100, 6.5}, {205, 103, 6.5}, {208, 103, 6.5}, {211, 103, 6.5}},
                   0,
                   {0, 1, 2, 3, 4, 5}},
        // Points of the ground beyond its edge, the outer 1 m out from the
        // inner, a little further than the ground's points round them lie
        // apart, and four birds 3 m up 1.1 m beyond it: the birds are off
        // its height, but more points of the ground round it are at its
        // height. It is ground, not a point in the air.
        TStrayCase{"AGroundPointOffTheEdgeBesideBirds",
                   {{162, 100, 0.0}, {172, 100, 0.0}, {183, 97, 3.0}, {186, 97, 3.0}, {183, 100, 3.0}, {186, 100, 3.0}},
                   0,
                   {0, 1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<TStrayCase> &i) { return std::string(i.param.Name); });

// Even points 7 m apart are ground, none a stray.
TEST(SectionsCoverage, EvenSparsePointsAreNoStrays) {
  constexpr int32_t n = 60;
  constexpr double scale = 0.5;
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0));
  std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(n), 0));
  for (int32_t r = 2; r < n; r += 14)
    for (int32_t c = 2; c < n; c += 14) {
      rows[size_t(r)][size_t(c)] = 0x0A808080u;
      depth[size_t(r)][size_t(c)] = int32_t(100 * (c + r) / 10);
    }
  const TQsSectionsCoverage cov([&](int32_t r) { return rows[size_t(r)].data(); }, n, n, scale, 1.0, nullptr,
                                [&](int32_t r) { return depth[size_t(r)].data(); });
  EXPECT_EQ(cov.Strays(), 0);
}

namespace {

// Points at random over flat ground (a sparse survey's spacing, no grid),
// on cells of aScale metres, with two strays beside them if asked.
struct TSparseCase {
  const char *Name;
  double Density; // points a square metre
  double Scale;
  uint32_t Seed;
  // A point on the ground this far off the edge, if any: within the widest
  // seal, so the gap to it is judged, and more than three spacings (taken
  // over a window half open at the edge) beyond the point nearest it.
  double Off;
};

void PrintTo(const TSparseCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace

class SectionsCoverageSparseStrays : public ::testing::TestWithParam<TSparseCase> {};

// Points at the edge of a random sparse survey, or beside a gap in its
// spacing, are its ground: none is a stray. A point on the ground 8 m off
// its edge (where it is judged) and a bird 6.5 m up over it still are. (Two or three points of
// such ground that share a block of a metre once read as ground a block's
// side apart, and made their neighbours 2 to 3 m off look alone: 31 of
// 13,000 points of a survey 2.25 m apart.)
TEST_P(SectionsCoverageSparseStrays, RandomSparseGroundHasNoStrays) {
  const TSparseCase &k = GetParam();
  constexpr double kSide = 120;
  const int32_t n = int32_t(std::lround(kSide / k.Scale)), w = n + int32_t(std::lround(10 / k.Scale));
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(w), 0));
  std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(w), 0));
  auto put = [&](double x, double y, double z) {
    const int32_t c = int32_t(x / k.Scale), r = int32_t(y / k.Scale);
    rows[size_t(r)][size_t(c)] = 0x0A808080u;
    depth[size_t(r)][size_t(c)] = int32_t(std::lround(100 * (20 - z) / k.Scale));
    return std::pair{c, r};
  };
  std::mt19937 rng(k.Seed);
  std::uniform_real_distribution<double> u(0.0, kSide);
  std::normal_distribution<double> noise(0, 0.02);
  const int64_t count = std::poisson_distribution<int64_t>(k.Density * kSide * kSide)(rng);
  for (int64_t i = 0; i < count; ++i)
    put(u(rng), u(rng), noise(rng));
  auto judge = [&] {
    return TQsSectionsCoverage([&](int32_t r) { return rows[size_t(r)].data(); }, w, n, k.Scale, 1.0, nullptr,
                               [&](int32_t r) { return depth[size_t(r)].data(); });
  };
  EXPECT_EQ(judge().Strays(), 0);
  // A bird, and a point at the edge with one on the ground beyond it;
  // nothing else within half a metre of them.
  std::vector<std::pair<int32_t, int32_t>> strays{put(60.05, 60.05, 6.5)};
  if (k.Off > 0) {
    put(kSide - 0.5, 60, 0);
    strays.push_back(put(kSide - 0.5 + k.Off, 60, 0));
  }
  // Another scan's handful of points 12.5 m under the ground, 2 to 5 m in
  // from its corner, a metre and 3.8 m apart: no ground of this one.
  for (const auto &[x, y] : {std::pair{1.2, 2.0}, {5.0, 2.0}, {1.2, 3.0}, {5.0, 3.0}})
    strays.push_back(put(x, y, -12.5));
  for (const auto &[c, r] : strays)
    for (int32_t y = std::max(0, r - int32_t(3 / k.Scale)); y <= std::min(n - 1, r + int32_t(3 / k.Scale)); ++y)
      for (int32_t x = c - int32_t(3 / k.Scale); x <= c + int32_t(3 / k.Scale); ++x)
        if (x >= 0 && x < w && (x != c || y != r) && std::hypot(x - c, y - r) * k.Scale < 0.5)
          rows[size_t(y)][size_t(x)] = 0;
  const TQsSectionsCoverage cov = judge();
  EXPECT_EQ(cov.Strays(), int64_t(strays.size()));
  for (const auto &[c, r] : strays)
    EXPECT_FALSE(cov.Filled(c, r)) << c << ", " << r;
}

INSTANTIATE_TEST_SUITE_P(SectionsCoverage, SectionsCoverageSparseStrays,
                         ::testing::Values(TSparseCase{"0_2PerM2AtCells10cm", 0.2, 0.1, 1, 0},
                                           TSparseCase{"0_2PerM2AtCells20cm", 0.2, 0.2, 2, 0},
                                           TSparseCase{"0_2PerM2AtCells50cm", 0.2, 0.5, 3, 0},
                                           TSparseCase{"0_5PerM2AtCells10cm", 0.5, 0.1, 4, 8},
                                           TSparseCase{"0_5PerM2AtCells20cm", 0.5, 0.2, 5, 8},
                                           TSparseCase{"0_5PerM2AtCells50cm", 0.5, 0.5, 6, 8}),
                         [](const ::testing::TestParamInfo<TSparseCase> &i) { return std::string(i.param.Name); });

namespace {

// Sparse ground (0.2 points a square metre at random over 60 x 60 m, or an
// even grid) on cells of aScale metres, with a handful of points (four, a
// metre and 3.8 m apart) aOff metres off its edge, if asked.
struct THandfulCase {
  const char *Name;
  double Scale;
  double Grid; // even points this far apart; 0: at random
  double Off;  // the handful this far off the edge; 0: none
  bool Alone;  // the handful stands alone
};

void PrintTo(const THandfulCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

} // namespace

class SectionsCoverageHandful : public ::testing::TestWithParam<THandfulCase> {};

// A handful of points many of the ground's spacings off it stands alone
// (the ground out to it is one gap, however many of the ground's points a
// window grown to reach them holds); a few metres off it, it does not, nor
// does any point of the ground itself, nor even points 7 or 11 m apart.
TEST_P(SectionsCoverageHandful, StandsAloneFarOffTheGround) {
  const THandfulCase &k = GetParam();
  constexpr double kSide = 60;
  const int32_t n = int32_t(std::lround(kSide / k.Scale));
  const int32_t w = n + (k.Off > 0 ? int32_t(std::lround(40 / k.Scale)) : 0);
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(w), 0));
  auto put = [&](double x, double y) {
    const int32_t c = int32_t(x / k.Scale), r = int32_t(y / k.Scale);
    rows[size_t(r)][size_t(c)] = 0x0A808080u;
    return std::pair{c, r};
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, kSide);
  std::vector<std::pair<int32_t, int32_t>> ground, handful;
  if (k.Grid > 0) {
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (double x = 1; x < kSide; x += k.Grid)
      for (double y = 1; y < kSide; y += k.Grid)
        ground.push_back(put(x + jitter(rng), y + jitter(rng)));
  } else {
    for (int i = 0; i < int(0.2 * kSide * kSide); ++i)
      ground.push_back(put(u(rng), u(rng)));
  }
  auto judge = [&] { return TQsSectionsCoverage([&](int32_t r) { return rows[size_t(r)].data(); }, w, n, k.Scale, 1.0); };
  // The ground's points that stand alone of themselves (a few of random
  // ground at the edge of a sparse window): the handful changes none.
  const TQsSectionsCoverage before = judge();
  if (k.Off > 0)
    for (const double dx : {0.0, 3.8})
      for (const double dy : {0.0, 1.0})
        handful.push_back(put(kSide + k.Off + dx, 30 + dy));
  const TQsSectionsCoverage cov = judge();
  for (const auto &[c, r] : handful)
    EXPECT_EQ(cov.Seal(c, r) == 0, k.Alone) << c << ", " << r;
  int64_t alone = 0, changed = 0;
  for (const auto &[c, r] : ground) {
    alone += cov.Seal(c, r) == 0;
    changed += (cov.Seal(c, r) == 0) != (before.Seal(c, r) == 0);
  }
  EXPECT_EQ(changed, 0);
  if (k.Grid > 0)
    EXPECT_EQ(alone, 0);
}

INSTANTIATE_TEST_SUITE_P(SectionsCoverage, SectionsCoverageHandful,
                         ::testing::Values(THandfulCase{"15mOffAtCells50cm", 0.5, 0, 15, true},
                                           THandfulCase{"15mOffAtCells10cm", 0.1, 0, 15, true},
                                           THandfulCase{"25mOffAtCells50cm", 0.5, 0, 25, true},
                                           THandfulCase{"3mOffAtCells50cm", 0.5, 0, 3, false},
                                           THandfulCase{"3mOffAtCells10cm", 0.1, 0, 3, false},
                                           THandfulCase{"Even7mApart", 0.5, 7, 0, false},
                                           THandfulCase{"Even11mApart", 0.5, 11, 0, false},
                                           THandfulCase{"Even11mApartAtCells10cm", 0.1, 11, 0, false}),
                         [](const ::testing::TestParamInfo<THandfulCase> &i) { return std::string(i.param.Name); });

// The bridge follows the rows family in strips of columns and the columns
// family in bands of rows: over a raster and over the same raster turned
// on its diagonal, a section along row l and the one along column l get
// the very same vertices, bridged ones included, on one thread and on four.
TEST(SectionsCoverage, TheBridgeOfRowsIsThatOfColumnsTransposed) {
  const int32_t n = 640; // large enough for the bridge to go side by side
  std::vector<std::vector<uint32_t>> rows(size_t(n), std::vector<uint32_t>(size_t(n), 0)), turned = rows;
  std::vector<std::vector<int32_t>> depth(size_t(n), std::vector<int32_t>(size_t(n), 0)), turnedDepth = depth;
  // Sparse ground about 1.2 m apart with a pond and a gap left empty, on a
  // slope and a few centimetres of relief.
  std::mt19937 rng(91);
  std::uniform_int_distribution<int32_t> at(0, 11), relief(-40, 40);
  for (int32_t y = 0; y + 12 <= n; y += 12)
    for (int32_t x = 0; x + 12 <= n; x += 12) {
      const int32_t c = x + at(rng), r = y + at(rng);
      if (std::hypot(c - 300, r - 260) < 70 || (c > 420 && c < 470 && r > 100))
        continue;
      rows[size_t(r)][size_t(c)] = turned[size_t(c)][size_t(r)] = 1;
      depth[size_t(r)][size_t(c)] = turnedDepth[size_t(c)][size_t(r)] = 5000 + 3 * c + 2 * r + relief(rng);
    }
  std::vector<int32_t> lines;
  for (int32_t l = 5; l < n; l += 10)
    lines.push_back(l);
  using TVertexes = std::vector<std::vector<std::pair<int32_t, double>>>;
  size_t bridged = 0;
  auto cut = [&](const std::vector<std::vector<uint32_t>> &aRows, const std::vector<std::vector<int32_t>> &aDepth,
                 bool aAlongRow, int32_t aThreads) {
    platform::SetParallelThreads(aThreads);
    const TQsDepthRow d = [&](int32_t r) { return aDepth[size_t(r)].data(); };
    const TQsSectionsCoverage cov([&](int32_t r) { return aRows[size_t(r)].data(); }, n, n, kScale, kStep, nullptr, d);
    const TQsHoleBridge bridge(d, cov, aAlongRow, lines, nullptr);
    TVertexes all(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SectionLineVertexes(d, cov, aAlongRow, lines[i], all[i]);
      const size_t own = all[i].size();
      bridge.Bridge(i, all[i]);
      bridged += all[i].size() - own;
    }
    platform::SetParallelThreads(0);
    return all;
  };
  const TVertexes alongRows = cut(rows, depth, true, 1);
  size_t vertexes = 0;
  for (const auto &v : alongRows)
    vertexes += v.size();
  EXPECT_GT(vertexes, lines.size() * 40);
  EXPECT_GT(bridged, lines.size() * 10); // the pond, the gap and the rows between points
  for (const auto &[name, got] : {std::pair{"rows on four threads", cut(rows, depth, true, 4)},
                                  std::pair{"columns of the turned raster", cut(turned, turnedDepth, false, 1)},
                                  std::pair{"the same on four threads", cut(turned, turnedDepth, false, 4)}})
    for (size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(alongRows[i], got[i]) << name << ", line " << lines[i];
}
