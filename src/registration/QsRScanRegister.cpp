/*
 * Implements target-based scan registration: it finds which scan targets match base targets,
 * solves the scan's transform and merges registered marks into a base catalog. Data moves in this
 * order: BuildTargetDistances fills FDisScan for the scan catalog, and MatchTargetsByDistances
 * votes and writes base IDs into the scan marks. InitCalcPoints then loads both catalogs into the
 * calculator with points named by ID, SolveWithRejection solves, and ImportBasePoints_2 averages
 * the result into a base catalog. FScanCatalog is shared state, and MaxScanSimilarity and
 * RecoordinatePoints overwrite it while trying candidates. FErrorCode is reset by AnalizeMarks,
 * ProcessScan and ProcessScan_2 and checked between steps.
 */
#include "registration/QsRScanRegister.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsRScanRegister::TQsRScanRegister()
    : FCalculator(std::make_unique<TPntTrsCalculator>()), FRegOrder(std::make_unique<TQsRRegisterOrder>()) {
  // Calculator errors go through DoError, so FErrorCode records them and the FErrorCode checks in
  // the steps below stop there.
  FCalculator->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FCalculator->SetAngleAccuracy(1e-6);
}

TQsRScanRegister::~TQsRScanRegister() = default;

void TQsRScanRegister::DoError(int32_t aCode) {
  // The code is stored before the event fires, so a handler reading ErrorCode sees it; DoError(0)
  // also fires the event, with 0.
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

int32_t TQsRScanRegister::CatalogIndex(const TQsMarkCatalog *aCatalog) const {
  if (!FMarksCatalogs || !aCatalog)
    return -1;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i)
    if (FMarksCatalogs->GetMarkCatalog(i) == aCatalog)
      return i;
  return -1;
}

void TQsRScanRegister::BuildTargetDistances(const TQsMarkCatalog &, const TQsMarkCatalog &aScan) {
  // The base catalog's table (n·(n-1) entries, rebuilt for every scan) is
  // not built: the voting reads the base's pairs it needs from the catalog.
  BuildRegDistances(aScan, FDisScan);
}

int32_t TQsRScanRegister::MatchTargetsByDistances(const TQsMarkCatalog &aBase, bool aCountNew) {
  const int32_t n = aBase.Count(), m = FScanCatalog->Count();
  // Counted before the empty check so that FVotes is always reset to an n×m table, even when one
  // side is empty.
  CountVotesFast(aBase, FDisScan, m, TVoteTolerance{FToleranceD, FToleranceH, FUseDeltaH}, FVotes);
  if (n == 0 || m == 0)
    return 0;
  // Column filter: in each scan column only the largest votes stay.
  for (int32_t j = 0; j < m; ++j) {
    // Ties survive: a column with votes 5, 5, 3 keeps both 5s. Because best starts at 0, an
    // all-zero column stays all zero.
    int32_t best = 0;
    for (int32_t i = 0; i < n; ++i)
      best = std::max(best, FVotes.At(i, j));
    for (int32_t i = 0; i < n; ++i)
      if (FVotes.At(i, j) < best)
        FVotes.At(i, j) = 0;
  }
  TQsMarkCatalog &base = const_cast<TQsMarkCatalog &>(aBase);
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The first largest vote in the row wins, so ties go to the lower scan index; n and m are both
    // positive here, so index 0 is valid.
    int32_t jBest = 0;
    for (int32_t j = 1; j < m; ++j)
      if (FVotes.At(i, j) > FVotes.At(i, jBest))
        jBest = j;
    // One vote is not enough evidence, so a match needs at least 2 agreeing distances.
    if (FVotes.At(i, jBest) < 2)
      continue;
    const int32_t id = base.GetMark(i)->ID;
    // A base target without an ID has nothing to give.
    if (id == -1)
      continue;
    RQsMark3D &s = *FScanCatalog->GetMark(jBest);
    // Several base rows can pick the same scan mark, and the later row's ID overwrites. With
    // aCountNew only the first assignment to an unidentified mark counts; without it every
    // assignment counts.
    if (!aCountNew || s.ID == -1)
      ++count;
    s.ID = id;
  }
  return count;
}

