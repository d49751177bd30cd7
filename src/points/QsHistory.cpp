#include "points/QsHistory.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/QsKernelSettings.h"
#include "foundation/vrxRound.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

std::string HistoryActionName(TQsHistoryActionCode aCode) {
  switch (aCode) {
  case TQsHistoryActionCode::hacDeletePoints:
    return "Point Deletion";
  case TQsHistoryActionCode::hacMergePoints:
    return "Scan Colouring";
  case TQsHistoryActionCode::hacFilterPoints:
    return "Scan Filtering";
  case TQsHistoryActionCode::hasRegisteration:
    return "Registration";
  case TQsHistoryActionCode::hasUnRegisteration:
    return "Reset Registration";
  case TQsHistoryActionCode::hacCorrectIntensity:
    return "Intensity Correction";
  default:
    return {};
  }
}

void PackHistoryCube(const RQsHistoryCube &aCube, uint8_t *b) {
  std::memset(b, 0, size_t(kHistoryCubeSize));
  StoreI32(b, aCube.Number);
  StoreU32(b + 4, aCube.Size);
  for (int k = 0; k < kHistoryLevels; ++k)
    StoreI32(b + 8 + 4 * k, aCube.CountDeleted[size_t(k)]);
  b[72] = aCube.Modified ? 1 : 0;
}

RQsHistoryCube UnpackHistoryCube(const uint8_t *b) {
  RQsHistoryCube c;
  c.Number = LoadI32(b);
  c.Size = LoadU32(b + 4);
  for (int k = 0; k < kHistoryLevels; ++k)
    c.CountDeleted[size_t(k)] = LoadI32(b + 8 + 4 * k);
  c.Modified = b[72] != 0;
  return c;
}

// ---------------------------------------------------------------- scan

void TQsHistoryScan::AddCube(int32_t aCubeNumber, uint32_t aCubeSize) {
  if (aCubeNumber >= 0) {
    RQsHistoryCube c;
    c.Number = aCubeNumber;
    c.Size = aCubeSize;
    FCubes.push_back(c);
  } else if (aCubeNumber == -1) {
    FUpLayerSize = aCubeSize;
  }
}

int64_t TQsHistoryScan::DataSize() const {
  int64_t s = FUpLayerSize;
  for (const RQsHistoryCube &c : FCubes)
    s += c.Size;
  return s;
}

// ---------------------------------------------------------------- action

void TQsHistoryAction::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

TQsHistoryScan *TQsHistoryAction::AddScan() {
  FScans.push_back(std::make_unique<TQsHistoryScan>());
  return FScans.back().get();
}

bool TQsHistoryAction::HoldsNoData() const {
  for (const auto &scan : FScans)
    if (scan->CubeCount() > 0 || scan->UpLayerSize() != 0)
      return false;
  return true;
}

void TQsHistoryAction::MarkSaveCount(const std::string &aNameID, int64_t aSaveCount) {
  for (auto &m : FSaveCounts)
    if (m.first == aNameID)
      return; // the first record of the scan in this action counts
  FSaveCounts.emplace_back(aNameID, aSaveCount);
}

bool TQsHistoryAction::SavedSince(const std::string &aNameID, int64_t aSaveCount) const {
  for (const auto &m : FSaveCounts)
    if (m.first == aNameID)
      return m.second != aSaveCount;
  return true;
}

