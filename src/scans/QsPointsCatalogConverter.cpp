#include "scans/QsPointsCatalogConverter.h"

#include <bit>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <future>
#include <numbers>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <system_error>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "scans/CatalogGeometry.h"
#include "scans/ScanPointsCatalog.h"

namespace fs = std::filesystem;

namespace {
// Bytes of one cube-table entry of a new catalog.
constexpr int64_t kEntrySize = CubeEntrySize20(kBuilderLayerCount);
// Grid volume limits in unit cells (file mode, and 4 x MaxGran^3 in memory mode).
constexpr int64_t kGridLimitFile = int64_t(4) * 800 * 800 * 800;
// The most points the overview holds.
constexpr int64_t kMaxUpLayerPoints = 1999999;
// Points written between two discards of the new catalog's written pages.
constexpr int64_t kDiscardPoints = int64_t(1) << 21;
} // namespace

// ---------------------------------------------------------------- TCubes

void TCubes::Reserve(int64_t aCubes) {
  size_t slots = 1024;
  while (int64_t(slots) < 2 * aCubes && slots < (size_t(1) << 30))
    slots *= 2;
  if (slots > FSlotCount)
    Rehash(slots);
}

void TCubes::Rehash(size_t aSlots) {
  platform::TPageBuffer old = std::move(FSlotMem);
  const size_t oldCount = FSlotCount;
  if (!FSlotMem.Allocate(aSlots * sizeof(TSlot), false)) {
    FSlotMem = std::move(old);
    throw std::bad_alloc();
  }
  FSlotCount = aSlots;
  TSlot *slots = Slots();
  const size_t mask = aSlots - 1;
  const TSlot *from = reinterpret_cast<const TSlot *>(old.Data());
  for (size_t k = 0; k < oldCount; ++k)
    if (from[k].Entry != 0)
      for (size_t i = Hash(from[k].X, from[k].Y, from[k].Z) & mask;; i = (i + 1) & mask)
        if (slots[i].Entry == 0) {
          slots[i] = from[k];
          break;
        }
}

int32_t TCubes::Append(int32_t aCellX, int32_t aCellY, int32_t aCellZ, size_t aSlot) {
  const int32_t index = FCount;
  if ((size_t(index) & kBlockMask) == 0) {
    static_assert(std::is_trivially_copyable_v<RCube> && std::is_aggregate_v<RCube>);
    platform::TPageBuffer block;
    if (!block.Allocate((kBlockMask + 1) * sizeof(RCube), false))
      throw std::bad_alloc();
    FBlocks.push_back(std::move(block));
  }
  RCube &cube = Cube(index);
  cube.Xo = aCellX;
  cube.Yo = aCellY;
  cube.Zo = aCellZ;
  ++FCount;
  Slots()[aSlot] = TSlot{aCellX, aCellY, aCellZ, index + 1};
  return index;
}

int32_t TCubes::AddCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) {
  if (FCount == INT32_MAX)
    throw std::length_error("cubes");
  if (size_t(FCount + 1) * 2 > FSlotCount)
    Rehash(std::max<size_t>(1024, FSlotCount * 2));
  const size_t mask = FSlotCount - 1;
  const TSlot *slots = Slots();
  size_t i = Hash(aCellX, aCellY, aCellZ) & mask;
  while (slots[i].Entry != 0)
    i = (i + 1) & mask;
  return Append(aCellX, aCellY, aCellZ, i);
}

int32_t TCubes::FindOrAddCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) {
  if (FSlotCount != 0) {
    const size_t mask = FSlotCount - 1;
    const TSlot *slots = Slots();
    for (size_t i = Hash(aCellX, aCellY, aCellZ) & mask;; i = (i + 1) & mask) {
      const TSlot &s = slots[i];
      if (s.Entry == 0) {
        if (size_t(FCount + 1) * 2 > FSlotCount || FCount == INT32_MAX)
          break; // the table grows first
        return Append(aCellX, aCellY, aCellZ, i);
      }
      if (s.X == aCellX && s.Y == aCellY && s.Z == aCellZ)
        return s.Entry - 1;
    }
  }
  return AddCube(aCellX, aCellY, aCellZ);
}

int32_t TCubes::FindCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) const {
  if (FSlotCount == 0)
    return -1;
  const size_t mask = FSlotCount - 1;
  const TSlot *slots = Slots();
  for (size_t i = Hash(aCellX, aCellY, aCellZ) & mask;; i = (i + 1) & mask) {
    const TSlot &s = slots[i];
    if (s.Entry == 0)
      return -1;
    if (s.X == aCellX && s.Y == aCellY && s.Z == aCellZ)
      return s.Entry - 1;
  }
}

RCube &TCubes::GetCube(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= FCount)
    throw std::out_of_range("cube");
  return Cube(aNumber);
}

const RCube &TCubes::GetCube(int32_t aNumber) const { return const_cast<TCubes *>(this)->GetCube(aNumber); }

