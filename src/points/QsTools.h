#pragma once
// The tool hub of the point-cloud module: creates and wires the tool objects,
// relays their errors and progress, and implements three point edits on the
// point visitor: copying the selected points into the clipboard cloud
// (Copy), deleting them (Crop) and the cell-count noise filter (Filter).
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrxSystem.h"
#include "scans/QsScanPointsProcessorMethod.h"

class TScanPointsCatalogKeeper;
class TQsObjectKeeper;
class TQsPSettings;
class TQsScanPointsProcessor;
class TQsCubesSelector;
class TQsLevels;
class TQsIntensiveCorrector;
class TQsPointsCatalogConverter;
class TQsOrthoHandler;
class TQsMarkCreatorCustom;
class TQsOrthoCreator;
class TQsOrthoRollCreatorExt;
class TQsSectionsCreator;
class TQsSectionsCorrector;
class TQsVolumeCalculator;
class TQsSectionTracer;
class TQsPointExporter;
class TQsColorScanCreator;

// Process codes.
inline constexpr int32_t kProcCopyPoints = 30201;
inline constexpr int32_t kProcCropPoints = 30202;
inline constexpr int32_t kProcFilterPoints = 30203;
// Error codes.
inline constexpr int32_t kErrCopyMemory = 30203;
inline constexpr int32_t kErrFilterCellSize = 30219;
// A cell that does not tile the filter's one-metre grid (it does not divide
// 1000 mm, or is larger).
inline constexpr int32_t kErrFilterCellGrid = 30235;
// Cells per metre (and per grid edge) the filter allows: cells of 2 mm.
inline constexpr int32_t kFilterMaxCells = 500;
// Whether the filter takes a cell of aCellSize millimetres: not too small.
inline constexpr bool FilterCellSizeValid(int32_t aCellSize) {
  return aCellSize > 0 && (1000 + int64_t(aCellSize) - 1) / aCellSize <= kFilterMaxCells;
}
// Whether the cell tiles the grid the filter counts in: the grid restarts
// at every cube's metre, so only a cell that divides 1000 mm has its size
// everywhere (a 700 mm cell would leave 300 mm cells, a 2000 mm one 1 m
// cells).
inline constexpr bool FilterCellSizeTiles(int32_t aCellSize) {
  return aCellSize > 0 && aCellSize <= 1000 && 1000 % aCellSize == 0;
}

// The occupied cells of one cube's filter grid and their point counts. Its
// memory follows the cells that hold points, not the grid's edge cubed.
class TQsCellCounter {
public:
  // Empties the table and sizes it for up to aPoints distinct cells.
  void Reset(int64_t aPoints);
  void Add(uint32_t aCell);
  uint32_t Count(uint32_t aCell) const;
  size_t Capacity() const { return FKeys.size(); }

private:
  size_t Slot(uint32_t aCell) const;
  void Grow();
  std::vector<uint32_t> FKeys;   // kEmpty where unused
  std::vector<uint32_t> FCounts;
  size_t FUsed = 0;
  size_t FMask = 0;
};

class TQsTools {
public:
  // The three references are not owned and must outlive the hub.
  TQsTools(TScanPointsCatalogKeeper *aPointsCatalogs, TQsObjectKeeper *aObjects, TQsPSettings *aSettings);
  ~TQsTools();
  TQsTools(const TQsTools &) = delete;
  TQsTools &operator=(const TQsTools &) = delete;

  // Copies the selected points of aScanNumber (-1 all) into the clipboard
  // cloud, at most its LimitCount.
  void Copy(int32_t aScanNumber);
  // The last Copy met more selected points than the cloud holds: only the
  // first LimitCount were copied.
  bool CopyCut() const { return FCopyCut; }
  // Deletes the selected points; fires OnHistoryActionEnd.
  void Crop(int32_t aScanNumber);
  // Deletes the points of every grid cell of aCellSize millimetres holding
  // fewer than aPointsInCell points; fires OnHistoryActionEnd.
  void Filter(int32_t aScanNumber, int32_t aCellSize, int32_t aPointsInCell);
  // What the last Filter did: the points it weighed and those it deleted
  // (deletions of a stopped run included, before any undo).
  int64_t FilterWeighed() const { return FFilterWeighed; }
  int64_t FilterRemoved() const { return FFilterRemoved; }
  // The catalog converter's request for the points of its ViewScanNumber:
  // one plain pass of the point visitor with aMethod; aResult gets its code.
  void StartScanProcessor(int32_t &aResult, const TQsScanPointsProcessorMethod &aMethod);

