#include "registration/QsRScanRegister.h"
#include "RegScene.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <eigen3/Eigen/Dense>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace regtest;

namespace {

// A site with scans at known poses and a register wired to their catalogs.
struct Site {
  std::mt19937 rng;
  std::vector<RPoint3DDbl> world;
  std::vector<Pose> poses;
  std::vector<std::vector<int>> seen; // world index per mark, per scan
  TQsMarkCatalogKeeper marks;
  TQsRBlockKeeper blocks;
  TQsRScanRegister reg;
  std::vector<int32_t> procStarts;
  std::vector<int32_t> progress;

  explicit Site(uint32_t aSeed) : rng(aSeed) {
    blocks.SetMarksCatalogs(&marks);
    blocks.SetScanRegister(&reg);
    reg.SetMarksCatalogs(&marks);
    reg.SetBlockKeeper(&blocks);
    reg.SetOnProcStart([this](int32_t c) { procStarts.push_back(c); });
    reg.SetOnProcChange([this](int32_t p) { progress.push_back(p); });
  }
  // A scan at aPos turned by aA (levelled), seeing targets within aRadius.
  void AddScan(const RPoint3DDbl &aPos, double aA, double aRadius, double aNoise) {
    marks.AddCatalog();
    TQsMarkCatalog &c = *marks.GetMarkCatalog(marks.Count() - 1);
    c.SetFileName("/data/Scan" + std::to_string(marks.Count()) + ".qpm");
    poses.push_back(Pose{aA, 0, 0, aPos});
    seen.push_back(FillScan(c, poses.back(), world, SeenFrom(world, aPos, aRadius), aNoise, rng));
  }
  TQsMarkCatalog &Cat(int i) { return *marks.GetMarkCatalog(i); }
  // Largest distance, over every scan of the block and every target it
  // sees, between where the registration puts the target and where it lies,
  // after one rigid motion of the whole block (its frame is that of its
  // averaged catalog, which is none of the scans' exactly).
  double BlockError(double aBlockID) {
    std::vector<RPoint3DDbl> got, truth;
    for (int i = 0; i < marks.Count(); ++i) {
      if (Cat(i).BlockID() != aBlockID)
        continue;
      const TTransformMatrix own = Inverse(poses[static_cast<size_t>(i)].Matrix());
      for (int w : seen[static_cast<size_t>(i)]) {
        got.push_back(Apply(Cat(i).TransformMatrix(), Apply(own, world[static_cast<size_t>(w)])));
        truth.push_back(world[static_cast<size_t>(w)]);
      }
    }
    Eigen::Matrix3Xd src(3, got.size()), dst(3, got.size());
    for (size_t k = 0; k < got.size(); ++k) {
      src.col(static_cast<Eigen::Index>(k)) << got[k].X, got[k].Y, got[k].Z;
      dst.col(static_cast<Eigen::Index>(k)) << truth[k].X, truth[k].Y, truth[k].Z;
    }
    const Eigen::Matrix4d fit = Eigen::umeyama(src, dst, false);
    double worst = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      const Eigen::Vector4d p = fit * Eigen::Vector4d(got[k].X, got[k].Y, got[k].Z, 1.0);
      worst = std::max(worst, Dist({p(0), p(1), p(2)}, truth[k]));
    }
    return worst;
  }
};

// The residuals aRow holds, each checked to lie below aLimit.
int ResidualsBelow(const std::vector<double> &aRow, double aLimit) {
  int n = 0;
  for (double v : aRow)
    if (v != kNoResidual) {
      EXPECT_LT(v, aLimit);
      ++n;
    }
  return n;
}

// A corridor of 10 scans 15 m apart, each turned anyhow, 0.3 mm noise on
// every target coordinate.
void Corridor(Site &s) {
  s.world = Targets(60, 170, s.rng);
  std::uniform_real_distribution<double> turn(-3.1, 3.1);
  for (int i = 0; i < 10; ++i)
    s.AddScan({10.0 + 15.0 * i, (i % 3) - 1.0, 1.6}, turn(s.rng), 35, 0.0003);
}

} // namespace

