// Building registration blocks from all open scans and geo-referencing them:
// the operations of the scan register composed of identification, solution
// and merging.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "foundation/vrxRound.h"
#include "registration/QsRScanRegister.h"

namespace {

// Progress of one stage: a running value reported rounded.
class TProgress {
public:
  // Holds a reference to the event, so the event must outlive the progress object;
  // AutoRegistrationBlock_2 passes its own FOnProcChange.
  TProgress(const TProcChangeEvent &aEvent) : FEvent(aEvent) {}
  void Restart(int32_t aSteps) {
    FPos = 0;
    // Each Step adds 100 / aSteps percent: with 4 steps each adds 25. Zero or negative steps leave
    // every Step at 0.
    FStep = aSteps > 0 ? 100.0 / aSteps : 0.0;
  }
  void Step() {
    FPos += FStep;
    Report();
  }
  // The clamp keeps the summed fractions from reporting above 100: three steps of 33.333… can add
  // up to slightly more than 100 in floating point.
  void Report() const { Fire(FEvent, Round32(std::min(FPos, 100.0))); }

private:
  const TProcChangeEvent &FEvent;
  double FPos = 0;
  double FStep = 0;
};

// Succeeds only when the whole name is a decimal integer: "12" gives 12, while "12a" or an empty
// name fail, and callers then skip that point.
bool ParseID(const std::string &aName, int32_t &aID) {
  auto r = std::from_chars(aName.data(), aName.data() + aName.size(), aID);
  return r.ec == std::errc() && r.ptr == aName.data() + aName.size();
}

// The Euclidean length of a residual vector, which callers store as the residual distance of a
// target.
double Length(const RBasePoint &d) { return std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z); }

} // namespace

// The scans tagged kBlockBuilding, which are the members gathered by the current chain pass.
int32_t TQsRScanRegister::CountInBuild() const {
  int32_t n = 0;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i)
    n += FMarksCatalogs->GetMarkCatalog(i)->BlockID() == kBlockBuilding ? 1 : 0;
  return n;
}

void TQsRScanRegister::JoinBuildingBlock(int32_t l) {
  TQsMarkCatalog &scan = *FMarksCatalogs->GetMarkCatalog(l);
  // Counted before the import, so that the change in FBaseCatalog's count measured below covers
  // only the targets the import adds.
  int32_t identified = 0;
  for (int32_t i = 0; i < scan.Count(); ++i) {
    const RQsMark3D &m = *scan.GetMark(i);
    if (m.UseMark && m.ID != -1 && FBaseCatalog->GetMarkNumber(m.ID) >= 0)
      ++identified;
  }
  const int32_t before = FBaseCatalog->Count();
  scan.SetBlockID(kBlockBuilding);
  ImportBasePoints_2(l, true, *FBaseCatalog, true);
  // FJoins has one entry per scan only during an automatic run; RegisterActiveBlock and the geo
  // runs clear it, so the bound check keeps other callers from writing past its end.
  if (static_cast<size_t>(l) < FJoins.size())
    FJoins[static_cast<size_t>(l)] = RJoin{identified, FBaseCatalog->Count() - before};
}

// A snapshot of every mark's UseMark flag, one vector per catalog in keeper order; empty when
// there is no keeper.
TUseMarks TQsRScanRegister::UseMarks() const {
  TUseMarks flags;
  if (!FMarksCatalogs)
    return flags;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog &c = *FMarksCatalogs->GetMarkCatalog(i);
    flags.emplace_back(static_cast<size_t>(c.Count()));
    for (int32_t k = 0; k < c.Count(); ++k)
      flags.back()[static_cast<size_t>(k)] = c.GetMark(k)->UseMark;
  }
  return flags;
}

