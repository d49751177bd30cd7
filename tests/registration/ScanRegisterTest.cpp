#include "registration/QsRScanRegister.h"
#include "registration/QsRVoting.h"
#include "RegScene.h"

#include <gtest/gtest.h>

#include <random>

using namespace regtest;

namespace {

void AddMarks(TQsMarkCatalog &c, const std::vector<RPoint3DDbl> &pts, int firstID = -1) {
  for (size_t i = 0; i < pts.size(); ++i) {
    c.AddMark(pts[i]);
    if (firstID >= 0)
      c.GetMark(static_cast<int32_t>(i))->ID = firstID + static_cast<int32_t>(i);
  }
}

// A register with n scan catalogs in a keeper.
struct RegisterFixture {
  TQsMarkCatalogKeeper marks;
  TQsRBlockKeeper blocks;
  TQsRScanRegister reg;
  explicit RegisterFixture(int n) {
    for (int i = 0; i < n; ++i)
      marks.AddCatalog();
    blocks.SetMarksCatalogs(&marks);
    blocks.SetScanRegister(&reg);
    reg.SetMarksCatalogs(&marks);
    reg.SetBlockKeeper(&blocks);
  }
  TQsMarkCatalog &Cat(int i) { return *marks.GetMarkCatalog(i); }
};

} // namespace

// The range-count voting gives exactly the plain count's votes on random
// catalogs: marks out of use, with and without height differences, scans
// of small extent, geodetic-size coordinates, and integer grids where many distances differ by
// exactly the tolerance.
TEST(RegVoting, FastCountEqualsPlainCount) {
  std::mt19937 rng(7);
  int cases = 0;
  for (int rep = 0; rep < 40; ++rep) {
    const bool grid = rep % 4 == 3;
    std::uniform_real_distribution<double> u(-30, 30);
    std::uniform_int_distribution<int> g(-6, 6);
    auto point = [&]() {
      return grid ? RPoint3DDbl{double(g(rng)), double(g(rng)), double(g(rng) / 3)} : RPoint3DDbl{u(rng), u(rng), u(rng) / 10};
    };
    TQsMarkCatalog base, scan;
    const int n = 2 + rep % 37, m = 2 + (rep * 7) % 23;
    for (int i = 0; i < n; ++i)
      base.AddMark(point());
    // The scan shares part of the base (shifted, turned) plus its own points.
    const double a = rep * 0.37;
    for (int j = 0; j < m; ++j) {
      RPoint3DDbl p = point();
      if (rep % 5 == 4) // a scan of small extent: most base pairs are too long to vote
        p = {p.X / 8, p.Y / 8, p.Z};
      else if (j < n && j % 3 != 0)
        p = {base.GetMark(j)->X, base.GetMark(j)->Y, base.GetMark(j)->Z};
      if (!grid)
        p = {std::cos(a) * p.X - std::sin(a) * p.Y + 5, std::sin(a) * p.X + std::cos(a) * p.Y - 3, p.Z + 0.5};
      scan.AddMark(p);
    }
    if (rep % 7 == 5) // geodetic-size coordinates
      for (TQsMarkCatalog *c : {&base, &scan})
        for (int i = 0; i < c->Count(); ++i) {
          c->GetMark(i)->X += 6378137.0;
          c->GetMark(i)->Y += 5123456.0;
        }
    for (int i = 0; i < n; i += 5)
      base.GetMark(i)->UseMark = false;
    for (int j = 1; j < m; j += 6)
      scan.GetMark(j)->UseMark = false;
    std::vector<RRegPointDistance> db, ds;
    BuildRegDistances(base, db);
    BuildRegDistances(scan, ds);
    ASSERT_EQ(db.size(), size_t(n * (n - 1)));
    for (TVoteTolerance tol : {TVoteTolerance{0.01, 0.02, true}, TVoteTolerance{0.01, 0.02, false},
                               TVoteTolerance{1.0, 1.0, true}, TVoteTolerance{0.5, 0.0, true},
                               TVoteTolerance{2.0, 0.5, false}}) {
      TVoteTable plain, fast;
      CountVotesPlain(db, n, ds, m, tol, plain);
      CountVotesFast(base, ds, m, tol, fast);
      ASSERT_EQ(plain.V, fast.V) << "rep " << rep << " tol " << tol.D << "/" << tol.H << "/" << tol.UseDeltaH;
      ++cases;
    }
  }
  EXPECT_EQ(cases, 200);
}