int32_t TQsRScanRegister::AnalizeMarks(TQsMarkCatalog &aBaseCatalog) {
  DoError(0);
  if (!FScanCatalog)
    return 0;
  BuildTargetDistances(aBaseCatalog, *FScanCatalog);
  if (FErrorCode != 0)
    return 0;
  return MatchTargetsByDistances(aBaseCatalog, true);
}

int32_t TQsRScanRegister::CountSameID(const TQsMarkCatalog &aBaseCatalog) const {
  if (!FScanCatalog)
    return 0;
  // Counts per ID, because the base may repeat an ID: with ID 7 twice in the base and once in the
  // scan, the total is 2.
  std::unordered_map<int32_t, int32_t> baseIDs;
  TQsMarkCatalog &base = const_cast<TQsMarkCatalog &>(aBaseCatalog);
  for (int32_t i = 0; i < base.Count(); ++i)
    if (base.GetMark(i)->ID != -1)
      ++baseIDs[base.GetMark(i)->ID];
  int32_t n = 0;
  for (int32_t j = 0; j < FScanCatalog->Count(); ++j) {
    auto it = baseIDs.find(FScanCatalog->GetMark(j)->ID);
    if (it != baseIDs.end() && it->first != -1)
      n += it->second;
  }
  return n;
}

int32_t TQsRScanRegister::MaxMarkCount(double aBlockID) const {
  if (!FMarksCatalogs)
    return -1;
  // bestCount starts at -1, so even an empty catalog with that BlockID is chosen. The strict >
  // keeps the first catalog on ties, and BlockID is compared with exact equality.
  int32_t best = -1, bestCount = -1;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    const TQsMarkCatalog *c = FMarksCatalogs->GetMarkCatalog(i);
    if (c->BlockID() == aBlockID && c->Count() > bestCount) {
      best = i;
      bestCount = c->Count();
    }
  }
  return best;
}

int32_t TQsRScanRegister::MaxScanSimilarity(const TQsMarkCatalog &aBaseCatalog) {
  if (!FMarksCatalogs)
    return -1;
  // Starting at 2 means only catalogs sharing at least 3 IDs, enough for a solution, can be
  // chosen.
  int32_t best = -1, bestCount = 2;
  for (int32_t i = 0; i < FMarksCatalogs->Count(); ++i) {
    TQsMarkCatalog *c = FMarksCatalogs->GetMarkCatalog(i);
    if (c->BlockID() != kBlockBuilding)
      continue;
    FScanCatalog = c;
    const int32_t k = CountSameID(aBaseCatalog);
    if (k > bestCount) {
      best = i;
      bestCount = k;
    }
  }
  return best;
}

void TQsRScanRegister::InitCalcPoints(const TQsMarkCatalog &aBase, bool aUsedOnly) {
  TPntTrsBasePoints &p1 = FCalculator->Points1();
  TPntTrsBasePoints &p2 = FCalculator->Points2();
  p1.Clear();
  p2.Clear();
  TQsMarkCatalog &base = const_cast<TQsMarkCatalog &>(aBase);
  // Every base mark is loaded, identified or not. Only scan marks with an ID (and UseMark when
  // aUsedOnly) are loaded, so the solver pairs points by the decimal ID text.
  for (int32_t i = 0; i < base.Count(); ++i) {
    const RQsMark3D &m = *base.GetMark(i);
    p1.AddPoint(std::to_string(m.ID), m.X, m.Y, m.Z);
  }
  if (FScanCatalog)
    for (int32_t i = 0; i < FScanCatalog->Count(); ++i) {
      const RQsMark3D &m = *FScanCatalog->GetMark(i);
      if (m.ID != -1 && (!aUsedOnly || m.UseMark))
        p2.AddPoint(std::to_string(m.ID), m.X, m.Y, m.Z);
    }
  if (p2.Count() == 0)
    DoError(kErrRegNoTargets);
}

