/*
 * Opens, maps and saves scan catalogs in the three older layouts, which differ in where cube
 * entries, level records and sessions sit. Open checks the header (its size word against the file
 * size, the accuracy and the counts) and turns integer header values into coordinates by dividing
 * by the file accuracy. It then runs each cube through the layout's InitCube, ReadCubeInfo and
 * ReadLevelHeaders hooks and checks the result with CubeFits and LevelsNested before chaining
 * pyramid offsets. InitLayersAll and InitLayerData map point runs or index lists on demand. Save
 * writes only the up layer count, the transform matrix and the up layer, and fails on any modified
 * cube.
 */
#include "scans/ScanPointsCatalogOld.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/vrxRound.h"

namespace {
// Bytes of one full level-0 session: session k starts k times this past the layout's base, so
// session 2 starts two full sessions in.
constexpr int64_t kOldSessionBytes = kSessionPoints * kScanPointSize;
} // namespace

// ---------------------------------------------------------------- shared

void TScanPointsCatalogOld::Open(bool aOpenHeader) {
  TScanPointsCatalog::Open(aOpenHeader);
  try {
    ResetForOpen();
    if (!FileOnDisk()) {
      SetError(kErrFileNotFound);
      return;
    }
    // 10000 is opened for writing from the start, the others read-only first.
    if (!MapWholeFile(FCatalogVersion == kCatalogVersion10) || FFileSize < kCatalogHeaderSize) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    TCatalogHeader h;
    std::memcpy(h.Bytes.data(), FView.Data(), kCatalogHeaderSize);
    // The header's size word must equal the real file size, so a truncated or extended file is
    // refused with kErrFileSize.
    if (h.SizeWord() != uint64_t(FFileSize)) {
      ReleaseFile();
      SetError(kErrFileSize);
      return;
    }
    const int32_t fa = h.I32(hw::FileAccuracy);
    const int32_t cubeCount = h.I32(hw::CubeCount);
    const int32_t layerCount = h.I32(hw::LayerCount);
    const int32_t upCount = h.I32(hw::OldUpLayerPointCount);
    // The accuracy divides every coordinate, so it must be positive; cubes with zero levels, and
    // up layer counts outside 0..kUpLayerSlots, are refused as unreadable.
    if (fa <= 0 || cubeCount < 0 || layerCount < 0 || layerCount > kMaxLayerCount ||
        (layerCount == 0 && cubeCount > 0) || upCount < 0 || upCount > kUpLayerSlots) {
      ReleaseFile();
      SetError(kErrFileRead);
      return;
    }
    FFileAccuracy = fa;
    // Worked example: with accuracy 1000, a stored MinX of 12345 becomes 12.345.
    const double f = fa;
    SetRange(h.I32(hw::MinX) / f, h.I32(hw::MinY) / f, h.I32(hw::MinZ) / f, h.I32(hw::MaxX) / f,
             h.I32(hw::MaxY) / f, h.I32(hw::MaxZ) / f);
    FPointCount = h.U32(hw::PointCount);
    FLayerCount = layerCount;
    FScanerPos = RPoint3DDbl{h.I32(hw::ScanerPos) / f, h.I32(hw::ScanerPos + 1) / f, h.I32(hw::ScanerPos + 2) / f};
    for (int i = 0; i < 16; ++i)
      FTransformMatrix[i] = h.Matrix(i);
    FUpLayer->SetPointCount(upCount);

    // The cube table starts at kUpLayerAreaEnd and must lie inside the file: three cubes need
    // kUpLayerAreaEnd plus three entry sizes in bytes.
    if (kUpLayerAreaEnd + int64_t(cubeCount) * CubeEntrySize() > FFileSize) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    if (!CreateCubesFromTable()) {
      ReleaseFile();
      SetError(kErrFileRead);
      return;
    }
    // A header-only open stops here with the mapping released; cubes that 10000 built from its
    // table remain.
    if (aOpenHeader) {
      ReleaseFile();
      return;
    }
    // Every layout is mapped writable for the full open, so Save can write the header in place.
    if (!MapWholeFile(true)) {
      ReleaseFile();
      SetError(kErrFileOpen);
      return;
    }
    // When FCubes already holds cubes (as after 10000 builds them from its table), they are
    // reused; otherwise one cube is created per table entry inside the loop.
    const bool created = !FCubes.empty();
    if (!created)
      ReserveCubes(cubeCount);
    double percent = 0;
    const double step = cubeCount > 0 ? 100.0 / cubeCount : 0.0;
    for (int32_t i = 0; i < cubeCount; ++i) {
      if (!created)
        FCubes.push_back(NewCube(FLayerCount));
      InitCube(i);
      // InitCube and ReadLevelHeaders report failure only through FErrorCode, so it is checked
      // after each and the open ends at the first error.
      if (FErrorCode != 0)
        return;
      ReadCubeInfo(i);
      ReadLevelHeaders(i);
      if (FErrorCode != 0)
        return;
      TScanPointsCube &c = *FCubes[size_t(i)];
      if (!CubeFits(c) || !LevelsNested(c)) {
        SetError(kErrFileRead);
        return;
      }
      // Pyramid offsets are laid end to end: lengths 10 and 7 give cubes offsets 0, 10 and 17.
      c.SetPyramidOffset(i == 0 ? 0 : FCubes[size_t(i) - 1]->PyramidOffset() + FCubes[size_t(i) - 1]->PyramidLength());
      c.GeneratePyramidInfo();
      // A false CubeStep ends the open before the scan is made visible.
      if (!CubeStep(percent, step))
        return;
    }
    FUpLayer->SetBuffered(false);
    if (FCatalogVersion == kCatalogVersion10)
      DeInitData();
    SetVisible(true);
  } catch (...) {
    // Any exception while opening is reported as a read error.
    SetError(kErrFileRead);
  }
}

