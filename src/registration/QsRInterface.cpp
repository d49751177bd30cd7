#include "registration/QsRInterface.h"

#include <filesystem>
#include <map>

#include "points/QsTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsRInterface *QsRInterface = nullptr;

TQsRInterface::TQsRInterface(TQsRSettings &aQsRSettings) : FSettings(aQsRSettings) {
  FEnabled = false;
  FSettings.ReadSettings();
  FBlockKeeper = std::make_unique<TQsRBlockKeeper>();
  FMarkFounder = std::make_unique<TQsMarkFounder>();
  FScanRegister = std::make_unique<TQsRScanRegister>();
  FScanRegister->SetOnError([this](int32_t aCode) { Fire(FOnError, aCode); });
  FScanRegister->SetOnProcChange([this](int32_t aPos) { Fire(FOnProcChange, aPos); });
  FScanRegister->SetOnProcStart([this](int32_t aCode) { Fire(FOnProcStart, aCode); });
  FScanRegister->SetBlockKeeper(FBlockKeeper.get());
  FBlockKeeper->SetScanRegister(FScanRegister.get());
}

TQsRInterface::~TQsRInterface() {
  if (FMarksCatalogs) {
    FMarksCatalogs->SetOnDeletingCatalog(nullptr);
    FMarksCatalogs->SetOnLeavingBlock(nullptr);
  }
  FMarkFounder.reset();
  // The blocks release their scans while the register still exists.
  FBlockKeeper.reset();
  FScanRegister.reset();
}

void TQsRInterface::SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) {
  FPointsCatalogs = aValue;
  FScanRegister->SetPointsCatalogs(aValue);
  FMarkFounder->SetPointsCatalogs(aValue);
}

void TQsRInterface::SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) {
  if (FMarksCatalogs) {
    FMarksCatalogs->SetOnDeletingCatalog(nullptr);
    FMarksCatalogs->SetOnLeavingBlock(nullptr);
  }
  FMarksCatalogs = aValue;
  // Every way a scan closes, and every way its marks are replaced as a whole
  // (an import, a read, all deleted), ends here: a block's targets keep no
  // observation of marks that are gone, and a scan added back is counted
  // once.
  if (FMarksCatalogs) {
    const auto release = [this](int32_t aNumber) {
      FBlockKeeper->ReleaseScan(*FMarksCatalogs->GetMarkCatalog(aNumber));
    };
    FMarksCatalogs->SetOnDeletingCatalog(release);
    FMarksCatalogs->SetOnLeavingBlock(release);
  }
  FBlockKeeper->SetMarksCatalogs(aValue);
  FScanRegister->SetMarksCatalogs(aValue);
  FMarkFounder->SetMarkCatalogs(aValue);
}

void TQsRInterface::SetGeoCatalog(TQsMarkCatalog *aValue) {
  FGeoCatalog = aValue;
  FScanRegister->SetGeoCatalog(aValue);
}

void TQsRInterface::SetMarkFilters(TQsMarkFilterCatalog *aValue) {
  FMarkFilters = aValue;
  FMarkFounder->SetMarkFilters(aValue);
}

namespace {

// Walks the open scans that have a mark catalog at their index.
template <typename TFn> void ForScans(TScanPointsCatalogKeeper *aScans, TQsMarkCatalogKeeper *aMarks, TFn aFn) {
  if (!aScans || !aMarks)
    return;
  for (int32_t i = 0; i < aScans->Count() && i < aMarks->Count(); ++i)
    aFn(*aScans->GetCatalog(i), *aMarks->GetMarkCatalog(i));
}

} // namespace

void TQsRInterface::ApplyTransformCatalog() {
  ForScans(FPointsCatalogs, FMarksCatalogs, [](TScanPointsCatalog &s, TQsMarkCatalog &m) {
    if (m.BlockID() != -1.0)
      s.ApplyMatrix(m.TransformMatrix());
  });
}

