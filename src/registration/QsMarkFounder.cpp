#include "registration/QsMarkFounder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsMarkMerge.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {
// What the driver fits its marks as.
constexpr double cFoundMarkSize = 0.2;

// Deletes every mark nearer than aDistance to an earlier one: fits of one
// target started from two candidates (a target across two bands, or across
// the loft's seam) end a fraction of a millimetre apart, not at equal points.
int32_t DeleteNearDoubles(TQsMarkCatalog &aCatalog, double aDistance) {
  int32_t deleted = 0;
  const double limit2 = aDistance * aDistance;
  for (int32_t i = aCatalog.Count() - 1; i >= 1; --i) {
    const RQsMark3D m = *aCatalog.GetMark(i);
    for (int32_t j = 0; j < i; ++j) {
      const RQsMark3D &e = *aCatalog.GetMark(j);
      const double dx = e.X - m.X, dy = e.Y - m.Y, dz = e.Z - m.Z;
      if (dx * dx + dy * dy + dz * dz < limit2) {
        aCatalog.DeleteMark(i);
        ++deleted;
        break;
      }
    }
  }
  return deleted;
}
} // namespace

TQsMarkFounder::TQsMarkFounder()
    : FScanLoft(std::make_unique<TQsLoftTiles>()), FCoarseLoft(std::make_unique<TQsLoftTiles>()),
      FMarkCreator(std::make_unique<TQsMarkCreatorByOrtho>()) {}

TQsMarkFounder::~TQsMarkFounder() { FThreads.clear(); }

void TQsMarkFounder::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

TRect TQsMarkFounder::Band(int32_t aNumber, int32_t aCount, int32_t aWidth, int32_t aHeight) {
  if (aCount <= 0)
    return TRect{0, 0, aWidth, 0};
  const auto at = [&](int32_t k) { return int32_t(std::min<int64_t>(int64_t(k) * aHeight / aCount, aHeight)); };
  return TRect{0, at(aNumber), aWidth, at(aNumber + 1)};
}

void TQsMarkFounder::StopProc() {
  FStopRequested = true;
  if (FBuilder)
    FBuilder->StopProc();
}

void TQsMarkFounder::RunFound(bool aSelectedOnly) {
  FStopRequested = false;
  DoError(0);
  // Without the patterns no scan can be searched: say so before any loft is
  // built.
  for (int32_t k = 0; k < int32_t(TQsMarkFilterNum::mfnBase); ++k) {
    const TQsMarkFilter *f = FMarkFilters ? &FMarkFilters->MarkFilter(k) : nullptr;
    if (!f || !f->Loaded()) {
      const int32_t code = f ? f->ErrorCode() : 0;
      DoError(code == kErrMarkFilterNotFound || code == kErrMarkFilterRead ? code : kErrFindMark);
      return;
    }
  }
  FFoundCount = 0;
  FRefusedCount = 0;
  FPeakLoftBytes = 0;
  FFailures.clear();
  FUnwritten.clear();
  FSearched.clear();
  const int32_t n = FPointsCatalogs ? FPointsCatalogs->Count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(i);
    if (aSelectedOnly && !scan.Selected())
      continue;
    // A stop that came while a failed scan ended ends the run before the next.
    // The scans not reached were not searched: they keep their marks.
    if (FStopRequested) {
      DoError(kErrStopped);
      for (int32_t k = i; k < n; ++k)
        if (!aSelectedOnly || FPointsCatalogs->Catalog(k)->Selected())
          FFailures.push_back(RFoundFailure{k, kErrStopped});
      break;
    }
    FCatalogNumber = i;
    FPointsCatalogs->SetActiveNumber(i);
    TQsMarkCatalog *catalog = FMarkCatalogs ? FMarkCatalogs->GetMarkCatalog(i) : nullptr;
    if (!catalog) {
      // Every scan must have its catalog; without one the marks have no home.
      DoError(kErrFindMark);
      continue;
    }
    // What the scan held, given back whenever its search does not end: marks
    // placed by hand on a scan the search cannot read are the costly ones.
    TQsMarkCatalog before;
    before.AppendMarks(*catalog);
    const double blockID = catalog->BlockID();
    const int32_t active = catalog->ActiveNumber();
    const bool modified = catalog->Modified();
    catalog->Clear();
    // A scan whose loft cannot be built (an unordered export) fails alone:
    // ErrorCode keeps the failure, the scans after it are still searched.
    int32_t code = BuildLoft(i);
    // A stop after the loft was built ends the scan as a stopped build does:
    // nothing found is kept, nothing written, the run over.
    auto stopped = [&] {
      if (!FStopRequested)
        return false;
      code = kErrStopped;
      DoError(code);
      return true;
    };
    if (code == 0 && !stopped()) {
      // Each level's share of the bands' progress is its share of the cells;
      // the fits of the candidates take the rest.
      double cells = 0;
      for (int32_t factor = 1; factor <= cCoarseLevels; ++factor)
        cells += 1.0 / (factor * factor);
      FProgressBase = 0;
      for (int32_t factor = 1; factor <= cCoarseLevels && !FStopRequested; ++factor) {
        FProgressShare = cBandsProgress / (factor * factor) / cells;
        if (factor == cCoarseLevels)
          FProgressShare = cBandsProgress - FProgressBase;
        if (factor == 1 ||
            CoarseLoftTiles(*FScanLoft, factor, FLoftBudget - FScanLoft->Bytes(), *FCoarseLoft)) {
          FPeakLoftBytes = std::max(FPeakLoftBytes, FScanLoft->Bytes() + FCoarseLoft->Bytes());
          // (a coarse raster that could not be made leaves the finer levels'
          // marks, and its share of the progress passes)
          StartWorkers(factor);
          WaitWorkers();
        }
        FProgressBase += FProgressShare;
      }
      FCoarseLoft->Clear();
      // The fits pump messages: a stop pressed meanwhile drops them as well.
      if (!stopped()) {
        RefineMarks(i);
        if (!stopped()) {
          RScanResult result{i, catalog->Count(), 0, 0};
          // The marks the scan held stay: the found ones near them take
          // their places and IDs.
          const RMarkMergeCounts merged = MergeFoundMarks(*catalog, before, cFoundMarkSize);
          result.ReFound = merged.ReFound;
          result.Kept = merged.Kept;
          FSearched.push_back(result);
          if (FSaveMarksToFile)
            SaveFoundMarks(i, *catalog);
        }
      }
    }
    FScanLoft->Clear();
    if (code != 0) {
      FFailures.push_back(RFoundFailure{i, code});
      catalog->Clear();
      catalog->AppendMarks(before);
      catalog->SetBlockID(blockID);
      catalog->SetActiveNumber(active);
      catalog->SetModified(modified);
    }
    Fire(FOnScanEnd, i);
    // A stop asked for by the user ends the run; the scans after it keep
    // their marks.
    if (code == kErrStopped) {
      for (int32_t k = i + 1; k < n; ++k)
        if (!aSelectedOnly || FPointsCatalogs->Catalog(k)->Selected())
          FFailures.push_back(RFoundFailure{k, kErrStopped});
      break;
    }
  }
}