// Maps a level's index list (4 bytes per point, ListLead bytes past the level offset) and returns
// false when it cannot be mapped or an index is out of range.
bool TScanPointsCatalogOld::MapIndexList(TScanPointsCube &aCube, int32_t aLayer) {
  TScanPointsLayer &l = *aCube.GetLayer(aLayer);
  // An empty level has no list; it gets a null pointer and counts as mapped.
  if (l.CountPoints() == 0) {
    l.SetNumbers(nullptr);
    return true;
  }
  // For 100 points at offset O with a lead of 16, this maps 400 bytes starting at O+16.
  uint8_t *p = FileAt(l.OffSet() + ListLead(), 4 * int64_t(l.CountPoints()));
  if (!p)
    return false;
  // The scan of all indices runs once per level; NumbersChecked lets later remaps skip it.
  if (!l.NumbersChecked()) {
    // Every index must name a record of level 0 before anyone follows it.
    const uint32_t n0 = aCube.GetLayer(0)->CountPoints();
    for (uint32_t i = 0; i < l.CountPoints(); ++i) {
      const int32_t v = LoadI32(p + 4 * size_t(i));
      if (v < 0 || uint32_t(v) >= n0)
        return false;
    }
    l.SetNumbersChecked(true);
  }
  // HardStartLayer records where the level begins, lead included.
  FMapper->HardStartLayer = p - ListLead();
  l.SetNumbers(p);
  return true;
}

void TScanPointsCatalogOld::InitLayersAll(int32_t aCubeNumber) {
  // 12000 keeps its levels as prefixes of level 0: there are no lists to map.
  if (!IndexedLevels()) {
    TScanPointsCatalog::InitLayersAll(aCubeNumber);
    return;
  }
  if (aCubeNumber < 0 || aCubeNumber >= CubeCount()) {
    SetError(kErrAddressing);
    return;
  }
  // Only levels 1 and up hold lists; level 0 is never mapped here.
  for (int32_t k = 1; k < FLayerCount; ++k)
    if (!MapIndexList(*FCubes[size_t(aCubeNumber)], k)) {
      SetError(kErrAddressing);
      return;
    }
}

