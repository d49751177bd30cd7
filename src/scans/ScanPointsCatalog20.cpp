// The version 20000 catalog: opening, cubes and sessions, saving and
// rebuilding the up layer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/vrxRound.h"
#include "foundation/vrxGraphics.h"
#include "scans/ScanPointsCatalog.h"

namespace fs = std::filesystem;

TScanPointsCatalog_2_0::TScanPointsCatalog_2_0() {
  FCatalogVersion = kCatalogVersion20;
  FPointSize = int32_t(kCubePointSize);
}

void TScanPointsCatalog_2_0::Open(bool aOpenHeader) {
  TScanPointsCatalog::Open(aOpenHeader);
  try {
    ResetForOpen();
    if (!FileOnDisk()) {
      SetError(kErrFileNotFound);
      return;
    }
    if (!MapWholeFile(false) || FFileSize < kCatalogHeaderSize) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    // A header whose bit count fails stays unread (all zero), so the version
    // check below refuses it.
    TCatalogHeader h;
    UnpackCatalogHeader(FView.Data(), h);
    if (!h.MagicOk() || h.I32(hw::Version) != kCatalogVersion20) {
      ReleaseFile();
      SetError(kErrVersion);
      return;
    }
    if (h.SizeWord() - FSecKey.Key1 - FSecKey.Key2 != uint64_t(FFileSize)) {
      ReleaseFile();
      SetError(kErrFileSize);
      return;
    }

    const int32_t fa = h.I32(hw::FileAccuracy);
    const int32_t ca = h.I32(hw::CubeAccuracy);
    const int32_t cubeCount = h.I32(hw::CubeCount);
    const int32_t layerCount = h.I32(hw::LayerCount);
    const int32_t upCount = h.I32(hw::UpLayerPointCount);
    // Values no writer produces; dividing by them or sizing by them would
    // turn a damaged file into nonsense or an overrun.
    if (fa <= 0 || ca <= 0 || cubeCount < 0 || layerCount < 0 || layerCount > kMaxLayerCount ||
        (layerCount == 0 && cubeCount > 0) || upCount < 0 || upCount > kUpLayerSlots) {
      ReleaseFile();
      SetError(kErrFileRead);
      return;
    }
    FFileAccuracy = fa;
    int32_t range[6];
    for (int i = 0; i < 6; ++i)
      range[i] = h.I32(hw::MinX + i);
    SetRange(range[0] / double(fa) - 0.0001, range[2] / double(fa) - 0.0001, range[4] / double(fa) - 0.0001,
             range[1] / double(fa) + 0.0001, range[3] / double(fa) + 0.0001, range[5] / double(fa) + 0.0001);
    RememberStoredRange(range);
    FPointCount = h.U32(hw::PointCount);
    FLayerCount = layerCount;
    FScanerPos = RPoint3DDbl{h.I32(hw::ScanerPos) / double(fa), h.I32(hw::ScanerPos + 1) / double(fa),
                             h.I32(hw::ScanerPos + 2) / double(fa)};
    for (int i = 0; i < 16; ++i)
      FTransformMatrix[i] = h.Matrix(i);
    FCubeAccuracy = ca;
    FMinI = h.I32(hw::MinI) >= kIntensityScale ? 0 : h.I32(hw::MinI);
    FMaxI = h.I32(hw::MaxI) > kIntensityScale ? kIntensityScale : h.I32(hw::MaxI);
    FLoftWidth = h.I32(hw::LoftWidth);
    FUpLayerNumber = h.I32(hw::UpLayerNumber);
    FUpLayer->SetPointCount(upCount);
    FFileCubeCount = cubeCount;

    const int64_t entry = CubeEntrySize20(layerCount);
    if (kUpLayerAreaEnd + int64_t(cubeCount) * entry > FFileSize) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    if (aOpenHeader) {
      ReleaseFile();
      return;
    }
    if (!MapWholeFile(true)) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    // Copies left by saves that ended early (a crash, kill -9) go.
    platform::RemoveStaleSiblingTemps(FFileName);

    double percent = 0;
    const double step = cubeCount > 0 ? 100.0 / cubeCount : 0.0;
    ReserveCubes(cubeCount);
    for (int32_t i = 0; i < cubeCount; ++i) {
      // InitCube reports an entry it cannot map.
      const uint8_t *e = FileAt(kUpLayerAreaEnd + i * entry, entry);
      FCubes.push_back(NewCube(e ? LevelsInEntry20(e, layerCount) : layerCount));
      InitCube(i);
      if (FErrorCode != 0)
        return;
      ReadCubeInfo(i);
      if (FErrorCode != 0)
        return;
      TScanPointsCube &c = *FCubes[size_t(i)];
      c.SetPyramidOffset(i == 0 ? 0 : FCubes[size_t(i) - 1]->PyramidOffset() + FCubes[size_t(i) - 1]->PyramidLength());
      c.GeneratePyramidInfo();
      if (!CubeStep(percent, step))
        return;
    }
    Fire(FOnProcChange, Round32(percent));
    FUpLayer->SetBuffered(false);
    SetVisible(true);
  } catch (...) {
    SetError(kErrFileRead);
  }
}

