#include "registration/QsRBlocks.h"
#include "registration/QsRInterface.h"
#include "registration/QsRScanRegister.h"

#include "IndependentFit.h"
#include "RegScene.h"
#include "foundation/QsRSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Blocks {
  TQsMarkCatalogKeeper marks;
  TQsRBlockKeeper keeper;
  TQsRScanRegister reg;
  std::vector<int32_t> active;
  int changes = 0;
  explicit Blocks(int aScans) {
    for (int i = 0; i < aScans; ++i)
      marks.AddCatalog();
    keeper.SetMarksCatalogs(&marks);
    keeper.SetScanRegister(&reg);
    reg.SetMarksCatalogs(&marks);
    reg.SetBlockKeeper(&keeper);
    keeper.SetOnChangeActive([this](int32_t n) { active.push_back(n); });
    keeper.SetOnChange([this] { ++changes; });
  }
};

} // namespace

TEST(BlockKeeper, AddDeleteNamesAndActive) {
  Blocks b(0);
  b.keeper.AddBlock(b.keeper.NewBlockName());
  b.keeper.AddBlock(b.keeper.NewBlockName());
  b.keeper.AddBlock(b.keeper.NewBlockName());
  EXPECT_NE(b.keeper.Block(0).BlockID(), b.keeper.Block(1).BlockID());
  EXPECT_EQ(b.keeper.Block(2).Name(), "Block3");
  EXPECT_EQ(b.keeper.BlockNumber(b.keeper.Block(1).BlockID()), 1);
  EXPECT_EQ(b.keeper.BlockNumber(12.5), -1);
  EXPECT_EQ(b.active, (std::vector<int32_t>{0, 1, 2}));

  // Deleting the active last block makes the new last one active; names
  // count additions, not blocks.
  b.keeper.DeleteBlock(2);
  EXPECT_EQ(b.keeper.ActiveNumber(), 1);
  EXPECT_EQ(b.keeper.NewBlockName(), "Block4");
  b.keeper.SetActiveNumber(1); // fires also when unchanged
  EXPECT_EQ(b.active.back(), 1);
  EXPECT_EQ(b.active.size(), 5u);
  EXPECT_THROW(b.keeper.Block(2), std::out_of_range);

  b.keeper.DeleteBlock(0);
  b.keeper.DeleteBlock(0);
  EXPECT_EQ(b.keeper.Count(), 0);
  EXPECT_EQ(b.keeper.ActiveNumber(), -1);
  EXPECT_FALSE(b.keeper.HasActiveBlock());
  EXPECT_EQ(b.keeper.NewBlockName(), "Block1");
}

TEST(Block, MembersAreFoundByBlockIDAndReleasedWhenFreed) {
  Blocks b(4);
  b.keeper.AddBlock("A");
  b.keeper.AddBlock("B");
  TQsRBlock &a = b.keeper.Block(0);
  for (int i : {0, 2, 3}) {
    b.marks.GetMarkCatalog(i)->AddMark(RPoint3DDbl{1.0 * i, 0, 0});
    b.marks.GetMarkCatalog(i)->GetMark(0)->ID = 5;
    b.marks.GetMarkCatalog(i)->GetMark(0)->UseMark = false;
    b.marks.GetMarkCatalog(i)->SetBlockID(i == 2 ? b.keeper.Block(1).BlockID() : a.BlockID());
  }
  EXPECT_EQ(a.ScanCount(), 2);
  EXPECT_EQ(a.GetScan(1), b.marks.GetMarkCatalog(3));
  EXPECT_EQ(a.GetScan(2), nullptr);
  EXPECT_EQ(a.GetScan(-1), nullptr);
  a.ClearUseMark();
  EXPECT_TRUE(b.marks.GetMarkCatalog(0)->GetMark(0)->UseMark);
  EXPECT_FALSE(b.marks.GetMarkCatalog(2)->GetMark(0)->UseMark);

  b.keeper.DeleteBlock(0);
  for (int i : {0, 3}) {
    EXPECT_EQ(b.marks.GetMarkCatalog(i)->BlockID(), -1.0);
    EXPECT_EQ(b.marks.GetMarkCatalog(i)->GetMark(0)->ID, -1);
  }
  EXPECT_EQ(b.marks.GetMarkCatalog(2)->GetMark(0)->ID, 5);
  b.keeper.Clear();
  EXPECT_EQ(b.marks.GetMarkCatalog(2)->BlockID(), -1.0);
}