void TScanPointsCatalogOld::InitLayerData(int32_t aCubeNumber, int32_t aLayerNumber, int32_t aSessionNumber,
                                          TDataMapType aMapType) {
  if (aCubeNumber < 0 || aCubeNumber >= CubeCount() || aLayerNumber < 0 || aLayerNumber >= FLayerCount ||
      aSessionNumber < 0) {
    SetError(kErrAddressing);
    return;
  }
  TScanPointsCube &c = *FCubes[size_t(aCubeNumber)];
  // Indexed levels above 0 map only their index list, whatever aMapType asks, since their points
  // are level-0 records.
  if (IndexedLevels() && aLayerNumber >= 1) {
    if (!MapIndexList(c, aLayerNumber))
      SetError(kErrAddressing);
    return;
  }
  if (aMapType == TDataMapType::dmtPyramides)
    return;
  TScanPointsLayer &l = *c.GetLayer(aLayerNumber);
  const uint32_t n = l.GetCountPointsInSession(aSessionNumber);
  // Where the session begins is the layout's choice; its length is its point count times
  // kScanPointSize.
  const int64_t start = SessionStart(c, aLayerNumber, aSessionNumber);
  const int64_t bytes = int64_t(n) * kScanPointSize;
  bool ok = true;
  if (aMapType == TDataMapType::dmtOriginal || aMapType == TDataMapType::dmtBoth) {
    uint8_t *p = FileAt(start, bytes);
    FMapper->HardStart = p;
    l.SetPoints(p);
    // A failed mapping leaves the level with no mapped points.
    l.SetMappedCount(p ? n : 0);
    // Both requested mappings are tried before a failure of either is reported as kErrAddressing.
    ok = ok && p;
  }
  if (aMapType == TDataMapType::dmtCopy || aMapType == TDataMapType::dmtBoth) {
    uint8_t *p = CopyAt(start, bytes);
    FMapper->HardStartCopy = p;
    l.SetPointsCopy(p);
    ok = ok && p;
  }
  if (!ok)
    SetError(kErrAddressing);
}

void TScanPointsCatalogOld::Save() {
  // A code or a stop request left by an earlier operation must not stop this
  // save.
  SetError(0);
  FPause = false;
  FStopProc = false;
  // With no opened save target, Save returns without an error code.
  if (!SaveTargetIsOpened())
    return;
  // Written into the file itself, the header would go over another
  // program's write.
  if (FileWrittenElsewhere()) {
    SetError(kErrFileReplaced);
    return;
  }
  try {
    // The header is written only when the matrix changed on a file on disk, or when the up layer
    // was changed.
    if ((FileOnDisk() && FMatrixChanged) || FUpLayerModified) {
      uint8_t *p = FView.Writable() ? FileAt(0, kCatalogHeaderSize) : nullptr;
      FMapper->HardStart = p;
      if (!p) {
        SetError(kErrFileOpen);
        return;
      }
      // The matrix begins 64 bytes into the header, 8 bytes per entry, so entry 15 sits at byte
      // 184.
      StoreI32(p + 4 * hw::OldUpLayerPointCount, FUpLayer->PointCount());
      for (int i = 0; i < 16; ++i)
        StoreF64(p + 64 + 8 * i, FTransformMatrix[i]);
      FMatrixChanged = false;
    }
    // The file stamp is noted even when SaveUpLayer fails, since the header may already have been
    // written.
    const bool saved = !FUpLayerModified || SaveUpLayer();
    // This catalog's own writes: its reads go on.
    NoteFileStamp();
    if (!saved)
      return;
    double percent = 0;
    const double step = FCubes.empty() ? 0.0 : 100.0 / double(FCubes.size());
    for (auto &c : FCubes) {
      // No working copy in these layouts exists (CreateCopyFile refuses), so
      // changed points cannot be carried over without corrupting the file.
      if (c->Modified()) {
        SetError(kErrFileSave);
        return;
      }
      if (!CubeStep(percent, step))
        return;
    }
    // Flush and OnChange are reached only when no cube is modified and no step stopped the loop.
    FView.Flush();
    Fire(FOnChange);
  } catch (...) {
    SetError(kErrFileSave);
  }
}

// ---------------------------------------------------------------- 10000

TScanPointsCatalog_1_0::TScanPointsCatalog_1_0() { FCatalogVersion = kCatalogVersion10; }

// Each table entry, at kUpLayerAreaEnd plus kCubeEntrySize10 per cube, holds a 64-bit offset and
// then a 64-bit size.
bool TScanPointsCatalog_1_0::CreateCubesFromTable() {
  const int32_t n = LoadI32(FView.Data() + 4 * hw::CubeCount);
  ReserveCubes(n);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t *e = FView.Data() + kUpLayerAreaEnd + kCubeEntrySize10 * i;
    const int64_t off = LoadI64(e), size = LoadI64(e + 8);
    // Written as size > FFileSize - off so the sum cannot overflow; sizes must also fit the 32-bit
    // cube size.
    if (off < 0 || size < 0 || size > int64_t(UINT32_MAX) || off > FFileSize || size > FFileSize - off)
      return false;
    auto cube = NewCube(FLayerCount);
    cube->SetOffSet(off);
    cube->SetCubeSize(uint32_t(size));
    FCubes.push_back(std::move(cube));
  }
  return true;
}