  TQsScanPointsProcessor *ScanPointsProcessor() const { return FProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *aProcessor);
  TQsLevels &Levels() const { return *FLevels; }
  TQsCubesSelector &ScanCubeSelector() const { return *FScanCubeSelector; }
  TQsSectionTracer &SectionTracer() const { return *FSectionTracer; }
  // The scan colouring tool of the colour-from-photos command.
  TQsColorScanCreator &ColorScanCreator() const { return *FColorScanCreator; }
  TQsPointExporter &PointExporter() const { return *FPointExporter; }
  TQsPointsCatalogConverter &PointsCatalogConverter() const { return *FPointsCatalogConverter; }
  TQsIntensiveCorrector &IntensiveCorrector() const { return *FIntensiveCorrector; }
  TQsOrthoHandler &OrthoHandler() const { return *FOrthoHandler; }
  // The target-centre fitter made by the installed maker; null when none
  // was installed before the hub was created.
  TQsMarkCreatorCustom *MarkCreator() const { return FMarkCreator.get(); }
  // The plane ortho creator of the create-ortho command.
  TQsOrthoCreator &OrthoCreator() const { return *FOrthoCreator; }
  // The unrolled cylinder creator of the unroll command.
  TQsOrthoRollCreatorExt &OrthoRollCreator() const { return *FOrthoRollCreator; }
  // The section tools on the scene's two section lists.
  TQsSectionsCreator &SectionsCreator() const { return *FSectionsCreator; }
  TQsSectionsCorrector &SectionsCorrector() const { return *FSectionsCorrector; }
  TQsVolumeCalculator &VolumeCalculator() const { return *FVolumeCalculator; }
  int32_t ErrorCode() const { return FErrorCode; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcChangeDouble(TProcChangeDoubleEvent e) { FOnProcChangeDouble = std::move(e); }
  void SetOnHistoryActionEnd(TEvent e) { FOnHistoryActionEnd = std::move(e); }

private:
  void DoError(int32_t aCode);
  // Clears the error code and announces aProcCode; false (error reported)
  // when aScanNumber names no open scan and is not -1.
  bool BeginEdit(int32_t aScanNumber, int32_t aProcCode);
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }

  TScanPointsCatalogKeeper *FPointsCatalogs;
  TQsObjectKeeper *FObjects;
  TQsPSettings *FSettings;
  TQsScanPointsProcessor *FProcessor = nullptr;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcStartEvent FOnProcStart;
  TProcChangeEvent FOnProcChange;
  TProcChangeDoubleEvent FOnProcChangeDouble;
  TEvent FOnHistoryActionEnd;
  std::unique_ptr<TQsLevels> FLevels;
  std::unique_ptr<TQsCubesSelector> FScanCubeSelector;
  std::unique_ptr<TQsSectionTracer> FSectionTracer;
  std::unique_ptr<TQsColorScanCreator> FColorScanCreator;
  std::unique_ptr<TQsPointsCatalogConverter> FPointsCatalogConverter;
  std::unique_ptr<TQsPointExporter> FPointExporter;
  std::unique_ptr<TQsIntensiveCorrector> FIntensiveCorrector;
  std::unique_ptr<TQsOrthoHandler> FOrthoHandler;
  std::unique_ptr<TQsMarkCreatorCustom> FMarkCreator;
  std::unique_ptr<TQsOrthoCreator> FOrthoCreator;
  std::unique_ptr<TQsOrthoRollCreatorExt> FOrthoRollCreator;
  std::unique_ptr<TQsSectionsCreator> FSectionsCreator;
  std::unique_ptr<TQsSectionsCorrector> FSectionsCorrector;
  std::unique_ptr<TQsVolumeCalculator> FVolumeCalculator;
  TQsCellCounter FCells;
  int64_t FFilterWeighed = 0;
  int64_t FFilterRemoved = 0;
  bool FCopyCut = false;
};