void TQsHistoryAction::WriteAction() {
  FErrorCode = 0;
  try {
    std::vector<uint8_t> out(4);
    StoreI32(out.data(), ScanCount());
    for (const auto &scan : FScans) {
      const size_t at = out.size();
      out.resize(at + size_t(kHistoryScanHeaderSize) + size_t(kHistoryCubeSize) * scan->Cubes().size(), 0);
      uint8_t *b = out.data() + at;
      const std::string &name = scan->Name();
      const size_t len = std::min<size_t>(name.size(), 255);
      b[0] = uint8_t(len);
      std::memcpy(b + 1, name.data(), len);
      StoreI64(b + 256, scan->UpLayerOffSet());
      StoreU32(b + 264, scan->UpLayerSize());
      StoreI32(b + 268, scan->CubeCount());
      for (int i = 0; i < 16; ++i)
        StoreF64(b + 272 + 8 * i, scan->TransformMatrix()[i]);
      for (size_t k = 0; k < scan->Cubes().size(); ++k)
        PackHistoryCube(scan->Cubes()[k], b + kHistoryScanHeaderSize + kHistoryCubeSize * int64_t(k));
    }
    std::ofstream f(FFileName, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    f.close();
    if (!f)
      throw std::runtime_error("write");
  } catch (...) {
    // No half-written description is left to be read back later.
    std::error_code ec;
    fs::remove(FFileName, ec);
    SetError(kErrWriteAction);
  }
}

void TQsHistoryAction::ReadAction() {
  FScans.clear();
  FErrorCode = 0;
  try {
    std::ifstream f(FFileName, std::ios::binary);
    if (!f)
      throw std::runtime_error("open");
    std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Every count is checked against the bytes really there: a damaged or
    // foreign file gives its code, never a read past the end.
    const int64_t size = int64_t(in.size());
    if (size < 4)
      throw std::runtime_error("short");
    const int32_t scans = LoadI32(in.data());
    if (scans < 0)
      throw std::runtime_error("count");
    int64_t at = 4;
    for (int32_t s = 0; s < scans; ++s) {
      if (size - at < kHistoryScanHeaderSize)
        throw std::runtime_error("scan block");
      const uint8_t *b = in.data() + at;
      const int32_t cubes = LoadI32(b + 268);
      if (cubes < 0 || (size - at - kHistoryScanHeaderSize) / kHistoryCubeSize < cubes)
        throw std::runtime_error("cube count");
      TQsHistoryScan &scan = *AddScan();
      scan.SetName(std::string(reinterpret_cast<const char *>(b + 1), b[0]));
      scan.SetUpLayerOffSet(LoadI64(b + 256));
      scan.SetUpLayerSize(LoadU32(b + 264));
      TTransformMatrix m;
      for (int i = 0; i < 16; ++i)
        m[i] = LoadF64(b + 272 + 8 * i);
      scan.SetTransformMatrix(m);
      scan.Cubes().reserve(size_t(cubes));
      for (int32_t k = 0; k < cubes; ++k)
        scan.Cubes().push_back(UnpackHistoryCube(b + kHistoryScanHeaderSize + kHistoryCubeSize * k));
      at += kHistoryScanHeaderSize + kHistoryCubeSize * int64_t(cubes);
    }
  } catch (...) {
    SetError(kErrReadAction);
  }
}

// ---------------------------------------------------------------- history

TQsHistory::TQsHistory() : FCubeDumper(std::make_unique<TQsCubeDumper>()) { Clear(); }

TQsHistory::~TQsHistory() {
  FOnChange = nullptr;
  Clear();
}

void TQsHistory::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsHistory::SetTempDir(const std::string &v) { FTempDir = AddBackslash(v); }

std::string TQsHistory::ActionFileName(int32_t aSlot) const {
  return FTempDir + FHistoryPrefix + std::to_string(aSlot) + ".tmp";
}

std::string TQsHistory::DumpFileName(int32_t aSlot, const std::string &aNameID) const {
  return FTempDir + FHistoryPrefix + std::to_string(aSlot) + "_" + aNameID + ".tmp";
}

void TQsHistory::Clear() {
  FActionOpen = false;
  FCubeDumper->Close();
  FDumpUsed = FDumpReserved = 0;
  FActions.clear();
  FFirstActionNumber = 0;
  SetHistorySize(0);
  Fire(FOnChange);
}

void TQsHistory::SetHistorySize(int64_t aValue) {
  FHistorySize = aValue;
  Fire(FOnChangeSize);
}

void TQsHistory::SetHistoryLimitSize(int64_t aValue) {
  while (aValue < FHistorySize && FFirstActionNumber < ActionCount())
    ForgetOldest();
  FHistoryLimitSize = aValue;
  Fire(FOnChangeLimitSize);
}

int32_t TQsHistory::AddAction(TQsHistoryActionCode aActionCode) {
  auto a = std::make_unique<TQsHistoryAction>();
  a->SetActionCode(aActionCode);
  a->SetActionTime(TQsKernelSettings::NowDayNumber());
  a->SetFileName(ActionFileName(ActionCount()));
  a->SetOnError([this](int32_t aCode) { SetError(aCode); });
  FActions.push_back(std::move(a));
  FBigAction = false;
  FActionOpen = true;
  Fire(FOnChange);
  return ActionCount() - 1;
}

int32_t TQsHistory::OpenScanNumber(const std::string &aNameID) const {
  if (!FPointsCatalogs)
    return -1;
  for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i)
    if (FPointsCatalogs->Catalog(i)->NameID() == aNameID)
      return i;
  return -1;
}

