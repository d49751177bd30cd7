#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "registration/QsMarkWindow.h"
#include "registration/QsScanLoftMarkParser.h"
#include "scans/ScanPointsCatalog.h"

#include "RegistrationFixtures.h"

namespace {

// The direct form: means over the used cells, then the centred sums.
double DirectNcc(const std::vector<int32_t> &aPat, const std::vector<int32_t> &aG) {
  double sp = 0, sg = 0;
  int m = 0;
  for (size_t i = 0; i < aG.size(); ++i)
    if (aG[i] != 0 && aPat[i] != -1) {
      sp += aPat[i];
      sg += aG[i];
      ++m;
    }
  const double mp = sp / m, mg = sg / m;
  double c = 0, vp = 0, vg = 0;
  for (size_t i = 0; i < aG.size(); ++i)
    if (aG[i] != 0 && aPat[i] != -1) {
      c += (aPat[i] - mp) * (aG[i] - mg);
      vp += (aPat[i] - mp) * (aPat[i] - mp);
      vg += (aG[i] - mg) * (aG[i] - mg);
    }
  return vp * vg > 0 ? c / std::sqrt(vp * vg) : 0.0;
}

TEST(MarkWindowTest, ResponseIsTheDirectNccOfTheStrongestMaskedPattern) {
  std::mt19937 rng(7);
  const TQsMarkFilter &set = regtest::ShippedPatterns().MarkFilter(TQsMarkFilterNum::mfn08);
  const int32_t n = set.Size(), cells = n * n;
  TQsMarkWindowRule rule;
  rule.PatternCount = set.FilterLength();
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int32_t> g(static_cast<size_t>(cells));
    for (int32_t &v : g)
      v = (rng() % 10 == 0) ? 0 : int32_t(1 + rng() % 255);
    double best = 0.0;
    for (int32_t p = 0; p < set.FilterLength(); ++p) {
      std::vector<int32_t> pat(set.Data().begin() + p * cells, set.Data().begin() + (p + 1) * cells);
      const double r = DirectNcc(pat, g);
      if (std::fabs(r) > std::fabs(best))
        best = r;
    }
    double got = 0.0;
    ASSERT_TRUE(MarkWindowResponse(set, g.data(), rule, got));
    EXPECT_NEAR(got, best, 1e-12) << trial;
    // The prepared set gives the same value, also from running row sums
    // when the window has no empty cell.
    const TQsMarkWindowSet prepared(set, set.FilterLength());
    double fast = 0.0;
    ASSERT_TRUE(prepared.Response(g.data(), rule, fast));
    EXPECT_EQ(fast, got);
    std::vector<int32_t> full = g;
    for (int32_t &v : full)
      v = v == 0 ? 1 : v;
    std::vector<std::vector<int64_t>> rs(size_t(n), std::vector<int64_t>(size_t(n) + 1)), rs2 = rs;
    std::vector<const int64_t *> p1, p2;
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t k = 0; k < n; ++k) {
        const int64_t v = full[size_t(j * n + k)];
        rs[size_t(j)][size_t(k) + 1] = rs[size_t(j)][size_t(k)] + v;
        rs2[size_t(j)][size_t(k) + 1] = rs2[size_t(j)][size_t(k)] + v * v;
      }
      p1.push_back(rs[size_t(j)].data());
      p2.push_back(rs2[size_t(j)].data());
    }
    double viaRows = 0.0, direct = 0.0;
    ASSERT_TRUE(prepared.ResponseFull(p1.data(), p2.data(), rule, viaRows));
    ASSERT_TRUE(prepared.Response(full.data(), rule, direct));
    EXPECT_EQ(viaRows, direct);
  }
}