void TQsRInterface::ClearTransformCatalog() {
  ForScans(FPointsCatalogs, FMarksCatalogs, [](TScanPointsCatalog &s, TQsMarkCatalog &m) {
    if (m.BlockID() != -1.0)
      s.ClearTransformMatrix();
  });
}

std::vector<int32_t> TQsRInterface::SaveBlockRegistration() {
  std::vector<int32_t> again = FScanRegister->RegisterBlocksBehind(false);
  ClearTransformCatalog();
  ApplyTransformCatalog();
  return again;
}

int32_t TQsRInterface::SaveMarkCatalogs(const std::function<bool(int32_t aScan)> &aWritePartly,
                                        RMarkSaveCounts *aCounts,
                                        const std::function<bool(int32_t aScan)> &aReplaceChanged,
                                        bool aKeepFileIDs,
                                        const std::function<bool(int32_t aScan)> &aWriteInPlace) {
  int32_t first = 0;
  int32_t scan = 0;
  RMarkSaveCounts counts;
  ForScans(FPointsCatalogs, FMarksCatalogs, [&](TScanPointsCatalog &s, TQsMarkCatalog &m) {
    const int32_t i = scan++;
    // A clipboard scan's marks keep the file its save gave them (none before).
    if (!QsClipboardScan(s))
      m.SetFileName(std::filesystem::path(s.FileName()).replace_extension(".qpm").string());
    // A catalog not changed here, or that equals its file, is not rewritten:
    // an untouched scan's file keeps its date and whatever was put into it.
    const auto ask = [i](const std::function<bool(int32_t)> &aAsk) {
      return aAsk ? std::function<bool()>([&aAsk, i] { return aAsk(i); }) : std::function<bool()>();
    };
    switch (m.SaveChecked(ask(aWritePartly), ask(aReplaceChanged), aKeepFileIDs, ask(aWriteInPlace))) {
    case TQsMarkCatalog::TSaveResult::srUnchanged:
      ++counts.Unchanged;
      break;
    case TQsMarkCatalog::TSaveResult::srKept:
      counts.Kept.push_back(i);
      break;
    case TQsMarkCatalog::TSaveResult::srWritten:
      ++counts.Written;
      break;
    case TQsMarkCatalog::TSaveResult::srFailed:
      counts.Failed.push_back(i);
      if (first == 0)
        first = m.ErrorCode();
      break;
    }
  });
  if (aCounts)
    *aCounts = std::move(counts);
  return first;
}

RGeoReadResult ReadGeoCatalog(TQsMarkCatalog &aGeoCatalog, const std::string &aFileName) {
  RGeoReadResult r;
  TQsMarkCatalog read;
  read.SetFileName(aFileName);
  read.ReadFromFile();
  if (read.ErrorCode() != 0) {
    r.ErrorCode = read.ErrorCode();
    r.Line = read.ErrorLine();
    return r;
  }
  // An empty file would leave the block nothing to be referenced to: the
  // points loaded before stay.
  if (read.Count() == 0) {
    r.ErrorCode = kErrGeoEmpty;
    return r;
  }
  for (int32_t i = 0; i < read.Count(); ++i)
    if (read.GetMark(i)->ID < 0 && r.NegativeCount++ == 0)
      r.NegativeID = read.GetMark(i)->ID;
  if (r.NegativeCount > 0) {
    r.ErrorCode = kErrGeoNegativeID;
    return r;
  }
  std::map<int32_t, int32_t> seen;
  for (int32_t i = 0; i < read.Count(); ++i)
    if (++seen[read.GetMark(i)->ID] == 2) {
      if (r.RepeatedCount++ == 0)
        r.RepeatedID = read.GetMark(i)->ID;
    }
  if (r.RepeatedCount > 0) {
    r.ErrorCode = kErrGeoRepeatedID;
    return r;
  }
  aGeoCatalog.Clear();
  aGeoCatalog.SetFileName(aFileName);
  aGeoCatalog.AppendMarks(read);
  r.Count = aGeoCatalog.Count();
  return r;
}