int32_t TQsRScanRegister::SolveWithRejection(double aTolerance, bool aFailOnSolverError) {
  TPntTrsBasePoints &p2 = FCalculator->Points2();
  // Each pass solves, then drops the used point with the largest absolute residual if it exceeds
  // aTolerance, and solves again. For example, with tolerance 0.005 and a worst residual of 0.012
  // at point 4, point 4 is dropped and the next pass solves without it. Tolerance 0 means a single
  // solve.
  for (;;) {
    // After a failure the solve is skipped; with aFailOnSolverError the use marks are cleared and
    // the loop ends.
    if (FErrorCode == 0)
      CalculateParams();
    if (FErrorCode != 0 && aFailOnSolverError) {
      p2.ClearUseMark();
      break;
    }
    if (aTolerance == 0.0)
      break;
    bool more = false;
    if (FCalculator->MaxDeltaAbs() > aTolerance) {
      const int32_t k = FCalculator->MaxDeltaAbsNum();
      if (k >= 0 && k < p2.Count()) {
        p2.Point(k)->UsePoint = false;
        more = true;
      }
    }
    // Three used points are the floor for the transform; below that the scan fails with
    // kErrRegFewTargets.
    if (p2.CountUsed() < 3) {
      DoError(kErrRegFewTargets);
      break;
    }
    if (!more)
      break;
  }
  return p2.CountUsed();
}

int32_t TQsRScanRegister::ProcessScan(double aTolerance) {
  DoError(0);
  FCalculator->ClearData();
  if (!FScanCatalog || !FBaseCatalog)
    return 0;
  BuildTargetDistances(*FBaseCatalog, *FScanCatalog);
  int32_t n = 0;
  if (FErrorCode == 0)
    n = MatchTargetsByDistances(*FBaseCatalog, false);
  if (FErrorCode == 0)
    InitCalcPoints(*FBaseCatalog, false);
  // The calculator already holds the points here, but fewer than 3 matches leave the scan
  // unsolved.
  if (n < 3)
    return 0;
  // A solver failure is a failed scan here too, not a scan with a cleared matrix.
  return SolveWithRejection(aTolerance, true);
}

int32_t TQsRScanRegister::ProcessScan_2(TQsMarkCatalog &aBaseCatalog, double aTolerance) {
  DoError(0);
  FCalculator->ClearData();
  // No voting happens here: only the IDs the scan marks already carry link them to aBaseCatalog.
  InitCalcPoints(aBaseCatalog, true);
  return SolveWithRejection(aTolerance, true);
}

void TQsRScanRegister::ImportBasePoints_2(int32_t aCatalogNumber, bool aTransformPoints,
                                          TQsMarkCatalog &aBaseCatalog, bool MakeIDs) {
  if (!FMarksCatalogs || aCatalogNumber < 0 || aCatalogNumber >= FMarksCatalogs->Count())
    return;
  TQsMarkCatalog &cat = *FMarksCatalogs->GetMarkCatalog(aCatalogNumber);
  TPntTrsBasePoints &p2 = FCalculator->Points2();
  for (int32_t i = 0; i < cat.Count(); ++i) {
    // The mark is copied, so the scan catalog keeps its own coordinates; only UseMark and ID are
    // written back.
    RQsMark3D copy = *cat.GetMark(i);
    // A mark the user or the rejection excluded is no observation: averaged
    // in, one bad mark moves the block target away from the other scans'
    // observations, which then no longer find it and start a second target.
    if (!copy.UseMark)
      continue;
    if (aTransformPoints) {
      const RPoint3DDbl t = FCalculator->TransformPoint({copy.X, copy.Y, copy.Z});
      copy.X = t.X;
      copy.Y = t.Y;
      copy.Z = t.Z;
      if (copy.ID != -1) {
        // The solver names points by the decimal ID, as InitCalcPoints adds them.
        const int32_t k = p2.GetPointNumberByName(std::to_string(copy.ID));
        if (k >= 0 && !p2.Point(k)->UsePoint) {
          cat.GetMark(i)->UseMark = false; // rejected by the solution
          continue;
        }
      }
    }
    // An unidentified mark is never the same target as another unidentified one.
    const int32_t b = copy.ID == -1 ? -1 : aBaseCatalog.GetMarkNumber(copy.ID);
    // New IDs are made only when merging into FBaseCatalog with MakeIDs. The new ID is written
    // back into the scan mark so later identifications of this scan see it.
    if (b < 0 && &aBaseCatalog == FBaseCatalog && MakeIDs) {
      copy.ID = aBaseCatalog.GetLastID();
      cat.GetMark(i)->ID = copy.ID;
    }
    AverageInto(aBaseCatalog, copy);
  }
  // What the scan gave a block's targets is known to the block, which
  // follows the scan's marks from then on.
  if (FBlockKeeper)
    if (TQsRBlock *block = FBlockKeeper->BlockOfTargets(aBaseCatalog))
      block->NoteGiven(cat);
  if (!MakeIDs && FBlockKeeper && FBlockKeeper->HasActiveBlock())
    cat.SetBlockID(FBlockKeeper->ActiveBlock().BlockID());
}

