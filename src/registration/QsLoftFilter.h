#pragma once
// The loft filter: marks noise in the active loft by a range test over each
// cell's 3 x 3 neighbourhood (the mask) and deletes, in the loft's scan, every
// point that falls into a marked cell. The deletion is one action of the
// points history: the filter opens and ends it, the points visitor records
// the cubes it changes.
//
// Codes: process 34001 (mask) and 34002 (deletion); errors 1 (stopped),
// 34003 the active scan is not the active loft's scan (no point is touched),
// 34004 no mask fits the active loft, 34005 no active loft; the visitor's own
// codes after a failed deletion.
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class TQsLoft;
class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;

inline constexpr int32_t kProcLoftMask = 34001;
inline constexpr int32_t kProcLoftDelete = 34002;
inline constexpr int32_t kErrLoftFilterScan = 34003;
inline constexpr int32_t kErrLoftFilterNoMask = 34004;
inline constexpr int32_t kErrLoftFilterNoLoft = 34005;

// The byte of a noise cell in the mask and the tag the loft's colour word
// gets for it (the views draw it red).
inline constexpr uint8_t kLoftMaskNoise = 255;

// Where the filter finds the loft it works on (the workspace's active loft).
using TQsActiveLoftMethod = std::function<TQsLoft *()>;

class TQsLoftFilter {
public:
  TQsLoftFilter() = default;
  TQsLoftFilter(const TQsLoftFilter &) = delete;
  TQsLoftFilter &operator=(const TQsLoftFilter &) = delete;

  // Builds the mask and/or deletes the masked points of the active scan; a
  // deletion without a new mask uses the previous run's.
  void Run(bool aCreateMask, bool aFilterScan);
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }

  int32_t ErrorCode() const { return FErrorCode; }
  bool MaskCreated() const { return FMaskCreated; }
  // Points the last deletion marked deleted.
  int64_t DeletedCount() const { return FDeletedCount; }
  int32_t Factor() const { return FFactor; }
  void SetFactor(int32_t v) { FFactor = v; }
  bool Hard() const { return FHard; }
  void SetHard(bool v) { FHard = v; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  int32_t ScanNumber() const { return FScanNumber; }
  void SetScanNumber(int32_t v) { FScanNumber = v; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FScanPointsProcessor = v; }
  void SetActiveLoftMethod(TQsActiveLoftMethod v) { FActiveLoft = std::move(v); }
  // True when the mask was built, to its end, on aLoft as it is now (same
  // raster size, same scan).
  bool MaskFits(const TQsLoft *aLoft) const;
  // How far in range a cell may lie from its neighbours at aRange metres, in
  // a loft of aScale columns a radian: one column's width, grown with range,
  // times the hardness factor.
  double Tolerance(double aRange, double aScale) const;
  // Mask byte of a cell (0 outside the mask).
  uint8_t MaskCell(int32_t aRow, int32_t aColumn) const;

  void SetOnDrawLoft(TEvent e) { FOnDrawLoft = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnHistoryActionAdd(TEvent e) { FOnHistoryActionAdd = std::move(e); }
  void SetOnHistoryActionEnd(TEvent e) { FOnHistoryActionEnd = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }

private:
  void BuildMask(TQsLoft &aLoft);
  void DeleteMaskedPoints(TQsLoft &aLoft);
  void DoError(int32_t aCode);

  int32_t FScanNumber = -1;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  TQsActiveLoftMethod FActiveLoft;
  std::vector<uint8_t> FMask;
  int32_t FMaskWidth = 0, FMaskHeight = 0;
  // The loft the mask was built on: a mask of another loft never deletes.
  const TQsLoft *FMaskLoft = nullptr;
  // ...and of the scan it showed then (a loft slot is rebuilt for other scans).
  const void *FMaskScan = nullptr;
  int32_t FCellSize = 1;
  int32_t FFactor = 5;
  bool FHard = true;
  bool FPause = false, FStopProc = false;
  bool FMaskCreated = false;
  int32_t FErrorCode = 0;
  int64_t FDeletedCount = 0;
  TEvent FOnDrawLoft, FOnHistoryActionAdd, FOnHistoryActionEnd;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
};
