#include "points/QsPointExporter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "drawing/DWTypes.h"
#include "drawing/vrxAutoCAD.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsObjectsTypes.h"
#include "foundation/vrxProgress.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogFile.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kKindIntensity = 0;
constexpr uint32_t kKindColor = 10;
constexpr uint32_t kKindScanColor = 20;
// Records between two progress, pause and stop checks of the text pass.
constexpr int64_t kTextCheckInterval = 10000;
// The text is handed to the file in blocks of about this size.
constexpr size_t kTextBlock = size_t(1) << 20;
// Voxels per unit along an axis at most.
constexpr int32_t kMaxFilterHeight = 500;

int64_t Pow10(int32_t n) {
  int64_t r = 1;
  for (int32_t i = 0; i < n; ++i)
    r *= 10;
  return r;
}

// aScaled / 10^aDecimals with exactly aDecimals decimals and "." (whole
// numbers without a point).
char *PutFixed(char *p, int64_t aScaled, int32_t aDecimals, int64_t aPow) {
  uint64_t u = uint64_t(aScaled);
  if (aScaled < 0) {
    *p++ = '-';
    u = uint64_t(0) - u;
  }
  const uint64_t whole = u / uint64_t(aPow);
  uint64_t frac = u % uint64_t(aPow);
  p = std::to_chars(p, p + 24, whole).ptr;
  if (aDecimals > 0) {
    *p++ = '.';
    for (int32_t i = aDecimals - 1; i >= 0; --i) {
      p[i] = char('0' + frac % 10);
      frac /= 10;
    }
    p += aDecimals;
  }
  return p;
}

// A double with aDecimals decimals (the fallback for products beyond 64 bits).
char *PutFixedDouble(char *p, double aValue, int32_t aDecimals) {
  auto r = std::to_chars(p, p + 400, aValue, std::chars_format::fixed, aDecimals);
  return r.ec == std::errc() ? r.ptr : p;
}

inline char *PutInt(char *p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// The coordinate of a record in output units: aScaled x aFactor / 10^Accuracy.
char *PutCoordinate(char *p, int64_t aScaled, int64_t aFactor, int32_t aDecimals, int64_t aPow) {
  int64_t v = 0;
  if (!__builtin_mul_overflow(aScaled, aFactor, &v))
    return PutFixed(p, v, aDecimals, aPow);
  return PutFixedDouble(p, double(aScaled) / double(aPow) * double(aFactor), aDecimals);
}

inline int32_t GreyOf(int32_t aInv) { return int32_t(RoundHalfEven(double(aInv) / kIntensityScale * 255.0)); }

int32_t DxfColor(int32_t aInv) {
  if (aInv >= 0)
    return 250 + GreyOf(aInv) / 51;
  return 10 + int32_t((-int64_t(aInv) - 1) % 24) * 10;
}

// floor() for coordinates (far inside the 64-bit range), without a call.
inline double FloorOf(double aValue) {
  const double t = double(int64_t(aValue));
  return t > aValue ? t - 1 : t;
}

inline void PutLine(std::string &aOut, const char *aText) {
  aOut += aText;
  aOut += "\r\n";
}

} // namespace

// ---------------------------------------------------------------- record

void StoreExportPoint(uint8_t *d, const RExportPoint &p) {
  StoreI64(d, p.X);
  StoreI64(d + 8, p.Y);
  StoreI64(d + 16, p.Z);
  StoreU32(d + 24, p.Clr);
  StoreI32(d + 28, p.Inv);
}

RExportPoint LoadExportPoint(const uint8_t *s) {
  RExportPoint p;
  p.X = LoadI64(s);
  p.Y = LoadI64(s + 8);
  p.Z = LoadI64(s + 16);
  p.Clr = LoadU32(s + 24);
  p.Inv = LoadI32(s + 28);
  return p;
}

// ---------------------------------------------------------------- voxel map