void TCubes::Clear() {
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FSlotMem.Release();
  FSlotCount = 0;
  FCount = 0;
}

// ---------------------------------------------------------------- TQsScanPosInfo

namespace {
std::string WithoutExtension(const std::string &aName) { return fs::path(aName).replace_extension().string(); }
} // namespace

void TQsScanPosInfo::AddScan(const std::string &aScanName, const RPoint3DDbl &aPosition) {
  FScans.push_back(RQsScanPosInfo{aScanName, aPosition});
}

RQsScanPosInfo TQsScanPosInfo::GetScan(int32_t aNumber) const { return FScans.at(size_t(aNumber)); }

int32_t TQsScanPosInfo::GetScanNumber(const std::string &aScanName) const {
  const std::string name = WithoutExtension(aScanName);
  for (size_t i = 0; i < FScans.size(); ++i)
    if (WithoutExtension(FScans[i].ScanName) == name)
      return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------- TPointBuffer

TPointBuffer::~TPointBuffer() { Free(); }

void TPointBuffer::Create(const std::string &aFileName, bool aInMemory) {
  Free();
  FFileName = aFileName;
  FInMemory = aInMemory;
  FActive = true;
  // The spill file is made at once, so that a temporary folder that cannot
  // take it fails the first point, not the millionth.
  if (!FInMemory) {
    FFd = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FBroken = FFd < 0;
    FWriteErrno = FBroken ? errno : 0;
  }
}

bool TPointBuffer::WaitWrite() {
  if (!FPending.valid())
    return true;
  return FPending.get();
}

bool TPointBuffer::FlushStaging() {
  if (FMemChunks.empty() || FInChunk == 0)
    return true;
  if (FFd < 0)
    return false;
  // The chunk is written while the next one fills: one write at a time, in
  // order, from a staging buffer not touched until its write is done.
  if (!WaitWrite())
    return false;
  const int fd = FFd;
  const uint8_t *data = FCurrent;
  const int64_t bytes = FInChunk * 20, at = FWritten;
  FWritten += bytes;
  FPending = std::async(std::launch::async, [this, fd, data, bytes, at] {
    const uint8_t *p = data;
    int64_t left = bytes, off = at;
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, p, size_t(left), off);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        FWriteErrno = n < 0 ? errno : EIO;
        return false;
      }
      p += n;
      left -= n;
      off += n;
    }
    return true;
  });
  return true;
}

bool TPointBuffer::NewChunk() {
  if (!FActive || FSealed || FBroken)
    return false;
  try {
    // Chunks are not cleared: every record is written before it is read,
    // and a chunk's pages come in only as it fills.
    auto newChunk = [this] {
      platform::TPageBuffer chunk;
      if (!chunk.Allocate(size_t(kChunkPoints * 20), false))
        throw std::bad_alloc();
      FMemChunks.push_back(std::move(chunk));
    };
    if (FInMemory || FMemChunks.empty()) {
      newChunk();
      FCurrent = FMemChunks.back().Data();
      if (FInMemory)
        FChunks.push_back(FCurrent);
    } else {
      if (!FlushStaging())
        return false;
      // Two staging buffers take turns.
      if (FMemChunks.size() < 2)
        newChunk();
      FCurrent = FCurrent == FMemChunks[0].Data() ? FMemChunks[1].Data() : FMemChunks[0].Data();
    }
  } catch (const std::exception &) {
    return false;
  }
  FInChunk = 0;
  return true;
}

bool TPointBuffer::Seal() {
  if (!FActive)
    return false;
  if (FSealed || FInMemory) {
    FSealed = true;
    return true;
  }
  FSealed = true;
  if (FCount == 0)
    return true;
  if (FWritten == 0 && FMemChunks.size() == 1) {
    // Everything fits the first chunk: it stays where it is, no spill file.
    FChunks.push_back(FCurrent);
    return true;
  }
  if (!FlushStaging() || !WaitWrite())
    return false;
  FMemChunks.clear();
  FCurrent = nullptr;
  ::close(FFd);
  FFd = -1;
  if (!FFile.Open(FFileName, platform::TFileAccess::ReadOnly))
    return false;
  FView = FFile.MapAll(false);
  if (!FView.Valid() || int64_t(FView.Size()) != FCount * 20)
    return false;
  for (int64_t c = 0; c * kChunkPoints < FCount; ++c)
    FChunks.push_back(FView.Data() + c * kChunkPoints * 20);
  return true;
}

void TPointBuffer::ReleaseChunk(int32_t c) {
  if (!FInMemory && FSealed && FView.Valid() && c >= 0 && c < ChunkCount())
    FView.Discard(int64_t(c) * kChunkPoints * 20, ChunkSize(c) * 20);
}