uint8_t *TScanPointsCatalog_2_0::InitHeader() {
  uint8_t *p = FileAt(0, kCatalogHeaderSize);
  FMapper->HardStart = p;
  if (!p)
    SetError(kErrAddressing);
  return p;
}

void TScanPointsCatalog_2_0::InitCube(int32_t aNumber) { MapCubeEntry20(aNumber); }

void TScanPointsCatalog_2_0::ReadCubeInfo(int32_t aNumber) {
  try {
    TScanPointsCube &c = *GetCube(aNumber);
    const uint8_t *e = c.CubePointer();
    if (!e)
      throw std::runtime_error("cube entry not mapped");
    const double ca = FCubeAccuracy;
    ReadCubeBounds(c, e, ca);
    c.SetSize(LoadI32(e + 24) / ca);
    c.SetCubeSize(LoadU32(e + 28));
    c.SetOffSet(LoadI64(e + 32));
    for (int32_t k = 0; k < c.LayerCount(); ++k)
      c.GetLayer(k)->ReadLayerInfo();
    // The points must lie inside the file and fill no more than the cube's
    // bytes; every later session pointer is derived from these figures.
    if (!CubeWithinFile(c, kCubePointSize) || !LevelsNested(c))
      throw std::runtime_error("cube outside the file");
  } catch (...) {
    SetError(kErrFileRead);
  }
}

void TScanPointsCatalog_2_0::InitLayerData(int32_t aCubeNumber, int32_t aLayerNumber, int32_t aSessionNumber,
                                           TDataMapType aMapType) {
  if (aMapType == TDataMapType::dmtPyramides)
    return;
  if (aCubeNumber < 0 || aCubeNumber >= CubeCount() || aLayerNumber < 0 || aLayerNumber >= FLayerCount ||
      aSessionNumber < 0) {
    SetError(kErrAddressing);
    return;
  }
  TScanPointsCube &c = *FCubes[size_t(aCubeNumber)];
  // A level above the cube's own holds no point: it maps no record.
  TScanPointsLayer *l = aLayerNumber < c.LayerCount() ? c.GetLayer(aLayerNumber) : nullptr;
  if (aMapType == TDataMapType::dmtOriginal || aMapType == TDataMapType::dmtBoth) {
    const uint32_t n = l ? l->GetCountPointsInSession(aSessionNumber) : 0;
    uint8_t *p = FileAt(c.OffSet() + int64_t(aSessionNumber) * kSessionPoints * kCubePointSize,
                        int64_t(n) * kCubePointSize);
    FMapper->HardStart = p;
    if (l) {
      l->SetPoints(p);
      l->SetMappedCount(p ? n : 0);
    }
    if (!p) {
      SetError(kErrAddressing);
      return;
    }
  }
  if (aMapType == TDataMapType::dmtCopy || aMapType == TDataMapType::dmtBoth) {
    uint8_t *p = CopyAt(c.OffSetCopy(), c.SizeCopy());
    FMapper->HardStartCopy = p;
    if (l)
      l->SetPointsCopy(p);
    if (!p)
      SetError(kErrAddressing);
  }
}