// A scan taken out of a block: targets only it saw leave the block catalog,
// shared ones are the other scan's marks again, counted once, whatever the
// scan's solution against the targets would say now.
TEST(Block, DeleteScanLeavesTheOtherScansTargets) {
  Blocks b(2);
  b.keeper.AddBlock("A");
  TQsRBlock &block = b.keeper.Block(0);
  const std::vector<RPoint3DDbl> pts = {{0, 0, 0}, {10, 0, 0}, {0, 8, 1}, {7, 7, 2}};
  // Scan 0 sees targets 0..3, scan 1 targets 0..2, 2 mm off in X on target
  // 0, and its own target 9.
  TQsMarkCatalog &s0 = *b.marks.GetMarkCatalog(0);
  TQsMarkCatalog &s1 = *b.marks.GetMarkCatalog(1);
  for (int i = 0; i < 4; ++i) {
    s0.AddMark(pts[i]);
    s0.GetMark(i)->ID = i;
  }
  for (int i = 0; i < 3; ++i) {
    s1.AddMark(RPoint3DDbl{pts[i].X + (i == 0 ? 0.002 : 0.0), pts[i].Y, pts[i].Z});
    s1.GetMark(i)->ID = i;
  }
  s1.AddMark(RPoint3DDbl{3, 3, 3});
  s1.GetMark(3)->ID = 9;
  TQsMarkCatalog &cat = block.BlockCatalog();
  b.reg.InitBlockCatalog();
  b.reg.ImportBasePoints_2(0, false, cat, false);
  b.reg.SetScanCatalog(&s1);
  ASSERT_GE(b.reg.ProcessScan_2(cat, 0), 3);
  b.reg.ImportBasePoints_2(1, true, cat, false);
  ASSERT_EQ(cat.Count(), 5);
  // The second scan's mark moves after it joined: taken out through its
  // solution now, its observations would not come out as they went in.
  s1.GetMark(1)->X += 0.004;

  block.DeleteScan(1);
  EXPECT_EQ(s1.BlockID(), -1.0);
  EXPECT_EQ(block.ScanCount(), 1);
  ASSERT_EQ(cat.Count(), 4);
  EXPECT_EQ(cat.GetMarkNumber(9), -1);
  for (int i = 0; i < 4; ++i) {
    const RQsMark3D &t = *cat.GetMark(cat.GetMarkNumber(i));
    EXPECT_EQ(t.Weight, 1) << i;
    EXPECT_EQ(t.X, pts[size_t(i)].X) << i;
    EXPECT_EQ(t.Y, pts[size_t(i)].Y) << i;
    EXPECT_EQ(t.Z, pts[size_t(i)].Z) << i;
  }
  EXPECT_TRUE(block.RegistrationBehind());

  // The last scan out: no target is left for a scan added next to meet.
  block.DeleteScan(0);
  EXPECT_EQ(block.ScanCount(), 0);
  EXPECT_EQ(cat.Count(), 0);
}

TEST(RegisterOrder, TablesAndColumns) {
  TQsRRegisterOrder order;
  order.SetBlockCount(2);
  EXPECT_EQ(order.BlockCount(), 2);
  TQsRRegisterBlock &t = order.Block(1);
  t.SetName("B");
  t.SetBlockID(3.5);
  t.SetDelta(3, 4);
  EXPECT_EQ(t.ScanCount(), 3);
  EXPECT_EQ(t.Scan(2).Delta(), std::vector<double>(4, kNoResidual));
  EXPECT_THROW(t.Scan(3), std::out_of_range);
  t.SetDeltaCount(2);
  EXPECT_EQ(t.Delta(), std::vector<double>(2, 0.0));
  t.SetVariationCount(5);
  t.Clear();
  EXPECT_EQ(t.ScanCount(), 0);
  EXPECT_EQ(t.DeltaCount(), 0);
  EXPECT_EQ(t.VariationCount(), 0);
  EXPECT_EQ(t.Name(), "B");
  EXPECT_EQ(t.BlockID(), 3.5);
  order.DeleteBlock(0);
  EXPECT_EQ(order.Block(0).Name(), "B");
  order.DeleteBlock(7);
  EXPECT_EQ(order.BlockCount(), 1);
  EXPECT_THROW(order.Block(1), std::out_of_range);
}