void TQsMarkFounder::SaveFoundMarks(int32_t aScan, TQsMarkCatalog &aCatalog) {
  // A file read only up to a damaged line holds more than the scan does, and
  // a file may hold marks deleted in the scan since: a search's result does
  // not replace more marks with fewer without the user's word.
  if (aCatalog.ReadPartly()) {
    FUnwritten.push_back(RUnwritten{aScan, -1});
    return;
  }
  aCatalog.SetFileName(
      std::filesystem::path(FPointsCatalogs->Catalog(aScan)->FileName()).replace_extension(".qpm").string());
  if (const int32_t held = aCatalog.FileMarkCount(); held > aCatalog.Count()) {
    FUnwritten.push_back(RUnwritten{aScan, held});
    return;
  }
  if (aCatalog.SaveChecked() == TQsMarkCatalog::TSaveResult::srFailed)
    DoError(aCatalog.ErrorCode());
}

int32_t TQsMarkFounder::BuildLoft(int32_t aScan) {
  FLoftBudget = FMemoryBudget;
  if (FLoftBudget <= 0) {
    FLoftBudget = DefaultRasterMemoryBudget();
    if (const int64_t free = platform::AvailableMemoryBytes(); free > 0)
      FLoftBudget = std::min(FLoftBudget, free);
  }
  const int32_t code = BuildScanLoftTiles(FPointsCatalogs, aScan, *FScanLoft, FLoftBudget, FOnProcChange, &FBuilder);
  FPeakLoftBytes = std::max(FPeakLoftBytes, FScanLoft->Bytes());
  FBuilder = nullptr;
  if (code != 0)
    DoError(code);
  return code;
}

void TQsMarkFounder::StartWorkers(int32_t aFactor) {
  const TQsLoftTiles &raster = aFactor > 1 ? *FCoarseLoft : *FScanLoft;
  FProcessed = true;
  {
    std::lock_guard<std::mutex> l(FEndLock);
    FMergePosted = false;
    FStopProc.assign(size_t(FProcCount), 0);
  }
  FProcPos = std::make_unique<std::atomic<int32_t>[]>(size_t(FProcCount));
  FThreads.clear();
  for (int32_t j = 0; j < FProcCount; ++j) {
    FProcPos[size_t(j)] = 0;
    auto t = std::make_unique<TQsRMarkFounderThread>();
    t->SetOnEndProcess([this](int32_t aNumber) { EndWorker(aNumber); });
    t->SetOnProcChange([this](int32_t aNumber, int32_t aPos) { FProcPos[size_t(aNumber)] = aPos; });
    t->SetMarkFilters(FMarkFilters);
    t->SetStopFlag(&FStopRequested);
    t->SetRange(Band(j, FProcCount, raster.TilesX(), raster.TilesY()));
    t->SetLoft(&raster, FScanLoft.get(), aFactor);
    t->SetThreadNumber(j);
    FThreads.push_back(std::move(t));
  }
  for (auto &t : FThreads)
    t->Start();
}