TEST(MarkWindowTest, FillAndContrastLimits) {
  const TQsMarkFilter &set = regtest::ShippedPatterns().MarkFilter(TQsMarkFilterNum::mfn06);
  ASSERT_EQ(MarkWindowFill(6), 32);
  EXPECT_EQ(MarkWindowFill(8), 58);
  EXPECT_EQ(MarkWindowFill(10), 90);
  EXPECT_EQ(MarkWindowFill(12), 130);
  TQsMarkWindowRule rule;
  rule.Fill = 32;
  rule.Contrast = 30;
  rule.PatternCount = 4;
  // The first pattern's image with a span of exactly 30 grey levels.
  std::vector<int32_t> g(36);
  for (int i = 0; i < 36; ++i)
    g[size_t(i)] = set.Data()[size_t(i)] == 255 ? 130 : 100;
  double r = 0;
  ASSERT_TRUE(MarkWindowResponse(set, g.data(), rule, r));
  EXPECT_NEAR(r, 1.0, 1e-12);
  rule.Contrast = 31;
  EXPECT_FALSE(MarkWindowResponse(set, g.data(), rule, r));
  rule.Contrast = 30;
  // 33 non-empty cells pass (more than 32), 32 do not.
  g[0] = g[1] = g[2] = 0;
  EXPECT_TRUE(MarkWindowResponse(set, g.data(), rule, r));
  g[3] = 0;
  EXPECT_FALSE(MarkWindowResponse(set, g.data(), rule, r));
  // A negative image responds with -1.
  for (int i = 0; i < 36; ++i)
    g[size_t(i)] = set.Data()[size_t(i)] == 255 ? 40 : 200;
  ASSERT_TRUE(MarkWindowResponse(set, g.data(), rule, r));
  EXPECT_NEAR(r, -1.0, 1e-12);
}

// A raster of whole-number intensities whose cells all lie aRange metres from
// the scanner, so one pattern set serves the whole search.
class TGridParser : public TQsScanLoftMarkParserCustom {
public:
  TGridParser(int32_t aW, int32_t aH, double aRange) : W(aW), H(aH), Range(aRange) {
    FStatus = TQsScanLoftMarkParserStatus::qsslmpsByBitMap;
    Cells.assign(size_t(aW) * aH, 100);
    Depth.assign(size_t(aW) * aH, 7);
  }
  // A ZF target of 2 x aHalf cells whose centre is the corner left of and
  // above cell (aX, aY); aNegative exchanges dark and bright.
  void Plant(int32_t aX, int32_t aY, int32_t aHalf, bool aNegative = false) {
    for (int32_t y = aY - aHalf; y < aY + aHalf; ++y)
      for (int32_t x = aX - aHalf; x < aX + aHalf; ++x)
        Cells[size_t(y) * W + x] = ((x >= aX) == (y < aY)) != aNegative ? 220 : 60;
  }
  int32_t W, H;
  double Range;
  std::vector<uint32_t> Cells, Depth;

protected:
  TPoint GetImageSize() const override { return TPoint{W, H}; }
  const uint32_t *GetIntensityLine(int32_t aRow) const override { return Cells.data() + size_t(aRow) * W; }
  const uint32_t *GetDepthLine(int32_t aRow) const override { return Depth.data() + size_t(aRow) * W; }
  RPoint3DDbl GetScanPos() const override { return RPoint3DDbl{0, 0, 0}; }
  // Column and row in X and Z, the depth value in Y, at the chosen range.
  RPoint3DDbl PixelToGeo(int32_t aX, int32_t aY, int32_t aZ) const override {
    return RPoint3DDbl{aX * 1e-3, Range + aZ * 1e-6, aY * 1e-3};
  }
};

struct Search {
  TGridParser &P;
  int Ends = 0;
  std::vector<int32_t> Errors, Progress;
  explicit Search(TGridParser &aP, TRect aBand) : P(aP) {
    P.SetMarkFilters(&regtest::ShippedPatterns());
    P.SetRange(aBand);
    P.SetOnEndProcess([this] { ++Ends; });
    P.SetOnError([this](int32_t c) { Errors.push_back(c); });
    P.SetOnProcChange([this](int32_t p) { Progress.push_back(p); });
    P.FoundMarks();
  }
  std::vector<std::pair<int, int>> Marks() const {
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < P.MarkCatalog().Count(); ++i)
      r.emplace_back(int(std::lround(P.MarkCatalog().GetMark(i)->X * 1e3)),
                     int(std::lround(P.MarkCatalog().GetMark(i)->Z * 1e3)));
    return r;
  }
};

TEST(MarkParserTest, FindsPlainAndNegativeTargetsAndMergesNearCandidates) {
  TGridParser p(120, 40, 20.0); // beyond 12 m: the 6-cell set in both passes
  p.Plant(20, 20, 5);
  p.Plant(60, 20, 5, true);
  Search r(p, TRect{0, 0, 120, 40});
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_EQ(r.Ends, 1);
  // The 6-cell window matches when its centre corner is the target's: the
  // window's cell is one left of and above that corner.
  EXPECT_EQ(r.Marks(), (std::vector<std::pair<int, int>>{{19, 19}, {59, 19}}));
  ASSERT_FALSE(r.Progress.empty());
  EXPECT_EQ(r.Progress.back(), 100);
  EXPECT_EQ(r.Progress[39], 99); // pass 1 ends at 99
}