TEST(AutoRegistration, TenScanBlockBackToKnownPoses) {
  Site s(1);
  Corridor(s);
  s.reg.AutoRegistrationBlock_2();
  ASSERT_EQ(s.blocks.Count(), 1);
  const TQsRBlock &block = s.blocks.Block(0);
  EXPECT_EQ(block.Name(), "Block1");
  int ref = -1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.Cat(i).BlockID(), block.BlockID()) << i;
    if (s.Cat(i).SequenceNum() == 1)
      ref = i;
  }
  ASSERT_GE(ref, 0);
  EXPECT_LT(s.BlockError(block.BlockID()), 0.001);
  // One residual table with a column per scan and a row per block target.
  ASSERT_EQ(s.reg.RegOrder().BlockCount(), 1);
  const TQsRRegisterBlock &t = s.reg.RegOrder().Block(0);
  EXPECT_EQ(t.ScanCount(), 10);
  EXPECT_EQ(t.Scan(0).Name(), "Scan1");
  EXPECT_EQ(t.Scan(0).DeltaCount(), s.blocks.Block(0).BlockCatalog().Count());
  EXPECT_EQ(t.VariationCount(), 0);
  int observed = 0;
  for (int j = 0; j < 10; ++j)
    for (double v : t.Scan(j).Delta())
      if (v != kNoResidual) {
        EXPECT_LT(v, 0.003);
        ++observed;
      }
  int expected = 0;
  for (const auto &v : s.seen)
    expected += static_cast<int>(v.size());
  EXPECT_EQ(observed, expected);
  EXPECT_EQ(s.procStarts, std::vector<int32_t>{kProcBlockRegistration});
  EXPECT_EQ(s.progress.back(), 100);
}

// A target that sank 15 mm between two scans (a bumped tripod): its plan
// distances and height differences still agree within the voting
// tolerances, so it is identified, but its residual exceeds the distance
// tolerance: the passes reject it and leave it out of the residuals.
TEST(AutoRegistration, DisturbedTargetIsRejected) {
  Site s(2);
  Corridor(s);
  TQsMarkCatalog &c = s.Cat(4);
  c.GetMark(2)->Z -= 0.015;
  s.reg.AutoRegistrationBlock_2();
  ASSERT_EQ(s.blocks.Count(), 1);
  EXPECT_FALSE(c.GetMark(2)->UseMark);
  const TQsRRegisterBlock &t = s.reg.RegOrder().Block(0);
  EXPECT_EQ(t.VariationCount(), 0);
  const int32_t k = s.blocks.Block(0).BlockCatalog().GetMarkNumber(c.GetMark(2)->ID);
  ASSERT_GE(k, 0);
  EXPECT_EQ(t.Scan(4).Delta()[static_cast<size_t>(k)], kNoResidual);
  EXPECT_LT(s.BlockError(s.blocks.Block(0).BlockID()), 0.001);
}

// A mark the user excluded from registration (kept through the run) whose
// observation is 33.6 mm off: it stays out of the block targets' averages,
// so every physical target is one block target, where the other scans see
// it.
TEST(AutoRegistration, ExcludedMarkStaysOutOfTheBlockTargets) {
  Site s(2);
  Corridor(s);
  // A target that scans 0, 1 and 2 all see; scan 1's observation of it is bad.
  int target = -1;
  for (int w : s.seen[1])
    if (std::count(s.seen[0].begin(), s.seen[0].end(), w) && std::count(s.seen[2].begin(), s.seen[2].end(), w)) {
      target = w;
      break;
    }
  ASSERT_GE(target, 0);
  const auto pos = std::find(s.seen[1].begin(), s.seen[1].end(), target) - s.seen[1].begin();
  RQsMark3D &bad = *s.Cat(1).GetMark(static_cast<int32_t>(pos));
  bad.X += 0.0336;
  bad.UseMark = false;
  s.reg.SetUnUseMarkWhileReg(true);
  s.reg.AutoRegistrationBlock_2();
  ASSERT_EQ(s.blocks.Count(), 1);
  EXPECT_FALSE(bad.UseMark);

  // One ID per world target and one world target per ID.
  std::map<int32_t, int> worldOf;
  std::map<int, int32_t> idOf;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < s.Cat(i).Count(); ++j) {
      const int32_t id = s.Cat(i).GetMark(j)->ID;
      const int w = s.seen[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (id == -1)
        continue;
      EXPECT_TRUE(worldOf.emplace(id, w).first->second == w) << "ID " << id;
      EXPECT_TRUE(idOf.emplace(w, id).first->second == id) << "target " << w << " split";
    }
  const TQsMarkCatalog &bc = s.blocks.Block(0).BlockCatalog();
  EXPECT_EQ(bc.Count(), static_cast<int32_t>(idOf.size()));
  // The block targets over the world targets after one rigid motion.
  Eigen::Matrix3Xd src(3, bc.Count()), dst(3, bc.Count());
  for (int k = 0; k < bc.Count(); ++k) {
    const RQsMark3D &m = *const_cast<TQsMarkCatalog &>(bc).GetMark(k);
    ASSERT_TRUE(worldOf.count(m.ID));
    const RPoint3DDbl &w = s.world[static_cast<size_t>(worldOf[m.ID])];
    src.col(k) << m.X, m.Y, m.Z;
    dst.col(k) << w.X, w.Y, w.Z;
  }
  const Eigen::Matrix4d fit = Eigen::umeyama(src, dst, false);
  for (int k = 0; k < bc.Count(); ++k) {
    const Eigen::Vector4d p = fit * Eigen::Vector4d(src(0, k), src(1, k), src(2, k), 1.0);
    EXPECT_LT((p.head<3>() - dst.col(k)).norm(), 0.001) << "block target " << k;
  }
}