// Restores a UseMarks snapshot. A catalog whose mark count differs from its entry, or that lies
// beyond the snapshot, keeps its current flags.
void TQsRScanRegister::SetUseMarks(const TUseMarks &aFlags) {
  if (!FMarksCatalogs)
    return;
  for (int32_t i = 0; i < FMarksCatalogs->Count() && static_cast<size_t>(i) < aFlags.size(); ++i) {
    TQsMarkCatalog &c = *FMarksCatalogs->GetMarkCatalog(i);
    const std::vector<bool> &f = aFlags[static_cast<size_t>(i)];
    if (static_cast<size_t>(c.Count()) != f.size())
      continue;
    for (int32_t k = 0; k < c.Count(); ++k)
      c.GetMark(k)->UseMark = f[static_cast<size_t>(k)];
  }
}

// A fallback join for scan l through the local catalog built from scan l - 1 and c; returns
// whether l joined. The caller ensures that l - 1 is already in the building block.
bool TQsRScanRegister::TryThroughLocalCatalog(int32_t l, int32_t c, int32_t e) {
  TQsMarkCatalog &scan = *FMarksCatalogs->GetMarkCatalog(l);
  RecoordinatePoints(l - 1, c);
  scan.ClearID();
  FScanCatalog = &scan;
  const int32_t t = AnalizeMarks(*FBaseCatalogMini);
  bool joined = false;
  // With 3 or more from the local analysis, the local path alone decides: the direct attempt below
  // is not tried, even when the local solutions fail.
  if (t >= 3) {
    if (ProcessScan_2(*FBaseCatalogMini, 0) >= 3) {
      // The local catalog stands in the frame of scan l - 1, not in the
      // block's: it lends scan l its IDs, and scan l is then solved in the
      // block's frame with them.
      if (ProcessScan_2(*FBaseCatalog, 0) >= 3) {
        JoinBuildingBlock(l);
        joined = true;
      }
      FBaseCatalogMini->SetCount(0);
    }
    return joined;
  }
  // IDs the local analysis left on scan l are cleared, so identification against the block starts
  // afresh.
  scan.ClearID();
  FScanCatalog = &scan;
  // The direct attempt needs the caller's analysis e, a fresh analysis and a solution each to
  // reach 3.
  if (e >= 3 && AnalizeMarks(*FBaseCatalog) >= 3 && ProcessScan_2(*FBaseCatalog, 0) >= 3) {
    JoinBuildingBlock(l);
    joined = true;
  }
  FBaseCatalogMini->SetCount(0);
  return joined;
}