TEST(MarkParserTest, MergeTakesClustersInOrderAroundTheirRoundedMeans) {
  using C = TQsMarkCandidate;
  auto merged = [](std::vector<C> aList, int32_t aSize) {
    std::vector<std::array<int32_t, 3>> r;
    for (const C &c : MergeMarkCandidates(aList, aSize))
      r.push_back({c.X, c.Z, c.Y});
    return r;
  };
  using V = std::vector<std::array<int32_t, 3>>;
  // N = 6, T = 72: 8 columns apart (64) is one mark, 9 apart (81) two.
  EXPECT_EQ(merged({{10, 100, 5}, {18, 103, 5}}, 6), (V{{14, 102, 5}}));
  EXPECT_EQ(merged({{10, 100, 5}, {19, 100, 5}}, 6), (V{{10, 100, 5}, {19, 100, 5}}));
  // Means round halves to even: (10 + 11) / 2 = 10.5 gives 10, (11 + 12) / 2 gives 12.
  EXPECT_EQ(merged({{10, 1, 11}, {11, 2, 12}}, 6), (V{{10, 2, 12}}));
  // A candidate near the first but far from the centre stays for a later
  // cluster; depth does not count in distances.
  EXPECT_EQ(merged({{0, 0, 0}, {8, 0, 0}, {-8, 0, 0}, {100, 5000, 0}}, 6), (V{{0, 0, 0}, {100, 5000, 0}}));
  EXPECT_EQ(merged({{0, 0, 0}, {8, 0, 0}, {14, 0, 0}}, 6), (V{{4, 0, 0}, {14, 0, 0}}));
  EXPECT_TRUE(merged({}, 6).empty());

  // Round a full turn of 1000 columns: columns 997 and 3 are 6 apart, one
  // mark whose mean column lies on the seam; without the turn they stay two.
  auto turned = [](std::vector<C> aList) {
    std::vector<std::array<int32_t, 3>> r;
    for (const C &c : MergeMarkCandidates(aList, 6, 1000))
      r.push_back({c.X, c.Z, c.Y});
    return r;
  };
  EXPECT_EQ(turned({{997, 100, 5}, {3, 100, 5}}), (V{{0, 100, 5}}));
  EXPECT_EQ(turned({{995, 100, 5}, {999, 100, 5}, {1, 100, 5}}), (V{{998, 100, 5}}));
  EXPECT_EQ(merged({{997, 100, 5}, {3, 100, 5}}, 6), (V{{997, 100, 5}, {3, 100, 5}}));
  EXPECT_EQ(turned({{10, 100, 5}, {510, 100, 5}}), (V{{10, 100, 5}, {510, 100, 5}}));
}

TEST(MarkParserTest, EdgesBandsAndFailures) {
  // A target whose window would leave the raster is never evaluated: for
  // N = 6 cells nearer than 2 to the left and top edges, 3 to the right and
  // bottom.
  TGridParser edge(20, 20, 20.0);
  edge.Plant(3, 3, 3);   // its matching window starts at column 0, row 0
  edge.Plant(16, 16, 3); // ends at column 18 and row 18 (inside)
  Search re(edge, TRect{0, 0, 20, 20});
  EXPECT_EQ(re.Marks(), (std::vector<std::pair<int, int>>{{2, 2}, {15, 15}}));
  TGridParser out(20, 20, 20.0);
  out.Plant(2, 2, 2); // would need a window starting at column -1
  Search ro(out, TRect{0, 0, 20, 20});
  EXPECT_TRUE(ro.Marks().empty());

  // Only the band's rows give candidates, whatever the rest holds.
  TGridParser band(60, 60, 20.0);
  band.Plant(20, 15, 5);
  band.Plant(20, 45, 5);
  Search rb(band, TRect{0, 30, 60, 60});
  EXPECT_EQ(rb.Marks(), (std::vector<std::pair<int, int>>{{19, 44}}));

  // A band of no rows: no marks and no event at all.
  Search rz(band, TRect{0, 30, 60, 30});
  EXPECT_EQ(rz.Ends, 0);
  EXPECT_TRUE(rz.Progress.empty());
  EXPECT_EQ(band.MarkCatalog().Count(), 0);

  // Patterns never loaded: 30407 and no end event.
  TQsMarkFilterCatalog none;
  TGridParser q(60, 60, 20.0);
  q.Plant(20, 20, 5);
  q.SetMarkFilters(&none);
  int ends = 0;
  std::vector<int32_t> errors;
  q.SetOnEndProcess([&] { ++ends; });
  q.SetOnError([&](int32_t c) { errors.push_back(c); });
  q.SetRange(TRect{0, 0, 60, 60});
  q.FoundMarks();
  EXPECT_EQ(errors, std::vector<int32_t>{kErrFindMark});
  EXPECT_EQ(ends, 0);
  // A band outside the raster is a failure too, not a read past its rows.
  q.SetMarkFilters(&regtest::ShippedPatterns());
  q.SetRange(TRect{0, 50, 60, 70});
  q.FoundMarks();
  EXPECT_EQ(q.ErrorCode(), kErrFindMark);
}