// Maps the cube header: 40 bytes followed by one 4-byte level offset, relative to the cube, per
// level.
void TScanPointsCatalog_1_0::InitCube(int32_t aNumber) {
  uint8_t *p = nullptr;
  if (aNumber >= 0 && aNumber < CubeCount())
    p = FileAt(FCubes[size_t(aNumber)]->OffSet(), 40 + 4 * int64_t(FLayerCount));
  FMapper->HardStart = p;
  if (!p) {
    SetError(kErrAddressing);
    return;
  }
  FCubes[size_t(aNumber)]->SetCubePointer(p);
}

// Exceptions are swallowed here; Open's CubeFits check then refuses figures that were left unset
// or wrong.
void TScanPointsCatalog_1_0::ReadCubeInfo(int32_t aNumber) {
  try {
    TScanPointsCube &c = *GetCube(aNumber);
    const uint8_t *h = c.CubePointer();
    if (!h)
      return;
    ReadCubeBounds(c, h, FFileAccuracy);
    const int32_t lc = c.LayerCount();
    for (int32_t k = 0; k < lc; ++k) {
      TScanPointsLayer &l = *c.GetLayer(k);
      const int32_t rel = LoadI32(h + 40 + 4 * k);
      l.SetOffSet(c.OffSet() + rel);
      if (rel <= 0) {
        l.SetLayerSize(0);
        continue;
      }
      // A level runs to the next stored level (empty levels store 0 or
      // less), the last one to the end of the cube.
      int64_t end = c.CubeSize();
      // Worked example: relative offsets 16, 0, 500 in a cube of size 900 give level 0 bytes
      // 16..500 (484), level 1 empty, level 2 bytes 500..900 (400).
      for (int32_t j = k + 1; j < lc; ++j) {
        const int32_t next = LoadI32(h + 40 + 4 * j);
        if (next > 0) {
          end = next;
          break;
        }
      }
      const int64_t size = end - rel;
      l.SetLayerSize(size > 0 && size <= int64_t(UINT32_MAX) ? uint32_t(size) : 0);
    }
  } catch (...) {
  }
}

void TScanPointsCatalog_1_0::InitLayerHeader(int32_t aCubeNumber, int32_t aLayerNumber) {
  if (aCubeNumber < 0 || aCubeNumber >= CubeCount() || aLayerNumber < 0 || aLayerNumber >= FLayerCount) {
    SetError(kErrAddressing);
    return;
  }
  TScanPointsLayer &l = *FCubes[size_t(aCubeNumber)]->GetLayer(aLayerNumber);
  if (l.LayerSize() == 0) {
    // An empty level has no header of its own.
    l.SetLayer(nullptr);
    l.SetCountPoints(0);
    l.SetCountDeleted(0);
    return;
  }
  // The 16-byte level header mapped here matches ListLead and the 16 added by SessionStart.
  uint8_t *p = FileAt(l.OffSet(), 16);
  FMapper->HardStart = p;
  l.SetLayer(p);
  if (!p)
    SetError(kErrAddressing);
}

void TScanPointsCatalog_1_0::ReadLevelHeaders(int32_t aCube) {
  TScanPointsCube &c = *FCubes[size_t(aCube)];
  // Stops at the first level whose header could not be mapped.
  for (int32_t k = 0; k < c.LayerCount() && FErrorCode == 0; ++k) {
    InitLayerHeader(aCube, k);
    c.GetLayer(k)->ReadLayerInfo();
  }
}

bool TScanPointsCatalog_1_0::CubeFits(const TScanPointsCube &aCube) const {
  const int64_t end = aCube.OffSet() + aCube.CubeSize();
  for (int32_t k = 0; k < aCube.LayerCount(); ++k) {
    const TScanPointsLayer &l = *aCube.GetLayer(k);
    if (l.CountPoints() == 0)
      continue;
    // Level-0 records are kScanPointSize bytes and index entries 4; with the 16-byte header, 10
    // level-0 points need at least 16 plus 10 records.
    const int64_t rec = k == 0 ? kScanPointSize : 4;
    if (l.OffSet() < aCube.OffSet() || int64_t(l.LayerSize()) < 16 + rec * int64_t(l.CountPoints()) ||
        l.OffSet() + int64_t(l.LayerSize()) > end)
      return false;
  }
  return true;
}

int64_t TScanPointsCatalog_1_0::SessionStart(const TScanPointsCube &aCube, int32_t, int32_t aSession) const {
  // Sessions begin right after level 0's 16-byte header.
  return aCube.GetLayer(0)->OffSet() + 16 + aSession * kOldSessionBytes;
}

// ---------------------------------------------------------------- 11000