void TQsRScanRegister::AutoRegistrationBlock_2() {
  if (!FMarksCatalogs || !FBlockKeeper)
    return;
  TQsMarkCatalogKeeper &cats = *FMarksCatalogs;
  // Unless marks are to stay out of use while registering, every mark is put back in use before
  // the run.
  if (!FUnUseMarkWhileReg)
    cats.ClearUseMark();
  FRunUseMarks = UseMarks();
  FJoins.assign(static_cast<size_t>(cats.Count()), RJoin{});
  FBlockKeeper->Clear();
  FRegOrder->Clear();
  int32_t p = 0;
  cats.ClearID();
  TProgress progress(FOnProcChange);

  // Each iteration builds one block from the scans outside every block and fills residual table p;
  // the loop ends when no such scan remains.
  while (cats.CountNotReg() > 0) {
    progress.Restart(cats.CountNotReg());
    // IDs left on scans outside every block by an earlier block's chain
    // pass count in that block's numbering, not in the new one's.
    for (int32_t i = 0; i < cats.Count(); ++i)
      if (cats.GetMarkCatalog(i)->BlockID() == -1.0)
        cats.GetMarkCatalog(i)->ClearID();
    FBlockKeeper->AddBlock(FBlockKeeper->NewBlockName());
    DoProcStart(kProcBlockRegistration);
    DoProcChange(0);
    FRegOrder->AddBlock();
    InitBlockCatalog();
    TQsRBlock &block = FBlockKeeper->ActiveBlock();

    // Seed: the first scan outside every block.
    const int32_t s = cats.GetMarkNumber(0);
    FJoins[static_cast<size_t>(s)] = RJoin{};
    cats.GetMarkCatalog(s)->SetBlockID(kBlockBuilding);
    ImportBasePoints_2(s, false, *FBaseCatalog, true);
    int32_t c = 0;
    progress.Step();

    // Chain pass: identify every later scan against the growing block.
    for (int32_t l = s + 1; l < cats.Count(); ++l) {
      TQsMarkCatalog &scan = *cats.GetMarkCatalog(l);
      if (scan.BlockID() != -1.0)
        continue;
      FScanCatalog = &scan;
      const int32_t e = AnalizeMarks(*FBaseCatalog);
      int32_t w = 0;
      // w is one past the lowest-index building scan. Direct identification is tried only while l
      // is fewer than 5 beyond it: with the seed at 2, w = 3 and scans 3 to 7 qualify.
      for (int32_t i = 0; i < cats.Count(); ++i)
        if (cats.GetMarkCatalog(i)->BlockID() == kBlockBuilding) {
          w = i + 1;
          break;
        }
      // c counts the scans visited since the seed, capped at 4 once the fallback path is taken.
      ++c;
      if (e >= 3 && l - w < 5) {
        if (ProcessScan_2(*FBaseCatalog, 0) >= 3)
          JoinBuildingBlock(l);
      } else {
        c = std::min(c, 4);
        // The fallback needs scan l - 1 already in the block and l at least two past the seed.
        if (l - s >= 2 && cats.GetMarkCatalog(l - 1)->BlockID() == kBlockBuilding) {
          try {
            TryThroughLocalCatalog(l, c, e);
          } catch (const std::exception &) {
            // A local catalog that cannot be built leaves scan l out of this pass.
          }
        }
      }
      progress.Step();
    }
    progress.Report();
    // m is the number of members the chain pass gathered; the rebuild below steps once per member.
    const int32_t m = CountInBuild();
    progress.Restart(m);

    // Rebuild from the member with the most marks, in its own frame.
    FBaseCatalog->SetCount(0);
    block.ForgetGiven();
    // The member with the most marks seeds the rebuild as sequence 1; the others get 2, 3, … in
    // the order they are placed.
    const int32_t n = MaxMarkCount(kBlockBuilding);
    cats.GetMarkCatalog(n)->SetSequenceNum(1);
    cats.SetLastSequenceNum(1);
    ImportBasePoints_2(n, false, *FBaseCatalog, false);
    progress.Step();

    // Each of the other m - 1 members is picked by similarity to the targets so far. One that does
    // not solve within FToleranceD goes back outside every block, to seed or join a later block.
    for (int32_t k = 0; k < m - 1; ++k) {
      progress.Step();
      const int32_t a = MaxScanSimilarity(*FBaseCatalog);
      if (a == -1)
        continue;
      TQsMarkCatalog &scan = *cats.GetMarkCatalog(a);
      FScanCatalog = &scan;
      if (ProcessScan_2(*FBaseCatalog, FToleranceD) >= 3) {
        ImportBasePoints_2(a, true, *FBaseCatalog, false);
        scan.SetSequenceNum(cats.LastSequenceNum() + 1);
        cats.SetLastSequenceNum(cats.LastSequenceNum() + 1);
      } else {
        scan.SetBlockID(-1.0);
      }
    }
    // A scan still tagged as building here goes back outside every block.
    for (int32_t i = 0; i < cats.Count(); ++i)
      if (cats.GetMarkCatalog(i)->BlockID() == kBlockBuilding)
        cats.GetMarkCatalog(i)->SetBlockID(-1.0);
    RegisterScans_2(p);

    // Later passes: merge again in joining order, the catalog's own
    // positions counting as one observation, until no residual exceeds the
    // tolerance or ten passes have followed the first.
    TQsRRegisterBlock &table = FRegOrder->Block(p);
    // RegisterScans_2 recounts VariationCount after Clear has reset it to 0, so the loop stops on
    // the first pass that finds no residual above FToleranceD.
    for (int32_t i = 0; table.VariationCount() > 0 && i < 10; ++i) {
      progress.Report();
      table.Clear();
      for (int32_t k = 0; k < FBaseCatalog->Count(); ++k)
        FBaseCatalog->GetMark(k)->Weight = 1;
      // Sequence numbers run from 1 to m as handed out above, so members are merged again in the
      // order they joined.
      for (int32_t seq = 1; seq <= m; ++seq)
        for (int32_t k = 0; k < cats.Count(); ++k) {
          TQsMarkCatalog &scan = *cats.GetMarkCatalog(k);
          if (scan.BlockID() != block.BlockID() || scan.SequenceNum() != seq)
            continue;
          FScanCatalog = &scan;
          if (ProcessScan_2(*FBaseCatalog, FToleranceD) >= 3)
            ImportBasePoints_2(k, true, *FBaseCatalog, false);
        }
      RegisterScans_2(p);
    }
    DoProcChange(100);
    ++p;
  }
}