void TPointBuffer::Free() {
  WaitWrite();
  const bool onDisk = !FInMemory && (FFd >= 0 || FWritten > 0 || FFile.IsOpen());
  FView.Release();
  FFile.Close();
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
  if (onDisk) {
    std::error_code ec;
    fs::remove(FFileName, ec);
  }
  FMemChunks.clear();
  FChunks.clear();
  FCurrent = nullptr;
  FInChunk = kChunkPoints;
  FCount = 0;
  FWritten = 0;
  FActive = false;
  FSealed = false;
  FBroken = false;
}

// ---------------------------------------------------------------- builder

TPointsCatalogConverter::TPointsCatalogConverter() : FScanPosInfo(std::make_unique<TQsScanPosInfo>()) {}

TPointsCatalogConverter::~TPointsCatalogConverter() {
  FCatalogArray.Free();
  ClearCubes();
}

void TPointsCatalogConverter::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TPointsCatalogConverter::ResetProc() {
  DoError(0);
  FPause = false;
  FStopProc = false;
}

void TPointsCatalogConverter::SetStopProc(bool v) {
  FPause = false;
  FStopProc = v;
}

void TPointsCatalogConverter::SetTempDir(const std::string &v) { FTempDir = AddBackslash(v); }

bool TPointsCatalogConverter::PauseAndCheckStop() {
  // The pause is lifted from the user interface, whose messages the wait handles.
  return WaitWhilePaused(FPause, FStopProc);
}

void TPointsCatalogConverter::SetScanerPosByName() {
  const int32_t n = FScanPosInfo->GetScanNumber(fs::path(FFileName).filename().string());
  FScanerPos = n >= 0 ? FScanPosInfo->GetScan(n).Position : RPoint3DDbl{};
}

uint32_t TPointsCatalogConverter::IntensityOf(uint32_t aColor) {
  if ((aColor & kClrKindMask) != kClrKindColor)
    return aColor;
  const uint8_t gray = RGBToGray(uint8_t(aColor >> 16), uint8_t(aColor >> 8), uint8_t(aColor));
  return static_cast<uint32_t>(RoundHalfEven(gray * kColorFactor));
}

uint32_t TPointsCatalogConverter::InfoIntensity(uint32_t aColor) const {
  return (aColor & kClrKindMask) == kClrKindColor
             ? static_cast<uint32_t>(RoundHalfEven(
                   RGBToGray(uint8_t(aColor >> 16), uint8_t(aColor >> 8), uint8_t(aColor)) * FColorFactor))
             : aColor;
}

RPoint3DDbl TPointsCatalogConverter::InfoAngles(double aX, double aY, double aZ) const {
  return VectorToSpherical(RPoint3DDbl{aX - FScanerPos.X, aY - FScanerPos.Y, aZ - FScanerPos.Z}, 1.0);
}

void TPointsCatalogConverter::AddPointInfo(uint32_t aColor, double aX, double aY, double aZ) {
  const RPoint3DDbl s = InfoAngles(aX, aY, aZ);
  AddPointInfo(InfoIntensity(aColor), aX, aY, aZ, s.X, s.Y);
}

void TPointsCatalogConverter::AddPointInfo(uint32_t aIntensity, double aX, double aY, double aZ, double aAngleX,
                                           double aAngleY) {
  const uint32_t intensity = aIntensity;
  if (FPointCount == 0) {
    FMinX = FMaxX = aX;
    FMinY = FMaxY = aY;
    FMinZ = FMaxZ = aZ;
    FMinI = FMaxI = intensity;
    ResetStepCount();
  } else {
    if (aX < FMinX) FMinX = aX;
    if (aX > FMaxX) FMaxX = aX;
    if (aY < FMinY) FMinY = aY;
    if (aY > FMaxY) FMaxY = aY;
    if (aZ < FMinZ) FMinZ = aZ;
    if (aZ > FMaxZ) FMaxZ = aZ;
    if (intensity < FMinI) FMinI = intensity;
    if (intensity > FMaxI) FMaxI = intensity;
  }
  // The median step needs a sample, not every step: after the first
  // cStepsWhole steps only every cStepSampling-th is counted, apart from
  // this loop, which keeps the histogram out of the import's hot path.
  const double dx = aAngleX - FLastPoint.X, dy = aAngleY - FLastPoint.Y;
  FLastPoint.X = aAngleX;
  FLastPoint.Y = aAngleY;
  // Last, so that the call needs no frame of this function's.
  if (--FStepCountdown <= 0)
    CountStep(dx, dy);
}

void TPointsCatalogConverter::ResetStepCount() {
  FAng = 0;
  FAngleCount = 0;
  // The first point has no step: the second is counted.
  FStepCountdown = 2;
  FStepCount.assign(size_t(cStepBinsPerOctave) * cStepOctaves, 0);
  FStepSum.assign(FStepCount.size(), 0.0);
}