TEST(MarkParserTest, NearTargetsUseTheLargerSet) {
  // 3 m: the 12-cell set decides in pass 2; a target too small for it
  // passes pass 1 and is dropped.
  TGridParser big(80, 40, 3.0);
  big.Plant(20, 20, 8);
  big.Plant(60, 20, 3);
  Search r(big, TRect{0, 0, 80, 40});
  EXPECT_EQ(r.Marks(), (std::vector<std::pair<int, int>>{{19, 19}}));
}

// A loft the test fills: the search reads its low bytes and turns the merged
// cell back into the 3-D point in the cell's direction at its range.
TEST(MarkParserTest, OnALoftGivesThePointAtTheCellsRange) {
  TQsLoft loft;
  regtest::MakeLoft(loft, 200, 100, 64, 1000, RPoint3DDbl{1, 2, 3});
  ASSERT_EQ(loft.ErrorCode(), 0);
  const int32_t cx = 120, cy = 50;
  for (int32_t y = 0; y < 100; ++y) {
    auto *ci = reinterpret_cast<uint32_t *>(loft.ValueI()->GetScanLine(y));
    auto *cz = reinterpret_cast<uint32_t *>(loft.ValueZ()->GetScanLine(y));
    for (int32_t x = 0; x < 200; ++x) {
      uint32_t g = 120;
      if (std::abs(x - cx + 0.5) < 6 && std::abs(y - cy + 0.5) < 6)
        g = ((x >= cx) == (y < cy)) ? 230 : 50;
      ci[x] = g | g << 8 | g << 16;
      cz[x] = 5000; // 5 m
    }
  }
  TQsScanLoftMarkParserByOrtho p;
  p.SetScanLoft(&loft);
  p.SetMarkFilters(&regtest::ShippedPatterns());
  p.SetRange(TRect{0, 0, 200, 100});
  p.FoundMarks();
  ASSERT_EQ(p.ErrorCode(), 0);
  ASSERT_EQ(p.MarkCatalog().Count(), 1);
  const RQsMark3D m = *p.MarkCatalog().GetMark(0);
  // At 5 m the 10-cell set decides; its window's cell is the one left of and
  // above the corner, as for every set.
  const RPoint3DDbl e = loft.OrthoToGeo(cx - 1, cy - 1, 5.0);
  EXPECT_NEAR(m.X, e.X, 1e-9);
  EXPECT_NEAR(m.Y, e.Y, 1e-9);
  EXPECT_NEAR(m.Z, e.Z, 1e-9);
  EXPECT_EQ(m.ID, -1);
  EXPECT_EQ(m.Weight, 1);
  EXPECT_TRUE(m.UseMark);
}

} // namespace