TEST(AutoRegistration, ScansWithoutCommonTargetsFormOwnBlocks) {
  Site s(3);
  s.world = Targets(40, 400, s.rng);
  // Far apart: nothing in common. One scan sees only two targets.
  s.AddScan({20, 0, 0}, 1.0, 15, 0);
  s.AddScan({200, 0, 0}, -2.0, 15, 0);
  s.AddScan({380, 0, 0}, 0.5, 15, 0);
  s.marks.AddCatalog();
  s.Cat(3).SetFileName("/data/Two.qpm");
  s.Cat(3).AddMark(RPoint3DDbl{1, 2, 3});
  s.Cat(3).AddMark(RPoint3DDbl{4, 2, 3});
  s.reg.AutoRegistrationBlock_2();
  ASSERT_EQ(s.blocks.Count(), 4);
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(s.blocks.Block(b).Name(), "Block" + std::to_string(b + 1));
    EXPECT_EQ(s.Cat(b).BlockID(), s.blocks.Block(b).BlockID());
  }
  ASSERT_EQ(s.reg.RegOrder().BlockCount(), 4);
  // A one-scan block fits its own marks: residuals 0.
  for (double v : s.reg.RegOrder().Block(0).Scan(0).Delta())
    EXPECT_NEAR(v, 0.0, 1e-9);
  // The two-target scan cannot be solved: no residuals, a cleared matrix.
  for (double v : s.reg.RegOrder().Block(3).Scan(0).Delta())
    EXPECT_EQ(v, kNoResidual);
  EXPECT_EQ(s.Cat(3).TransformMatrix()[15], 0.0);
  EXPECT_EQ(s.procStarts.size(), 4u);
}

