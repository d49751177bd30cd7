#include "scans/QsPointsCatalogConverter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <system_error>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "scans/CatalogGeometry.h"
#include "scans/ScanPointsCatalog.h"

namespace fs = std::filesystem;

namespace {
// Bytes of one cube-table entry of a new catalog.
constexpr int64_t kEntrySize = CubeEntrySize20(kBuilderLayerCount);
// Grid volume limits in unit cells (file mode, and 4 x MaxGran^3 in memory mode).
constexpr int64_t kGridLimitFile = int64_t(4) * 800 * 800 * 800;
// Points written between two discards of the new catalog's written pages.
constexpr int64_t kDiscardPoints = int64_t(1) << 21;
} // namespace

// ---------------------------------------------------------------- TCubes

int32_t TCubes::AddCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) {
  if (FCount == INT32_MAX)
    throw std::length_error("cubes");
  if (size_t(FCount + 1) * 2 > FSlots.size())
    Grow();
  const int32_t index = FCount;
  if ((size_t(index) & kBlockMask) == 0) {
    static_assert(std::is_trivially_copyable_v<RCube> && std::is_aggregate_v<RCube>);
    void *block = std::calloc(kBlockMask + 1, sizeof(RCube));
    if (!block)
      throw std::bad_alloc();
    FBlocks.emplace_back(static_cast<RCube *>(block));
  }
  RCube &cube = Cube(index);
  cube.Xo = aCellX;
  cube.Yo = aCellY;
  cube.Zo = aCellZ;
  ++FCount;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Hash(aCellX, aCellY, aCellZ) & mask;; i = (i + 1) & mask)
    if (FSlots[i].Entry == 0) {
      FSlots[i] = TSlot{aCellX, aCellY, aCellZ, index + 1};
      break;
    }
  return index;
}

void TCubes::Grow() {
  std::vector<TSlot> old = std::move(FSlots);
  FSlots.assign(std::max<size_t>(1024, old.size() * 2), TSlot{0, 0, 0, 0});
  const size_t mask = FSlots.size() - 1;
  for (const TSlot &s : old)
    if (s.Entry != 0)
      for (size_t i = Hash(s.X, s.Y, s.Z) & mask;; i = (i + 1) & mask)
        if (FSlots[i].Entry == 0) {
          FSlots[i] = s;
          break;
        }
}

int32_t TCubes::FindCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) const {
  if (FSlots.empty())
    return -1;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Hash(aCellX, aCellY, aCellZ) & mask;; i = (i + 1) & mask) {
    const TSlot &s = FSlots[i];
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
  FSlots.clear();
  FSlots.shrink_to_fit();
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
}

bool TPointBuffer::WaitWrite() {
  if (!FPending.valid())
    return true;
  return FPending.get();
}

bool TPointBuffer::FlushStaging() {
  if (FMemChunks.empty() || FInChunk == 0)
    return true;
  if (FFd < 0) {
    FFd = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (FFd < 0)
      return false;
  }
  // The chunk is written while the next one fills: one write at a time, in
  // order, from a staging buffer not touched until its write is done.
  if (!WaitWrite())
    return false;
  const int fd = FFd;
  const uint8_t *data = FCurrent;
  const int64_t bytes = FInChunk * 20, at = FWritten;
  FWritten += bytes;
  FPending = std::async(std::launch::async, [fd, data, bytes, at] {
    const uint8_t *p = data;
    int64_t left = bytes, off = at;
    while (left > 0) {
      const ssize_t n = ::pwrite(fd, p, size_t(left), off);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      left -= n;
      off += n;
    }
    return true;
  });
  return true;
}