// The occupied voxels of the whole range, keyed by unit cube (relative to the
// floored minimum of the range) and voxel within it; a voxel's entry keeps
// sums per colour channel so that colours are averaged channel by channel.
// Each unit cube has a small table of its own voxels, and the unit cubes
// met last are found through a small cache: the points of one catalog cube
// fall into a few unit cubes, so the tables in use stay in the processor's
// caches however many voxels the range holds.
struct TQsPointExporter::TVoxelMap {
  struct TVoxel {
    int32_t CX, CY, CZ;
    uint32_t V;
    double SX, SY, SZ;
    uint64_t S0, S1, S2; // intensity, or red, green, blue
    uint32_t Count;      // points of the voxel
    uint32_t KindCount;  // points of the first point's kind (they make its word)
    uint32_t Word;       // the first point's word
  };
  struct TUnit {
    int32_t CX, CY, CZ;
    uint32_t Used = 0;
    std::vector<uint32_t> Keys; // 1 + voxel index within the cube, 0 empty
    std::vector<uint32_t> Entries;
  };
  static constexpr size_t kCacheSize = 256;
  static constexpr uint32_t kChunkBits = 16;
  // Entries in fixed chunks, so that growing never moves them; a counting
  // pass keeps none.
  bool Counting = false;
  uint32_t Total = 0;
  std::vector<std::unique_ptr<TVoxel[]>> Chunks;
  TVoxel &Voxel(uint32_t i) { return Chunks[i >> kChunkBits][i & ((1u << kChunkBits) - 1)]; }
  std::vector<TUnit> Units;
  std::vector<uint32_t> UnitSlots; // 1 + index into Units, 0 empty
  std::vector<uint32_t> Cache;     // 1 + index into Units by hash, 0 empty
  size_t Last = SIZE_MAX;          // the unit cube of the last point

