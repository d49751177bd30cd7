#pragma once
// The catalog builder: turns a stream of points into one new point catalog of
// version 20000. Its descendant (QsConvertTypes.h) reads the foreign files and
// hands every point to the point sink; the builder then sorts the received
// points into cubes of one unit and levels of detail and writes the file.
//
// Received points wait in a chunked buffer of 20-byte records (a temporary
// spill file grown chunk by chunk, or memory when StorageMode asks for it).
// The cubes are found through a hash of their unit cells, and the file is
// written in one pass over the received points: after counting, every point's
// place in its cube is known (levels coarsest first, arrival order within a
// level), so no per-cube buffer is kept.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"
#include "platform/PageBuffer.h"
#include "scans/CatalogFile.h"

// Levels of detail a new catalog carries.
inline constexpr int32_t kBuilderLayerCount = 16;
// The most columns a turn of a scan's loft may have (a step of about 6.3
// microradians); a finer median step gives the catalog no loft width.
inline constexpr int64_t cMaxLoftColumns = 1000000;

// Error codes of the builder and the import driver.
inline constexpr int32_t kErrCreateCatalog = 2025;  // file, mapping or buffer not created
inline constexpr int32_t kErrInputMissing = 2026;   // an input file does not exist
inline constexpr int32_t kErrTargetIsInput = 2027;  // the catalog to write is the input file itself
inline constexpr int32_t kErrNoReader = 2029;       // no reader exists for the chosen format
inline constexpr int32_t kErrReadPoints = 2032;     // points could not be read, distributed or written
inline constexpr int32_t kErrGridTooLarge = 2033;   // the cube grid exceeds its limit
inline constexpr int32_t kErrBeyondLimit = 2036;    // every point lies beyond the coordinate limit
inline constexpr int32_t kErrSameTarget = 2037;     // an earlier file of the run wrote this catalog
inline constexpr int32_t kErrTargetOpen = 2039;     // the catalog to write is the file of an open scan

// Process codes of the builder and the import driver.
inline constexpr int32_t kProcCatalogDone = 2002;
inline constexpr int32_t kProcWriteCatalog = 2003;
inline constexpr int32_t kProcAnalysePoints = 2004;
inline constexpr int32_t kProcReadTexture = 2005;
inline constexpr int32_t kProcReadPoints = 2006;
inline constexpr int32_t kProcStartFile = 2007;

// The top level of a point number: its trailing zero bits, at most 15.
inline int32_t PointTopLevel(uint32_t aNumber) {
  if (aNumber == 0)
    return kBuilderLayerCount - 1;
  const int32_t t = __builtin_ctz(aNumber);
  return t < kBuilderLayerCount - 1 ? t : kBuilderLayerCount - 1;
}

// One cube under construction, kept small (a sparse scan has a cube for
// every few points) and laid out by pass: the counting pass touches the
// first cache line, the writing pass the first and the last.
struct alignas(64) RCube {
  union {
    // While counting: points whose top level is L. Once the levels are
    // summed the counts are spent, and the same words serve as the write
    // cursor per top level.
    std::array<uint32_t, kBuilderLayerCount> CountInLayers{};
    std::array<uint32_t, kBuilderLayerCount> CountInLayerAll;
  };
  std::array<uint32_t, kBuilderLayerCount> Layers{}; // points that belong to level L
  double Xo = 0, Yo = 0, Zo = 0;                     // lower corner, whole units
  int64_t DataSize = 0;                              // bytes of the cube's data in the file
  int64_t OffSet = 0;                                // file offset of the cube's data
  int32_t Size = 0;                                  // side in cube-accuracy steps
  uint32_t UpLayerStart = 0;                         // first up-layer slot of the cube
  uint32_t UpLayerWritten = 0;
};
static_assert(sizeof(RCube) == 192);

// The cubes being built, found by their unit cell. Cubes sit in blocks that
// never move (a growing catalog of hundreds of thousands of cubes is never
// copied), found through an open-addressing table of their cells. Blocks and
// table are huge-page buffers: a sparse scan visits them at random.
class TCubes {
public:
  TCubes() = default;
  TCubes(const TCubes &) = delete;
  TCubes &operator=(const TCubes &) = delete;
  // Sizes the cell table for about aCubes cubes at once (it still grows
  // beyond), sparing the rehashing of a table grown from small.
  void Reserve(int64_t aCubes);
  // Appends a zeroed cube for the cell and returns its index.
  int32_t AddCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ);
  // The cube of a cell, -1 when none.
  int32_t FindCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ) const;
  // The cube of a cell, appended when new.
  int32_t FindOrAddCube(int32_t aCellX, int32_t aCellY, int32_t aCellZ);
  // Range-checked (std::out_of_range).
  RCube &GetCube(int32_t aNumber);
  const RCube &GetCube(int32_t aNumber) const;
  // Unchecked, for the passes over every point.
  RCube &Cube(int32_t aNumber) {
    return reinterpret_cast<RCube *>(FBlocks[size_t(aNumber) >> kBlockBits].Data())[size_t(aNumber) & kBlockMask];
  }
  int32_t Count() const { return FCount; }
  void Clear();