void TScanPointsCatalog_2_0::LoadTransformMatrix() {
  const uint8_t *p = InitHeader();
  TCatalogHeader h;
  if (p && UnpackCatalogHeader(p, h))
    for (int i = 0; i < 16; ++i)
      FTransformMatrix[i] = h.Matrix(i);
  SetMatrixChanged(true);
}

void TScanPointsCatalog_2_0::BuildHeader(TCatalogHeader &h) const {
  h = TCatalogHeader{};
  h.SetMagic();
  h.SetI32(hw::Version, FCatalogVersion);
  h.SetI32(hw::FileAccuracy, FFileAccuracy);
  int32_t range[6];
  if (!StoredRangeWords(range)) {
    // The range was set anew: store it as it stands.
    const double fa = FFileAccuracy;
    const double v[6] = {FRangeBox[0].X, FRangeBox[7].X, FRangeBox[0].Y, FRangeBox[7].Y, FRangeBox[0].Z, FRangeBox[7].Z};
    for (int i = 0; i < 6; ++i)
      if (!TryRound32(fa * v[i], range[i]))
        throw std::range_error("range");
  }
  for (int i = 0; i < 6; ++i)
    h.SetI32(hw::MinX + i, range[i]);
  h.SetU32(hw::PointCount, FPointCount);
  h.SetSizeWord(CatalogSizeWord(FFileSize, FSecKey));
  h.SetI32(hw::LayerCount, FLayerCount);
  const double sp[3] = {FScanerPos.X, FScanerPos.Y, FScanerPos.Z};
  for (int i = 0; i < 3; ++i) {
    int32_t w = 0;
    if (!TryRound32(FFileAccuracy * sp[i], w))
      throw std::range_error("scanner position");
    h.SetI32(hw::ScanerPos + i, w);
  }
  for (int i = 0; i < 16; ++i)
    h.SetMatrix(i, FTransformMatrix[i]);
  h.SetI32(hw::CubeAccuracy, FCubeAccuracy);
  // A catalog whose opening was stopped holds fewer cubes than its file; the
  // header keeps the file's count so the cubes not opened stay reachable.
  h.SetI32(hw::CubeCount, std::max(CubeCount(), FFileCubeCount));
  h.SetI32(hw::MinI, FMinI);
  h.SetI32(hw::MaxI, FMaxI);
  h.SetU32(hw::Key1, FSecKey.Key1);
  h.SetU32(hw::Key2, FSecKey.Key2);
  h.SetI32(hw::LoftWidth, FLoftWidth);
  h.SetI32(hw::UpLayerNumber, FUpLayerNumber);
  h.SetI32(hw::UpLayerPointCount, FUpLayer->PointCount());
}

void TScanPointsCatalog_2_0::Save() { SaveInto(FFileName, false); }

void TScanPointsCatalog_2_0::SaveAs(const std::string &aFileName) { SaveInto(aFileName, true); }