  static uint64_t Mix(uint64_t h) {
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
  }
  static uint64_t UnitHash(int32_t x, int32_t y, int32_t z) {
    return Mix(uint64_t(uint32_t(x)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(y)) * 0xC2B2AE3D27D4EB4Full ^
               uint64_t(uint32_t(z)) * 0x165667B19E3779F9ull);
  }
  void Reset() {
    Chunks.clear();
    Total = 0;
    Units.clear();
    UnitSlots.assign(1024, 0);
    Cache.assign(kCacheSize, 0);
    Last = SIZE_MAX;
  }
  void GrowUnits() {
    UnitSlots.assign(UnitSlots.size() * 2, 0);
    const size_t mask = UnitSlots.size() - 1;
    for (size_t i = 0; i < Units.size(); ++i) {
      size_t s = UnitHash(Units[i].CX, Units[i].CY, Units[i].CZ) & mask;
      while (UnitSlots[s])
        s = (s + 1) & mask;
      UnitSlots[s] = uint32_t(i + 1);
    }
  }
  TUnit &Unit(int32_t x, int32_t y, int32_t z) {
    if (Last < Units.size() && Units[Last].CX == x && Units[Last].CY == y && Units[Last].CZ == z)
      return Units[Last];
    TUnit &u = FindUnit(x, y, z);
    Last = size_t(&u - Units.data());
    return u;
  }
  TUnit &FindUnit(int32_t x, int32_t y, int32_t z) {
    const uint64_t h = UnitHash(x, y, z);
    uint32_t &cached = Cache[h & (kCacheSize - 1)];
    if (cached) {
      TUnit &u = Units[cached - 1];
      if (u.CX == x && u.CY == y && u.CZ == z)
        return u;
    }
    const size_t mask = UnitSlots.size() - 1;
    size_t s = h & mask;
    while (const uint32_t i = UnitSlots[s]) {
      TUnit &u = Units[i - 1];
      if (u.CX == x && u.CY == y && u.CZ == z) {
        cached = i;
        return u;
      }
      s = (s + 1) & mask;
    }
    Units.push_back(TUnit{x, y, z, 0, std::vector<uint32_t>(64, 0), std::vector<uint32_t>(64, 0)});
    UnitSlots[s] = uint32_t(Units.size());
    cached = uint32_t(Units.size());
    if (2 * Units.size() > UnitSlots.size())
      GrowUnits();
    return Units.back();
  }
  static void GrowVoxels(TUnit &u) {
    std::vector<uint32_t> keys(u.Keys.size() * 2, 0), entries(u.Keys.size() * 2, 0);
    const size_t mask = keys.size() - 1;
    for (size_t i = 0; i < u.Keys.size(); ++i)
      if (u.Keys[i]) {
        size_t s = Mix(u.Keys[i]) & mask;
        while (keys[s])
          s = (s + 1) & mask;
        keys[s] = u.Keys[i];
        entries[s] = u.Entries[i];
      }
    u.Keys.swap(keys);
    u.Entries.swap(entries);
  }
  // The voxel's entry index; aNew tells whether it was just made (zeroed).
  uint32_t Find(int32_t x, int32_t y, int32_t z, uint32_t v, bool &aNew) {
    TUnit &u = Unit(x, y, z);
    const uint32_t key = v + 1;
    const size_t mask = u.Keys.size() - 1;
    size_t s = Mix(key) & mask;
    while (const uint32_t k = u.Keys[s]) {
      if (k == key) {
        aNew = false;
        return u.Entries[s];
      }
      s = (s + 1) & mask;
    }
    if (Total >= 0xFFFFFFF0u)
      throw std::length_error("too many voxels");
    const uint32_t index = Total++;
    if (!Counting) {
      if ((index >> kChunkBits) >= Chunks.size())
        Chunks.push_back(std::make_unique<TVoxel[]>(size_t(1) << kChunkBits));
      Voxel(index) = TVoxel{x, y, z, v, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    u.Keys[s] = key;
    u.Entries[s] = index;
    aNew = true;
    if (2 * ++u.Used > u.Keys.size())
      GrowVoxels(u);
    return index;
  }
};

// ---------------------------------------------------------------- exporter

TQsPointExporter::TQsPointExporter() = default;

TQsPointExporter::~TQsPointExporter() {
  if (FHandle)
    std::fclose(FHandle);
}

void TQsPointExporter::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsPointExporter::DoWriteError(int32_t aCode, int aErrno, const std::string &aFile) {
  FWriteFault = platform::DescribeSaveFailure(aErrno ? aErrno : EIO, aFile);
  DoError(aCode);
}

void TQsPointExporter::SetPause(bool v) {
  FPause = v;
  if (FScanPointsProcessor)
    FScanPointsProcessor->SetPause(v);
}

void TQsPointExporter::StopProc() {
  FPause = false;
  FStopProc = true;
  if (FScanPointsProcessor)
    FScanPointsProcessor->StopProc();
}

void TQsPointExporter::CalculatePointCount() {
  DoProcStart(kProcCountExport);
  FErrorCode = 0;
  FPause = FStopProc = false;
  FPointExportCount = 0;
  FCalculatingPoints = true;
  CollectPoints();
  FCalculatingPoints = false;
}

bool TQsPointExporter::CheckCreateExportFile() {
  // The probe is the temporary text file the export itself would write next
  // to the target; the user's file is never opened.
  std::error_code ec;
  const fs::path target(FFileName);
  FWriteFault.clear();
  bool ok = !FFileName.empty() && !fs::is_directory(target, ec);
  int cause = 0;
  if (ok) {
    platform::TReplacingFile probe;
    ok = probe.Create(target);
    cause = probe.Errno();
    probe.Discard();
    // A target that exists must be replaceable: its folder must let us
    // rename over it.
    if (ok && fs::exists(target, ec)) {
      const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
      ok = ::access(folder.c_str(), W_OK | X_OK) == 0;
      cause = ok ? 0 : errno;
    }
  }
  if (!ok && cause != 0)
    DoWriteError(kErrExportCreateFile, cause, FFileName);
  else if (!ok)
    DoError(kErrExportCreateFile);
  return ok;
}

void TQsPointExporter::ExportToFormat(TQsExportFormat aFormat) {
  FErrorCode = 0;
  FWriteFault.clear();
  FPause = FStopProc = false;
  FCalculatingPoints = false;
  if (aFormat != TQsExportFormat::qsefDXF && aFormat != TQsExportFormat::qsefPTS &&
      aFormat != TQsExportFormat::qsefTXT)
    return;
  FFormat = aFormat;
  const bool collected = WriteTempFile();
  if (collected && FErrorCode == 0)
    WriteText(aFormat);
  std::error_code ec;
  if (!FTempFileName.empty())
    fs::remove(FTempFileName, ec);
}

bool TQsPointExporter::WriteTempFile() {
  FTempFileName = (fs::path(FTempDir) / ("~export_" + UniqueTempStamp() + ".tmp")).string();
  FHandle = std::fopen(FTempFileName.c_str(), "wb");
  if (!FHandle) {
    DoWriteError(kErrExportCreateFile, errno, FTempFileName);
    return false;
  }
  FWriteFailed = false;
  FWriteErrno = 0;
  CollectPoints();
  if (FErrorCode == 0)
    FlushBuffer();
  if (std::fclose(FHandle) != 0 && !FWriteFailed) {
    FWriteFailed = true;
    FWriteErrno = errno;
  }
  FHandle = nullptr;
  // A full disk while the records are written.
  if (FWriteFailed && FErrorCode == 0)
    DoWriteError(kErrExportWrite, FWriteErrno, FTempFileName);
  return FErrorCode == 0;
}

void TQsPointExporter::CollectPoints() {
  FPointCount = 0;
  FStepN = 0;
  FBufN = 0;
  FAccuracy = std::clamp(FAccuracy, 0, 6);
  FFileAccuracy = Pow10(FAccuracy);
  TQsScanPointsProcessor *proc = FScanPointsProcessor;
  if (!proc) {
    DoError(kErrProcessPoints);
    return;
  }
  // The visitor's own progress reaches our subscriber for the length of the
  // pass; its subscriber gets it back on every way out.
  TProcChangeEvent kept = proc->OnProcChange();
  proc->SetOnProcChange([this](int32_t aPos) { Fire(FOnProcChange, aPos); });
  try {
    if (FUseResolution)
      CollectByVoxels();
    else
      CollectByStep();
  } catch (...) {
    if (FErrorCode == 0)
      DoError(kErrProcessPoints);
  }
  proc->SetOnProcChange(std::move(kept));
}

void TQsPointExporter::CollectByStep() {
  struct TScanInfo {
    int32_t Scan = -1;
    uint32_t Color = 0;
    int32_t MaxI = 0, MinI = 0;
  } info;
  TScanPointsCatalogKeeper *keeper = FPointsCatalogs ? FPointsCatalogs : FScanPointsProcessor->PointsCatalogs();
  const int64_t step = std::max(FStep, 1);
  auto visit = [&](int32_t aScan, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t clr, uint32_t *,
                   TQsPointCatalogFlag f) {
    if (f != TQsPointCatalogFlag::qspmfPoint)
      return;
    const bool take = FStepN == 0;
    if (++FStepN >= step)
      FStepN = 0;
    if (!take)
      return;
    if (FCalculatingPoints) {
      ++FPointExportCount;
      return;
    }
    // PTS and text carry what was measured: the point's own intensity and
    // colour, not the scan's display levels or the colour the scans list
    // shows it in (the voxel path and the catalog export write the same).
    if (FFormat != TQsExportFormat::qsefDXF) {
      AddExportPoint(p, clr, aScan, 0, 0);
      return;
    }
    // The drawing tells the scans apart by their display colour and shades
    // intensities as they are shown.
    if (aScan != info.Scan) {
      info.Scan = aScan;
      const TScanPointsCatalog *c = keeper ? keeper->Catalog(aScan) : nullptr;
      info.Color = c ? uint32_t(c->Color()) & 0xFFFFFFu : 0;
      info.MaxI = c ? c->MaxI() : 0;
      info.MinI = c ? c->MinI() : 0;
    }
    const uint32_t word = info.Color != 0 ? info.Color | kKindScanColor << 24 : clr;
    AddExportPoint(p, word, aScan, info.MaxI, info.MinI);
  };
  const int32_t code =
      FScanPointsProcessor->Visit(FViewScanNumber, 1, {TPointProcessorOption::ppoParsePoints}, visit);
  if (FErrorCode == 0 && code != 0)
    FErrorCode = code; // the visitor reported it itself
}

void TQsPointExporter::CollectByVoxels() {
  const int32_t cell = FResolution;
  if (cell <= 0) {
    DoError(kErrExportCellSize);
    return;
  }
  const int32_t filterHeight = (1000 + cell - 1) / cell;
  if (filterHeight > kMaxFilterHeight) {
    DoError(kErrExportCellSize);
    return;
  }
  // The voxels are the cell as typed, on one grid through the origin. They
  // are gathered in blocks of K x K x K voxels, K the voxels a metre holds
  // whole: a block is the unit cube for a cell dividing 1000 mm, and a
  // whole number of cells otherwise.
  const int32_t factor = std::max(1000 / cell, 1);
  const double perMetre = 1000.0 / cell;
  const double block = double(factor) * cell / 1000.0;
  TQsLimitBox *box = FScanPointsProcessor->CubesSelector().LimitBox();
  TScanPointsCatalogKeeper *keeper = FPointsCatalogs ? FPointsCatalogs : FScanPointsProcessor->PointsCatalogs();
  RBox3DDbl range;
  if (box && box->Visible())
    range = box->Range();
  else if (keeper)
    range = keeper->Range();
  const double x0 = std::floor(range.X1 / block), y0 = std::floor(range.Y1 / block);
  const double z0 = std::floor(range.Z1 / block);
  const double nxD = std::floor(range.X2 / block) - x0 + 1, nyD = std::floor(range.Y2 / block) - y0 + 1;
  const double nzD = std::floor(range.Z2 / block) - z0 + 1;
  if (!(nxD >= 1 && nyD >= 1 && nzD >= 1))
    return; // nothing open: nothing to export
  if (nxD > 2e9 || nyD > 2e9 || nzD > 2e9 || nxD * nyD * nzD > 9e18) {
    DoError(kErrExportCellSize);
    return;
  }
  const uint64_t nx = uint64_t(nxD), ny = uint64_t(nyD);

  TVoxelMap map;
  map.Reset();
  const bool counting = FCalculatingPoints, average = FAverageData;
  map.Counting = counting;
  const int32_t top = factor - 1;
  auto index = [&](double aWithin) {
    // A point on a block's upper face belongs to the next block (its floor),
    // so the index stays below the block's edge.
    const double f = FloorOf(aWithin * perMetre);
    return f <= 0 ? 0 : (f >= top ? top : int32_t(f));
  };
  auto visit = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t clr, uint32_t *,
                   TQsPointCatalogFlag f) {
    if (f != TQsPointCatalogFlag::qspmfPoint)
      return;
    const double cx = FloorOf(p.X / block), cy = FloorOf(p.Y / block), cz = FloorOf(p.Z / block);
    const uint32_t v = uint32_t((index(p.X - cx * block) * factor + index(p.Y - cy * block)) * factor +
                                index(p.Z - cz * block));
    bool fresh = false;
    const uint32_t index = map.Find(int32_t(cx - x0), int32_t(cy - y0), int32_t(cz - z0), v, fresh);
    if (counting || (!fresh && !average))
      return;
    TVoxelMap::TVoxel &e = map.Voxel(index);
    const uint32_t kind = clr >> 24;
    if (fresh)
      e.Word = clr;
    e.SX += p.X;
    e.SY += p.Y;
    e.SZ += p.Z;
    ++e.Count;
    if (kind != (e.Word >> 24))
      return;
    ++e.KindCount;
    if (kind == kKindColor) {
      e.S0 += (clr >> 16) & 0xFF;
      e.S1 += (clr >> 8) & 0xFF;
      e.S2 += clr & 0xFF;
    } else {
      e.S0 += clr & 0xFFFFFFu;
    }
  };
  const int32_t code =
      FScanPointsProcessor->Visit(FViewScanNumber, 1, {TPointProcessorOption::ppoParsePoints}, visit);
  if (code != 0) {
    if (FErrorCode == 0)
      FErrorCode = code;
    return;
  }
  if (counting) {
    FPointExportCount += int64_t(map.Total);
    return;
  }
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(map.Total);
  for (uint32_t i = 0; i < map.Total; ++i) {
    const TVoxelMap::TVoxel &e = map.Voxel(i);
    order.emplace_back((uint64_t(e.CZ) * ny + uint64_t(e.CY)) * nx + uint64_t(e.CX), uint32_t(i));
  }
  std::sort(order.begin(), order.end());
  for (const auto &o : order) {
    const TVoxelMap::TVoxel &e = map.Voxel(o.second);
    const double n = e.Count, k = std::max<uint32_t>(e.KindCount, 1);
    uint32_t word = e.Word;
    if ((word >> 24) == kKindColor) {
      const auto ch = [&](uint64_t s) { return uint32_t(std::min(255.0, RoundHalfEven(double(s) / k))); };
      word = kKindColor << 24 | ch(e.S0) << 16 | ch(e.S1) << 8 | ch(e.S2);
    } else if ((word >> 24) == kKindIntensity) {
      word = uint32_t(std::min(16777215.0, RoundHalfEven(double(e.S0) / k)));
    }
    AddExportPoint(RPoint3DDbl{e.SX / n, e.SY / n, e.SZ / n}, word, 0, kIntensityScale, 0);
    if (FWriteFailed)
      return;
  }
}

void TQsPointExporter::AddExportPoint(const RPoint3DDbl &aPoint, uint32_t a, int32_t b, int32_t c, int32_t d) {
  RExportPoint r;
  const double acc = double(FFileAccuracy);
  r.X = Round64(aPoint.X * acc);
  r.Y = Round64(aPoint.Y * acc);
  r.Z = Round64(aPoint.Z * acc);
  const uint32_t kind = a >> 24;
  if (a <= 0xFFFFFFu) {
    int64_t inv = a;
    if (d < c)
      inv = Round64((double(a) - d) / (double(c) - d) * kIntensityScale);
    r.Inv = int32_t(std::clamp<int64_t>(inv, 0, kIntensityScale));
    const uint32_t grey = uint32_t(GreyOf(r.Inv));
    r.Clr = grey | grey << 8 | grey << 16;
  } else if (kind == kKindColor) {
    const uint8_t red = uint8_t(a >> 16), green = uint8_t(a >> 8), blue = uint8_t(a);
    r.Clr = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16;
    r.Inv = int32_t(RoundHalfEven(RGBToGray(red, green, blue) / 255.0 * kIntensityScale));
  } else if (kind == kKindScanColor) {
    r.Clr = a & 0xFFFFFFu; // red in byte 0 already
    r.Inv = -1 - b;
  }
  StoreExportPoint(FBuf.data() + size_t(FBufN) * kExportPointSize, r);
  ++FPointCount;
  if (++FBufN == kExportBufferRecords)
    FlushBuffer();
}

bool TQsPointExporter::FlushBuffer() {
  if (FBufN > 0 && FHandle && !FWriteFailed) {
    const size_t n = size_t(FBufN) * kExportPointSize;
    if (std::fwrite(FBuf.data(), 1, n, FHandle) != n) {
      FWriteFailed = true;
      FWriteErrno = errno;
      // A full disk ends the pass at once.
      if (FScanPointsProcessor)
        FScanPointsProcessor->BreakProcess();
    }
  }
  FBufN = 0;
  return !FWriteFailed;
}

void TQsPointExporter::WriteText(TQsExportFormat aFormat) {
  DoProcStart(kProcWriteExport);
  std::FILE *in = std::fopen(FTempFileName.c_str(), "rb");
  if (!in) {
    DoError(kErrExportCreateFile);
    return;
  }
  platform::TReplacingFile target;
  std::FILE *out = target.Create(FFileName) ? std::fopen(target.Path().c_str(), "wb") : nullptr;
  if (!out) {
    const int cause = target.Errno() ? target.Errno() : errno;
    std::fclose(in);
    DoWriteError(kErrExportCreateFile, cause, FFileName);
    return;
  }
  const int32_t dec = FAccuracy;
  const int64_t L = FFileAccuracy;
  const int64_t vuf = FViewerUnitsFactor;
  bool writeFailed = false;
  int cause = 0;
  auto failed = [&] {
    if (!writeFailed)
      cause = errno;
    writeFailed = true;
  };
  std::string text;
  text.reserve(kTextBlock + 4096);
  auto flush = [&] {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size())
      failed();
    text.clear();
  };
  try {
    std::string layer;
    if (aFormat == TQsExportFormat::qsefDXF) {
      // The header names the code page of the layer name; the name is made
      // a valid one from whatever the file is called.
      for (const char *l : {"0", "SECTION", "2", "HEADER", "9", "$ACADVER", "1", "AC1009", "9", "$DWGCODEPAGE", "3",
                            kDXFCodePage, "0", "ENDSEC", "0", "SECTION", "2", "ENTITIES"})
        PutLine(text, l);
      layer = DXFRecode(DXFLayerName("POINT_" + ReplaceDecimalSeparator(fs::path(FFileName).stem().string(), '.')),
                        kDXFCharset, "UTF-8");
    } else if (aFormat == TQsExportFormat::qsefPTS) {
      text += std::to_string(FPointCount);
      text += "\r\n";
    }
    const double perRecord = FPointCount > 0 ? 100.0 / double(FPointCount) : 0;
    TQsStepCounter counter(kTextCheckInterval);
    std::vector<uint8_t> block(size_t(kExportBufferRecords) * kExportPointSize);
    int64_t done = 0;
    char line[512];
    bool stopped = false;
    while (!stopped && !writeFailed) {
      const size_t got = std::fread(block.data(), kExportPointSize, size_t(kExportBufferRecords), in);
      if (got == 0)
        break;
      for (size_t i = 0; i < got; ++i) {
        const RExportPoint r = LoadExportPoint(block.data() + i * kExportPointSize);
        char *p = line;
        if (aFormat == TQsExportFormat::qsefDXF) {
          text += "0\r\nPOINT\r\n8\r\n";
          text += layer;
          text += "\r\n62\r\n";
          p = PutInt(p, DxfColor(r.Inv));
          text.append(line, size_t(p - line));
          text += "\r\n10\r\n";
          AppendDXFNumber(text, double(r.X) / double(L) * double(vuf));
          text += "\r\n20\r\n";
          AppendDXFNumber(text, double(r.Y) / double(L) * double(vuf));
          text += "\r\n30\r\n";
          AppendDXFNumber(text, double(r.Z) / double(L) * double(vuf));
          text += "\r\n";
        } else {
          p = PutCoordinate(p, r.X, vuf, dec, L);
          *p++ = ' ';
          p = PutCoordinate(p, r.Y, vuf, dec, L);
          *p++ = ' ';
          p = PutCoordinate(p, r.Z, vuf, dec, L);
          *p++ = ' ';
          const bool rgb = aFormat == TQsExportFormat::qsefTXT && FExportColored;
          if (!rgb) {
            if (aFormat == TQsExportFormat::qsefTXT && FIntensiveRange == 1)
              p = PutFixedDouble(p, double(r.Inv) / kIntensityScale, 4);
            else
              p = PutInt(p, GreyOf(r.Inv));
          }
          if (aFormat == TQsExportFormat::qsefPTS || rgb) {
            if (!rgb)
              *p++ = ' ';
            p = PutInt(p, r.Clr & 0xFF);
            *p++ = ' ';
            p = PutInt(p, (r.Clr >> 8) & 0xFF);
            *p++ = ' ';
            p = PutInt(p, (r.Clr >> 16) & 0xFF);
          }
          *p++ = '\r';
          *p++ = '\n';
          text.append(line, size_t(p - line));
        }
        if (text.size() >= kTextBlock)
          flush();
        ++done;
        if (counter.Add(1)) {
          Fire(FOnProcChange, int32_t(double(done) * perRecord));
          platform::ProcessMessages();
          if (WaitWhilePaused(FPause, FStopProc)) {
            stopped = true;
            break;
          }
        }
      }
    }
    if (std::ferror(in))
      failed();
    if (stopped) {
      DoError(kErrStopped);
    } else {
      if (aFormat == TQsExportFormat::qsefDXF) {
        PutLine(text, "0");
        PutLine(text, "ENDSEC");
        PutLine(text, "0");
        PutLine(text, "EOF");
      }
      flush();
    }
  } catch (...) {
    errno = ENOMEM;
    failed();
  }
  std::fclose(in);
  if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0)
    failed();
  if (std::fclose(out) != 0)
    failed();
  if (writeFailed && FErrorCode == 0)
    DoWriteError(kErrExportWrite, cause, FFileName);
  // A failed or stopped export leaves no part behind.
  if (FErrorCode == 0 && !target.Commit())
    DoWriteError(kErrExportCreateFile, target.Errno(), FFileName);
}

void TQsPointExporter::ExportToAutoCAD() {
  DoProcStart(kProcLaunchAcad);
  FErrorCode = 0;
  TAutoCAD acad;
  acad.SetVersion(TAcadVersion(std::clamp(FAcadVersion, 0, AcadVersionCount - 1)));
  acad.Connect(true);
  if (acad.ErrorCode() == 0) {
    DoProcStart(kProcExportToAcad);
    acad.Import(FFileName);
  }
  if (acad.ErrorCode() != 0)
    DoError(acad.ErrorCode());
}