TScanPointsCatalog_1_1::TScanPointsCatalog_1_1() { FCatalogVersion = kCatalogVersion11; }

void TScanPointsCatalog_1_1::InitCube(int32_t aNumber) {
  // 11000 entries have a fixed size per level count, so entry i sits at kUpLayerAreaEnd plus i
  // entries, and that position serves as the cube's offset.
  const int64_t size = CubeEntrySize11(FLayerCount);
  const int64_t pos = kUpLayerAreaEnd + int64_t(aNumber) * size;
  uint8_t *p = (aNumber >= 0 && aNumber < CubeCount()) ? FileAt(pos, size) : nullptr;
  FMapper->HardStart = p;
  if (!p) {
    SetError(kErrAddressing);
    return;
  }
  TScanPointsCube &c = *FCubes[size_t(aNumber)];
  c.SetOffSet(pos);
  c.SetCubePointer(p);
  for (int32_t k = 0; k < c.LayerCount(); ++k)
    c.GetLayer(k)->SetLayer(p + 40 + 32 * k);
}

void TScanPointsCatalog_1_1::ReadCubeInfo(int32_t aNumber) {
  try {
    TScanPointsCube &c = *GetCube(aNumber);
    const uint8_t *e = c.CubePointer();
    if (!e)
      return;
    ReadCubeBounds(c, e, FFileAccuracy);
    c.SetCubeSize(0);
    for (int32_t k = 0; k < c.LayerCount(); ++k) {
      TScanPointsLayer &l = *c.GetLayer(k);
      // Each level record is 32 bytes after the 40-byte cube part: count at 0, deleted at 4,
      // 64-bit offset at 16, size at 24.
      const uint8_t *r = e + 40 + 32 * k;
      l.SetCountPoints(LoadU32(r));
      l.SetCountDeleted(LoadI32(r + 4));
      l.SetOffSet(LoadI64(r + 16));
      l.SetLayerSize(LoadU32(r + 24));
    }
    // The cube's size is taken from its level 0.
    if (c.LayerCount() > 0)
      c.SetCubeSize(c.GetLayer(0)->LayerSize());
  } catch (...) {
  }
}

bool TScanPointsCatalog_1_1::CubeFits(const TScanPointsCube &aCube) const {
  for (int32_t k = 0; k < aCube.LayerCount(); ++k) {
    const TScanPointsLayer &l = *aCube.GetLayer(k);
    if (l.CountPoints() == 0)
      continue;
    const int64_t rec = k == 0 ? kScanPointSize : 4;
    // Offsets here are absolute in the file and have no level header in front, so only the records
    // must fit.
    if (l.OffSet() < 0 || l.OffSet() > FFileSize || int64_t(l.LayerSize()) > FFileSize - l.OffSet() ||
        int64_t(l.LayerSize()) < rec * int64_t(l.CountPoints()))
      return false;
  }
  return true;
}

int64_t TScanPointsCatalog_1_1::SessionStart(const TScanPointsCube &aCube, int32_t, int32_t aSession) const {
  return aCube.GetLayer(0)->OffSet() + aSession * kOldSessionBytes;
}

// ---------------------------------------------------------------- 12000

TScanPointsCatalog_1_2::TScanPointsCatalog_1_2() { FCatalogVersion = kCatalogVersion12; }

void TScanPointsCatalog_1_2::InitCube(int32_t aNumber) { MapCubeEntry20(aNumber); }

void TScanPointsCatalog_1_2::ReadCubeInfo(int32_t aNumber) {
  try {
    TScanPointsCube &c = *GetCube(aNumber);
    const uint8_t *e = c.CubePointer();
    if (!e)
      return;
    ReadCubeBounds(c, e, FFileAccuracy);
    // The 12000 entry holds the cube's 64-bit offset at byte 24 and its size at byte 32.
    c.SetOffSet(LoadI64(e + 24));
    c.SetCubeSize(LoadU32(e + 32));
    for (int32_t k = 0; k < c.LayerCount(); ++k)
      c.GetLayer(k)->ReadLayerInfo();
  } catch (...) {
  }
}

bool TScanPointsCatalog_1_2::CubeFits(const TScanPointsCube &aCube) const {
  return CubeWithinFile(aCube, kScanPointSize);
}

int64_t TScanPointsCatalog_1_2::SessionStart(const TScanPointsCube &aCube, int32_t, int32_t aSession) const {
  // Levels are prefixes of level 0, so sessions count from the cube's own offset.
  return aCube.OffSet() + aSession * kOldSessionBytes;
}
