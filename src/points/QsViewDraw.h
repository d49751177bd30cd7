#pragma once
// What a point view draws, decided without GL: which points of the selected
// cubes, of the overviews and of the kept buffers are drawn, in which colour,
// and which of them the view keeps for its next redraw. The results are
// batches of float vertices relative to the camera centre (already in GL axes)
// with byte colours; the GL layer only uploads and draws them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "scans/ScanPointsUpLayer.h"

class TScanPointsCatalogKeeper;
class TScanPointsCatalog;
class TQsPointCatalogSelection;

// A drawn point as the views keep it: world coordinates and the final colour
// (A = 10 for a stored point).
struct RScanPointDblRGB {
  uint32_t Number = 0;
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
  uint8_t A = 0;
};

static_assert(std::is_trivially_copyable_v<RScanPointDblRGB>);

// Records of the shared view buffer: the buffered level's points plus slack.
inline constexpr int64_t kQsViewBufferRecords = 2000100;
// Records the full buffer holds beyond the settings' BufferCount.
inline constexpr int64_t kQsFullBufferSlack = 10;
// Visited points between two progress reports and stop checks of a full
// drawing.
inline constexpr int64_t kQsDrawReportPoints = 10000;
// The alpha byte a view gives the points it stores.
inline constexpr uint8_t kQsStoredAlpha = 10;

// A buffer of drawn points with a fixed capacity; no pass stores more than it
// holds (points beyond are drawn but not kept).
class TQsPointBuffer {
public:
  TQsPointBuffer() = default;
  TQsPointBuffer(const TQsPointBuffer &) = delete;
  TQsPointBuffer &operator=(const TQsPointBuffer &) = delete;
  // False, with capacity 0, when the memory is not there. The records are
  // not initialised: a large buffer costs memory only as it fills.
  bool Allocate(int64_t aRecords);
  void Release();
  int64_t Capacity() const { return FCapacity; }
  int64_t Length() const { return FLength; }
  void Clear() { FLength = 0; }
  bool Empty() const { return FLength == 0; }
  bool Push(const RScanPointDblRGB &aRecord) {
    if (FLength >= Capacity())
      return false;
    FData.get()[FLength++] = aRecord;
    return true;
  }
  const RScanPointDblRGB *Data() const { return FData.get(); }
  RScanPointDblRGB *Data() { return FData.get(); }

private:
  struct TFree {
    void operator()(RScanPointDblRGB *p) const { std::free(p); }
  };
  std::unique_ptr<RScanPointDblRGB, TFree> FData;
  int64_t FCapacity = 0;
  int64_t FLength = 0;
};

// The two buffers the views of one panel share.
struct TQsViewBuffers {
  TQsPointBuffer Full;
  TQsPointBuffer View;
};

// A growable array of plain values whose new slots are not initialised: the
// reading pass writes millions of vertices through it, and zeroing or a
// capacity check per value would cost as much as the writing.
template <typename T> class TQsPodArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  T *data() { return FData.get(); }
  const T *data() const { return FData.get(); }
  T &operator[](size_t i) { return FData[i]; }
  const T &operator[](size_t i) const { return FData[i]; }
  void clear() { FSize = 0; }
  void reserve(size_t aCapacity) {
    if (aCapacity <= FCapacity)
      return;
    std::unique_ptr<T[]> d(new T[aCapacity]);
    if (FSize)
      std::memcpy(d.get(), FData.get(), FSize * sizeof(T));
    FData = std::move(d);
    FCapacity = aCapacity;
  }
  void push_back(T aValue) {
    if (FSize == FCapacity)
      reserve(FCapacity < 16 ? 16 : 2 * FCapacity);
    FData[FSize++] = aValue;
  }
  // aCount new slots at the end, not initialised; give back what is not
  // used with Truncate.
  T *Extend(size_t aCount) {
    reserve(FSize + aCount > 2 * FCapacity ? FSize + aCount : (FSize + aCount > FCapacity ? 2 * FCapacity : 0));
    T *p = FData.get() + FSize;
    FSize += aCount;
    return p;
  }
  void Truncate(size_t aSize) {
    if (aSize < FSize)
      FSize = aSize;
  }

