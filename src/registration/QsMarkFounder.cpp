#include "registration/QsMarkFounder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsTypes.h"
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

std::vector<int32_t> TQsMarkFounder::CoarseFactors(int32_t aScale) {
  std::vector<int32_t> factors;
  for (int32_t f = 1; f <= cCoarseLevels; ++f)
    factors.push_back(f);
  // Then a third or a half coarser each time: 4, 6, 8, 12, 16, ...
  const double needed = cCoarsestCell * aScale;
  for (int32_t f = 4; factors.back() < needed && f <= 256; f = f % 3 == 0 ? f / 3 * 4 : f / 2 * 3)
    factors.push_back(f);
  return factors;
}

std::vector<RLoftLevel> TQsMarkFounder::SearchLevels(const TQsLoftTiles &aLoft) {
  std::vector<RLoftLevel> levels;
  const int32_t h = aLoft.Height();
  if (aLoft.Width() <= 0 || h <= 0)
    return levels;
  const std::vector<int32_t> factors = CoarseFactors(aLoft.Scale());
  for (int32_t f : factors)
    levels.push_back(LoftLevel(aLoft, 0, h, f, f));
  if (aLoft.Scale() <= 0)
    return levels;
  // The squeeze that undoes the loft's stretch at elevation e, for a target
  // facing the scanner and for one lying flat; each where a target can still
  // be told (near the zenith and the nadir a target spans a wide fan of columns).
  struct TStretch {
    double Low, High;
    double (*Squeeze)(double);
  };
  constexpr double deg = std::numbers::pi / 180;
  const TStretch stretches[] = {
      {40 * deg, 80 * deg, [](double e) { return 1 / std::cos(e); }},
      {12 * deg, 78 * deg, [](double e) { return 1 / (std::cos(e) * std::sin(e)); }},
  };
  const double logRatio = std::log(cSqueezeRatio);
  // Rows beyond a band that its copy holds, so that a window on the band's
  // edge row lies inside the copy (in rows of the copy).
  const int32_t edge = TQsScanLoftMarkParserByTiles::cMargin;
  for (const TStretch &st : stretches) {
    // Runs of rows with one squeeze step, in row order.
    int32_t top = -1, step = 0;
    auto close = [&](int32_t aBottom) {
      if (top < 0 || step <= 0)
        return;
      const double squeeze = std::pow(cSqueezeRatio, step);
      for (int32_t f : factors) {
        const int32_t from = std::max(0, top - edge * f), to = std::min(h, aBottom + edge * f);
        levels.push_back(LoftLevel(aLoft, from, to - from, f, f * squeeze));
      }
    };
    for (int32_t y = 0; y < h; ++y) {
      const double e = std::fabs(std::numbers::pi / 2 - double(y) / aLoft.Scale());
      int32_t k = -1;
      if (e >= st.Low && e <= st.High)
        k = int32_t(std::lround(std::log(st.Squeeze(e)) / logRatio));
      if (k != step || (k < 0 && top >= 0)) {
        close(y);
        top = k > 0 ? y : -1;
        step = k;
      }
    }
    close(h);
  }
  return levels;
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
  FSkippedLevels.clear();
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
    // The marks the found ones are merged with: those a registration
    // renumbered carry their files' IDs again when the user keeps them.
    const int32_t renumbered = catalog->ReplacedIDCount();
    TQsMarkCatalog earlier;
    if (FKeepFileIDs && renumbered > 0)
      for (const RQsMark3D &m : catalog->MarksWithFileIDs())
        earlier.AddMark(m);
    else
      earlier.AppendMarks(*catalog);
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
      std::vector<RLoftLevel> levels = SearchLevels(*FScanLoft);
      // Bands of rows where no point fell have nothing to search.
      const TQsLoftTiles &loft = *FScanLoft;
      std::erase_if(levels, [&loft](const RLoftLevel &l) {
        for (int32_t ty = l.Top / TQsLoftTiles::cTileSide; ty <= (l.Top + l.Rows - 1) / TQsLoftTiles::cTileSide; ++ty)
          for (int32_t tx = 0; tx < loft.TilesX(); ++tx)
            if (loft.HasTile(tx, ty))
              return false;
        return true;
      });
      const auto cellsOf = [](const RLoftLevel &l) { return double(l.Rows) / l.RowStep / l.ColumnStep; };
      double cells = 0;
      for (const RLoftLevel &l : levels)
        cells += cellsOf(l);
      FProgressBase = 0;
      int32_t skipped = 0;
      for (size_t k = 0; k < levels.size() && !FStopRequested; ++k) {
        FProgressShare = cBandsProgress * cellsOf(levels[k]) / cells;
        if (k + 1 == levels.size())
          FProgressShare = cBandsProgress - FProgressBase;
        const bool own = levels[k] == LoftLevel(loft, 0, loft.Height(), 1, 1);
        if (own || ResampleLoftTiles(*FScanLoft, levels[k], FLoftBudget - FScanLoft->Bytes(), *FCoarseLoft)) {
          FPeakLoftBytes = std::max(FPeakLoftBytes, FScanLoft->Bytes() + FCoarseLoft->Bytes());
          StartWorkers(levels[k], own);
          WaitWorkers();
        } else {
          // A copy that does not fit leaves the other levels' marks, and its
          // share of the progress passes; the account names it.
          skipped += FCoarseLoft->ErrorCode() == kErrLoftMemory;
        }
        FCoarseLoft->Clear();
        FProgressBase += FProgressShare;
      }
      if (skipped > 0)
        FSkippedLevels.push_back(RSkippedLevels{i, skipped, int32_t(levels.size()) - 1});
      // The fits pump messages: a stop pressed meanwhile drops them as well.
      if (!stopped()) {
        RefineMarks(i);
        if (!stopped()) {
          RScanResult result{i, catalog->Count(), 0, 0, {}};
          result.RenumberedIDs = renumbered;
          // The marks the scan held stay: the found ones on their targets
          // take their places and IDs; those a target's width away are
          // named.
          RMarkMergeCounts merged = MergeFoundMarks(*catalog, earlier, cSameTargetDistance, cFoundMarkSize);
          result.ReFound = merged.ReFound;
          result.Kept = merged.Kept;
          result.Beside = std::move(merged.Beside);
          result.Merged = merged.Merged;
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
      // The marks back (keys and all) are as unsaved as they were; only a
      // mark of an edit their content no longer shows is set again, so that
      // a registration's IDs among them are not taken for an edit.
      if (modified && !catalog->Modified())
        catalog->SetModified(true);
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
  FSearched.back().File = RScanResult::TFile::fUnwritten;
  // A file read only up to a damaged line holds more than the scan does, and
  // a file may hold marks deleted in the scan since: a search's result does
  // not replace more marks with fewer without the user's word.
  if (aCatalog.ReadPartly()) {
    FUnwritten.push_back(RUnwritten{aScan, -1});
    return;
  }
  // A clipboard scan's marks keep the file its save gave them: before it,
  // they have none, and are written only once the scan is saved.
  if (!QsClipboardScan(*FPointsCatalogs->Catalog(aScan)))
    aCatalog.SetFileName(
        std::filesystem::path(FPointsCatalogs->Catalog(aScan)->FileName()).replace_extension(".qpm").string());
  if (!aCatalog.HasFile()) {
    FUnwritten.push_back(RUnwritten{aScan, 0, false, true});
    return;
  }
  if (const int32_t held = aCatalog.FileMarkCount(); held > aCatalog.Count()) {
    FUnwritten.push_back(RUnwritten{aScan, held});
    return;
  }
  // Marks put into the file since it was read (by another window or
  // program) are not written over unasked either. A file whose folder takes
  // no new file waits: the question is asked once the search is over
  // (WriteInPlaceAsked), not while it runs.
  bool inPlace = false;
  const TQsMarkCatalog::TSaveResult saved = aCatalog.SaveChecked({}, {}, false, [&inPlace] {
    inPlace = true;
    return false;
  });
  NoteSave(aScan, aCatalog, saved, inPlace, false);
}

void TQsMarkFounder::NoteSave(int32_t aScan, TQsMarkCatalog &aCatalog, TQsMarkCatalog::TSaveResult aSaved,
                              bool aInPlace, bool aAsked) {
  using TFile = RScanResult::TFile;
  TFile file = TFile::fUnwritten;
  switch (aSaved) {
  case TQsMarkCatalog::TSaveResult::srWritten:
    file = TFile::fWritten;
    break;
  case TQsMarkCatalog::TSaveResult::srUnchanged:
    file = TFile::fUnchanged;
    break;
  case TQsMarkCatalog::TSaveResult::srFailed: {
    // Told in words with the file, not as a code: the search itself ended.
    RUnwritten u{aScan};
    u.Fault = aCatalog.WriteFault();
    FUnwritten.push_back(std::move(u));
    break;
  }
  case TQsMarkCatalog::TSaveResult::srKept:
    if (aInPlace && aCatalog.InPlaceDeclined()) {
      RUnwritten u{aScan};
      u.InPlace = true;
      u.Asked = aAsked;
      FUnwritten.push_back(u);
    } else {
      FUnwritten.push_back(RUnwritten{aScan, aCatalog.FileMarkCount(), true});
    }
    break;
  }
  for (RScanResult &r : FSearched)
    if (r.Scan == aScan)
      r.File = file;
}

void TQsMarkFounder::WriteInPlaceAsked(const std::function<bool(int32_t aScan)> &aAsk) {
  std::vector<RUnwritten> waiting;
  std::erase_if(FUnwritten, [&waiting](const RUnwritten &u) {
    if (!u.InPlace || u.Asked)
      return false;
    waiting.push_back(u);
    return true;
  });
  for (const RUnwritten &u : waiting) {
    TQsMarkCatalog *catalog = FMarkCatalogs ? FMarkCatalogs->GetMarkCatalog(u.Scan) : nullptr;
    if (!catalog) {
      FUnwritten.push_back(u);
      continue;
    }
    bool asked = false;
    const TQsMarkCatalog::TSaveResult saved = catalog->SaveChecked({}, {}, false, [&] {
      asked = true;
      return aAsk && aAsk(u.Scan);
    });
    NoteSave(u.Scan, *catalog, saved, asked, asked);
  }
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

void TQsMarkFounder::StartWorkers(const RLoftLevel &aLevel, bool aOwn) {
  const TQsLoftTiles &raster = aOwn ? *FScanLoft : *FCoarseLoft;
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
    t->SetLoft(&raster, FScanLoft.get(), aLevel);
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