private:
  // 32768 cubes of 192 bytes: three huge pages.
  static constexpr size_t kBlockBits = 15;
  static constexpr size_t kBlockMask = (size_t(1) << kBlockBits) - 1;
  struct TSlot {
    int32_t X, Y, Z;
    int32_t Entry; // the cube's index + 1; 0: empty
  };
  static size_t Hash(int32_t aX, int32_t aY, int32_t aZ) {
    uint64_t h = uint64_t(uint32_t(aX)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(uint32_t(aY)) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= uint64_t(uint32_t(aZ)) * 0x165667B19E3779F9ull + (h >> 31);
    return size_t(h ^ (h >> 32));
  }
  TSlot *Slots() const { return reinterpret_cast<TSlot *>(FSlotMem.Data()); }
  // A new empty table of aSlots slots (a power of two) holding the cubes so far.
  void Rehash(size_t aSlots);
  int32_t Append(int32_t aCellX, int32_t aCellY, int32_t aCellZ, size_t aSlot);
  std::vector<platform::TPageBuffer> FBlocks; // come zeroed: a zeroed cube is a new cube
  int32_t FCount = 0;
  // Sparse: only occupied unit cells have an entry; at most half full.
  platform::TPageBuffer FSlotMem;
  size_t FSlotCount = 0;
};

struct RQsScanPosInfo {
  std::string ScanName;
  RPoint3DDbl Position;
};

// Scanner positions by scan name.
class TQsScanPosInfo {
public:
  void AddScan(const std::string &aScanName, const RPoint3DDbl &aPosition);
  // Range-checked (std::out_of_range).
  RQsScanPosInfo GetScan(int32_t aNumber) const;
  // The first entry whose name without extension equals aScanName without
  // extension (case-sensitive); -1 when none.
  int32_t GetScanNumber(const std::string &aScanName) const;
  void Clear() { FScans.clear(); }
  int32_t Count() const { return static_cast<int32_t>(FScans.size()); }

private:
  std::vector<RQsScanPosInfo> FScans;
};

// The received points: 20-byte records (Number, X, Y, Z, Clr) in chunks. In
// file mode one chunk is staged in memory and appended to the spill file when
// full (plain writes: far cheaper than faulting in fresh pages of a shared
// mapping); Seal maps the file read-only for the passes that follow. Points
// that fit one chunk never reach the file.
class TPointBuffer {
public:
  static constexpr int64_t kChunkPoints = int64_t(1) << 20;
  TPointBuffer() = default;
  ~TPointBuffer();
  TPointBuffer(const TPointBuffer &) = delete;
  TPointBuffer &operator=(const TPointBuffer &) = delete;

  // Starts an empty buffer; its chunks go to aFileName unless aInMemory.
  void Create(const std::string &aFileName, bool aInMemory);
  // Space for one more record, or null when the buffer cannot grow.
  uint8_t *Append() {
    if (FInChunk == kChunkPoints && !NewChunk())
      return nullptr;
    ++FCount;
    return FCurrent + 20 * FInChunk++;
  }
  // Ends appending and makes every chunk readable; false on failure.
  bool Seal();
  int64_t Count() const { return FCount; }
  bool Active() const { return FActive; }
  // After Seal: chunk c's first record and its number of records.
  int32_t ChunkCount() const { return static_cast<int32_t>(FChunks.size()); }
  const uint8_t *Chunk(int32_t c) const { return FChunks[size_t(c)]; }
  int64_t ChunkSize(int32_t c) const {
    return c + 1 < ChunkCount() ? kChunkPoints : FCount - int64_t(c) * kChunkPoints;
  }
  // After Seal: chunk c is not needed in memory now (the spill file keeps
  // it; a later pass reads it again). Nothing for a buffer in memory.
  void ReleaseChunk(int32_t c);
  // Releases every chunk and deletes the spill file.
  void Free();
  const std::string &FileName() const { return FFileName; }
  // The spill file could not be made or written for want of disk space.
  bool DiskFull() const {
    const int e = FWriteErrno.load();
    return e == ENOSPC || e == EDQUOT;
  }

private:
  bool NewChunk();
  bool FlushStaging();
  // Waits for the chunk being written; false when its write failed.
  bool WaitWrite();
  std::future<bool> FPending;
  std::atomic<int> FWriteErrno{0}; // errno of the spill file's failure
  std::string FFileName;
  bool FInMemory = false;
  bool FActive = false;
  bool FSealed = false;
  bool FBroken = false; // the spill file could not be made
  int FFd = -1;
  int64_t FWritten = 0; // bytes in the spill file
  platform::TMappedFile FFile;
  platform::TMappedView FView;
  std::vector<platform::TPageBuffer> FMemChunks;
  std::vector<const uint8_t *> FChunks;
  uint8_t *FCurrent = nullptr;
  int64_t FInChunk = kChunkPoints;
  int64_t FCount = 0;
};