// Geo-referencing: scans straight onto control points, and a registered
// block onto them through the block's own matrix.
TEST(AutoRegistration, GeoReferencingToControlPoints) {
  Site s(4);
  Corridor(s);
  // Control: every second world target in a national grid frame.
  const Pose grid{0.83, 0, 0, {512345.678, 6123456.789, 143.2}};
  TQsMarkCatalog geo;
  std::vector<int> controlWorld;
  for (size_t w = 0; w < s.world.size(); w += 2) {
    geo.AddMark(Apply(grid.Matrix(), s.world[w]));
    geo.GetMark(geo.Count() - 1)->ID = 1000 + static_cast<int32_t>(w);
    controlWorld.push_back(static_cast<int>(w));
  }
  s.reg.SetGeoCatalog(&geo);
  // A scan far away sees no control target.
  s.world.push_back({-500, 0, 0});
  s.world.push_back({-505, 3, 0});
  s.world.push_back({-510, -2, 1});
  s.AddScan({-505, 0, 0}, 0.2, 20, 0);

  s.reg.AutoRegistrationGeo();
  ASSERT_EQ(s.blocks.Count(), 1);
  const TQsRBlock &gb = s.blocks.Block(0);
  EXPECT_EQ(gb.Name(), "GeoBlock");
  EXPECT_EQ(s.Cat(10).BlockID(), -1.0);
  const TQsRRegisterBlock &t = s.reg.RegOrder().Block(0);
  EXPECT_EQ(t.ScanCount(), 10); // the lone scan has no column
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s.Cat(i).BlockID(), gb.BlockID()) << i;
    const TTransformMatrix own = Inverse(s.poses[static_cast<size_t>(i)].Matrix());
    for (int w : s.seen[static_cast<size_t>(i)]) {
      const RPoint3DDbl got = Apply(s.Cat(i).TransformMatrix(), Apply(own, s.world[static_cast<size_t>(w)]));
      EXPECT_LT(Dist(got, Apply(grid.Matrix(), s.world[static_cast<size_t>(w)])), 0.001) << i << " " << w;
    }
  }

  // Block registration, then the block onto the control points.
  Site b(4);
  Corridor(b);
  b.reg.SetGeoCatalog(&geo);
  b.reg.RegisterBlocksToGeo();
  EXPECT_EQ(b.reg.RegOrder().BlockCount(), 0); // no block yet
  b.reg.AutoRegistrationBlock_2();
  b.reg.RegisterBlocksToGeo();
  ASSERT_EQ(b.reg.RegOrder().BlockCount(), 1);
  const TQsRBlock &blk = b.blocks.Block(0);
  const TQsRRegisterBlock &gt = b.reg.RegOrder().Block(0);
  EXPECT_EQ(gt.DeltaCount(), geo.Count());
  EXPECT_GE(ResidualsBelow(gt.Delta(), 0.002), 20);
  for (int i = 0; i < 10; ++i) {
    const TTransformMatrix own = Inverse(b.poses[static_cast<size_t>(i)].Matrix());
    for (int w : b.seen[static_cast<size_t>(i)]) {
      const RPoint3DDbl inBlock = Apply(b.Cat(i).TransformMatrix(), Apply(own, b.world[static_cast<size_t>(w)]));
      EXPECT_LT(Dist(Apply(blk.TransformMatrix(), inBlock), Apply(grid.Matrix(), b.world[static_cast<size_t>(w)])),
                0.0015);
    }
  }
}

// Catalogs a user may well have: empty ones, one mark, all marks in one
// spot, marks on one line, the same mark twice, geodetic coordinates.
// Registration ends, every scan in some block, with codes rather than
// crashes.
TEST(AutoRegistration, DegenerateCatalogsEndCleanly) {
  Site s(9);
  s.marks.AddCatalog(); // empty
  s.marks.AddCatalog(); // one mark
  s.Cat(1).AddMark(RPoint3DDbl{1, 1, 1});
  s.marks.AddCatalog(); // four marks in one spot
  for (int i = 0; i < 4; ++i)
    s.Cat(2).AddMark(RPoint3DDbl{5, 5, 5});
  for (int c = 0; c < 2; ++c) { // two scans of marks on one line
    s.marks.AddCatalog();
    for (int i = 0; i < 5; ++i)
      s.Cat(3 + c).AddMark(RPoint3DDbl{1.0 * i * i, 2.0 * i * i + c, 0.5 * i * i});
  }
  s.marks.AddCatalog(); // geodetic coordinates, one mark twice
  for (RPoint3DDbl p : {RPoint3DDbl{512345.1, 6123456.2, 140.1}, RPoint3DDbl{512355.7, 6123451.9, 141.3},
                        RPoint3DDbl{512349.3, 6123466.4, 139.8}, RPoint3DDbl{512349.3, 6123466.4, 139.8}})
    s.Cat(5).AddMark(p);
  s.reg.AutoRegistrationBlock_2();
  for (int i = 0; i < s.marks.Count(); ++i)
    EXPECT_NE(s.Cat(i).BlockID(), -1.0) << i;
  EXPECT_EQ(s.reg.RegOrder().BlockCount(), s.blocks.Count());
  s.reg.SetGeoCatalog(&s.Cat(5));
  s.reg.RegisterBlocksToGeo();
  s.reg.AutoRegistrationGeo();
  EXPECT_EQ(s.blocks.Count(), 1);
  cvxtest::TempDir dir;
  s.reg.GenerateReport((dir / "r.html").string(), 0.005);
  EXPECT_EQ(s.reg.ErrorCode(), 0);
}