void TQsMarkFounder::EndWorker(int32_t aThreadNumber) {
  std::lock_guard<std::mutex> l(FEndLock);
  FStopProc.at(size_t(aThreadNumber)) = 1;
  for (uint8_t s : FStopProc)
    if (!s)
      return;
  if (FMergePosted)
    return;
  // The last worker to end hands the merge to the user-interface thread: the
  // catalog's change events drive the pages.
  FMergePosted = true;
  platform::PostToMainThread([this] { MergeMarks(); });
  FMerged.notify_all();
}

void TQsMarkFounder::MergeMarks() {
  // Stopped bands hold no marks, and a stopped search is not complete.
  const bool stopped = FStopRequested;
  if (!stopped)
    Fire(FOnProcChange, Round32(100 * (FProgressBase + FProgressShare)));
  TQsMarkCatalog *catalog = FMarkCatalogs ? FMarkCatalogs->GetMarkCatalog(FCatalogNumber) : nullptr;
  for (auto &t : FThreads) {
    if (catalog && !stopped)
      catalog->AppendMarks(t->MarkCatalog());
    t->SetThreadClose(true);
  }
  FProcessed = false;
}

void TQsMarkFounder::WaitWorkers() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + std::chrono::milliseconds(cTimerInterval);
  while (true) {
    platform::ProcessMessages();
    if (!FProcessed)
      break;
    if (clock::now() >= next) {
      int64_t sum = 0;
      for (int32_t j = 0; j < FProcCount; ++j)
        sum += FProcPos[size_t(j)];
      Fire(FOnProcChange, Round32(100 * FProgressBase + FProgressShare * double(sum / FProcCount)));
      next += std::chrono::milliseconds(cTimerInterval);
    }
    std::unique_lock<std::mutex> l(FEndLock);
    FMerged.wait_for(l, std::chrono::milliseconds(10), [this] { return FMergePosted; });
  }
  for (auto &t : FThreads)
    t->WaitFor();
  FThreads.clear();
}

void TQsMarkFounder::RefineMarks(int32_t aScan) {
  TQsMarkCatalog *catalog = FMarkCatalogs ? FMarkCatalogs->GetMarkCatalog(aScan) : nullptr;
  if (!catalog)
    return;
  TQsMarkCreatorByOrtho &fit = *FMarkCreator;
  fit.SetMarkFilters(FMarkFilters);
  fit.SetPointsCatalog(FPointsCatalogs);
  fit.SetMarkType(TQsMarkType::smtZF);
  fit.SetMarkSize(cFoundMarkSize);
  // The marks are in the scan's own coordinates, as the loft: fit them there.
  TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(aScan);
  const bool useMatrix = scan.UseMatrix();
  scan.SetUseMatrix(false);
  std::vector<RPoint3DDbl> fitted;
  // In the order found: the loft's own candidates before those of its
  // coarse copies, whose cells tell a position less finely.
  for (int32_t k = 0; k < catalog->Count();) {
    // Thousands of candidates take long to fit: the progress window stays
    // live and its Cancel ends the fits too.
    platform::ProcessMessages();
    if (FStopRequested)
      break;
    const RQsMark3D m = *catalog->GetMark(k);
    // The loft and its coarse copies give each target several candidates:
    // one within a quarter of a target of a centre fitted already is that
    // target, and its fit would end there too.
    const double same = cFoundMarkSize / 4;
    if (std::any_of(fitted.begin(), fitted.end(), [&](const RPoint3DDbl &c) {
          return (c.X - m.X) * (c.X - m.X) + (c.Y - m.Y) * (c.Y - m.Y) + (c.Z - m.Z) * (c.Z - m.Z) < same * same;
        })) {
      catalog->DeleteMark(k);
      continue;
    }
    Fire(FOnProcChange, Round32(100 * (cBandsProgress + (1 - cBandsProgress) * k / catalog->Count())));
    fit.CreateOrthoMark(aScan, RPoint3DDbl{m.X, m.Y, m.Z});
    if (fit.ErrorCode() != 0) {
      catalog->DeleteMark(k);
      ++FRefusedCount;
      continue;
    }
    fitted.push_back(fit.Mark3DPos());
    RQsMark3D &dst = *catalog->GetMark(k);
    dst.X = fit.Mark3DPos().X;
    dst.Y = fit.Mark3DPos().Y;
    dst.Z = fit.Mark3DPos().Z;
    ++k;
  }
  scan.SetUseMatrix(useMatrix);
  if (!FStopRequested)
    Fire(FOnProcChange, 100);
  DeleteNearDoubles(*catalog, cDoubleDistance);
  FFoundCount += catalog->Count();
}