// Scans closed leave the blocks they belonged to: a block none of whose
// scans is open drops the targets and transform they gave it, so a scan
// added next does not meet them; a block with a scan still open, and a new
// empty one, stay as they are. With no scan open the blocks go.
TEST(BlockKeeper, BlocksOfClosedScansDropTheirTargets) {
  Blocks b(3);
  b.keeper.AddBlock("kept");
  b.keeper.AddBlock("closed");
  b.keeper.AddBlock("new");
  TTransformMatrix m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  for (int k : {0, 1}) {
    TQsRBlock &block = b.keeper.Block(k);
    for (int i = 0; i < 7; ++i)
      block.BlockCatalog().AddMark(RPoint3DDbl{double(i), double(k), 0});
    block.ImportTransformMatrix(m);
  }
  b.marks.GetMarkCatalog(0)->SetBlockID(b.keeper.Block(0).BlockID());
  b.marks.GetMarkCatalog(2)->SetBlockID(b.keeper.Block(1).BlockID());
  b.keeper.DropClosedScans();
  EXPECT_EQ(b.keeper.Block(1).BlockCatalog().Count(), 7); // its scan is open

  const int changes = b.changes;
  b.marks.DeleteCatalog(2);
  b.keeper.DropClosedScans();
  EXPECT_EQ(b.changes, changes + 1);
  ASSERT_EQ(b.keeper.Count(), 3);
  EXPECT_EQ(b.keeper.Block(0).BlockCatalog().Count(), 7);
  EXPECT_EQ(b.keeper.Block(0).TransformMatrix()[15], 1);
  EXPECT_EQ(b.keeper.Block(1).BlockCatalog().Count(), 0);
  EXPECT_EQ(b.keeper.Block(1).TransformMatrix()[15], 0);
  EXPECT_EQ(b.keeper.Block(2).Name(), "new");
  b.keeper.DropClosedScans(); // nothing more to drop: no event
  EXPECT_EQ(b.changes, changes + 1);

  b.marks.Clear();
  b.keeper.DropClosedScans();
  EXPECT_EQ(b.keeper.Count(), 0);
  EXPECT_EQ(b.keeper.NewBlockName(), "Block1");
}

namespace {

// The facade over scans' mark catalogs: every scan that closes goes through
// the mark keeper, which the facade hears.
struct Site {
  cvxtest::TempDir config;
  TQsRSettings settings;
  TQsMarkCatalogKeeper marks;
  std::unique_ptr<TQsRInterface> face;
  std::vector<RPoint3DDbl> world;
  // Stations 9 m apart along a corridor of 20 targets, each seeing those
  // within aRadius.
  explicit Site(int aScans, double aRadius = 22) {
    ::setenv("CVX_CONFIG_DIR", config.Path().c_str(), 1);
    face = std::make_unique<TQsRInterface>(settings);
    face->SetMarksCatalogs(&marks);
    std::mt19937 rng(5);
    world = regtest::Targets(20, 40, rng);
    for (int i = 0; i < aScans; ++i) {
      marks.AddCatalog();
      const regtest::Pose p{0.7 * i, 0, 0, {6.0 + 9 * i, 0.5 * i, 1.5}};
      const std::vector<int> seen =
          regtest::FillScan(*marks.GetMarkCatalog(i), p, world, regtest::SeenFrom(world, p.T, aRadius), 0.0004, rng);
      for (size_t k = 0; k < seen.size(); ++k)
        marks.GetMarkCatalog(i)->GetMark(int32_t(k))->ID = seen[k];
    }
  }
  ~Site() {
    face.reset();
    ::unsetenv("CVX_CONFIG_DIR");
  }
  // Scan aScan joins the active block as "Add scan" takes it.
  void Join(int aScan) {
    TQsRScanRegister &reg = face->ScanRegister();
    TQsRBlock &block = face->BlockKeeper().ActiveBlock();
    reg.InitBlockCatalog();
    const bool first = marks.GetCountInBlock(block.BlockID()) == 0;
    if (!first) {
      reg.SetScanCatalog(marks.GetMarkCatalog(aScan));
      ASSERT_GE(reg.ProcessScan_2(block.BlockCatalog(), 0), 3);
    }
    reg.ImportBasePoints_2(aScan, !first, block.BlockCatalog(), false);
  }
};

} // namespace