void TQsHistory::AddScan(int32_t aScanNumber) {
  FScanNumber = aScanNumber;
  // An action that no longer fits records nothing more (and leaves no files).
  if (FBigAction || !FActionOpen || !LastAction() || !FPointsCatalogs)
    return;
  try {
    const TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(aScanNumber);
    TQsHistoryScan &h = *LastAction()->AddScan();
    h.SetName(scan.NameID());
    h.SetTransformMatrix(scan.TransformMatrix());
    LastAction()->MarkSaveCount(scan.NameID(), scan.SaveCount());
    TrimDump();
    FCubeDumper->SetFileName({});
    const std::string name = DumpFileName(ActionCount() - 1, scan.NameID());
    platform::TMappedFile f;
    if (!f.Create(name, 0))
      throw std::runtime_error("dump file");
    f.Close();
    FCubeDumper->SetFileName(name);
  } catch (...) {
    SetError(kErrDumpCreate);
  }
}

void TQsHistory::AddScanCube(int32_t aCubeNumber, TQsPointCatalogFlag aDataFlag) {
  if (!FActionOpen) {
    FCubeDumper->SetWriteData(false);
    return;
  }
  if (FBigAction || !LastAction() || !LastAction()->LastScan() || !FPointsCatalogs)
    return;
  TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(FScanNumber);
  int64_t count = 0;
  if (aDataFlag == TQsPointCatalogFlag::qspmfPoint)
    count = aCubeNumber >= 0 ? int64_t(scan.GetCube(aCubeNumber)->GetLayer(0)->CountPoints())
                             : int64_t(std::max(scan.UpLayer().PointCount(), 0));
  const int64_t size = 4 * count;
  while (FHistorySize + size > FHistoryLimitSize && FFirstActionNumber < ActionCount())
    ForgetOldest();
  if (FBigAction) {
    FCubeDumper->SetWriteData(false);
    // The edit goes on unrecorded; the user must learn that it cannot be undone.
    SetError(kErrActionNotRecorded);
    return;
  }
  TQsHistoryScan &h = *LastAction()->LastScan();
  h.AddCube(aCubeNumber, static_cast<uint32_t>(size));
  if (aCubeNumber >= 0) {
    const TScanPointsCube &cube = *scan.GetCube(aCubeNumber);
    RQsHistoryCube &rec = h.Cubes().back();
    rec.Modified = cube.Modified();
    for (int32_t k = 0; k < kHistoryLevels && k < cube.LayerCount(); ++k)
      rec.CountDeleted[size_t(k)] = cube.GetLayer(k)->CountDeleted();
  }
  FCubeDumper->SetWriteData(true);
  if (size == 0)
    return;
  // Lengthen the dump file with its blocks reserved on disk, so that a full
  // disk is this error rather than a fault while the visitor writes.
  const int64_t length = FDumpUsed;
  if (!ReserveDump(size)) {
    // WriteData stays set with no file mapped: the visitor cannot get the
    // dump's place and ends before the cube changes, so nothing is edited
    // that could not be undone.
    FCubeDumper->Close();
    h.Cubes().pop_back(); // the description claims no dump that is not there
    SetError(kErrDumpLengthen);
    return;
  }
  FDumpUsed += size;
  FCubeDumper->SetOffSet(length);
  if (aCubeNumber == -1)
    h.SetUpLayerOffSet(length);
  FCubeDumper->SetCountPoints(static_cast<uint32_t>(count));
  FCubeDumper->InitFile();
  SetHistorySize(FHistorySize + size);
}

void TQsHistory::TrimDump() {
  FCubeDumper->Close();
  const std::string name = FCubeDumper->FileName();
  if (!name.empty() && FDumpReserved > FDumpUsed) {
    platform::TMappedFile f;
    if (f.Open(name, platform::TFileAccess::ReadWrite))
      f.Resize(FDumpUsed);
  }
  FDumpUsed = FDumpReserved = 0;
}