// A scan 5 or more places after the block's first member joins only through
// the local catalog of the scan before it: with that scan elsewhere, it
// starts a block of its own although it shares targets with the first.
TEST(AutoRegistration, LateScanJoinsOnlyThroughItsPredecessor) {
  Site s(12);
  s.world = Targets(60, 400, s.rng);
  for (int i = 0; i < 5; ++i)
    s.AddScan({20.0 + 12.0 * i, 0, 1.6}, 0.5 * i, 30, 0.0003);
  s.AddScan({380, 0, 1.6}, 1.0, 15, 0.0003); // far away
  s.AddScan({50, 0, 1.6}, -2.0, 30, 0.0003); // in the middle of the first five
  s.reg.AutoRegistrationBlock_2();
  ASSERT_EQ(s.blocks.Count(), 3);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(s.Cat(i).BlockID(), s.blocks.Block(0).BlockID()) << i;
  EXPECT_EQ(s.Cat(5).BlockID(), s.blocks.Block(1).BlockID());
  EXPECT_EQ(s.Cat(6).BlockID(), s.blocks.Block(2).BlockID());
  EXPECT_LT(s.BlockError(s.blocks.Block(0).BlockID()), 0.001);
}

// Geo-referencing a block identifies its targets with the control points
// without renumbering them: the scans' marks keep the block's IDs, so the
// block registers again to the same matrices. Control points numbered like
// block targets (but on other targets) and numbered apart both work.
TEST(AutoRegistration, GeoReferencingKeepsTheBlockIDs) {
  const Pose grid{-2.21, 0, 0, {512345.678, 6123456.789, 143.2}};
  for (const int32_t firstID : {1, 101}) {
    Site s(21);
    s.world = Targets(9, 30, s.rng);
    s.AddScan({6, 1, 1.6}, 0.4, 100, 0.0003);
    s.AddScan({16, -3, 1.5}, -1.9, 100, 0.0003);
    s.AddScan({27, 2, 1.7}, 2.8, 100, 0.0003);
    s.reg.AutoRegistrationBlock_2();
    ASSERT_EQ(s.blocks.Count(), 1);
    TQsRBlock &block = s.blocks.Block(0);
    auto ids = [](TQsMarkCatalog &c) {
      std::vector<int32_t> v;
      for (int k = 0; k < c.Count(); ++k)
        v.push_back(c.GetMark(k)->ID);
      return v;
    };
    const std::vector<int32_t> blockIDs = ids(block.BlockCatalog());
    ASSERT_GE(*std::max_element(blockIDs.begin(), blockIDs.end()), 5); // IDs 1..5 are block targets too
    std::vector<std::vector<int32_t>> scanIDs;
    std::vector<TTransformMatrix> matrices;
    for (int i = 0; i < 3; ++i) {
      scanIDs.push_back(ids(s.Cat(i)));
      matrices.push_back(s.Cat(i).TransformMatrix());
    }
    // Five control points in the national grid, numbered in the reverse
    // order of the block's targets that lie there.
    TQsMarkCatalog geo;
    for (int w = 0; w < 5; ++w) {
      geo.AddMark(Apply(grid.Matrix(), s.world[static_cast<size_t>(w)]));
      geo.GetMark(w)->ID = firstID + 4 - w;
    }
    s.reg.SetGeoCatalog(&geo);

    for (const bool all : {false, true}) {
      if (all)
        s.reg.RegisterBlocksToGeo();
      else
        s.reg.RegisterActiveBlockToGeo();
      SCOPED_TRACE(testing::Message() << "IDs from " << firstID << (all ? ", all blocks" : ", active block"));
      ASSERT_NE(block.TransformMatrix()[15], 0.0);
      EXPECT_EQ(ids(block.BlockCatalog()), blockIDs);
      EXPECT_EQ(ResidualsBelow(s.reg.RegOrder().Block(0).Delta(), 0.002), 5);
      // Every target where the control points put it.
      for (int i = 0; i < 3; ++i) {
        const TTransformMatrix own = Inverse(s.poses[static_cast<size_t>(i)].Matrix());
        for (int w : s.seen[static_cast<size_t>(i)]) {
          const RPoint3DDbl p = Apply(own, s.world[static_cast<size_t>(w)]);
          EXPECT_LT(Dist(Apply(block.TransformMatrix(), Apply(s.Cat(i).TransformMatrix(), p)),
                         Apply(grid.Matrix(), s.world[static_cast<size_t>(w)])),
                    0.002);
        }
      }

      // "Registration in block" afterwards: the same IDs, the same matrices.
      s.reg.RegisterActiveBlock();
      EXPECT_EQ(s.reg.ErrorCode(), 0);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids(s.Cat(i)), scanIDs[static_cast<size_t>(i)]) << i;
        for (int k = 0; k < 16; ++k)
          EXPECT_NEAR(s.Cat(i).TransformMatrix()[k], matrices[static_cast<size_t>(i)][k], 1e-9) << i << " " << k;
      }
    }
  }
}