namespace {

// The loft's first pass correlates full windows from running row sums; a
// raster of whole-number cells goes the direct way. Both give the same map.
TEST(MarkParserTest, FirstPassMapOfALoftEqualsTheDirectOne) {
  std::mt19937 rng(9);
  TQsLoft loft;
  regtest::MakeLoft(loft, 70, 40, 64, 1000);
  TGridParser grid(70, 40, 20.0);
  grid.Plant(30, 20, 6);
  for (int32_t y = 0; y < 40; ++y) {
    auto *ci = reinterpret_cast<uint32_t *>(loft.ValueI()->GetScanLine(y));
    for (int32_t x = 0; x < 70; ++x) {
      uint32_t &g = grid.Cells[size_t(y) * 70 + x];
      if (x < 20 || x > 40) // noise and holes beside the target
        g = rng() % 12 == 0 ? 0 : 60 + rng() % 120;
      ci[x] = g | g << 8 | g << 16;
    }
  }
  TQsScanLoftMarkParserByOrtho p;
  p.SetScanLoft(&loft);
  p.SetMarkFilters(&regtest::ShippedPatterns());
  p.SetRange(TRect{0, 5, 70, 35});
  p.SetKeepResponseMap(true);
  p.FoundMarks();
  grid.SetKeepResponseMap(true);
  Search s(grid, TRect{0, 5, 70, 35});
  ASSERT_EQ(p.ErrorCode(), 0);
  // Cell for cell: the same cells responded, with the same values.
  ASSERT_EQ(p.ResponseMap().size(), grid.ResponseMap().size());
  int passing = 0;
  for (size_t i = 0; i < p.ResponseMap().size(); ++i) {
    EXPECT_EQ(p.ResponseMap()[i], grid.ResponseMap()[i]) << i;
    EXPECT_NE(p.ResponseMap()[i].Value, 0.0);
    EXPECT_GE(p.ResponseMap()[i].Cell, 0);
    EXPECT_LT(p.ResponseMap()[i].Cell, 70 * 30);
    if (i > 0)
      EXPECT_GT(p.ResponseMap()[i].Cell, p.ResponseMap()[i - 1].Cell);
    passing += std::fabs(p.ResponseMap()[i].Value) > TQsScanLoftMarkParserCustom::cPass1Limit;
  }
  EXPECT_GT(p.ResponseMap().size(), 100u);
  EXPECT_GT(passing, 0);
  EXPECT_EQ(s.Marks().size(), 1u);
  // Not asked for, no map is kept: the search holds only the passing cells.
  TQsScanLoftMarkParserByOrtho q;
  q.SetScanLoft(&loft);
  q.SetMarkFilters(&regtest::ShippedPatterns());
  q.SetRange(TRect{0, 5, 70, 35});
  q.FoundMarks();
  EXPECT_TRUE(q.ResponseMap().empty());
  EXPECT_EQ(q.MarkCatalog().Count(), p.MarkCatalog().Count());
}

// A raised stop flag ends the search at the next row of either pass with
// code 1, no end event and no marks, though the band holds targets.
TEST(MarkParserTest, AStopEndsTheSearchAtTheNextRowWithoutMarks) {
  struct TCase {
    const char *Name;
    int32_t StopAtReport; // the progress report after which the flag goes up (0: before the search)
  };
  const TCase cases[] = {
      {"before the search", 0}, {"first row of pass 1", 1}, {"end of pass 1", 40}, {"within pass 2", 45}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TGridParser p(120, 40, 20.0);
    p.Plant(20, 10, 5);
    p.Plant(60, 30, 5, true);
    std::atomic<bool> stop{c.StopAtReport == 0};
    p.SetStopFlag(&stop);
    p.SetMarkFilters(&regtest::ShippedPatterns());
    p.SetRange(TRect{0, 0, 120, 40});
    int ends = 0;
    std::vector<int32_t> errors, progress;
    p.SetOnEndProcess([&] { ++ends; });
    p.SetOnError([&](int32_t e) { errors.push_back(e); });
    // The flag is raised by another thread while the search waits in its
    // progress report, as the progress window's Cancel does.
    std::mutex lock;
    std::condition_variable wake;
    bool waiting = false, raised = false;
    p.SetOnProcChange([&](int32_t aPos) {
      progress.push_back(aPos);
      if (int32_t(progress.size()) != c.StopAtReport)
        return;
      std::unique_lock<std::mutex> l(lock);
      waiting = true;
      wake.notify_all();
      wake.wait(l, [&] { return raised; });
    });
    std::thread worker([&] { p.FoundMarks(); });
    std::thread canceller([&] {
      if (c.StopAtReport == 0)
        return;
      std::unique_lock<std::mutex> l(lock);
      wake.wait(l, [&] { return waiting; });
      stop = true;
      raised = true;
      wake.notify_all();
    });
    canceller.join();
    worker.join();
    EXPECT_EQ(p.ErrorCode(), kErrStopped);
    EXPECT_EQ(errors, std::vector<int32_t>{kErrStopped});
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(p.MarkCatalog().Count(), 0);
    EXPECT_TRUE(p.Candidates().empty());
    // Not a row more was searched after the stop.
    EXPECT_EQ(int32_t(progress.size()), c.StopAtReport);
    EXPECT_TRUE(progress.empty() || progress.back() < 100);
    // The same parser searches again in full once the flag is down.
    stop = false;
    progress.clear();
    errors.clear();
    p.SetOnProcChange([&](int32_t aPos) { progress.push_back(aPos); });
    p.FoundMarks();
    EXPECT_EQ(p.ErrorCode(), 0);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(p.MarkCatalog().Count(), 2);
    EXPECT_EQ(progress.size(), 80u);
  }
}

} // namespace