bool TPointBuffer::NewChunk() {
  if (!FActive || FSealed)
    return false;
  try {
    if (FInMemory || FMemChunks.empty()) {
      FMemChunks.push_back(std::make_unique<uint8_t[]>(size_t(kChunkPoints * 20)));
      FCurrent = FMemChunks.back().get();
      if (FInMemory)
        FChunks.push_back(FCurrent);
    } else {
      if (!FlushStaging())
        return false;
      // Two staging buffers take turns.
      if (FMemChunks.size() < 2)
        FMemChunks.push_back(std::make_unique<uint8_t[]>(size_t(kChunkPoints * 20)));
      FCurrent = FCurrent == FMemChunks[0].get() ? FMemChunks[1].get() : FMemChunks[0].get();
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
}

// ---------------------------------------------------------------- builder

TPointsCatalogConverter::TPointsCatalogConverter() : FScanPosInfo(std::make_unique<TQsScanPosInfo>()) {}

TPointsCatalogConverter::~TPointsCatalogConverter() {
  FCatalogArray.Free();
  FCubes.Clear();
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
  // The pause is lifted from the user interface, whose messages the delay pumps.
  while (FPause.load() && !FStopProc.load())
    DelayMs(10);
  return FStopProc.load();
}

void TPointsCatalogConverter::SetScanerPosByName() {
  const int32_t n = FScanPosInfo->GetScanNumber(fs::path(FFileName).filename().string());
  FScanerPos = n >= 0 ? FScanPosInfo->GetScan(n).Position : RPoint3DDbl{};
}

uint32_t TPointsCatalogConverter::IntensityOf(uint32_t aColor) {
  if ((aColor & kClrKindMask) != kClrKindColor)
    return aColor;
  const uint8_t gray = RGBToGray(uint8_t(aColor >> 16), uint8_t(aColor >> 8), uint8_t(aColor));
  return static_cast<uint32_t>(RoundHalfEven(gray * (100000.0 / 255.0)));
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
    FAng = 0;
    FAngleCount = 0;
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
  if (FPointCount != 0) {
    const double dx = aAngleX - FLastPoint.X, dy = aAngleY - FLastPoint.Y;
    const double step = std::sqrt(dx * dx + dy * dy);
    // Jumps between scan lines are not steps of the scanner.
    if (step < 1) {
      FAng += step;
      ++FAngleCount;
    }
  }
  FLastPoint.X = aAngleX;
  FLastPoint.Y = aAngleY;
}

void TPointsCatalogConverter::CalculateLoftWidth() {
  if (FPointCount <= 0)
    return;
  // A catalog without a counted step has no loft width; an earlier catalog's
  // width must not leak into it.
  FLoftWidth = 0;
  if (FAngleCount <= 0)
    return;
  const double mean = FAng / double(FAngleCount);
  FAng = mean;
  int64_t columns = 0;
  if (!TryRound64(2 * std::numbers::pi / mean / 500, columns))
    return;
  columns *= 500;
  if (columns >= 100000 || columns < 0)
    return;
  FLoftWidth = static_cast<int32_t>((Round64(0.95 * double(columns)) / 100) * 100);
}

int32_t TPointsCatalogConverter::CubeOfCell(int32_t aCellX, int32_t aCellY, int32_t aCellZ, int32_t &aLastCube,
                                            int32_t aLast[3], bool aCreate) {
  if (aLastCube >= 0 && aCellX == aLast[0] && aCellY == aLast[1] && aCellZ == aLast[2])
    return aLastCube;
  int32_t n = FCubes.FindCube(aCellX, aCellY, aCellZ);
  if (n < 0 && aCreate) {
    n = FCubes.AddCube(aCellX, aCellY, aCellZ);
    FCubes.GetCube(n).Size = 10000;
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
  FCubes.Clear();
  if (!FCatalogArray.Seal()) {
    // The point buffer's file could not be written: the received points are lost.
    DoError(kErrReadPoints);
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
    int32_t lastCube = -1;
    int32_t last[3] = {0, 0, 0};
    const TPlacedWalk walk =
        WalkPlacedPoints(FCatalogArray, fileAcc, cubeAcc, [&](const uint8_t *rec, const TPlacedPoint &p, int64_t done) {
          const int32_t cube = CubeOfCell(p.Cell[0], p.Cell[1], p.Cell[2], lastCube, last, true);
          ++FCubes.GetCube(cube).CountInLayers[size_t(PointTopLevel(LoadU32(rec)))];
          if (done % 100000 == 0) {
            DoProcChange(Round32(double(done) * progressStep));
            if (PauseAndCheckStop())
              return false;
          }
          return true;
        });
    if (walk != TPlacedWalk::Done) {
      FCubes.Clear();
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
    FCubes.Clear();
    DoError(kErrReadPoints);
  }
}

void TPointsCatalogConverter::CalculateUpLayerNumber() {
  FUpLayerNumber = kBuilderLayerCount - 1;
  FUpLayerPointCount = 0;
  for (int32_t L = 0; L < kBuilderLayerCount; ++L) {
    int64_t sum = 0;
    for (int32_t n = 0; n < FCubes.Count(); ++n)
      sum += FCubes.GetCube(n).Layers[size_t(L)];
    if (sum <= 1999999) {
      FUpLayerNumber = L;
      FUpLayerPointCount = static_cast<int32_t>(sum);
      return;
    }
  }
}

bool TPointsCatalogConverter::WritePoints(platform::TMappedView &aOutput, int64_t aFileSize) {
  uint8_t *aFile = aOutput.Data();
  const double fileAcc = FFileAccuracy, cubeAcc = FCubeAccuracy;
  const double progressStep = 100.0 / double(FPointCount);
  int32_t lastCube = -1;
  int32_t last[3] = {0, 0, 0};
  const TPlacedWalk walk =
      WalkPlacedPoints(FCatalogArray, fileAcc, cubeAcc, [&](const uint8_t *rec, const TPlacedPoint &p, int64_t done) {
        const int32_t cubeNumber = CubeOfCell(p.Cell[0], p.Cell[1], p.Cell[2], lastCube, last, false);
        RCube &cube = FCubes.GetCube(cubeNumber);
        const uint32_t number = LoadU32(rec);
        const uint32_t clr = LoadU32(rec + 16);
        const size_t t = size_t(PointTopLevel(number));
        const int64_t pos = cube.CountInLayerAll[t]++;
        const int64_t at = cube.OffSet + pos * kCubePointSize;
        if (pos >= cube.Layers[0] || at + kCubePointSize > aFileSize)
          throw std::range_error("cube data");
        WriteCubePoint(aFile + at, RCubePoint{clr, int16_t(p.Local[0]), int16_t(p.Local[1]), int16_t(p.Local[2])});
        if (int32_t(t) >= FUpLayerNumber) {
          const int64_t slot = int64_t(cube.UpLayerStart) + cube.UpLayerWritten++;
          if (slot >= kUpLayerSlots)
            throw std::range_error("up layer");
          RScanPoint up;
          up.Number = number;
          up.X = Round32((p.Local[0] / cubeAcc + cube.Xo) * fileAcc);
          up.Y = Round32((p.Local[1] / cubeAcc + cube.Yo) * fileAcc);
          up.Z = Round32((p.Local[2] / cubeAcc + cube.Zo) * fileAcc);
          up.Clr = clr;
          WriteScanPoint(aFile + kCatalogHeaderSize + slot * kScanPointSize, up);
        }
        if (done % 10000 == 0) {
          DoProcChange(Round32(double(done) * progressStep));
          if (PauseAndCheckStop())
            return false;
          // The written pages stay in the file; the pass need not hold them all.
          if (done % kDiscardPoints == 0)
            aOutput.Discard(0, aFileSize);
        }
        return true;
      });
  if (walk == TPlacedWalk::Unplaced)
    throw std::range_error("local coordinate");
  return walk == TPlacedWalk::Done;
}

void TPointsCatalogConverter::WriteCatalog() {
  DoError(0);
  DoProcStart(kProcWriteCatalog);
  DoProcChange(0);
  const int64_t cubeCount = FCubes.Count();
  const int64_t tableEnd = kUpLayerAreaEnd + cubeCount * kEntrySize;
  int64_t fileSize = tableEnd;
  uint32_t upStart = 0;
  for (int32_t n = 0; n < cubeCount; ++n) {
    RCube &cube = FCubes.GetCube(n);
    cube.DataSize = int64_t(cube.Layers[0]) * kCubePointSize;
    cube.OffSet = fileSize;
    fileSize += cube.DataSize;
    uint32_t running = 0;
    for (int32_t L = kBuilderLayerCount - 1; L >= 0; --L) {
      cube.CountInLayerAll[size_t(L)] = running;
      running += cube.CountInLayers[size_t(L)];
    }
    cube.UpLayerStart = upStart;
    cube.UpLayerWritten = 0;
    upStart += cube.Layers[size_t(FUpLayerNumber)];
  }

  // The new catalog is written beside the target under a temporary name and
  // moved over it only when complete, so a failure never costs the user an
  // existing file of that name.
  const fs::path target(FFileName);
  const fs::path temp = target.parent_path() / ("~tmp_" + target.filename().string());
  platform::TMappedFile file;
  platform::TMappedView view;
  auto fail = [&](int32_t aCode) {
    view.Release();
    file.Close();
    std::error_code ec;
    fs::remove(temp, ec);
    FCubes.Clear();
    DoError(aCode);
  };
  if (!file.Create(temp, fileSize)) {
    fail(kErrCreateCatalog);
    return;
  }
  view = file.MapAll(true);
  if (!view.Valid()) {
    fail(kErrCreateCatalog);
    return;
  }
  uint8_t *data = view.Data();
  try {
    // The cube table is one sequential run: written with plain writes from a
    // small buffer rather than faulted in page by page through the mapping.
    // Every entry sets the same fields; the bytes between them stay zero.
    std::vector<uint8_t> table(size_t(std::min<int64_t>(cubeCount, 4096) * kEntrySize));
    for (int32_t first = 0; first < cubeCount;) {
      const int32_t count = int32_t(std::min<int64_t>(cubeCount - first, 4096));
      for (int32_t i = 0; i < count; ++i) {
        const RCube &cube = FCubes.GetCube(first + i);
        if (cube.DataSize > int64_t(UINT32_MAX))
          throw std::range_error("cube size");
        uint8_t *entry = table.data() + size_t(i) * size_t(kEntrySize);
        const int32_t minX = Round32(FCubeAccuracy * cube.Xo);
        const int32_t minY = Round32(FCubeAccuracy * cube.Yo);
        const int32_t minZ = Round32(FCubeAccuracy * cube.Zo);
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
      if (!file.WriteAt(kUpLayerAreaEnd + int64_t(first) * kEntrySize, table.data(), size_t(count) * size_t(kEntrySize))) {
        fail(kErrCreateCatalog);
        return;
      }
      first += count;
    }
    if (!WritePoints(view, fileSize)) {
      fail(kErrStopped);
      return;
    }
  } catch (const std::exception &) {
    fail(kErrReadPoints);
    return;
  }

  // Display levels from the overview's intensities: the mean +- 3 standard
  // deviations (in steps of 500), clipped to the values present.
  int64_t sum = 0;
  int64_t count = 0;
  for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
    const uint32_t clr = LoadU32(data + kCatalogHeaderSize + i * kScanPointSize + 16);
    const uint32_t kind = clr & kClrKindMask;
    if (kind == 0 || kind == kClrKindColor) {
      sum += IntensityOf(clr);
      ++count;
    }
  }
  int64_t minI = 100000, maxI = 0;
  if (count > 0) {
    const int64_t mean = sum / count;
    double sq = 0;
    for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
      const uint32_t clr = LoadU32(data + kCatalogHeaderSize + i * kScanPointSize + 16);
      const uint32_t kind = clr & kClrKindMask;
      if (kind == 0 || kind == kClrKindColor) {
        const double d = (double(IntensityOf(clr)) - double(mean)) / 500.0;
        sq += d * d;
      }
    }
    const int64_t threshold = Round64(std::sqrt(sq / double(count)) * 3 * 500);
    for (int64_t i = 0; i < FUpLayerPointCount; ++i) {
      const uint32_t clr = LoadU32(data + kCatalogHeaderSize + i * kScanPointSize + 16);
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
  PackCatalogHeader(header, data);

  view.Release();
  file.Close();
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fail(kErrCreateCatalog);
    return;
  }
  FCubes.Clear();
  DoProcStart(kProcCatalogDone);
}