private:
  std::unique_ptr<T[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// One GL primitive sequence: points, lines or triangles, with one colour for
// all vertices (Colors empty) or an RGB triple per vertex.
struct TQsDrawBatch {
  // Quads are textured with Texture at TexCoords (s, t per vertex).
  enum class TKind : int { Points, Lines, Triangles, TexturedQuads };
  TKind Kind = TKind::Points;
  uint32_t Texture = 0;
  TQsPodArray<float> TexCoords;
  float PointSize = 1.0f;
  uint8_t R = 255, G = 255, B = 255;
  TQsPodArray<float> Vertices;   // x, y, z per vertex, GL axes, relative to the centre
  TQsPodArray<uint8_t> Colors;   // r, g, b per vertex, or empty

  int64_t Count() const { return static_cast<int64_t>(Vertices.size() / 3); }
  void Clear() {
    Vertices.clear();
    Colors.clear();
  }
  // A world point, mapped to GL axes relative to aCenter.
  void AddWorld(const RPoint3DDbl &aPoint, const RPoint3DDbl &aCenter) {
    Vertices.push_back(static_cast<float>(aPoint.X - aCenter.X));
    Vertices.push_back(static_cast<float>(aPoint.Z - aCenter.Z));
    Vertices.push_back(static_cast<float>(aPoint.Y - aCenter.Y));
  }
  void AddColor(uint8_t aR, uint8_t aG, uint8_t aB) {
    Colors.push_back(aR);
    Colors.push_back(aG);
    Colors.push_back(aB);
  }
};

// The grey of an intensity word: 55 + Round((I - MinI) * 200 / (MaxI -
// MinI)) clamped to 55..255 (ties to even); 55 for every word when MinI >=
// MaxI. Exact integer arithmetic: the quotient of such integers is never
// close enough to a tie for the floating-point form to round differently.
inline uint8_t QsIntensityGrey(uint32_t aIntensity, int32_t aMinI, int32_t aMaxI) {
  if (aMinI >= aMaxI)
    return 55;
  const int64_t num = (int64_t(aIntensity) - aMinI) * 200;
  if (num <= 0)
    return 55;
  const int64_t den = int64_t(aMaxI) - aMinI;
  if (num >= 200 * den)
    return 255;
  int64_t q = num / den;
  const int64_t r2 = 2 * (num - q * den);
  if (r2 > den || (r2 == den && (q & 1)))
    ++q;
  return uint8_t(55 + q);
}

// The limit-box filter of a drawing (bounds included).
struct TQsLimitFilter {
  bool On = false;
  RBox3DDbl Box;
  bool Pass(double aX, double aY, double aZ) const {
    return !On || (aX >= Box.X1 && aX <= Box.X2 && aY >= Box.Y1 && aY <= Box.Y2 && aZ >= Box.Z1 && aZ <= Box.Z2);
  }
};

// How the points of one scan are coloured: the scan's own colour (a colour
// word with red in the low byte) when set, else the intensity grey for
// intensity words of a version 20000 scan, else the point's bytes.
struct TQsScanColors {
  uint32_t Color = 0;
  bool IntensityScan = false;
  int32_t MinI = 0;
  int32_t MaxI = 0;
  // Greys of the intensities 0..100,000 (filled by Of): a division per
  // point would cost as much as the rest of the reading pass.
  std::shared_ptr<const std::vector<uint8_t>> Greys;

  static TQsScanColors Of(const TScanPointsCatalog &aScan);
  // Fills Greys for the current bounds.
  void MakeGreys();
  // aWord: a point's colour word (blue in byte 0, kind in byte 3).
  void Resolve(uint32_t aWord, uint8_t &aR, uint8_t &aG, uint8_t &aB) const {
    if (Color != 0) {
      aR = uint8_t(Color), aG = uint8_t(Color >> 8), aB = uint8_t(Color >> 16);
    } else if (IntensityScan && (aWord >> 24) == 0) {
      aR = aG = aB = (Greys && aWord < Greys->size()) ? (*Greys)[aWord] : QsIntensityGrey(aWord, MinI, MaxI);
    } else {
      aB = uint8_t(aWord), aG = uint8_t(aWord >> 8), aR = uint8_t(aWord >> 16);
    }
  }
};

// Draws a buffer of kept points: all records but deleted ones (Number
// 0xFFFFFFFF or A = 255) and, with the filter on, those outside the box.
void QsPlanBuffer(const RScanPointDblRGB *aRecords, int64_t aCount, const TQsLimitFilter &aFilter,
                  const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch);
// Draws overview records in world coordinates (the combined overview of all
// scans, or one scan's overview kept in memory), one run of records per scan
// in buffer order: aRunColors[k] colours the k-th run of aRunCounts[k] records.
void QsPlanOverview(const RScanPointDbl *aRecords, int64_t aCount, const std::vector<TQsScanColors> &aRunColors,
                    const std::vector<int64_t> &aRunCounts, const TQsLimitFilter &aFilter,
                    const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch);
// The combined overview of the keeper's visible scans.
void QsPlanKeeperOverview(TScanPointsCatalogKeeper &aKeeper, const TQsLimitFilter &aFilter,
                          const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch);
// One scan's overview: from its buffer when it is held in memory, else read
// from the overview area of its file (or working copy); nothing is kept.
// False when its file was not read: another program wrote into it.
bool QsPlanScanOverview(TScanPointsCatalog &aScan, const TQsLimitFilter &aFilter, const RPoint3DDbl &aCenter,
                        TQsDrawBatch &aBatch);

// The reading pass of a full drawing: the points of the selected cubes at the
// selection's level, read from the scans' files, turned into batches and kept
// in the shared buffers. Run it in steps so that the picture grows and the
// drawing can stop between steps.
class TQsFullDrawJob {
public:
  // aFull is filled when the selection's PointsDraw is below aBufferCount;
  // aView keeps the buffered level's points. Either may be null.
  TQsFullDrawJob(TScanPointsCatalogKeeper &aKeeper, const TQsPointCatalogSelection &aSelection,
                 const RPoint3DDbl &aCenter, const TQsLimitFilter &aFilter, TQsPointBuffer *aFull,
                 TQsPointBuffer *aView, int64_t aBufferCount);
  TQsFullDrawJob(const TQsFullDrawJob &) = delete;
  TQsFullDrawJob &operator=(const TQsFullDrawJob &) = delete;

  // Visits up to aMaxPoints more points (deleted ones included) and appends
  // those drawn to aBatch. False when every selected cube is done.
  bool Next(TQsDrawBatch &aBatch, int64_t aMaxPoints);
  bool Done() const { return FDone; }
  // Points visited so far.
  int64_t Visited() const { return FVisited; }
  // Cubes that could not be mapped (damaged or missing data) and were left out.
  int32_t SkippedCubes() const { return FSkippedCubes; }
  // Files of the scans left out whole: another program wrote into them since
  // they were opened, so their points may be that program's.
  const std::vector<std::string> &RefusedScans() const { return FRefusedScans; }
  // Percent of the expected points visited so far (0..100).
  double Progress() const;

private:
  // Moves to the next cube with points at the level; false when none is left.
  bool OpenNextCube();
  void CloseScan();
  bool MapSession(int32_t aSession);
  // Draws one point into the slots at FOutV / FOutC and keeps it.
  void Emit(double aX, double aY, double aZ, uint32_t aWord, uint32_t aNumber);

  TScanPointsCatalogKeeper &FKeeper;
  const TQsPointCatalogSelection &FSelection;
  RPoint3DDbl FCenter;
  TQsLimitFilter FFilter;
  TQsPointBuffer *FFull;
  TQsPointBuffer *FView;
  bool FStoreFull;
  bool FStoreAllInView;
  uint32_t FViewDivisor;
  int32_t FLayer;
  int64_t FExpected;

  // Position of the pass.
  int32_t FScan = 0;
  int32_t FCubeInList = -1;
  bool FDone = false;
  int64_t FVisited = 0;
  int32_t FSkippedCubes = 0;
  std::vector<std::string> FRefusedScans;
  // The current scan.
  TScanPointsCatalog *FCatalog = nullptr;
  TQsScanColors FColors;
  bool FUseMatrix = false;
  double FM[12] = {};
  bool FV20 = false;
  bool FIndexed = false;
  // The current cube.
  int32_t FCube = -1;
  bool FModified = false;
  uint32_t FCount = 0;        // points of the level to visit
  uint32_t FIndex = 0;        // next one
  int32_t FSession = -1;      // mapped session of level 0 (or of the level read)
  const uint8_t *FPoints = nullptr;
  uint32_t FMapped = 0;
  const uint8_t *FCopy = nullptr;
  uint32_t FCopySize = 0;
  const uint8_t *FNumbers = nullptr;
  double FCubeMin[3] = {};
  double FAccuracy = 1.0;
  // Point levels of a 20000 cube: counts per level and the current one.
  uint32_t FLevelCounts[32] = {};
  int32_t FPointLevel = 0;
  // Where the next drawn point goes in the batch being filled.
  float *FOutV = nullptr;
  uint8_t *FOutC = nullptr;
};