namespace {

// The copies the search reads: a 2 x 2 copy holds the rounded mean of the
// four cells under each of its cells; a copy squeezed by 1.5 closes round
// the turn with whole columns and keeps a uniform surface's grey and depth;
// column 0, where empty, takes the points rounded up onto the seam.
TEST(LoftTilesTest, CopiesAreMeansOfTheCellsTheyCoverAndCloseRoundTheTurn) {
  TQsLoftTiles loft;
  // 100 cells a radian: 628 columns a turn, the last one column 0 again.
  ASSERT_TRUE(loft.Create(629, 315, 100, 1000, RPoint3DDbl{}, int64_t(1) << 26));
  ASSERT_EQ(loft.ColumnPeriod(), 628);
  auto grey = [](int32_t x, int32_t y) { return uint32_t(10 + (x % 7) * 20 + (y % 3)); };
  for (int32_t y = 0; y < 315; ++y)
    for (int32_t x = 0; x < 628; ++x)
      if (!(y == 5 && x == 0)) {
        const uint32_t g = y < 200 ? grey(x, y) : 77;
        ASSERT_TRUE(loft.Write(x, y, g | g << 8 | g << 16, y < 200 ? 1000 + uint32_t(x) : 4000));
      }
  ASSERT_TRUE(loft.Write(628, 5, 200 | 200 << 8 | 200 << 16, 999));

  const RLoftLevel two = LoftLevel(loft, 0, 315, 2, 2);
  EXPECT_EQ(two.Period, 314);
  EXPECT_EQ(two.ColumnStep, 2);
  TQsLoftTiles copy;
  ASSERT_TRUE(ResampleLoftTiles(loft, two, int64_t(1) << 26, copy));
  ASSERT_EQ(copy.Width(), 314);
  ASSERT_EQ(copy.Height(), 158);
  for (const auto &[u, v] : {std::pair{0, 2}, {1, 1}, {100, 50}, {313, 99}, {0, 0}}) {
    double sum = 0, depth = 0;
    for (int32_t y = 2 * v; y < 2 * v + 2; ++y)
      for (int32_t x = 2 * u; x < 2 * u + 2; ++x) {
        const bool seam = x == 0 && y == 5;
        sum += seam ? 200 : (loft.I(x, y) & 0xFF);
        depth += seam ? 999 : loft.Z(x, y);
      }
    // Halves to even, as every rounding of the program.
    EXPECT_EQ(copy.I(u, v) & 0xFF, uint32_t(std::nearbyint(sum / 4))) << u << " " << v;
    EXPECT_NEAR(copy.Z(u, v), depth / 4, 0.5) << u << " " << v;
  }

  const RLoftLevel squeezed = LoftLevel(loft, 200, 115, 1, 1.5);
  EXPECT_EQ(squeezed.Period, 419);
  EXPECT_NEAR(squeezed.Period * squeezed.ColumnStep, 628, 1e-9);
  ASSERT_TRUE(ResampleLoftTiles(loft, squeezed, int64_t(1) << 26, copy));
  ASSERT_EQ(copy.Width(), 419);
  ASSERT_EQ(copy.Height(), 115);
  for (int32_t v : {0, 57, 114})
    for (int32_t u : {0, 1, 200, 418}) {
      EXPECT_EQ(copy.I(u, v), 77u | 77u << 8 | 77u << 16) << u << " " << v;
      EXPECT_EQ(copy.Z(u, v), 4000u) << u << " " << v;
    }
  // A copy whose table does not fit the budget: the memory code.
  EXPECT_FALSE(ResampleLoftTiles(loft, two, 16, copy));
  EXPECT_EQ(copy.ErrorCode(), kErrLoftMemory);
}

} // namespace