bool TQsHistory::ReserveDump(int64_t aSize) {
  if (FDumpUsed + aSize <= FDumpReserved)
    return true;
  platform::TMappedFile f;
  if (!f.Open(FCubeDumper->FileName(), platform::TFileAccess::ReadWrite))
    return false;
  // Grow by at least as much as is held already (between 4 MB and 256 MB),
  // and fall back to the exact need when the disk has no room for more.
  const int64_t step = std::clamp<int64_t>(FDumpReserved, int64_t(4) << 20, int64_t(256) << 20);
  if (f.Resize(FDumpUsed + aSize + step)) {
    FDumpReserved = FDumpUsed + aSize + step;
    return true;
  }
  if (f.Resize(FDumpUsed + aSize)) {
    FDumpReserved = FDumpUsed + aSize;
    return true;
  }
  return false;
}

void TQsHistory::EndAction() {
  TQsHistoryAction *a = LastAction();
  if (!a || !FActionOpen)
    return;
  FActionOpen = false;
  TrimDump();
  if (FBigAction) {
    a->Clear();
    return;
  }
  // A command that was refused or changed nothing leaves no slot: an empty
  // one would stand between the list and every older action.
  const bool registration = a->ActionCode() == TQsHistoryActionCode::hasRegisteration ||
                            a->ActionCode() == TQsHistoryActionCode::hasUnRegisteration;
  if (a->ScanCount() == 0 || (!registration && a->HoldsNoData())) {
    const int32_t slot = ActionCount() - 1;
    for (int32_t s = 0; s < a->ScanCount(); ++s) {
      std::error_code ec;
      fs::remove(DumpFileName(slot, a->Scan(s)->Name()), ec);
    }
    FActions.pop_back();
    FFirstActionNumber = std::min(FFirstActionNumber, ActionCount());
    Fire(FOnChange);
    return;
  }
  a->WriteAction();
  // Without its description (a full disk) the action keeps its records in
  // memory, so that it and every older action can still be undone.
  if (a->ErrorCode() == 0)
    a->Clear();
  else
    a->SetHeld(true);
}

void TQsHistory::Forget(int32_t aSlot) {
  TQsHistoryAction &a = *FActions.at(size_t(aSlot));
  if (a.ScanCount() == 0)
    a.ReadAction();
  for (int32_t s = 0; s < a.ScanCount(); ++s) {
    const TQsHistoryScan &h = *a.Scan(s);
    // Dumps of scans closed meanwhile stay until the instance folder goes.
    if (OpenScanNumber(h.Name()) >= 0) {
      std::error_code ec;
      fs::remove(DumpFileName(aSlot, h.Name()), ec);
    }
    SetHistorySize(FHistorySize - h.DataSize());
  }
  a.Clear();
  a.SetActionCode(TQsHistoryActionCode::hacNone);
  std::error_code ec;
  fs::remove(a.FileName(), ec);
  Fire(FOnChange);
}

void TQsHistory::ForgetOldest() {
  const int32_t f = FFirstActionNumber;
  if (f == ActionCount() - 1)
    FCubeDumper->Close(); // the action being recorded loses its dump files
  Forget(f);
  if (f == ActionCount() - 1)
    FDumpUsed = FDumpReserved = 0;
  if (f == ActionCount() - 1)
    FBigAction = true;
  FFirstActionNumber = f + 1;
}

int32_t TQsHistory::GetActionNumber(int32_t aActualActionNumber) const {
  int32_t seen = 0;
  for (int32_t i = FFirstActionNumber; i < ActionCount(); ++i) {
    if (FActions[size_t(i)]->ActionCode() == TQsHistoryActionCode::hacNone)
      continue;
    if (seen == aActualActionNumber)
      return i;
    ++seen;
  }
  return -1;
}

bool TQsHistory::Restored(int64_t aWords, double aStep, double &aPercent) {
  if (!FRestored.Add(aWords))
    return true;
  aPercent += aStep;
  Fire(FOnProcChange, Round32(aPercent));
  if (!WaitWhilePaused(FPause, FStopProc))
    return true;
  SetError(kErrStopped);
  return false;
}