// Delete all, Open Project and Exit close every scan at once: each leaves
// its block as one closed alone does, so no block keeps targets of scans
// that are gone, and the register is left pointing at none of them. A scan
// in no block closes without touching the blocks.
TEST(BlockKeeper, EveryScanClosedLeavesItsBlock) {
  Site s(5);
  TQsRBlockKeeper &keeper = s.face->BlockKeeper();
  keeper.AddBlock("west");
  s.Join(0);
  s.Join(1);
  keeper.AddBlock("east");
  s.Join(2);
  s.Join(3);
  const int32_t west = keeper.Block(0).BlockCatalog().Count(), east = keeper.Block(1).BlockCatalog().Count();
  ASSERT_GT(west, 0);
  ASSERT_GT(east, 0);

  s.marks.DeleteCatalog(4); // free
  EXPECT_EQ(keeper.Block(0).BlockCatalog().Count(), west);
  EXPECT_EQ(keeper.Block(1).BlockCatalog().Count(), east);

  TTransformMatrix geo{};
  geo[0] = geo[5] = geo[10] = geo[15] = 1;
  keeper.Block(1).ImportTransformMatrix(geo);
  s.face->ScanRegister().SetScanCatalog(s.marks.GetMarkCatalog(3));
  s.marks.Clear();
  EXPECT_EQ(s.face->ScanRegister().ScanCatalog(), nullptr);
  ASSERT_EQ(keeper.Count(), 2);
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(keeper.Block(b).BlockCatalog().Count(), 0) << b;
    EXPECT_EQ(keeper.Block(b).TransformMatrix()[15], 0) << b;
  }
}