void TPointsCatalogConverter::CountStep(double aDX, double aDY) {
  FStepCountdown = FAngleCount < cStepsWhole ? 1 : cStepSampling;
  const double step2 = aDX * aDX + aDY * aDY;
  // Jumps between scan lines are not steps of the scanner, nor is a point
  // repeated in the same direction.
  if (!(step2 < 1 && step2 > 0))
    return;
  const double step = std::sqrt(step2);
  ++FAngleCount;
  // The bin from the number's exponent and first mantissa bits: a logarithm
  // without its cost.
  constexpr int32_t bits = std::countr_zero(uint32_t(cStepBinsPerOctave));
  constexpr int64_t origin = int64_t(1023 - cStepOctaves) << bits;
  const int64_t key = int64_t(std::bit_cast<uint64_t>(step) >> (52 - bits)) - origin;
  const size_t bin = size_t(std::clamp<int64_t>(key, 0, int64_t(FStepCount.size()) - 1));
  ++FStepCount[bin];
  FStepSum[bin] += step;
}

void TPointsCatalogConverter::CalculateLoftWidth() {
  if (FPointCount <= 0)
    return;
  // A catalog without a counted step has no loft width; an earlier catalog's
  // width must not leak into it.
  FLoftWidth = 0;
  if (FAngleCount <= 0)
    return;
  // The median step: a mean is pulled up by every point out of scan order
  // (0.4 % of them halve it) and by every gap without returns.
  int64_t half = (FAngleCount + 1) / 2, seen = 0;
  double step = 0;
  for (size_t b = 0; b < FStepCount.size(); ++b) {
    seen += FStepCount[b];
    if (seen >= half) {
      step = FStepSum[b] / double(FStepCount[b]);
      break;
    }
  }
  FAng = step;
  int64_t columns = 0;
  if (!(step > 0) || !TryRound64(2 * std::numbers::pi / step / 500, columns))
    return;
  columns *= 500;
  // A loft is searched in tiles made only where the points fall, so a fine
  // step has a loft as well; only a step no scanner takes (finer than about
  // 6 microradians, more columns than a loft's table of tiles can be made
  // for) has none.
  if (columns > cMaxLoftColumns || columns < 0)
    return;
  FLoftWidth = static_cast<int32_t>((Round64(0.95 * double(columns)) / 100) * 100);
}

int32_t TPointsCatalogConverter::CubeOfCell(int32_t aCellX, int32_t aCellY, int32_t aCellZ, int32_t &aLastCube,
                                            int32_t aLast[3], bool aCreate) {
  if (aLastCube >= 0 && aCellX == aLast[0] && aCellY == aLast[1] && aCellZ == aLast[2])
    return aLastCube;
  int32_t n;
  if (aCreate) {
    const int32_t before = FCubes.Count();
    n = FCubes.FindOrAddCube(aCellX, aCellY, aCellZ);
    if (n == before)
      FCubes.Cube(n).Size = 10000;
  } else {
    n = FCubes.FindCube(aCellX, aCellY, aCellZ);
  }
  aLastCube = n;
  aLast[0] = aCellX;
  aLast[1] = aCellY;
  aLast[2] = aCellZ;
  return n;
}

namespace {

// The unit cell and the local cube coordinates of a stored point.
struct TPlacedPoint {
  int32_t Cell[3];
  int32_t Local[3];
};

// False when a local coordinate does not fit 16 bits.
inline bool PlacePoint(const uint8_t *aRecord, double aFileAccuracy, double aCubeAccuracy, TPlacedPoint &aOut) {
  // With one accuracy for file and cubes (the usual case) the place is whole
  // numbers: the cell is the floor of I / A and the local step I - cell * A.
  // The floating-point form below gives exactly these values for |I| < 2^31
  // and A <= 2^20: I / A is off by at most 2^-22, far less than the 1/A that
  // separates it from the next whole number, and the local step before
  // rounding is off by at most 2^-2.
  if (aFileAccuracy == aCubeAccuracy && aFileAccuracy >= 1 && aFileAccuracy <= double(1 << 20)) {
    const int64_t a = int64_t(aFileAccuracy);
    for (int k = 0; k < 3; ++k) {
      const int64_t v = LoadI32(aRecord + 4 + 4 * k);
      int64_t cell = v / a;
      if (v % a < 0)
        --cell;
      const int64_t local = v - cell * a;
      if (local > 32767)
        return false;
      aOut.Cell[k] = static_cast<int32_t>(cell);
      aOut.Local[k] = static_cast<int32_t>(local);
    }
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    const double v = LoadI32(aRecord + 4 + 4 * k) / aFileAccuracy;
    const double cell = std::floor(v);
    aOut.Cell[k] = static_cast<int32_t>(cell);
    const double local = RoundHalfEven((v - cell) * aCubeAccuracy);
    if (!(local >= -32768 && local <= 32767))
      return false;
    aOut.Local[k] = static_cast<int32_t>(local);
  }
  return true;
}

enum class TPlacedWalk { Done, Unplaced, Stopped };

// Visits the buffered records in the order they came, each with its place and
// the count of records visited so far, so that counting the cubes and writing
// them place every point alike. Ends at the first record that cannot be
// placed or when aVisit returns false.
template <class F>
TPlacedWalk WalkPlacedPoints(TPointBuffer &aBuffer, double aFileAccuracy, double aCubeAccuracy, F &&aVisit) {
  int64_t done = 0;
  for (int32_t c = 0; c < aBuffer.ChunkCount(); ++c) {
    const uint8_t *rec = aBuffer.Chunk(c);
    const int64_t n = aBuffer.ChunkSize(c);
    for (int64_t i = 0; i < n; ++i, rec += 20) {
      TPlacedPoint p;
      if (!PlacePoint(rec, aFileAccuracy, aCubeAccuracy, p))
        return TPlacedWalk::Unplaced;
      if (!aVisit(rec, p, ++done))
        return TPlacedWalk::Stopped;
    }
    // Passed over: the pass holds only the chunk it is at.
    aBuffer.ReleaseChunk(c);
  }
  return TPlacedWalk::Done;
}

} // namespace