// A scan of a moved site: its targets shuffled, some base targets missing
// from it, and targets of its own; each identified mark takes the ID of
// its physical target, and the scan is solved back onto the base.
TEST(ScanRegister, IdentifiesMovedPermutedScanAndSolvesIt) {
  std::mt19937 rng(11);
  const std::vector<RPoint3DDbl> world = Targets(14, 40, rng);
  TQsMarkCatalog base;
  for (size_t i = 0; i < world.size(); ++i) {
    base.AddMark(world[i]);
    base.GetMark(static_cast<int32_t>(i))->ID = 100 + static_cast<int32_t>(i);
  }
  // The scan sees targets 2..11 and two targets of its own.
  std::vector<RPoint3DDbl> w2 = world;
  w2.push_back({3, 30, 1});
  w2.push_back({-7, -9, 2});
  std::vector<int> seen = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};
  const Pose pose{2.4, 0, 0, {250, -120, 3.5}};
  TQsMarkCatalog scan;
  const std::vector<int> truth = FillScan(scan, pose, w2, seen, 0.0005, rng);

  TQsRScanRegister reg;
  reg.SetScanCatalog(&scan);
  reg.SetBaseCatalog(&base);
  EXPECT_EQ(reg.ProcessScan(0.01), 10);
  EXPECT_EQ(reg.ErrorCode(), 0);
  for (int j = 0; j < scan.Count(); ++j) {
    const int w = truth[static_cast<size_t>(j)];
    EXPECT_EQ(scan.GetMark(j)->ID, w < 14 ? 100 + w : -1) << j;
  }
  // The solution maps the scan onto the base within the noise.
  for (int j = 0; j < scan.Count(); ++j) {
    const int w = truth[static_cast<size_t>(j)];
    const RQsMark3D &m = *scan.GetMark(j);
    const RPoint3DDbl p = reg.PntCalculator().TransformPoint({m.X, m.Y, m.Z});
    EXPECT_LT(Dist(p, w2[static_cast<size_t>(w)]), 0.003) << j;
  }
  // AnalizeMarks counts only marks that had no ID.
  const int32_t k = truth[0] < 14 ? 0 : 1;
  scan.GetMark(k)->ID = -1;
  EXPECT_EQ(reg.AnalizeMarks(base), 1);
  EXPECT_EQ(scan.GetMark(k)->ID, 100 + truth[static_cast<size_t>(k)]);
}