namespace {

// How the user mends a bad mark of a scan in a block.
enum class TMend { Delete, Move, Replace, Rename };
struct RMendCase {
  const char *Name;
  TMend Mend;
};
constexpr RMendCase kMends[] = {
    {"deleted", TMend::Delete},
    {"moved to its target", TMend::Move},
    {"deleted and placed again", TMend::Replace},
    {"renumbered", TMend::Rename},
};

// The first ID every catalog of aMarks holds.
int32_t SeenByAll(TQsMarkCatalogKeeper &aMarks) {
  std::map<int32_t, int> n;
  for (int32_t c = 0; c < aMarks.Count(); ++c)
    for (int32_t i = 0; i < aMarks.GetMarkCatalog(c)->Count(); ++i)
      ++n[aMarks.GetMarkCatalog(c)->GetMark(i)->ID];
  for (const auto &[id, k] : n)
    if (k == aMarks.Count())
      return id;
  return -1;
}

void Mend(TQsMarkCatalog &aScan, int32_t aID, TMend aMend, const RPoint3DDbl &aTrue) {
  const int32_t k = aScan.GetMarkNumber(aID);
  ASSERT_GE(k, 0);
  RQsMark3D m = *aScan.GetMark(k);
  switch (aMend) {
  case TMend::Delete:
    aScan.DeleteMark(k);
    break;
  case TMend::Move:
    // Through the record, as an edit in place writes it: no event.
    aScan.GetMark(k)->X = aTrue.X;
    aScan.GetMark(k)->Y = aTrue.Y;
    aScan.GetMark(k)->Z = aTrue.Z;
    break;
  case TMend::Replace:
    aScan.DeleteMark(k);
    m.X = aTrue.X;
    m.Y = aTrue.Y;
    m.Z = aTrue.Z;
    m.Key = 0;
    aScan.AddMark(m);
    break;
  case TMend::Rename:
    aScan.GetMark(k)->ID = 999;
    break;
  }
}

std::vector<regtest::TMarksByID> ScansByID(TQsMarkCatalogKeeper &aMarks) {
  std::vector<regtest::TMarksByID> scans;
  for (int32_t c = 0; c < aMarks.Count(); ++c)
    scans.push_back(regtest::ByID(*aMarks.GetMarkCatalog(c)));
  return scans;
}

// The residuals of scan aScan in the last registration's table, by target ID.
std::map<int32_t, double> Residuals(TQsRScanRegister &aReg, TQsMarkCatalog &aTargets, int aScan) {
  std::map<int32_t, double> r;
  const TQsRRegisterScan &column = aReg.RegOrder().Block(0).Scan(aScan);
  for (int32_t k = 0; k < column.DeltaCount() && k < aTargets.Count(); ++k)
    if (column.Delta()[size_t(k)] != kNoResidual)
      r[aTargets.GetMark(k)->ID] = column.Delta()[size_t(k)];
  return r;
}

// Registers the active block and expects what an independent block built in
// the scans' joining order from their marks as they are gives: targets,
// observations, residuals, and each scan's transform at its marks and 30 m
// out (within 0.05 mm). The largest transform difference.
double ExpectTheMarksLeft(TQsRScanRegister &aReg, TQsRBlock &aBlock, TQsMarkCatalogKeeper &aMarks,
                          const std::string &aWhat) {
  aReg.RegisterActiveBlock();
  std::map<int32_t, int> seen, weights;
  const regtest::TMarksByID want = regtest::BuiltInOrder(ScansByID(aMarks), &seen);
  TQsMarkCatalog &targets = aBlock.BlockCatalog();
  for (int32_t i = 0; i < targets.Count(); ++i)
    weights[targets.GetMark(i)->ID] = targets.GetMark(i)->Weight;
  regtest::ExpectTargets(regtest::ByID(targets), want, aWhat);
  EXPECT_EQ(weights, seen) << aWhat;
  double off = 0;
  for (int32_t s = 0; s < aMarks.Count(); ++s) {
    const regtest::TMarksByID scan = regtest::ByID(*aMarks.GetMarkCatalog(s));
    regtest::ExpectResiduals(Residuals(aReg, targets, s), regtest::FitResiduals(want, scan),
                             aWhat + ", scan " + std::to_string(s));
    const double o = regtest::TransformOff(aMarks.GetMarkCatalog(s)->TransformMatrix().M, want, scan, 30);
    EXPECT_LT(o, 0.00005) << aWhat << ", scan " << s;
    off = std::max(off, o);
  }
  return off;
}

} // namespace

// A mark 15 mm off accepted into a block of four scans, then deleted, moved
// onto its target, deleted and placed again, or renumbered: the block takes
// the scan's old observations out and "Registration in block" gives what the
// marks left give. Before the mend, the block is that of the bad mark.
TEST(BlockFollowsMarks, ABadMarkMendedGivesWhatTheMarksLeftGive) {
  for (const RMendCase &c : kMends) {
    SCOPED_TRACE(c.Name);
    Site s(4);
    const int32_t bad = SeenByAll(s.marks);
    ASSERT_NE(bad, -1);
    TQsMarkCatalog &scan = *s.marks.GetMarkCatalog(1);
    RQsMark3D &m = *scan.GetMark(scan.GetMarkNumber(bad));
    const RPoint3DDbl truth{m.X, m.Y, m.Z};
    m.X += 0.015;
    TQsRBlockKeeper &keeper = s.face->BlockKeeper();
    keeper.AddBlock("B");
    for (int i = 0; i < 4; ++i)
      ASSERT_NO_FATAL_FAILURE(s.Join(i));
    TQsRScanRegister &reg = s.face->ScanRegister();
    ExpectTheMarksLeft(reg, keeper.ActiveBlock(), s.marks, "the bad mark in");
    const double shown = Residuals(reg, keeper.ActiveBlock().BlockCatalog(), 1)[bad];
    EXPECT_GT(shown, 0.008) << "the bad mark was accepted";

    ASSERT_NO_FATAL_FAILURE(Mend(scan, bad, c.Mend, truth));
    const double off = ExpectTheMarksLeft(reg, keeper.ActiveBlock(), s.marks, c.Name);
    double worst = 0;
    for (int i = 0; i < 4; ++i)
      if (i != 1)
        worst = std::max(worst, Residuals(reg, keeper.ActiveBlock().BlockCatalog(), i)[bad]);
    std::printf("%s: bad mark shown %.2f mm; after, that target's largest residual in the other scans %.3f mm, "
                "transforms within %.6f mm of the independent fit\n",
                c.Name, shown * 1000, worst * 1000, off * 1000);
    EXPECT_EQ(scan.BlockID(), keeper.ActiveBlock().BlockID());
  }
}