void TPointsCatalogConverter::CreateCubes() {
  CalculateLoftWidth();
  DoProcStart(kProcAnalysePoints);
  DoProcChange(0);
  ClearCubes();
  if (!FCatalogArray.Seal()) {
    // The point buffer's file could not be written: the received points are lost.
    DoError(FCatalogArray.DiskFull() ? kErrDiskFull : kErrReadPoints);
    return;
  }
  if (FPointCount <= 0 || FFileAccuracy <= 0 || FCubeAccuracy <= 0) {
    DoError(kErrReadPoints);
    return;
  }
  // The grid's extent in unit cells stays limited as before, although only
  // occupied cells take memory now.
  const double dx = std::floor(FMaxX) - std::floor(FMinX);
  const double dy = std::floor(FMaxY) - std::floor(FMinY);
  const double dz = std::floor(FMaxZ) - std::floor(FMinZ);
  const double limit = StorageMode == 0 ? double(kGridLimitFile) : 4.0 * std::pow(double(FMaxGran), 3);
  if (!(dx * dy * dz <= limit)) {
    DoError(kErrGridTooLarge);
    return;
  }
  try {
    const double fileAcc = FFileAccuracy, cubeAcc = FCubeAccuracy;
    const double progressStep = 100.0 / double(FPointCount);
    // No more cubes than points or cells; beyond a few hundred thousand the
    // table grows as it fills.
    FCubes.Reserve(int64_t(std::min({double(FPointCount), (dx + 1) * (dy + 1) * (dz + 1), double(1 << 18)})));
    // The writing pass finds each point's cube here instead of in the table
    // again (kept for scans of moderate size only: it costs 4 bytes a point).
    FPointCubes.Release();
    uint32_t *pointCubes = nullptr;
    if (FPointCount <= kPointCubesLimit && FPointCubes.Allocate(size_t(FPointCount) * 4, false))
      pointCubes = reinterpret_cast<uint32_t *>(FPointCubes.Data());
    // Every point is stored once in the cube data, and a scan that the
    // overview can hold whole has every point in it: such buffers are made
    // ready on another thread now.
    const int64_t dataBytes = FPointCount * kCubePointSize;
    const bool wholeOverview = FPointCount <= kMaxUpLayerPoints;
    if ((!wholeOverview || FUpBuffer.Allocate(size_t(FPointCount * kScanPointSize), false)) &&
        (dataBytes > FWriteBufferLimit || FDataBuffer.Allocate(size_t(dataBytes), false)))
      FBuffersReady = std::async(std::launch::async, [this] {
        FUpBuffer.Prefault();
        FDataBuffer.Prefault();
      });
    int32_t lastCube = -1;
    int32_t last[3] = {0, 0, 0};
    TQsStepCounter report;
    const TPlacedWalk walk =
        WalkPlacedPoints(FCatalogArray, fileAcc, cubeAcc, [&](const uint8_t *rec, const TPlacedPoint &p, int64_t done) {
          const int32_t cube = CubeOfCell(p.Cell[0], p.Cell[1], p.Cell[2], lastCube, last, true);
          ++FCubes.Cube(cube).CountInLayers[size_t(PointTopLevel(LoadU32(rec)))];
          if (pointCubes)
            pointCubes[done - 1] = uint32_t(cube);
          if (report.Add()) {
            DoProcChange(Round32(double(done) * progressStep));
            if (PauseAndCheckStop())
              return false;
          }
          return true;
        });
    if (walk != TPlacedWalk::Done) {
      ClearCubes();
      DoError(walk == TPlacedWalk::Stopped ? kErrStopped : kErrReadPoints);
      return;
    }
    for (int32_t n = 0; n < FCubes.Count(); ++n) {
      RCube &cube = FCubes.GetCube(n);
      uint32_t sum = 0;
      for (int32_t L = kBuilderLayerCount - 1; L >= 0; --L) {
        sum += cube.CountInLayers[size_t(L)];
        cube.Layers[size_t(L)] = sum;
      }
    }
  } catch (const std::exception &) {
    ClearCubes();
    DoError(kErrReadPoints);
  }
}