void TScanPointsCatalog_2_0::SaveInto(const std::string &aTarget, bool aNew) {
  // A code or a stop request left by an earlier operation must not stop this
  // save.
  SetError(0);
  FPause = false;
  FStopProc = false;
  FStopRefused = false;
  if (!aNew && !SaveTargetIsOpened())
    return;
  // What a file under another name holds beside the edits is told only of
  // a file that was made.
  struct TToldOfMade {
    TScanPointsCatalog_2_0 &Cat;
    ~TToldOfMade() {
      if (Cat.FErrorCode != 0 && Cat.FErrorCode != kErrSavedNotReopened)
        Cat.FSaveHoldsOthers.clear();
    }
  } toldOfMade{*this};
  ++FSaveCount;
  try {
    // A scan held only in memory has no header on disk to rewrite.
    bool header = (aNew || FileOnDisk()) && (FMatrixChanged || FUpLayerModified);
    bool anyCube = false;
    for (auto &c : FCubes)
      anyCube = anyCube || c->Modified();
    const bool write = aNew || header || FUpLayerModified || anyCube;
    if (write && !FView.Valid()) {
      SetError(aNew ? kErrFileSave : kErrFileOpen);
      return;
    }
    // Every change goes into a copy that takes the file's name at the end:
    // a stop between cubes, a failure or a crash leaves the file as it was,
    // and the scan keeps its changes for a later save.
    if (write && !BeginSaveCopy(aTarget))
      return;
    // Written into the file itself, the header gets a fresh key: another
    // program that opened the file before sees by it that the file changed.
    // So on a share too, where another machine's client may see this save
    // only in the file's bytes (it keeps the file's attributes).
    header = header || FSaveInPlace || (FSaveReplace && FSaveReplace->OnShare());
    if (header) {
      uint8_t *p = SaveCopyAt(0, kCatalogHeaderSize);
      if (!p)
        throw std::runtime_error("header");
      TCatalogHeader h;
      BuildHeader(h);
      PackCatalogHeader(h, p);
    }
    if (FUpLayerModified) {
      InitUpLayer(TDataMapType::dmtCopy);
      const int64_t n = std::clamp<int64_t>(FUpLayer->PointCount(), 0, kUpLayerSlots);
      uint8_t *dst = SaveCopyAt(kCatalogHeaderSize, n * kScanPointSize);
      if (!FUpLayerCopyData || !dst) {
        DropSaveCopy();
        SetError(kErrFileSave);
        return;
      }
      std::memcpy(dst, FUpLayerCopyData, size_t(n * kScanPointSize));
    }
    const int64_t entry = CubeEntrySize20(FLayerCount);
    double percent = 0;
    const double step = FCubes.empty() ? 0.0 : 100.0 / double(FCubes.size());
    for (int32_t i = 0; i < CubeCount(); ++i) {
      TScanPointsCube &c = *FCubes[size_t(i)];
      if (c.Modified()) {
        // Level counts and colour words change; coordinates and order stay.
        uint8_t *e = SaveCopyAt(kUpLayerAreaEnd + i * entry, entry);
        const int64_t n = c.GetLayer(0)->CountPoints();
        uint8_t *dst = SaveCopyAt(c.OffSet(), n * kCubePointSize);
        const uint8_t *src = CopyAt(c.OffSetCopy(), n * 4);
        if (!e || !dst || !src || FErrorCode != 0) {
          DropSaveCopy();
          SetError(kErrFileSave);
          return;
        }
        for (int32_t k = 0; k < c.LayerCount(); ++k) {
          StoreU32(e + 64 + 16 * k, c.GetLayer(k)->CountPoints());
          StoreI32(e + 68 + 16 * k, c.GetLayer(k)->CountDeleted());
        }
        for (int64_t p = 0; p < n; ++p)
          std::memcpy(dst + p * kCubePointSize, src + 4 * p, 4);
      }
      // Once the file itself is being written, a stop would leave it neither
      // the old scan nor the edited one: the pass goes on to the end.
      if (!CubeStep(percent, step, !FSaveInPlace)) {
        DropSaveCopy();
        return;
      }
    }
    if (write) {
      if (!CommitSaveCopy())
        return;
      if (aNew)
        FFileName = aTarget;
      if (FReopenPending) {
        // The file holds every change, but the scan still reads the file the
        // rename replaced: the working copy stays what it shows, marked, and
        // a later save writes it again into the file it opens then.
        SetError(kErrSavedNotReopened);
        Fire(FOnChange);
        return;
      }
      if (header)
        FMatrixChanged = false;
      FUpLayerModified = false;
      for (auto &c : FCubes)
        c->SetModified(false);
    }
    Fire(FOnChange);
  } catch (...) {
    DropSaveCopy();
    SetError(kErrFileSave);
  }
}