class TPointsCatalogConverter {
public:
  TPointsCatalogConverter();
  virtual ~TPointsCatalogConverter();
  TPointsCatalogConverter(const TPointsCatalogConverter &) = delete;
  TPointsCatalogConverter &operator=(const TPointsCatalogConverter &) = delete;

  // Error 0 (fired), pause and stop off.
  void ResetProc();
  // ScanerPos from the ScanPosInfo entry named like FileName, else (0, 0, 0).
  void SetScanerPosByName();
  // Statistics of one received point (units); called before the point is
  // stored and before PointCount grows.
  void AddPointInfo(uint32_t aColor, double aX, double aY, double aZ);
  // What AddPointInfo takes of a point that does not depend on the points
  // before it (so that it may be worked out on another thread): the
  // intensity it counts and the point's spherical angles around ScanerPos.
  uint32_t InfoIntensity(uint32_t aColor) const;
  RPoint3DDbl InfoAngles(double aX, double aY, double aZ) const;
  // AddPointInfo with those parts worked out already.
  void AddPointInfo(uint32_t aIntensity, double aX, double aY, double aZ, double aAngleX, double aAngleY);
  void CalculateLoftWidth();
  // Counts the step (aDX, aDY) between the last two directions in the
  // histogram and sets the countdown to the next counted step. Kept out of
  // line: the point loop calls it for one point in cStepSampling.
  [[gnu::noinline]] void CountStep(double aDX, double aDY);
  // Empties the histogram for a new catalog's points (at its first point).
  [[gnu::noinline, gnu::cold]] void ResetStepCount();
  // The received points into cubes and levels.
  void CreateCubes();
  void CalculateUpLayerNumber();
  // Writes FileName (under a temporary name, moved over it on success).
  void WriteCatalog();
  void ClearCubes() {
    FCubes.Clear();
    FPointCubes.Release();
    ReleaseWriteBuffers();
  }

