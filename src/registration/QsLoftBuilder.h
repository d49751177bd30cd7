#pragma once
// The loft builder: fills a loft (the panorama of one scan around its scanner
// position) from the scan's points. The user-interface thread visits the
// points through the scan points processor and collects them in batches of a
// million; two worker threads project the batches into the loft meanwhile.
// Progress, pause, stop and errors are those of the processor, which the
// caller wires; after a failed or stopped visit the loft is cleared.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "registration/QsLoftThread.h"
#include "scans/QsOrtho.h"

class TScanPointsCatalogKeeper;
class TScanPointsCatalog;
class TQsScanPointsProcessor;

// The scan has no loft width, or its loft raster could not be made.
inline constexpr int32_t kErrLoftCreate = 2001;

class TQsOrthoLoftCreator {
public:
  static constexpr int32_t cArrayLength = 1000000;
  static constexpr int32_t cWorkers = 2;

  TQsOrthoLoftCreator();
  ~TQsOrthoLoftCreator();
  TQsOrthoLoftCreator(const TQsOrthoLoftCreator &) = delete;
  TQsOrthoLoftCreator &operator=(const TQsOrthoLoftCreator &) = delete;

  // Builds the loft of open scan aScanNumber into Loft; returns when it is
  // complete. The points are taken in the scan's own coordinates.
  void CreateOrthoScan(int32_t aScanNumber);
  // Clears the processor's pause and stops its visit.
  void StopProc();

  // 0, the processor's code after a failed or stopped visit, or
  // kErrLoftCreate when no loft raster could be made for the scan.
  int32_t ErrorCode() const { return FErrorCode; }
  bool Pause() const;
  void SetPause(bool aValue);
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *aValue) { FScanPointsProcessor = aValue; }
  TQsLoft *Loft() const { return FLoft; }
  void SetLoft(TQsLoft *aValue) { FLoft = aValue; }
  // Builds into tiles made as points fall into them, in place of Loft; null:
  // Loft. The tiles may take TilesBudget bytes; more is kErrLoftMemory.
  TQsLoftTiles *Tiles() const { return FTiles; }
  void SetTiles(TQsLoftTiles *aValue, int64_t aBudget) {
    FTiles = aValue;
    FTilesBudget = aBudget;
  }

  // A full raster of a loft (the planar view) holds at most this many cells.
  static constexpr int64_t cMaxLoftCells = int64_t(1) << 31;

  // The loft size for a scan of aLoftWidth columns a turn: scale (cells per
  // radian), width and height; false when there is no such loft or it has
  // more than aMaxCells cells.
  static bool LoftSize(int32_t aLoftWidth, int32_t &aScale, int32_t &aWidth, int32_t &aHeight,
                       int64_t aMaxCells = cMaxLoftCells);
  // The size of a full raster of the loft: the scan's own while it has at
  // most aMaxCells cells, else that of the finest scale that keeps within
  // them (a scan finer than the raster can hold is shown coarser, not
  // refused); false when there is no loft.
  static bool RasterLoftSize(int32_t aLoftWidth, int64_t aMaxCells, int32_t &aScale, int32_t &aWidth,
                             int32_t &aHeight);
  // The cells a full raster (Loft) may have; the tiles have none but their
  // memory budget.
  int64_t MaxCells() const { return FMaxCells; }
  void SetMaxCells(int64_t aValue) { FMaxCells = aValue; }

  // The build's hand-over of batches, usable without a processor: Begin
  // starts the workers, Append collects points, End hands out the rest and
  // waits (pumping messages) for the workers.
  void Begin(const RLoftProjection &aProjection);
  void Append(const RPoint3DDbl &aPoint, uint32_t aColor);
  void End();

private:
  struct TBatch {
    std::vector<RPoint3DDbl> Points;
    std::vector<uint32_t> Colors;
    int32_t Count = 0;
  };
  void HandOver();
  void Work(int32_t aID);
  // Visits the scan's points into the loft or the tiles; FErrorCode is then
  // the processor's. The scan's transform flag is given back.
  void CreateInto(TScanPointsCatalog &aScan, int32_t aScanNumber, bool aUseMatrix, const RLoftProjection &aProjection);

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  TQsLoft *FLoft = nullptr;
  TQsLoftTiles *FTiles = nullptr;
  int64_t FTilesBudget = 0;
  int64_t FMaxCells = cMaxLoftCells;
  bool FOutOfMemory = false;
  int32_t FErrorCode = 0;
  std::unique_ptr<TBatch> FFilling;
  // Hand-over state: complete batches waiting for a worker, the end of the
  // visit and the number of workers still running; all under FLock.
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FEnded;
  std::deque<std::unique_ptr<TBatch>> FWaiting;
  bool FVisitOver = false;
  int32_t FRunning = 0;
  std::array<TLoftThread, cWorkers> FLoftThread;
  std::array<std::thread, cWorkers> FThreads;
};

// Builds the loft of open scan aScanNumber into aLoft with a builder, a scan
// points processor and a limit box of its own; the processor's progress goes
// to aOnProcChange and *aRunning points at the builder while it runs (so
// that the caller can stop it). 0, or the code of the failure.
int32_t BuildScanLoft(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, TQsLoft &aLoft,
                      const TProcChangeEvent &aOnProcChange, TQsOrthoLoftCreator **aRunning = nullptr);
// The same into tiles that may take aBudget bytes (kErrLoftMemory beyond).
int32_t BuildScanLoftTiles(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, TQsLoftTiles &aTiles,
                           int64_t aBudget, const TProcChangeEvent &aOnProcChange,
                           TQsOrthoLoftCreator **aRunning = nullptr);