void TPointsCatalogConverter::ReleaseWriteBuffers() {
  if (FBuffersReady.valid())
    FBuffersReady.get();
  FUpBuffer.Release();
  FDataBuffer.Release();
}

void TPointsCatalogConverter::CalculateUpLayerNumber() {
  FUpLayerNumber = kBuilderLayerCount - 1;
  FUpLayerPointCount = 0;
  for (int32_t L = 0; L < kBuilderLayerCount; ++L) {
    int64_t sum = 0;
    for (int32_t n = 0; n < FCubes.Count(); ++n)
      sum += FCubes.GetCube(n).Layers[size_t(L)];
    if (sum <= kMaxUpLayerPoints) {
      FUpLayerNumber = L;
      FUpLayerPointCount = static_cast<int32_t>(sum);
      return;
    }
  }
}

bool TPointsCatalogConverter::WritePoints(uint8_t *aData, int64_t aDataStart, int64_t aDataEnd, uint8_t *aUp,
                                          int64_t aUpSlots, platform::TMappedView *aMapped) {
  const double fileAcc = FFileAccuracy, cubeAcc = FCubeAccuracy;
  const double progressStep = 100.0 / double(FPointCount);
  const uint32_t *pointCubes = reinterpret_cast<const uint32_t *>(FPointCubes.Data());
  int32_t lastCube = -1;
  int32_t last[3] = {0, 0, 0};
  const TPlacedWalk walk =
      WalkPlacedPoints(FCatalogArray, fileAcc, cubeAcc, [&](const uint8_t *rec, const TPlacedPoint &p, int64_t done) {
        const int32_t cubeNumber =
            pointCubes ? int32_t(pointCubes[done - 1]) : CubeOfCell(p.Cell[0], p.Cell[1], p.Cell[2], lastCube, last, false);
        if (cubeNumber < 0 || cubeNumber >= FCubes.Count())
          throw std::range_error("cube");
        RCube &cube = FCubes.Cube(cubeNumber);
        const uint32_t number = LoadU32(rec);
        const uint32_t clr = LoadU32(rec + 16);
        const size_t t = size_t(PointTopLevel(number));
        const int64_t pos = cube.CountInLayerAll[t]++;
        const int64_t at = cube.OffSet + pos * kCubePointSize;
        if (pos * kCubePointSize >= cube.DataSize || at < aDataStart || at + kCubePointSize > aDataEnd)
          throw std::range_error("cube data");
        WriteCubePoint(aData + (at - aDataStart),
                       RCubePoint{clr, int16_t(p.Local[0]), int16_t(p.Local[1]), int16_t(p.Local[2])});
        if (int32_t(t) >= FUpLayerNumber) {
          const int64_t slot = int64_t(cube.UpLayerStart) + cube.UpLayerWritten++;
          if (slot >= aUpSlots)
            throw std::range_error("up layer");
          RScanPoint up;
          up.Number = number;
          up.X = Round32((p.Local[0] / cubeAcc + cube.Xo) * fileAcc);
          up.Y = Round32((p.Local[1] / cubeAcc + cube.Yo) * fileAcc);
          up.Z = Round32((p.Local[2] / cubeAcc + cube.Zo) * fileAcc);
          up.Clr = clr;
          WriteScanPoint(aUp + slot * kScanPointSize, up);
        }
        if (done % 10000 == 0) {
          DoProcChange(Round32(double(done) * progressStep));
          if (PauseAndCheckStop())
            return false;
          // The written pages stay in the file; the pass need not hold them all.
          if (aMapped && done % kDiscardPoints == 0)
            aMapped->Discard(0, int64_t(aMapped->Size()));
        }
        return true;
      });
  if (walk == TPlacedWalk::Unplaced)
    throw std::range_error("local coordinate");
  return walk == TPlacedWalk::Done;
}