// Each solver residual row is matched to a target by its name parsed as an ID. Rows with
// non-numeric names, or with IDs not in aBase, leave that cell at kNoResidual. With aCount set,
// every length above FToleranceD adds one to its VariationCount.
void TQsRScanRegister::StoreResiduals(TQsRRegisterScan &aColumn, const TQsMarkCatalog &aBase,
                                      TQsRRegisterBlock *aCount) {
  TPntTrsBasePoints &delta = FCalculator->Delta();
  for (int32_t r = 0; r < delta.Count(); ++r) {
    const RBasePoint &d = delta.At(r);
    int32_t id = -1;
    if (!ParseID(d.Name, id))
      continue;
    const int32_t k = aBase.GetMarkNumber(id);
    if (k < 0 || k >= aColumn.DeltaCount())
      continue;
    const double g = Length(d);
    aColumn.Delta()[static_cast<size_t>(k)] = g;
    if (aCount && g > FToleranceD)
      aCount->SetVariationCount(aCount->VariationCount() + 1);
  }
}

// Refills table aNumber for the active block, with one column per member in keeper order and one
// cell per target. aIdentify re-identifies each scan from scratch; otherwise the scan is solved
// with its current IDs and the variations are counted. Each scan keeps the transform found.
void TQsRScanRegister::RegisterScansCommon(int32_t aNumber, bool aIdentify) {
  if (!FMarksCatalogs || !FBlockKeeper || !FBlockKeeper->HasActiveBlock() || !FBaseCatalog ||
      aNumber < 0 || aNumber >= FRegOrder->BlockCount())
    return;
  TQsRBlock &block = FBlockKeeper->ActiveBlock();
  const double id = block.BlockID();
  TQsRRegisterBlock &table = FRegOrder->Block(aNumber);
  table.SetName(block.Name());
  table.SetDelta(FMarksCatalogs->GetCountInBlock(id), FBaseCatalog->Count());
  table.SetBlockID(id);
  int32_t j = 0;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog &scan = *FMarksCatalogs->GetMarkCatalog(i);
    if (scan.BlockID() != id)
      continue;
    // The columns were sized by GetCountInBlock for the same BlockID, so j stays within them.
    TQsRRegisterScan &column = table.Scan(j++);
    column.SetName(ScanName(i));
    if (static_cast<size_t>(i) < FJoins.size())
      column.SetJoin(FJoins[static_cast<size_t>(i)].Identified, FJoins[static_cast<size_t>(i)].NewTargets);
    FScanCatalog = &scan;
    if (aIdentify) {
      scan.ClearID();
      ProcessScan(0);
      StoreResiduals(column, *FBaseCatalog, nullptr);
    } else {
      const std::vector<int32_t> lone = ProcessScanInBlock(*FBaseCatalog);
      StoreResiduals(column, *FBaseCatalog, &table);
      // A target placed from this scan alone sits exactly where the solution puts the scan's
      // point, so its residual is stored as 0.
      for (int32_t k : lone)
        if (k < column.DeltaCount())
          column.Delta()[static_cast<size_t>(k)] = 0.0;
    }
    scan.ImportTransformMatrix(FCalculator->TransformMatrix());
  }
  // The members' transforms now match the current targets.
  block.SetRegistrationBehind(false);
}