bool TQsHistory::LoadAction(TQsHistoryAction &aAction) {
  if (aAction.Held())
    return true;
  aAction.ReadAction();
  return aAction.ErrorCode() == 0;
}

void TQsHistory::ReleaseAction(TQsHistoryAction &aAction) {
  if (!aAction.Held())
    aAction.Clear();
}

void TQsHistory::RestoreOverview(TScanPointsCatalog &aScan) {
  bool modified = false;
  for (int32_t c = 0; c < aScan.CubeCount() && !modified; ++c)
    modified = aScan.GetCube(c)->Modified();
  if (modified || !aScan.RestoreFileUpLayer())
    aScan.CreateNewUpLayer(true);
}

void TQsHistory::ApplyAction(int32_t aActionNumber) {
  SetError(0);
  FActionOpen = false;
  FPause = false;
  FStopProc = false;
  FRestored.Reset();
  try {
    if (aActionNumber < FFirstActionNumber || aActionNumber >= ActionCount() || !FPointsCatalogs)
      throw std::out_of_range("no such action");
    int64_t total = 0;
    for (int32_t i = ActionCount() - 1; i >= aActionNumber; --i) {
      TQsHistoryAction &a = *FActions[size_t(i)];
      if (!LoadAction(a))
        return; // nothing undone: the description of a slot cannot be read
      for (int32_t s = 0; s < a.ScanCount(); ++s)
        total += a.Scan(s)->DataSize();
      ReleaseAction(a);
    }
    const int64_t units = (total + 2000000) / 4000;
    const double step = 100.0 / double(units);
    double percent = 0;
    for (int32_t i = ActionCount() - 1; i >= aActionNumber; --i) {
      if (!ApplySlot(i, i == aActionNumber, step, percent))
        return;
      Forget(i);
      FActions.resize(size_t(i));
    }
    FActions.resize(size_t(aActionNumber));
    FFirstActionNumber = std::min(FFirstActionNumber, ActionCount());
    Fire(FOnChange);
  } catch (...) {
    FCubeDumper->Close();
    SetError(kErrUndo);
  }
}

TQsHistory::TRollBack TQsHistory::RollBack(int32_t aSlot) {
  if (FActionOpen && aSlot == ActionCount() - 1)
    EndAction();
  // An action that recorded nothing was dropped with its slot.
  if (aSlot < 0 || aSlot >= ActionCount())
    return TRollBack::rbNothingChanged;
  // Undo goes newest first: a later action cannot be passed over.
  if (aSlot != ActionCount() - 1) {
    SetError(kErrUndo);
    return TRollBack::rbFailed;
  }
  if (FActions[size_t(aSlot)]->ActionCode() == TQsHistoryActionCode::hacNone || aSlot < FFirstActionNumber) {
    // Forgotten while it ran: it did not fit, and what it changed stays.
    FActions.resize(size_t(aSlot));
    FFirstActionNumber = std::min(FFirstActionNumber, ActionCount());
    Fire(FOnChange);
    return TRollBack::rbNotRecorded;
  }
  ApplyAction(aSlot);
  return FErrorCode == 0 ? TRollBack::rbUndone : TRollBack::rbFailed;
}