  int32_t ErrorCode() const { return FErrorCode; }
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t v) { FActiveNumber = v; }
  bool CheckScanerPos() const { return FCheckScanerPos; }
  void SetCheckScanerPos(bool v) { FCheckScanerPos = v; }
  int32_t CubeAccuracy() const { return FCubeAccuracy; }
  void SetCubeAccuracy(int32_t v) { FCubeAccuracy = v; }
  int32_t FileAccuracy() const { return FFileAccuracy; }
  void SetFileAccuracy(int32_t v) { FFileAccuracy = v; }
  std::vector<std::string> &FileNames() { return FFileNames; }
  const std::vector<std::string> &FileNames() const { return FFileNames; }
  void SetFileNames(const std::vector<std::string> &v) { FFileNames = v; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  int32_t LineWidth() const { return FLineWidth; }
  int32_t MaxGran() const { return FMaxGran; }
  void SetMaxGran(int32_t v) { FMaxGran = v; }
  bool MemData() const { return FMemData; }
  void SetMemData(bool v) { FMemData = v; }
  bool Pause() const { return FPause.load(); }
  void SetPause(bool v) { FPause.store(v); }
  bool StopProc() const { return FStopProc.load(); }
  // Writing clears Pause and sets (or clears) the stop request.
  void SetStopProc(bool v);
  int64_t PointCount() const { return FPointCount; }
  const RPoint3DDbl &ScanerPos() const { return FScanerPos; }
  void SetScanerPos(const RPoint3DDbl &v) { FScanerPos = v; }
  TQsScanPosInfo &ScanPosInfo() { return *FScanPosInfo; }
  RSecKey &SecKey() { return FSecKey; }
  const std::string &TempDir() const { return FTempDir; }
  // Stored with a trailing "/".
  void SetTempDir(const std::string &v);
  int32_t LoftWidth() const { return FLoftWidth; }
  int32_t UpLayerNumber() const { return FUpLayerNumber; }
  int32_t UpLayerPointCount() const { return FUpLayerPointCount; }
  uint32_t MinI() const { return FMinI; }
  uint32_t MaxI() const { return FMaxI; }
  double MinX() const { return FMinX; }
  double MaxX() const { return FMaxX; }
  double MinY() const { return FMinY; }
  double MaxY() const { return FMaxY; }
  double MinZ() const { return FMinZ; }
  double MaxZ() const { return FMaxZ; }
  const TCubes &Cubes() const { return FCubes; }
  TPointBuffer &CatalogArray() { return FCatalogArray; }
  // The largest cube-data area filled in memory and written in one run; a
  // larger one is written through a mapping of the file.
  int64_t WriteBufferLimit() const { return FWriteBufferLimit; }
  void SetWriteBufferLimit(int64_t v) { FWriteBufferLimit = v; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnScanChange(TProcChangeEvent e) { FOnScanChange = std::move(e); }
  const TErrorEvent &OnError() const { return FOnError; }

  void DoError(int32_t aCode);
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  void DoScanChange(int32_t aCount) { Fire(FOnScanChange, aCount); }

  // Intensity of a colour word: the word itself, or the rounded grey of a
  // colour scaled to 0..100000.
  static uint32_t IntensityOf(uint32_t aColor);

protected:
  // Waits while paused (pumping messages); true when a stop was requested.
  bool PauseAndCheckStop();

  TCubes FCubes;
  std::vector<std::string> FFileNames;
  std::string FFileName;
  TProcChangeEvent FOnProcChange;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FFileAccuracy = 10000;
  int32_t FCubeAccuracy = 10000;
  TProcStartEvent FOnProcStart;
  std::atomic<bool> FPause{false};
  std::atomic<bool> FStopProc{false};
  TProcChangeEvent FOnScanChange;
  int32_t FActiveNumber = 0;
  int64_t FPointCount = 0;
  int64_t FAngleCount = 0;
  // Angular steps between consecutive points, counted on a logarithmic scale
  // (bins of 1/128 octave from 2^-40 rad): the scanner's step is their median,
  // which points out of scan order or gaps without returns do not move.
  static constexpr int32_t cStepBinsPerOctave = 128;
  static constexpr int32_t cStepOctaves = 40;
  // Every step of a small file counts; of a large one, after these, only
  // one in cStepSampling (a power of two).
  static constexpr int64_t cStepsWhole = 65536;
  static constexpr int32_t cStepSampling = 8;
  // Points until the next step is counted.
  int32_t FStepCountdown = 2;
  std::vector<int64_t> FStepCount;
  std::vector<double> FStepSum;
  double FMaxZ = 0, FMaxX = 0, FMaxY = 0, FMinZ = 0, FMinX = 0, FMinY = 0;
  uint32_t FMinI = 0, FMaxI = 0;
  RPoint3DDbl FScanerPos;
  std::string FTempDir;
  bool FCheckScanerPos = false;
  int32_t FUpLayerNumber = 0;
  int32_t FUpLayerPointCount = 0;
  RSecKey FSecKey = CatalogSecKey;
  RPoint3DDbl FLastPoint;
  double FAng = 0;
  int32_t FLoftWidth = 0;
  std::unique_ptr<TQsScanPosInfo> FScanPosInfo;
  int32_t FMaxGran = 1000;
  bool FMemData = false;
  TPointBuffer FCatalogArray;
  int32_t FLineWidth = 10000;
  double FColorFactor = kColorFactor;

private:
  // The cube of a received point, by its cell (one-entry cache in aLast).
  int32_t CubeOfCell(int32_t aCellX, int32_t aCellY, int32_t aCellZ, int32_t &aLastCell, int32_t aLast[3],
                     bool aCreate);
  // Places every point: its cube data into aData (file bytes [aDataStart,
  // aDataEnd)), its overview record into aUp (aUpSlots records). The pages
  // of aMapped, when given, are let go as the pass goes. False on a stop.
  bool WritePoints(uint8_t *aData, int64_t aDataStart, int64_t aDataEnd, uint8_t *aUp, int64_t aUpSlots,
                   platform::TMappedView *aMapped);
  // Points whose cube the counting pass keeps for the writing pass.
  static constexpr int64_t kPointCubesLimit = int64_t(1) << 22;
  platform::TPageBuffer FPointCubes; // cube index per point, or empty
  // The overview and cube-data buffers of the catalog to write, made ready
  // by another thread while the points are counted (their size is known
  // from the point count alone).
  platform::TPageBuffer FUpBuffer, FDataBuffer;
  std::future<void> FBuffersReady;
  void ReleaseWriteBuffers();
  int64_t FWriteBufferLimit = int64_t(64) << 20;
};
