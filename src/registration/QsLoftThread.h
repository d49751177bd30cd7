#pragma once
// The projection of scan points into a loft, as the loft builder's two
// worker threads do it for each batch of points. Two workers may write the
// same cell: each cell word is written with one relaxed atomic store, so a
// cell always holds one point's words (which point wins is not defined).
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "foundation/vrx3DTypes.h"
#include "registration/QsLoftTiles.h"
#include "scans/QsOrtho.h"

// Grey of the loft cell of an intensity: the scan's MinI maps to 35, MaxI to 255.
inline constexpr int32_t cLoftGreyLow = 35;
inline constexpr int32_t cLoftGreySpan = 220;
// The darkest grey of a point; 0 is an empty cell.
inline constexpr int32_t cLoftGreyDarkest = 1;

struct RLoftProjection {
  RPoint3DDbl ScanerPos;
  int32_t Scale = 0;
  int32_t FileAccuracy = 0;
  int32_t MinI = 0, MaxI = 0;
};

// The cell words of one point: false when the point falls outside the loft or
// has a colour word of neither kind (tag 0 intensity, tag 10 colour).
bool LoftCell(const RLoftProjection &aP, int32_t aWidth, int32_t aHeight, const RPoint3DDbl &aPoint, uint32_t aColor,
              int32_t &aCol, int32_t &aRow, uint32_t &aWordI, uint32_t &aWordZ);

using TThredEvent = std::function<void(int32_t aID)>;

// One worker: projects the batches the builder hands it until told to end.
class TLoftThread {
public:
  TLoftThread() = default;
  ~TLoftThread();
  TLoftThread(const TLoftThread &) = delete;
  TLoftThread &operator=(const TLoftThread &) = delete;

  // Projects aCount points of a batch into Loft (on the calling thread).
  void Project(const RPoint3DDbl *aPoints, const uint32_t *aColors, int32_t aCount);

  TQsLoft *Loft() const { return FLoft; }
  void SetLoft(TQsLoft *aValue) { FLoft = aValue; }
  // Tiles to project into in place of Loft; null: Loft.
  TQsLoftTiles *Tiles() const { return FTiles; }
  void SetTiles(TQsLoftTiles *aValue) { FTiles = aValue; }
  const RLoftProjection &Projection() const { return FProjection; }
  void SetProjection(const RLoftProjection &aValue) { FProjection = aValue; }
  int32_t ID() const { return FID; }
  void SetID(int32_t aValue) { FID = aValue; }
  int32_t ScanNumber() const { return FScanNumber; }
  void SetScanNumber(int32_t aValue) { FScanNumber = aValue; }
  bool Busy() const { return FBusy; }

private:
  TQsLoft *FLoft = nullptr;
  TQsLoftTiles *FTiles = nullptr;
  RLoftProjection FProjection;
  int32_t FID = 0;
  int32_t FScanNumber = 0;
  bool FBusy = false;
  // The rows of the last write: points of a scan arrive in scan order and
  // mostly fall into the same row.
  int32_t FLastLine = -1;
  uint32_t *PO = nullptr;
  uint32_t *PZ = nullptr;
};