void TQsRScanRegister::RecoordinatePoints(int32_t aCatalogNumber, int32_t aMarkCatNum) {
  if (!FBaseCatalogMini || !FMarksCatalogs)
    return;
  // used lists the catalog numbers already merged, with -1 marking a free slot. Sizing to at least
  // 1 keeps used[0] valid when aMarkCatNum is 0 or 1.
  std::vector<int32_t> used(static_cast<size_t>(std::max(aMarkCatNum, 1)), -1);
  ImportBasePoints_2(aCatalogNumber, false, *FBaseCatalogMini, true);
  used[0] = aCatalogNumber;
  if (aMarkCatNum < 2)
    return;
  // Each pass picks, among the preceding catalogs, the unused one sharing the most IDs with the
  // mini catalog. For example, aCatalogNumber 10 with aMarkCatNum 3 tries catalogs 9 and 8.
  for (int32_t pass = 1; pass < aMarkCatNum; ++pass) {
    int32_t chosen = -1, best = 0;
    for (int32_t d = 1; d < aMarkCatNum; ++d) {
      const int32_t cand = aCatalogNumber - d;
      if (cand < 0 || cand >= FMarksCatalogs->Count())
        continue;
      if (std::find(used.begin(), used.end(), cand) != used.end())
        continue;
      FScanCatalog = FMarksCatalogs->GetMarkCatalog(cand);
      const int32_t k = CountSameID(*FBaseCatalogMini);
      if (k > best) {
        best = k;
        chosen = cand;
      }
    }
    if (chosen < 0)
      continue;
    *std::find(used.begin(), used.end(), -1) = chosen;
    FScanCatalog = FMarksCatalogs->GetMarkCatalog(chosen);
    // The scan is merged, transformed, only when it shares more than 2 IDs and keeps more than 2
    // targets after one solve without rejection.
    if (best > 2 && ProcessScan_2(*FBaseCatalogMini, 0) > 2)
      ImportBasePoints_2(chosen, true, *FBaseCatalogMini, true);
  }
}

void TQsRScanRegister::InitBlockCatalog() {
  // Without an active block both base pointers are cleared. Otherwise they point into the block
  // and are not owned here.
  if (!FBlockKeeper || !FBlockKeeper->HasActiveBlock()) {
    FBaseCatalog = nullptr;
    FBaseCatalogMini = nullptr;
    return;
  }
  FBaseCatalog = &FBlockKeeper->ActiveBlock().BlockCatalog();
  FBaseCatalogMini = &FBlockKeeper->ActiveBlock().BlockCatalogMini();
}

void TQsRScanRegister::CreatePreBaseCatalog() {
  // The pre-base catalogs are owned here, so the base pointers stay valid until
  // DeletePreBaseCatalog.
  FPreBase = std::make_unique<TQsMarkCatalog>();
  FPreBaseMini = std::make_unique<TQsMarkCatalog>();
  FBaseCatalog = FPreBase.get();
  FBaseCatalogMini = FPreBaseMini.get();
}

void TQsRScanRegister::DeletePreBaseCatalog() {
  FPreBase.reset();
  FPreBaseMini.reset();
  FBaseCatalog = nullptr;
  FBaseCatalogMini = nullptr;
}

std::string TQsRScanRegister::ScanName(int32_t aCatalogNumber) const {
  if (!FMarksCatalogs || aCatalogNumber < 0 || aCatalogNumber >= FMarksCatalogs->Count())
    return std::string();
  const TQsMarkCatalog *c = FMarksCatalogs->GetMarkCatalog(aCatalogNumber);
  // Names come from the catalog's own points catalog first, then the open scan at the same index,
  // then the file name without its extension.
  if (c->PointsCatalog())
    return c->PointsCatalog()->Name();
  if (FPointsCatalogs && aCatalogNumber < FPointsCatalogs->Count())
    return FPointsCatalogs->GetCatalog(aCatalogNumber)->Name();
  return std::filesystem::path(c->FileName()).stem().string();
}