TEST(ScanRegister, VotingEdgeCases) {
  // Base: a square and a far point; scan: the same. The fourth scan target
  // is out of use: no distances, but it keeps its ID.
  const std::vector<RPoint3DDbl> sq = {{0, 0, 0}, {10, 0, 0}, {0, 7, 1}, {13, 9, 2}};
  TQsMarkCatalog base, scan;
  AddMarks(base, sq, 0);
  AddMarks(scan, sq);
  scan.GetMark(3)->UseMark = false;
  scan.GetMark(3)->ID = 42;
  TQsRScanRegister reg;
  reg.SetScanCatalog(&scan);
  EXPECT_EQ(reg.AnalizeMarks(base), 3);
  EXPECT_EQ(scan.GetMark(0)->ID, 0);
  EXPECT_EQ(scan.GetMark(2)->ID, 2);
  EXPECT_EQ(scan.GetMark(3)->ID, 42);

  // Two targets agreeing in one distance only get one vote: unidentified.
  TQsMarkCatalog b2, s2;
  AddMarks(b2, {{0, 0, 0}, {5, 0, 0}}, 0);
  AddMarks(s2, {{1, 1, 0}, {6, 1, 0}});
  reg.SetScanCatalog(&s2);
  EXPECT_EQ(reg.AnalizeMarks(b2), 0);
  EXPECT_EQ(s2.GetMark(0)->ID, -1);

  // Equal plan distances at other heights vote only without height differences.
  TQsMarkCatalog b3, s3;
  AddMarks(b3, {{0, 0, 0}, {5, 0, 0}, {0, 8, 0}}, 0);
  AddMarks(s3, {{0, 0, 0}, {5, 0, 3}, {0, 8, -3}});
  reg.SetScanCatalog(&s3);
  EXPECT_EQ(reg.AnalizeMarks(b3), 0);
  reg.SetUseDeltaH(false);
  EXPECT_EQ(reg.AnalizeMarks(b3), 3);
  reg.SetUseDeltaH(true);

  // Two base targets at the same spot win the same scan target: the later ID stays.
  TQsMarkCatalog b4, s4;
  AddMarks(b4, {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {0, 7, 1}}, 0);
  AddMarks(s4, {{0, 0, 0}, {10, 0, 0}, {0, 7, 1}});
  reg.SetScanCatalog(&s4);
  reg.AnalizeMarks(b4);
  EXPECT_EQ(s4.GetMark(1)->ID, 2);

  // CountSameID never pairs unidentified marks.
  TQsMarkCatalog b5, s5;
  AddMarks(b5, {{0, 0, 0}, {1, 0, 0}});
  AddMarks(s5, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  reg.SetScanCatalog(&s5);
  EXPECT_EQ(reg.CountSameID(b5), 0);
  b5.GetMark(0)->ID = 4;
  s5.GetMark(2)->ID = 4;
  EXPECT_EQ(reg.CountSameID(b5), 1);
}

TEST(ScanRegister, SolutionRejectionAndFailures) {
  std::mt19937 rng(5);
  const std::vector<RPoint3DDbl> world = Targets(8, 30, rng);
  TQsMarkCatalog base, scan;
  AddMarks(base, world, 0);
  FillScan(scan, Pose{0.7, 0, 0, {10, 20, 0}}, world, {0, 1, 2, 3, 4, 5, 6, 7}, 0.0, rng);
  // The scan catalog was shuffled: give it its IDs by position.
  for (int j = 0; j < scan.Count(); ++j) {
    const RQsMark3D &m = *scan.GetMark(j);
    for (int i = 0; i < 8; ++i)
      if (Dist(Apply(Pose{0.7, 0, 0, {10, 20, 0}}.Matrix(), {m.X, m.Y, m.Z}), world[i]) < 1e-9)
        scan.GetMark(j)->ID = i;
  }
  const int bad = scan.GetMarkNumber(5);
  scan.GetMark(bad)->X += 0.2; // a target that moved
  TQsRScanRegister reg;
  reg.SetScanCatalog(&scan);
  std::vector<int32_t> errors;
  reg.SetOnError([&](int32_t e) { errors.push_back(e); });

  // Tolerance 0: one solution, nothing rejected.
  EXPECT_EQ(reg.ProcessScan_2(base, 0), 8);
  EXPECT_GT(reg.PntCalculator().MaxDeltaAbs(), 0.1);
  // With a tolerance the moved target goes, and importing the scan marks it
  // out of use without averaging it into the base.
  EXPECT_EQ(reg.ProcessScan_2(base, 0.01), 7);
  EXPECT_LT(reg.PntCalculator().MaxDeltaAbs(), 1e-9);
  EXPECT_FALSE(reg.PntCalculator().Points2().Point(reg.PntCalculator().Points2().GetPointNumberByName("5"))->UsePoint);
  TQsMarkCatalogKeeper keeper;
  keeper.AddCatalog();
  reg.SetMarksCatalogs(&keeper);
  keeper.GetMarkCatalog(0)->AppendMarks(scan);
  TQsMarkCatalog copy;
  copy.AppendMarks(base);
  reg.SetScanCatalog(keeper.GetMarkCatalog(0));
  ASSERT_EQ(reg.ProcessScan_2(copy, 0.01), 7);
  reg.SetBaseCatalog(&copy);
  reg.ImportBasePoints_2(0, true, copy, false);
  EXPECT_FALSE(keeper.GetMarkCatalog(0)->GetMark(bad)->UseMark);
  EXPECT_EQ(copy.GetMark(5)->Weight, 1);
  EXPECT_EQ(copy.GetMark(4)->Weight, 2);
  EXPECT_NEAR(copy.GetMark(4)->X, world[4].X, 1e-9);

  // Fewer than 3 identified targets: ProcessScan returns 0 without solving.
  TQsMarkCatalog few;
  AddMarks(few, {world[0], world[1]});
  reg.SetScanCatalog(&few);
  reg.SetBaseCatalog(&base);
  EXPECT_EQ(reg.ProcessScan(0.01), 0);
  // A solver failure (two pairs) leaves every scan point out of use.
  few.GetMark(0)->ID = 0;
  few.GetMark(1)->ID = 1;
  errors.clear();
  EXPECT_EQ(reg.ProcessScan_2(base, 0.01), 0);
  EXPECT_EQ(reg.ErrorCode(), kErrPntTrsPairs);
  EXPECT_EQ(reg.PntCalculator().Points2().CountUsed(), 0);
  EXPECT_EQ(errors.front(), 0);
  // No identified target: 33003.
  few.ClearID();
  EXPECT_EQ(reg.ProcessScan_2(base, 0), 0);
  EXPECT_EQ(reg.ErrorCode(), kErrRegNoTargets);
}

TEST(ScanRegister, ImportAveragesByWeightAndMakesIDs) {
  RegisterFixture f(1);
  TQsMarkCatalog &scan = f.Cat(0);
  AddMarks(scan, {{14, 0, 0}, {1, 2, 3}});
  scan.GetMark(0)->ID = 7;
  TQsMarkCatalog base;
  AddMarks(base, {{10, 0, 0}}, 7);
  base.GetMark(0)->Weight = 3;
  f.reg.SetBaseCatalog(&base);
  f.blocks.AddBlock("B");
  f.reg.ImportBasePoints_2(0, false, base, true);
  EXPECT_DOUBLE_EQ(base.GetMark(0)->X, 11.0);
  EXPECT_EQ(base.GetMark(0)->Weight, 4);
  ASSERT_EQ(base.Count(), 2);
  EXPECT_EQ(base.GetMark(1)->ID, 8); // a new ID, given to the scan's mark too
  EXPECT_EQ(scan.GetMark(1)->ID, 8);
  EXPECT_EQ(scan.BlockID(), -1.0);   // MakeIDs: the scan does not join
  f.reg.ImportBasePoints_2(0, false, base, false);
  EXPECT_EQ(scan.BlockID(), f.blocks.ActiveBlock().BlockID());
}

// An excluded mark (UseMark false) is no observation: it is neither
// averaged into a base target nor appended as a new one, transformed or not.
TEST(ScanRegister, ImportLeavesExcludedMarksOut) {
  for (bool transform : {false, true}) {
    SCOPED_TRACE(transform);
    RegisterFixture f(1);
    TQsMarkCatalog &scan = f.Cat(0);
    AddMarks(scan, {{14, 0, 0}, {1, 2, 3}, {20, 1, 0}});
    scan.GetMark(0)->ID = 7;
    scan.GetMark(0)->UseMark = false; // the one bad observation
    scan.GetMark(1)->UseMark = false;
    TQsMarkCatalog base;
    AddMarks(base, {{10, 0, 0}}, 7);
    base.GetMark(0)->Weight = 3;
    f.reg.SetBaseCatalog(&base);
    if (transform) {
      // The identity, solved from four base targets the scan sees unmoved.
      const RPoint3DDbl frame[] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}};
      for (int i = 0; i < 4; ++i)
        for (TQsMarkCatalog *c : {&base, &scan}) {
          c->AddMark(frame[i]);
          c->GetMark(c->Count() - 1)->ID = 20 + i;
        }
      f.reg.SetScanCatalog(&scan);
      ASSERT_EQ(f.reg.ProcessScan_2(base, 0), 4);
    }
    const int32_t before = base.Count();
    f.reg.ImportBasePoints_2(0, transform, base, true);
    EXPECT_DOUBLE_EQ(base.GetMark(0)->X, 10.0);
    EXPECT_EQ(base.GetMark(0)->Weight, 3);
    EXPECT_EQ(scan.GetMark(1)->ID, -1);
    // Only the mark in use came in.
    ASSERT_EQ(base.Count(), before + 1);
    EXPECT_DOUBLE_EQ(base.GetMark(before)->X, 20.0);
    EXPECT_FALSE(scan.GetMark(0)->UseMark);
  }
}