// After a bad mark is deleted, the doors that take a scan out of its block
// (closing it, "Delete all marks", an import, a target search) leave none of its observations
// behind, the bad one least of all: the block is that of the other scans.
TEST(BlockFollowsMarks, AScanTakenOutAfterADeleteLeavesNoneOfItsObservations) {
  enum class TDoor { Close, DeleteAll, Import, Search };
  for (const auto &[name, door] : {std::pair{"closed", TDoor::Close}, std::pair{"all deleted", TDoor::DeleteAll},
                                   std::pair{"imported", TDoor::Import}, std::pair{"searched", TDoor::Search}}) {
    SCOPED_TRACE(name);
    Site s(4);
    const int32_t bad = SeenByAll(s.marks);
    ASSERT_NE(bad, -1);
    TQsMarkCatalog &scan = *s.marks.GetMarkCatalog(1);
    scan.GetMark(scan.GetMarkNumber(bad))->Y -= 0.015;
    TQsRBlockKeeper &keeper = s.face->BlockKeeper();
    keeper.AddBlock("B");
    for (int i = 0; i < 4; ++i)
      ASSERT_NO_FATAL_FAILURE(s.Join(i));
    scan.DeleteMark(scan.GetMarkNumber(bad));
    std::vector<regtest::TMarksByID> others = ScansByID(s.marks);
    others.erase(others.begin() + 1);
    switch (door) {
    case TDoor::Close:
      s.marks.DeleteCatalog(1);
      break;
    case TDoor::DeleteAll:
      scan.LeaveBlock();
      scan.Clear();
      break;
    case TDoor::Import: {
      TQsMarkCatalog read;
      read.AppendMarks(scan);
      scan.ImportMarks(read);
      break;
    }
    case TDoor::Search: {
      // A target search empties the catalogs it searches and fills them anew.
      const std::vector<TQsRBlockKeeper::RMember> before = keeper.Members();
      TQsMarkCatalog held;
      held.AppendMarks(scan);
      scan.Clear();
      scan.AppendMarks(held);
      keeper.TakeOutReleased(before);
      break;
    }
    }
    if (door != TDoor::Close)
      EXPECT_EQ(scan.BlockID(), -1.0);
    std::map<int32_t, int> seen, weights;
    const regtest::TMarksByID want = regtest::BuiltInOrder(others, &seen);
    TQsMarkCatalog &targets = keeper.ActiveBlock().BlockCatalog();
    for (int32_t i = 0; i < targets.Count(); ++i)
      weights[targets.GetMark(i)->ID] = targets.GetMark(i)->Weight;
    regtest::ExpectTargets(regtest::ByID(targets), want, name);
    EXPECT_EQ(weights, seen);
  }
}