// Scans whose scanner stood 0.6 to 1 degree off level, each seeing the same
// ten targets of a yard in the national grid: their height differences no
// longer agree, few targets are identified and the rest become new targets,
// while the few fit each other well. The report says per scan how many were
// identified and how many became new targets, and warns where most did not
// match; levelled scans are identified whole and draw no warning.
TEST(AutoRegistration, ReportCountsIdentifiedAndNewTargetsPerScan) {
  const double deg = 3.14159265358979 / 180;
  for (const bool tilted : {false, true}) {
    SCOPED_TRACE(tilted ? "tilted" : "levelled");
    Site s(31);
    std::uniform_real_distribution<double> x(512300, 512345), y(6123400, 6123430), z(139.5, 146);
    for (int k = 0; k < 10; ++k)
      s.world.push_back({x(s.rng), y(s.rng), z(s.rng)});
    std::vector<int> all(10);
    std::iota(all.begin(), all.end(), 0);
    const double tilt[4][2] = {{0, 0}, {0.5, -0.4}, {-0.8, 0.5}, {0.6, 0.7}}; // degrees about X and Y
    const RPoint3DDbl at[4] = {
        {512310.2, 6123410.5, 141.6}, {512331.7, 6123408.1, 141.9}, {512336.4, 6123424.9, 142.3}, {512312.8, 6123426.3, 141.2}};
    for (int i = 0; i < 4; ++i) {
      s.marks.AddCatalog();
      TQsMarkCatalog &c = s.Cat(i);
      c.SetFileName("/data/Yard" + std::to_string(i + 1) + ".qpm");
      const double f = tilted ? deg : 0;
      s.poses.push_back(Pose{0.7 + 1.3 * i, tilt[i][0] * f, tilt[i][1] * f, at[i]});
      s.seen.push_back(FillScan(c, s.poses.back(), s.world, all, 0.0003, s.rng));
    }
    s.reg.AutoRegistrationBlock_2();
    ASSERT_GE(s.reg.RegOrder().BlockCount(), 1);
    const std::vector<std::string> lines = s.reg.ReportLines(0.005);
    auto has = [&](const std::string &aLine) { return std::find(lines.begin(), lines.end(), aLine) != lines.end(); };
    int warned = 0, joined = 0;
    for (int b = 0; b < s.reg.RegOrder().BlockCount(); ++b) {
      const TQsRRegisterBlock &t = s.reg.RegOrder().Block(b);
      for (int j = 0; j < t.ScanCount(); ++j) {
        const TQsRRegisterScan &c = t.Scan(j);
        if (c.Identified() < 0) {
          EXPECT_EQ(c.NewTargets(), -1);
          continue;
        }
        ++joined;
        EXPECT_EQ(c.Identified() + c.NewTargets(), 10) << c.Name();
        const std::string warning = "    <p><font color=\"#ff0000\">Scan " + c.Name() + ": only " +
                                    std::to_string(c.Identified()) + " of its 10 marks were identified with the "
                                    "block's targets, " + std::to_string(c.NewTargets()) +
                                    " became new targets.</font></p>";
        EXPECT_EQ(has(warning), c.NewTargets() > c.Identified()) << c.Name();
        warned += c.NewTargets() > c.Identified() ? 1 : 0;
        if (!tilted) {
          EXPECT_EQ(c.Identified(), 10) << c.Name();
        }
      }
    }
    EXPECT_GE(joined, 1);
    EXPECT_EQ(has("            <td><font size=\"2\">Identified:</font></td>"), joined > 0);
    EXPECT_EQ(has("            <td><font size=\"2\">New targets:</font></td>"), joined > 0);
    if (tilted) {
      EXPECT_GE(warned, 1) << "the tilted scans are mostly not recognised";
    } else {
      EXPECT_EQ(warned, 0);
    }
  }
}