bool TQsHistory::ApplySlot(int32_t aSlot, bool aRestoreTransforms, double aStep, double &aPercent) {
  TQsHistoryAction &a = *FActions[size_t(aSlot)];
  if (!LoadAction(a))
    return false;
  FCubeDumper->Close();
  for (int32_t s = 0; s < a.ScanCount(); ++s) {
    const TQsHistoryScan &h = *a.Scan(s);
    const int32_t sn = OpenScanNumber(h.Name());
    if (sn < 0)
      continue; // closed meanwhile
    TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(sn);
    // The dumps are read with plain reads straight into their targets: a
    // mapping would fault in every page of a file that is read once.
    std::ifstream dump;
    auto readWords = [&](int64_t aOffset, uint32_t *aTarget, uint32_t aCount) {
      dump.clear();
      dump.seekg(aOffset);
      for (uint32_t k = 0; k < aCount;) {
        const uint32_t run = std::min<uint32_t>(aCount - k, 1000);
        dump.read(reinterpret_cast<char *>(aTarget + k), std::streamsize(run) * 4);
        if (dump.gcount() != std::streamsize(run) * 4)
          throw std::runtime_error("dump shorter than its description");
        k += run;
        if (!Restored(run, aStep, aPercent))
          return false;
      }
      return true;
    };
    if (h.CubeCount() == 0 && h.UpLayerSize() != 0) {
      if (scan.FileOnDisk()) {
        RestoreOverview(scan);
        continue;
      }
      auto &pts = scan.UpLayer().Points();
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size_t(std::max(scan.UpLayer().PointCount(), 0)),
                                                                  pts.size()));
      if (uint64_t(n) * 4 != h.UpLayerSize())
        throw std::runtime_error("overview dump does not fit the scan");
      dump.open(DumpFileName(aSlot, h.Name()), std::ios::binary);
      std::vector<uint32_t> words(n);
      if (!dump || !readWords(h.UpLayerOffSet(), words.data(), n))
        return false;
      for (uint32_t k = 0; k < n; ++k)
        pts[k].Clr = words[k];
    } else if (h.CubeCount() > 0) {
      dump.open(DumpFileName(aSlot, h.Name()), std::ios::binary);
      // A dump shorter than its description changes nothing of the scan.
      std::error_code ec;
      const auto bytes = fs::file_size(DumpFileName(aSlot, h.Name()), ec);
      if (!dump || ec || int64_t(bytes) < h.DataSize())
        throw std::runtime_error("dump file missing or short");
      // The working copy gets the colours back. When the scan was saved
      // after the action, the file holds the edit and the cube must read
      // from the copy (and a later save write it); else the file still holds
      // the colours of a cube that was not modified before.
      const bool saved = a.SavedSince(h.Name(), scan.SaveCount());
      int64_t offset = 0;
      for (const RQsHistoryCube &rec : h.Cubes()) {
        if (rec.Number < 0 || rec.Number >= scan.CubeCount())
          throw std::runtime_error("cube of the record not in the scan");
        TScanPointsCube &cube = *scan.GetCube(rec.Number);
        const uint32_t count = cube.GetLayer(0)->CountPoints();
        if (rec.Size != 0) {
          if (uint64_t(rec.Size) != 4 * uint64_t(count))
            throw std::runtime_error("cube dump does not fit the cube");
          scan.InitLayerData(rec.Number, 0, 0, TDataMapType::dmtCopy);
          auto *dst = reinterpret_cast<uint32_t *>(cube.GetLayer(0)->PointsCopy());
          if (count && (!dst || cube.SizeCopy() < 4 * uint64_t(count)))
            throw std::runtime_error("working copy not mapped");
          if (count && !readWords(offset, dst, count))
            return false;
        }
        cube.SetModified(rec.Modified || (saved && rec.Size != 0));
        for (int32_t k = 0; k < kHistoryLevels && k < cube.LayerCount(); ++k)
          cube.GetLayer(k)->SetCountDeleted(rec.CountDeleted[size_t(k)]);
        offset += rec.Size;
      }
      RestoreOverview(scan);
    }
  }
  if (aRestoreTransforms && a.ScanCount() > 0) {
    // Every scan of the action that is still open gets its transform back,
    // whether or not the action's last scan is open.
    const double step = 100.0 / a.ScanCount();
    double percent = 0;
    Fire(FOnProcChange, 0);
    for (int32_t s = 0; s < a.ScanCount(); ++s) {
      const TQsHistoryScan &h = *a.Scan(s);
      const int32_t sn = OpenScanNumber(h.Name());
      if (sn < 0)
        continue;
      TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(sn);
      // A transform that is still the saved one (every point edit) stays,
      // and the scan is not marked as changed by it.
      bool same = true;
      for (int k = 0; k < 16 && same; ++k)
        same = scan.TransformMatrix()[k] == h.TransformMatrix()[k];
      if (same) {
        percent += step;
        Fire(FOnProcChange, Round32(percent));
        continue;
      }
      if (scan.TransformMatrix()[15] != 0)
        scan.RecalculateUpLayerBuffer(true);
      scan.SetTransformMatrix(h.TransformMatrix());
      if (h.TransformMatrix()[15] != 0)
        scan.RecalculateUpLayerBuffer(false);
      percent += step;
      Fire(FOnProcChange, Round32(percent));
    }
  }
  return true;
}