// The scan whose own coordinates are the block's frame leaves it (released
// by a search), then joins again: the block is rebuilt in the order the
// scans gave, the one that joined again last, and stays in its frame.
TEST(BlockFollowsMarks, AScanThatJoinsAgainGivesInItsNewPlaceAndTheFrameStays) {
  Site s(4);
  TQsRBlockKeeper &keeper = s.face->BlockKeeper();
  keeper.AddBlock("B");
  for (int i = 0; i < 4; ++i)
    ASSERT_NO_FATAL_FAILURE(s.Join(i));
  TQsMarkCatalog &first = *s.marks.GetMarkCatalog(0);
  const std::vector<TQsRBlockKeeper::RMember> before = keeper.Members();
  TQsMarkCatalog held;
  held.AppendMarks(first);
  first.Clear();
  first.AppendMarks(held);
  keeper.TakeOutReleased(before);
  ASSERT_EQ(first.BlockID(), -1.0);
  ASSERT_NO_FATAL_FAILURE(s.Join(0));
  const regtest::TMarksByID frame = regtest::ByID(keeper.ActiveBlock().BlockCatalog());

  TQsMarkCatalog &scan = *s.marks.GetMarkCatalog(2);
  scan.DeleteMark(scan.Count() - 1);
  TQsRScanRegister &reg = s.face->ScanRegister();
  reg.RegisterActiveBlock();
  const std::vector<regtest::TMarksByID> scans = ScansByID(s.marks);
  std::map<int32_t, int> seen, weights;
  // Built from the second scan on, that one fitted onto the targets before.
  const regtest::TMarksByID want =
      regtest::BuiltInOrder({regtest::FitOnto(frame, scans[1]), scans[2], scans[3], scans[0]}, &seen);
  TQsMarkCatalog &targets = keeper.ActiveBlock().BlockCatalog();
  for (int32_t i = 0; i < targets.Count(); ++i)
    weights[targets.GetMark(i)->ID] = targets.GetMark(i)->Weight;
  regtest::ExpectTargets(regtest::ByID(targets), want, "rebuilt");
  EXPECT_EQ(weights, seen);
  for (int32_t i = 0; i < 4; ++i)
    regtest::ExpectResiduals(Residuals(reg, targets, i), regtest::FitResiduals(want, scans[size_t(i)]),
                             "scan " + std::to_string(i));
}

namespace {

// The ways a scan leaves its block.
enum class TDoor { Import, Read, DeleteAll, Close, Search, DeleteScan, Cut };
struct RDoorCase {
  const char *Name;
  TDoor Door;
  int Leaving; // the scan that leaves, in joining order
};
constexpr RDoorCase kDoors[] = {
    {"its corrected marks imported", TDoor::Import, 2},
    {"its corrected mark file read", TDoor::Read, 2},
    {"all its marks deleted", TDoor::DeleteAll, 2},
    {"closed", TDoor::Close, 2},
    {"searched", TDoor::Search, 2},
    {"deleted from the block", TDoor::DeleteScan, 2},
    {"the block's first scan cut to two marks", TDoor::Cut, 0},
    {"a later scan cut to two marks", TDoor::Cut, 3},
};

} // namespace