// Solves the active scan against aBase, leaving out points whose target has Weight 1 or less, so
// that targets only this scan fixes do not pull the solution; those targets are then moved to
// where the solution puts the scan's points. For example, 2 such points and 3 shared ones: the
// scan is solved on the 3 shared points and the 2 targets move. With fewer than 3 shared points,
// every point is used and no target moves.
std::vector<int32_t> TQsRScanRegister::ProcessScanInBlock(TQsMarkCatalog &aBase) {
  DoError(0);
  FCalculator->ClearData();
  InitCalcPoints(aBase, true);
  TPntTrsBasePoints &p2 = FCalculator->Points2();
  // By solver point: the target it pairs with, and whether only it sees it.
  std::vector<int32_t> target(static_cast<size_t>(p2.Count()), -1);
  std::vector<int32_t> lone;
  int32_t shared = 0;
  for (int32_t k = 0; k < p2.Count(); ++k) {
    int32_t id = -1;
    if (!p2.Point(k)->UsePoint || !ParseID(p2.At(k).Name, id))
      continue;
    const int32_t b = aBase.GetMarkNumber(id);
    if (b < 0)
      continue;
    target[static_cast<size_t>(k)] = b;
    if (aBase.GetMark(b)->Weight <= 1)
      lone.push_back(k);
    else
      ++shared;
  }
  if (shared < 3)
    lone.clear();
  for (int32_t k : lone)
    p2.Point(k)->UsePoint = false;
  SolveWithRejection(0, true);
  std::vector<int32_t> put;
  // On a failed solve, no target is moved and the list returned is empty.
  if (FErrorCode != 0)
    return put;
  for (int32_t k : lone) {
    const RBasePoint &m = p2.At(k);
    const RPoint3DDbl p = FCalculator->TransformPoint({m.X, m.Y, m.Z});
    RQsMark3D &t = *aBase.GetMark(target[static_cast<size_t>(k)]);
    t.X = p.X;
    t.Y = p.Y;
    t.Z = p.Z;
    put.push_back(target[static_cast<size_t>(k)]);
  }
  return put;
}

void TQsRScanRegister::RegisterScans_2(int32_t aNumber) { RegisterScansCommon(aNumber, false); }

void TQsRScanRegister::RegisterScans(int32_t aNumber) { RegisterScansCommon(aNumber, true); }

// Solves the active block's members again against its current targets, into a single residual
// table.
void TQsRScanRegister::RegisterActiveBlock() {
  // The targets follow the marks as they are now.
  if (FBlockKeeper)
    FBlockKeeper->FollowMarks();
  // The blocks may have been built by hand since: the last automatic run
  // tells nothing about them.
  FRunUseMarks.clear();
  FJoins.clear();
  FRegOrder->SetBlockCount(1);
  InitBlockCatalog();
  RegisterScans_2(0);
}

// One block, named GeoBlock, whose targets are the geo catalog's marks. Each scan that solves onto
// it within FToleranceD with at least 3 points joins it, and the block is then registered with
// fresh identification.
void TQsRScanRegister::AutoRegistrationGeo() {
  if (!FMarksCatalogs || !FBlockKeeper || !FGeoCatalog)
    return;
  FRunUseMarks.clear();
  FJoins.clear();
  FBlockKeeper->Clear();
  FBlockKeeper->AddBlock("GeoBlock");
  TQsRBlock &block = FBlockKeeper->ActiveBlock();
  block.BlockCatalog().AppendMarks(*FGeoCatalog);
  InitBlockCatalog();
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog &scan = *FMarksCatalogs->GetMarkCatalog(i);
    FScanCatalog = &scan;
    if (ProcessScan(FToleranceD) >= 3)
      scan.SetBlockID(block.BlockID());
  }
  FRegOrder->SetBlockCount(1);
  RegisterScans(0);
}