namespace {

// Cube-table entries of cubes [aFirst, aFirst + aCount) into aOut. Every
// entry sets the same fields; the bytes between them stay as they are (zero).
void FillCubeTable(TCubes &aCubes, int32_t aFirst, int32_t aCount, int32_t aCubeAccuracy, uint8_t *aOut) {
  for (int32_t i = 0; i < aCount; ++i) {
    const RCube &cube = aCubes.Cube(aFirst + i);
    uint8_t *entry = aOut + size_t(i) * size_t(kEntrySize);
    const int32_t minX = Round32(aCubeAccuracy * cube.Xo);
    const int32_t minY = Round32(aCubeAccuracy * cube.Yo);
    const int32_t minZ = Round32(aCubeAccuracy * cube.Zo);
    StoreI32(entry + 0, minX);
    StoreI32(entry + 4, minX + cube.Size);
    StoreI32(entry + 8, minY);
    StoreI32(entry + 12, minY + cube.Size);
    StoreI32(entry + 16, minZ);
    StoreI32(entry + 20, minZ + cube.Size);
    StoreI32(entry + 24, cube.Size);
    StoreU32(entry + 28, uint32_t(cube.DataSize));
    StoreI64(entry + 32, cube.OffSet);
    for (int32_t L = 0; L < kBuilderLayerCount; ++L) {
      StoreU32(entry + 64 + 16 * L, cube.Layers[size_t(L)]);
      StoreI32(entry + 68 + 16 * L, 0);
    }
  }
}

} // namespace