// Five stations each seeing part of the targets, joined in order; the scan
// that leaves has a mark 25 mm off. Whichever way it leaves, "Registration
// in block", or "Save block registration" with no registration between,
// gives what an independent fit of the marks left gives: targets,
// residuals (0 at a target one scan alone sees now) and each scan's
// transform at its marks and 30 m out. Where the block's first scan leaves,
// the next is fitted onto the targets before, so that the frame stays.
TEST(BlockFollowsMarks, AScanLeavingByAnyWayGivesWhatTheMarksLeftGive) {
  for (const RDoorCase &c : kDoors)
    for (const bool save : {false, true}) {
      const std::string what = std::string(c.Name) + (save ? ", then saved" : ", then registered");
      SCOPED_TRACE(what);
      Site s(5, 16);
      TQsMarkCatalog &scan = *s.marks.GetMarkCatalog(c.Leaving);
      // A target the leaving scan and two others see carries its bad mark;
      // another that it and one other see is seen by that one alone after.
      std::map<int32_t, int> seenBy;
      for (int32_t k = 0; k < s.marks.Count(); ++k)
        for (int32_t i = 0; i < s.marks.GetMarkCatalog(k)->Count(); ++i)
          ++seenBy[s.marks.GetMarkCatalog(k)->GetMark(i)->ID];
      int32_t bad = -1;
      std::vector<int32_t> willBeLone;
      for (int32_t i = 0; i < scan.Count(); ++i) {
        const int32_t id = scan.GetMark(i)->ID;
        if (seenBy[id] >= 3 && bad == -1)
          bad = id;
        if (seenBy[id] == 2)
          willBeLone.push_back(id);
      }
      ASSERT_NE(bad, -1);
      ASSERT_FALSE(willBeLone.empty()) << "no target becomes one scan's alone";
      TQsMarkCatalog corrected;
      corrected.AppendMarks(scan);
      RQsMark3D &m = *scan.GetMark(scan.GetMarkNumber(bad));
      m.X += 0.022;
      m.Z -= 0.012;

      TQsRBlockKeeper &keeper = s.face->BlockKeeper();
      keeper.AddBlock("B");
      for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(s.Join(i));
      const std::vector<regtest::TMarksByID> joined = ScansByID(s.marks);
      cvxtest::TempDir dir;
      switch (c.Door) {
      case TDoor::Import:
        scan.ImportMarks(corrected);
        break;
      case TDoor::Read:
        corrected.SetFileName((dir.Path() / "corrected.qpm").string());
        corrected.WriteToFile();
        ASSERT_EQ(corrected.ErrorCode(), 0);
        scan.SetFileName(corrected.FileName());
        scan.ReadFromFile();
        ASSERT_EQ(scan.ErrorCode(), 0);
        break;
      case TDoor::DeleteAll:
        scan.LeaveBlock();
        scan.Clear();
        break;
      case TDoor::Close:
        s.marks.DeleteCatalog(c.Leaving);
        break;
      case TDoor::Search: {
        // A search empties the catalogs it searches and fills them anew.
        const std::vector<TQsRBlockKeeper::RMember> before = keeper.Members();
        scan.Clear();
        scan.AppendMarks(corrected);
        keeper.TakeOutReleased(before);
        break;
      }
      case TDoor::DeleteScan:
        keeper.ActiveBlock().DeleteScan(keeper.ActiveBlock().ScanNumber(scan));
        break;
      case TDoor::Cut:
        // The bad mark and one other are kept: too few to place the scan.
        for (int32_t i = scan.Count() - 1; i >= 0 && scan.Count() > 2; --i)
          if (scan.GetMark(i)->ID != bad)
            scan.DeleteMark(i);
        break;
      }
      if (c.Door != TDoor::Close && c.Door != TDoor::Cut)
        EXPECT_EQ(scan.BlockID(), -1.0);

      TQsRScanRegister &reg = s.face->ScanRegister();
      if (save)
        EXPECT_EQ(s.face->SaveBlockRegistration(), std::vector<int32_t>{0}) << "registered again before saved";
      else
        reg.RegisterActiveBlock();
      if (c.Door == TDoor::Cut)
        EXPECT_EQ(scan.BlockID(), -1.0);

      // The independent block: the scans left in their joining order.
      std::vector<regtest::TMarksByID> left = joined;
      left.erase(left.begin() + c.Leaving);
      std::vector<regtest::TMarksByID> order = left;
      if (c.Leaving == 0)
        order.front() = regtest::FitOnto(regtest::BuiltInOrder(joined), order.front());
      std::map<int32_t, int> counts, weights;
      const regtest::TMarksByID want = regtest::BuiltInOrder(order, &counts);
      const regtest::RRegistered fit = regtest::RegisteredInBlock(want, counts, left);
      TQsRBlock &block = keeper.ActiveBlock();
      ASSERT_EQ(block.ScanCount(), 4);
      TQsMarkCatalog &targets = block.BlockCatalog();
      for (int32_t i = 0; i < targets.Count(); ++i)
        weights[targets.GetMark(i)->ID] = targets.GetMark(i)->Weight;
      regtest::ExpectTargets(regtest::ByID(targets), fit.Targets, what);
      EXPECT_EQ(weights, counts);
      double off = 0;
      int lone = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const std::map<int32_t, double> got = Residuals(reg, targets, k);
        regtest::ExpectResiduals(got, fit.Residuals[size_t(k)], what + ", scan " + std::to_string(k));
        for (int32_t id : willBeLone)
          if (got.count(id)) {
            EXPECT_EQ(got.at(id), 0.0) << "target " << id << " seen by one scan alone";
            ++lone;
          }
        const double o = regtest::MatrixOff(block.GetScan(k)->TransformMatrix().M, fit.Fits[size_t(k)],
                                            left[size_t(k)], 30);
        EXPECT_LT(o, 0.00005) << "transform of scan " << k;
        off = std::max(off, o);
      }
      EXPECT_GT(lone, 0) << "no target is one scan's alone";
      std::printf("%s: transforms within %.6f mm of the independent fit\n", what.c_str(), off * 1000);
    }
}