void TQsRScanRegister::RegisterOrderBlockToGeo(int32_t aNumber, double aTolerance) {
  if (!FBlockKeeper || !FBlockKeeper->HasActiveBlock() || !FGeoCatalog || aNumber < 0 ||
      aNumber >= FRegOrder->BlockCount())
    return;
  InitGeoCatalog();
  TQsRBlock &block = FBlockKeeper->ActiveBlock();
  block.ClearTransformMatrix();
  TQsRRegisterBlock &table = FRegOrder->Block(aNumber);
  // One cell per geo control point, all kNoResidual until a residual fills them.
  table.Delta().assign(static_cast<size_t>(FGeoCatalog->Count()), kNoResidual);
  table.SetName(block.Name());
  table.SetBlockID(block.BlockID());
  // The block's targets are identified with the control points on a copy:
  // the block catalog keeps its own IDs, which its scans' marks carry and
  // with which the block is registered again.
  FGeoProbe = std::make_unique<TQsMarkCatalog>();
  FGeoProbe->AppendMarks(block.BlockCatalog());
  FGeoProbe->ClearID();
  FScanCatalog = FGeoProbe.get();
  // A block that keeps fewer than 3 targets is not geo-referenced: its
  // matrix stays cleared and its row empty.
  if (ProcessScan(aTolerance) < 3)
    return;
  TPntTrsBasePoints &delta = FCalculator->Delta();
  // Residual names are the IDs of geo control points, and each length goes to that point's cell.
  for (int32_t r = 0; r < delta.Count(); ++r) {
    int32_t id = -1;
    if (!ParseID(delta.At(r).Name, id))
      continue;
    const int32_t k = FGeoCatalog->GetMarkNumber(id);
    if (k >= 0 && k < table.DeltaCount())
      table.Delta()[static_cast<size_t>(k)] = Length(delta.At(r));
  }
  block.ImportTransformMatrix(FCalculator->TransformMatrix());
}

// Registers again every block flagged RegistrationBehind that still has members and targets, and
// returns their indices. FollowMarks runs first, so any rebuild it makes sets the flag before the
// flag is read. The active block is restored at the end.
std::vector<int32_t> TQsRScanRegister::RegisterBlocksBehind(bool aActiveOnly) {
  std::vector<int32_t> again;
  if (!FBlockKeeper || !FMarksCatalogs)
    return again;
  FBlockKeeper->FollowMarks();
  const int32_t active = FBlockKeeper->ActiveNumber();
  for (int32_t v = 0; v < FBlockKeeper->Count(); ++v) {
    TQsRBlock &block = FBlockKeeper->Block(v);
    if ((aActiveOnly && v != active) || !block.RegistrationBehind() ||
        FMarksCatalogs->GetCountInBlock(block.BlockID()) == 0 || block.BlockCatalog().Count() == 0)
      continue;
    // RegisterActiveBlock works on the active block, so each block is made active in turn;
    // SetActiveNumber fires OnChangeActive, hence the check.
    if (FBlockKeeper->ActiveNumber() != v)
      FBlockKeeper->SetActiveNumber(v);
    RegisterActiveBlock();
    again.push_back(v);
  }
  if (FBlockKeeper->ActiveNumber() != active)
    FBlockKeeper->SetActiveNumber(active);
  return again;
}

void TQsRScanRegister::RegisterActiveBlockToGeo() {
  RegisterBlocksBehind(true);
  FRegOrder->Clear();
  FRegOrder->SetBlockCount(1);
  RegisterOrderBlockToGeo(0, 0);
}

// Each block is activated in turn and geo-referenced within FToleranceD into its own table; the
// last block is left active.
void TQsRScanRegister::RegisterBlocksToGeo() {
  if (!FBlockKeeper)
    return;
  RegisterBlocksBehind(false);
  FRegOrder->Clear();
  FRegOrder->SetBlockCount(FBlockKeeper->Count());
  for (int32_t v = 0; v < FBlockKeeper->Count(); ++v) {
    FBlockKeeper->SetActiveNumber(v);
    RegisterOrderBlockToGeo(v, FToleranceD);
  }
}