void TScanPointsCatalog_2_0::CreateNewUpLayer(bool aCopy) {
  SetError(0);
  try {
    if (!DoCreateNewUpLayer(aCopy))
      SetError(kErrCreateView);
  } catch (...) {
    SetError(kErrCreateView);
  }
}

bool TScanPointsCatalog_2_0::DoCreateNewUpLayer(bool aCopy) {
  // A level above a cube's own holds no point of it.
  auto countOf = [](const TScanPointsCube &c, int32_t k) -> uint32_t {
    return k < c.LayerCount() ? c.GetLayer(k)->CountPoints() : 0;
  };
  // The coarsest level that fits the up-layer area picks the points.
  int32_t L = 0;
  for (int32_t k = 0; k < FLayerCount; ++k) {
    int64_t total = 0;
    for (auto &c : FCubes)
      total += countOf(*c, k);
    if (total < kUpLayerSlots) {
      L = k;
      break;
    }
  }
  int64_t count = 0;
  for (auto &c : FCubes)
    count += countOf(*c, L);
  if (count >= kUpLayerSlots)
    return false;
  std::vector<RScanPoint> buf;
  buf.reserve(size_t(count));
  const double fa = FFileAccuracy, ca = FCubeAccuracy;
  for (int32_t i = 0; i < CubeCount() && FLayerCount > 0; ++i) {
    TScanPointsCube &c = *FCubes[size_t(i)];
    const uint32_t want = countOf(c, L);
    if (want == 0)
      continue;
    const bool deleted = c.GetLayer(0)->CountVisible() == 0;
    int32_t top = c.LayerCount() - 1;
    while (top > 0 && c.GetLayer(top)->CountPoints() == 0)
      --top;
    uint32_t limit = c.GetLayer(top)->CountPoints();
    InitLayerData(i, 0, 0, TDataMapType::dmtOriginal);
    if (c.Modified())
      InitLayerData(i, 0, 0, TDataMapType::dmtCopy);
    if (FErrorCode != 0)
      return false;
    const uint8_t *rec = FileAt(c.OffSet(), int64_t(want) * kCubePointSize);
    const uint8_t *clr = c.Modified() ? CopyAt(c.OffSetCopy(), int64_t(want) * 4) : nullptr;
    if (!rec || (c.Modified() && !clr))
      return false;
    for (uint32_t p = 0; p < want; ++p) {
      const RCubePoint cp = ReadCubePoint(rec + size_t(p) * kCubePointSize);
      RScanPoint s;
      s.Number = uint32_t(1) << top;
      if (!TryRound32(fa * (c.MinX() + cp.X / ca), s.X) || !TryRound32(fa * (c.MinY() + cp.Y / ca), s.Y) ||
          !TryRound32(fa * (c.MinZ() + cp.Z / ca), s.Z))
        return false;
      s.Clr = clr ? LoadU32(clr + 4 * size_t(p)) : cp.Clr;
      if (deleted)
        s.Clr |= kClrDeleted;
      buf.push_back(s);
      if (p + 1 == limit) {
        while (top > 0 && c.GetLayer(top)->CountPoints() == limit)
          --top;
        limit = c.GetLayer(top)->CountPoints();
      }
    }
  }
  uint8_t *dst = aCopy ? CopyAt(kCatalogHeaderSize, count * kScanPointSize)
                       : (FView.Writable() ? FileAt(kCatalogHeaderSize, count * kScanPointSize) : nullptr);
  if (aCopy)
    FMapper->HardStartCopy = dst ? dst - kCatalogHeaderSize : nullptr;
  else
    FMapper->HardStart = dst ? dst - kCatalogHeaderSize : nullptr;
  if (!dst)
    return false;
  for (size_t i = 0; i < buf.size(); ++i)
    WriteScanPoint(dst + i * kScanPointSize, buf[i]);
  FUpLayer->SetPointCount(static_cast<int32_t>(buf.size()));
  if (aCopy)
    FUpLayerModified = true;
  return true;
}