void TPointsCatalogConverter::WriteCatalog() {
  DoError(0);
  DoProcStart(kProcWriteCatalog);
  DoProcChange(0);
  const int64_t cubeCount = FCubes.Count();
  const int64_t tableEnd = kUpLayerAreaEnd + cubeCount * kEntrySize;
  int64_t fileSize = tableEnd;
  uint32_t upStart = 0;
  bool tooLarge = false;
  for (int32_t n = 0; n < cubeCount; ++n) {
    RCube &cube = FCubes.Cube(n);
    cube.DataSize = int64_t(cube.Layers[0]) * kCubePointSize;
    tooLarge = tooLarge || cube.DataSize > int64_t(UINT32_MAX);
    cube.OffSet = fileSize;
    fileSize += cube.DataSize;
    // A point of top level L goes after every point of a higher top level.
    for (int32_t L = 0; L + 1 < kBuilderLayerCount; ++L)
      cube.CountInLayerAll[size_t(L)] = cube.Layers[size_t(L + 1)];
    cube.CountInLayerAll[kBuilderLayerCount - 1] = 0;
    cube.UpLayerStart = upStart;
    cube.UpLayerWritten = 0;
    upStart += cube.Layers[size_t(FUpLayerNumber)];
  }
  const int64_t upSlots = FUpLayerPointCount;
  if (tooLarge || upStart != uint32_t(upSlots) || upSlots > kUpLayerSlots) {
    ClearCubes();
    DoError(kErrReadPoints);
    return;
  }

  // The new catalog is written beside the target under a temporary name and
  // moved over it only when complete, so a failure never costs the user an
  // existing file of that name.
  platform::TReplacingFile out;
  platform::TMappedFile file;
  platform::TMappedView view;
  platform::TPageBuffer up, data;
  std::future<int32_t> table;
  auto fail = [&](int32_t aCode) {
    if (table.valid())
      table.wait();
    view.Release();
    file.Close();
    out.Discard();
    ClearCubes();
    DoError(aCode);
  };
  // A full disk is told as such: the user can free space and write again.
  const auto writeError = [&file, &out] {
    const int e = out.Errno() ? out.Errno() : file.LastErrno();
    return e == ENOSPC || e == EDQUOT ? kErrDiskFull : kErrCreateCatalog;
  };
  if (!out.Create(FFileName) || !file.Open(out.Path(), platform::TFileAccess::ReadWrite) || !file.Resize(fileSize)) {
    fail(writeError());
    return;
  }
  // The overview and a cube-data area of moderate size are filled in memory
  // and written in one run each: far cheaper than faulting in the pages of a
  // shared file mapping one by one, at random places. A large data area is
  // written through a mapping whose pages are let go as the pass goes.
  const int64_t dataBytes = fileSize - tableEnd;
  const bool dataInMemory = dataBytes <= FWriteBufferLimit;
  if (FBuffersReady.valid())
    FBuffersReady.get();
  const auto take = [](platform::TPageBuffer &aReady, platform::TPageBuffer &aOut, size_t aBytes) {
    if (aReady.Data() && aReady.Size() >= aBytes) {
      aOut = std::move(aReady);
      return true;
    }
    return aOut.Allocate(aBytes, true);
  };
  if (!take(FUpBuffer, up, size_t(upSlots * kScanPointSize)) ||
      (dataInMemory && !take(FDataBuffer, data, size_t(dataBytes)))) {
    fail(kErrCreateCatalog);
    return;
  }
  if (!dataInMemory) {
    view = file.Map(tableEnd, dataBytes, true);
    if (!view.Valid()) {
      fail(kErrCreateCatalog);
      return;
    }
  }
  // The cube table depends on the counts alone: it is written by a second
  // thread while this one places the points.
  table = std::async(std::launch::async, [this, &file, cubeCount]() -> int32_t {
    try {
      constexpr int32_t kRun = 4096;
      std::vector<uint8_t> buffer(size_t(std::min<int64_t>(cubeCount, kRun) * kEntrySize));
      for (int32_t first = 0; first < cubeCount;) {
        const int32_t count = int32_t(std::min<int64_t>(cubeCount - first, kRun));
        FillCubeTable(FCubes, first, count, FCubeAccuracy, buffer.data());
        if (!file.WriteAt(kUpLayerAreaEnd + int64_t(first) * kEntrySize, buffer.data(),
                          size_t(count) * size_t(kEntrySize)))
          return kErrCreateCatalog;
        first += count;
      }
      return 0;
    } catch (const std::exception &) {
      return kErrReadPoints;
    }
  });
  try {
    uint8_t *dataAt = dataInMemory ? data.Data() : view.Data();
    if (!WritePoints(dataAt, tableEnd, fileSize, up.Data(), upSlots, dataInMemory ? nullptr : &view)) {
      fail(kErrStopped);
      return;
    }
  } catch (const std::exception &) {
    fail(kErrReadPoints);
    return;
  }
  if (const int32_t tableError = table.get(); tableError != 0) {
    fail(tableError);
    return;
  }
  if (!file.WriteAt(kCatalogHeaderSize, up.Data(), size_t(upSlots * kScanPointSize)) ||
      (dataInMemory && !file.WriteAt(tableEnd, data.Data(), size_t(dataBytes)))) {
    fail(writeError());
    return;
  }
  data.Release();
  view.Release();
  const uint8_t *upData = up.Data();

  // Display levels from the overview's intensities: the mean +- 3 standard
  // deviations (in steps of 500), clipped to the values present.
  int64_t sum = 0;
  int64_t count = 0;
  for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
    const uint32_t clr = LoadU32(upData + i * kScanPointSize + 16);
    const uint32_t kind = clr & kClrKindMask;
    if (kind == 0 || kind == kClrKindColor) {
      sum += IntensityOf(clr);
      ++count;
    }
  }
  int64_t minI = kIntensityScale, maxI = 0;
  if (count > 0) {
    const int64_t mean = sum / count;
    double sq = 0;
    for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
      const uint32_t clr = LoadU32(upData + i * kScanPointSize + 16);
      const uint32_t kind = clr & kClrKindMask;
      if (kind == 0 || kind == kClrKindColor) {
        const double d = (double(IntensityOf(clr)) - double(mean)) / 500.0;
        sq += d * d;
      }
    }
    const int64_t threshold = Round64(std::sqrt(sq / double(count)) * 3 * 500);
    for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
      const uint32_t clr = LoadU32(upData + i * kScanPointSize + 16);
      const uint32_t kind = clr & kClrKindMask;
      if (kind != 0 && kind != kClrKindColor)
        continue;
      const int64_t I = IntensityOf(clr);
      if (std::llabs(I - mean) <= threshold) {
        if (I < minI) minI = I;
        if (I > maxI) maxI = I;
      }
    }
  }
  if (minI > maxI)
    minI = maxI = 0;
  if (minI > 0)
    --minI;

  TCatalogHeader header;
  header.SetMagic();
  header.SetI32(hw::Version, kCatalogVersion20);
  header.SetI32(hw::FileAccuracy, FFileAccuracy);
  const double bounds[6] = {FMinX, FMaxX, FMinY, FMaxY, FMinZ, FMaxZ};
  for (int k = 0; k < 6; ++k)
    header.SetI32(hw::MinX + k, Round32(FFileAccuracy * bounds[k]));
  header.SetU32(hw::PointCount, uint32_t(FPointCount));
  header.SetSizeWord(CatalogSizeWord(fileSize, FSecKey));
  header.SetI32(hw::LayerCount, kBuilderLayerCount);
  header.SetI32(hw::ScanerPos + 0, Round32(FFileAccuracy * FScanerPos.X));
  header.SetI32(hw::ScanerPos + 1, Round32(FFileAccuracy * FScanerPos.Y));
  header.SetI32(hw::ScanerPos + 2, Round32(FFileAccuracy * FScanerPos.Z));
  header.SetI32(hw::CubeAccuracy, FCubeAccuracy);
  header.SetI32(hw::CubeCount, int32_t(cubeCount));
  header.SetI32(hw::MinI, int32_t((minI / 500) * 500));
  header.SetI32(hw::MaxI, int32_t((maxI / 500) * 500));
  header.SetU32(hw::Key1, FSecKey.Key1);
  header.SetU32(hw::Key2, FSecKey.Key2);
  header.SetI32(hw::LoftWidth, FLoftWidth);
  header.SetI32(hw::UpLayerNumber, FUpLayerNumber);
  header.SetI32(hw::UpLayerPointCount, FUpLayerPointCount);
  uint8_t packed[kCatalogHeaderSize] = {};
  PackCatalogHeader(header, packed);
  if (!file.WriteAt(0, packed, sizeof packed)) {
    fail(writeError());
    return;
  }
  file.Close();
  if (!out.Commit()) {
    fail(writeError());
    return;
  }
  ClearCubes();
  DoProcStart(kProcCatalogDone);
}
