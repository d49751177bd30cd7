/*
 * Builds the point-cloud tool objects and shares the catalog keeper, temp folder and section lists
 * with them. It forwards their error, progress and undo events to the hub's own handlers.
 * SetScanPointsProcessor passes the point visitor on to the tools that walk points, and the
 * catalog converter's processing requests come back through StartScanProcessor. Copy, Crop and
 * Filter are visitor passes that each open with BeginEdit: Copy fills the object keeper's point
 * cloud, Crop flags the selected points deleted, and Filter counts points per grid cell in one
 * iteration and deletes the points of sparse cells in the next. The filter's counts live in
 * TQsCellCounter, an open-addressing hash table that is reset for every cube.
 */
#include "points/QsTools.h"

#include <algorithm>
#include <cmath>

#include "foundation/QsPSettings.h"
#include "foundation/vrxRound.h"
#include "points/QsColorScanCreator.h"
#include "points/QsLevels.h"
#include "points/QsMarkCreatorCustom.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoRollCreator.h"
#include "points/QsPointExporter.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionsTypes.h"
#include "points/QsToolsTypes.h"
#include "points/QsSectionTracer.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsOrthoFile.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// Marks an unused slot of the cell counter. A filter cell index is at most (499 * 500 + 499) * 500
// + 499 = 124,999,999, because the filter allows at most 500 cells per edge, so a real cell never
// equals this key.
constexpr uint32_t kEmptyCell = 0xFFFFFFFFu;

// The cube a visited point belongs to, looked up once per cube.
struct TCubeCache {
  TScanPointsCatalogKeeper *Keeper = nullptr;
  int32_t Scan = -1, CubeNumber = -1;
  TScanPointsCube *Cube = nullptr;
  // Looks the cube up again only when the scan or cube number changes, so consecutive points of
  // one cube reuse the pointer. The initial -1 values force a lookup on the first call.
  TScanPointsCube *Get(int32_t aScan, int32_t aCube) {
    if (aScan != Scan || aCube != CubeNumber) {
      Scan = aScan;
      CubeNumber = aCube;
      Cube = Keeper->Catalog(aScan)->GetCube(aCube);
    }
    return Cube;
  }
};

// Marks a point deleted and counts it in every level it belongs to.
inline void DeletePointOf(TCubeCache &aCubes, int32_t aScan, int32_t aCube, uint32_t aNumber, uint32_t aColorIn,
                          uint32_t *aColorOut) {
  *aColorOut = aColorIn | kClrDeleted;
  // A negative cube number has no cube to count the deletion in, so only the output colour carries
  // the deleted flag.
  if (aCube >= 0)
    aCubes.Get(aScan, aCube)->DeletePoint(aNumber);
}

} // namespace

// ---------------------------------------------------------------- cell counter

void TQsCellCounter::Reset(int64_t aPoints) {
  // Picks the smallest power of two, at least 16, that is at least twice aPoints, capped at 2^30.
  // For example, 1000 points give 2048 slots. A power of two lets FMask replace a modulo, and the
  // factor two keeps the table at most half full. A zero or negative aPoints is treated as 1 and
  // gives 16 slots.
  size_t want = 16;
  while (want < size_t(std::max<int64_t>(aPoints, 1)) * 2 && want < (size_t(1) << 30))
    want <<= 1;
  // A table far larger than the next cube needs would cost its clearing for
  // every small cube; one too small grows while counting.
  if (FKeys.size() < want || FKeys.size() > 8 * want) {
    // The table is rebuilt only when it is too small or more than eight times the wanted size. For
    // example, a 65536-slot table left by a large cube is shrunk when the next cube wants 2048,
    // because 65536 > 16384.
    FKeys.assign(want, kEmptyCell);
    FCounts.assign(want, 0);
  } else {
    // Only the keys are cleared: Add zeroes a slot's count when it first stores a key there, so
    // stale counts are never read.
    std::fill(FKeys.begin(), FKeys.end(), kEmptyCell);
  }
  FMask = FKeys.size() - 1;
  FUsed = 0;
}

size_t TQsCellCounter::Slot(uint32_t aCell) const {
  // Multiplies the cell by a fixed odd constant, keeps the bits from bit 20 up, and masks them to
  // the table. Linear probing then walks to the slot holding aCell or to the first empty one. The
  // walk ends because Add keeps at least half the slots empty.
  size_t i = (uint64_t(aCell) * 0x9E3779B97F4A7C15ull >> 20) & FMask;
  while (FKeys[i] != aCell && FKeys[i] != kEmptyCell)
    i = (i + 1) & FMask;
  return i;
}

// Doubles the table and reinserts every occupied key with its count. FUsed stays the same because
// no entry is added or lost.
void TQsCellCounter::Grow() {
  std::vector<uint32_t> keys(FKeys.size() * 2, kEmptyCell), counts(FKeys.size() * 2, 0);
  // The swaps move the new empty vectors into the members and leave the old contents in the locals
  // for rehashing.
  keys.swap(FKeys);
  counts.swap(FCounts);
  // FMask must match the new size before Slot is called, or the keys would be placed by the old
  // mask.
  FMask = FKeys.size() - 1;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] != kEmptyCell) {
      const size_t s = Slot(keys[i]);
      FKeys[s] = keys[i];
      FCounts[s] = counts[i];
    }
}

void TQsCellCounter::Add(uint32_t aCell) {
  // A counter used before any Reset starts with 16 slots.
  if (FKeys.empty())
    Reset(1);
  size_t s = Slot(aCell);
  if (FKeys[s] == kEmptyCell) {
    // Grows before an insert that would fill more than half the table. For example, with 16 slots
    // and 8 used, 2 * 9 = 18 > 16, so the table grows to 32 first. The slot is searched again
    // because rehashing moves the entries.
    if (2 * (FUsed + 1) > FKeys.size()) {
      Grow();
      s = Slot(aCell);
    }
    FKeys[s] = aCell;
    // The count is zeroed here because Reset leaves old counts in FCounts.
    FCounts[s] = 0;
    ++FUsed;
  }
  ++FCounts[s];
}

// An empty table, or a cell whose probe reaches an empty slot, gives 0.
uint32_t TQsCellCounter::Count(uint32_t aCell) const {
  if (FKeys.empty())
    return 0;
  const size_t s = Slot(aCell);
  return FKeys[s] == aCell ? FCounts[s] : 0;
}

// ---------------------------------------------------------------- hub

TQsTools::TQsTools(TScanPointsCatalogKeeper *aPointsCatalogs, TQsObjectKeeper *aObjects, TQsPSettings *aSettings)
    : FPointsCatalogs(aPointsCatalogs), FObjects(aObjects), FSettings(aSettings) {
  // Without settings the folder is empty. The colour scan creator and the catalog converter then
  // keep their own folder, while the other tools are given the empty string.
  const std::string tempDir = aSettings ? aSettings->TempDir().string() : std::string();
  // The relays capture this: the hub owns every tool it wires, so each callback target outlives
  // its tool.
  auto relayError = [this](int32_t aCode) { DoError(aCode); };
  auto relayStart = [this](int32_t aCode) { DoProcStart(aCode); };
  auto relayChange = [this](int32_t aPos) { DoProcChange(aPos); };

  FLevels = std::make_unique<TQsLevels>();
  FLevels->SetPointsCatalog(aPointsCatalogs);

  FScanCubeSelector = std::make_unique<TQsCubesSelector>();
  FScanCubeSelector->SetLimitBox(aObjects ? aObjects->LimitBox() : nullptr);
  FScanCubeSelector->SetPointsCatalogs(aPointsCatalogs);

  FColorScanCreator = std::make_unique<TQsColorScanCreator>();
  FColorScanCreator->SetOnError(relayError);
  FColorScanCreator->SetOnProcStart(relayStart);
  // The colour scan creator reports two positions, which go out through the hub's double progress
  // event and not OnProcChange.
  FColorScanCreator->SetOnProcChange([this](int32_t aPos, int32_t aDoublePos) { Fire(FOnProcChangeDouble, aPos, aDoublePos); });
  FColorScanCreator->SetOnHistoryActionEnd([this] { Fire(FOnHistoryActionEnd); });
  FColorScanCreator->SetPointsCatalogs(aPointsCatalogs);
  if (!tempDir.empty())
    FColorScanCreator->SetTempDir(tempDir);

  FSectionTracer = std::make_unique<TQsSectionTracer>();
  FSectionTracer->SetOnError(relayError);
  FSectionTracer->SetOnProcChange(relayChange);
  FSectionTracer->SetOnProcStart(relayStart);
  FSectionTracer->SetTempDir(tempDir);

  FPointsCatalogConverter = std::make_unique<TQsPointsCatalogConverter>();
  // An export into a catalog that fails (no visible scan, a folder that
  // cannot be written) must say so, not end as done.
  FPointsCatalogConverter->SetOnError(relayError);
  FPointsCatalogConverter->SetOnProcChange(relayChange);
  FPointsCatalogConverter->SetOnProcStart(relayStart);
  // The converter does not walk points itself; it asks the hub, which runs the shared point
  // visitor over the converter's range.
  FPointsCatalogConverter->SetOnStartScanProcessor(
      [this](int32_t &aResult, const TQsScanPointsProcessorMethod &aMethod) { StartScanProcessor(aResult, aMethod); });
  FPointsCatalogConverter->SetPointsCatalogs(aPointsCatalogs);
  if (!tempDir.empty())
    FPointsCatalogConverter->SetTempDir(tempDir);

  FPointExporter = std::make_unique<TQsPointExporter>();
  FPointExporter->SetOnError(relayError);
  FPointExporter->SetOnProcChange(relayChange);
  FPointExporter->SetOnProcStart(relayStart);
  FPointExporter->SetPointsCatalogs(aPointsCatalogs);
  FPointExporter->SetTempDir(tempDir);

  FIntensiveCorrector = std::make_unique<TQsIntensiveCorrector>();
  FIntensiveCorrector->SetOnError(relayError);
  // The mark creator exists only when a maker was installed before this constructor ran, and only
  // if that maker returns one.
  if (MarkCreatorMaker()) {
    FMarkCreator = MarkCreatorMaker()(aPointsCatalogs);
    if (FMarkCreator)
      FMarkCreator->SetOnError(relayError);
  }
  FIntensiveCorrector->SetOnProcChange(relayChange);
  FIntensiveCorrector->SetOnHistoryActionEnd([this] { Fire(FOnHistoryActionEnd); });
  FIntensiveCorrector->SetPointsCatalog(aPointsCatalogs);

  FOrthoHandler = std::make_unique<TQsOrthoHandler>();
  FOrthoHandler->SetOnError(relayError);
  FOrthoHandler->SetOnProcChange(relayChange);
  FOrthoHandler->SetOnProcStart(relayStart);
  FOrthoHandler->SetTempPath(tempDir);

  FOrthoCreator = std::make_unique<TQsOrthoCreator>();
  FOrthoCreator->SetOnError(relayError);
  FOrthoCreator->SetOnProcChange(relayChange);
  FOrthoCreator->SetOnProcStart(relayStart);
  FOrthoCreator->SetPointsCatalogs(aPointsCatalogs);

  FOrthoRollCreator = std::make_unique<TQsOrthoRollCreatorExt>();
  FOrthoRollCreator->SetOnError(relayError);
  FOrthoRollCreator->SetOnProcChange(relayChange);
  FOrthoRollCreator->SetOnProcStart(relayStart);
  FOrthoRollCreator->SetPointsCatalogs(aPointsCatalogs);

  // Without an object keeper, the section tools get null section lists.
  T3DObjectsKeeper *lon = aObjects ? aObjects->SectionsLongitudinal() : nullptr;
  T3DObjectsKeeper *dia = aObjects ? aObjects->SectionsDiametrical() : nullptr;
  FSectionsCreator = std::make_unique<TQsSectionsCreator>();
  FSectionsCreator->SetOnError(relayError);
  FSectionsCreator->SetOnProcChange(relayChange);
  FSectionsCreator->SetPointsCatalogs(aPointsCatalogs);
  FSectionsCreator->SetSectionsLongitudinal(lon);
  FSectionsCreator->SetSectionsDiametrical(dia);
  FSectionsCreator->SetTempDir(tempDir);
  FSectionsCorrector = std::make_unique<TQsSectionsCorrector>();
  FSectionsCorrector->SetSectionsLongitudinal(lon);
  FSectionsCorrector->SetSectionsDiametrical(dia);
  FVolumeCalculator = std::make_unique<TQsVolumeCalculator>();
  FVolumeCalculator->SetSectionsLongitudinal(lon);
  FVolumeCalculator->SetSectionsDiametrical(dia);
  // The volume calculator keeps pointers into the sections creator's spans. FVolumeCalculator is
  // declared after FSectionsCreator, so it is destroyed first.
  FVolumeCalculator->SetSpans(&FSectionsCreator->SpanLongitudinal(), &FSectionsCreator->SpanDiametrical());
}

// Resets these tools in this order. The members not listed are destroyed afterwards, in reverse
// declaration order.
TQsTools::~TQsTools() {
  FLevels.reset();
  FColorScanCreator.reset();
  FScanCubeSelector.reset();
  FSectionTracer.reset();
  FIntensiveCorrector.reset();
  FMarkCreator.reset();
  FPointsCatalogConverter.reset();
  FPointExporter.reset();
  FOrthoHandler.reset();
}

void TQsTools::DoError(int32_t aCode) {
  // Stored before the event fires, so a handler that reads ErrorCode sees this code.
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

bool TQsTools::BeginEdit(int32_t aScanNumber, int32_t aProcCode) {
  // Each edit is judged by its own outcome, not by a code an earlier one left.
  FErrorCode = 0;
  DoProcStart(aProcCode);
  // A scan that is no longer open: nothing would be visited, and that is no success.
  if (aScanNumber < -1 || (FPointsCatalogs && aScanNumber >= FPointsCatalogs->Count())) {
    DoError(kErrProcessPoints);
    return false;
  }
  return true;
}

void TQsTools::SetScanPointsProcessor(TQsScanPointsProcessor *aProcessor) {
  // Not owned. A null processor is passed on as well, and Copy, Crop, Filter and
  // StartScanProcessor then do nothing or report kErrProcessPoints.
  FProcessor = aProcessor;
  FLevels->SetScanPointsProcessor(aProcessor);
  FPointExporter->SetScanPointsProcessor(aProcessor);
  FSectionTracer->SetScanPointsProcessor(aProcessor);
  FIntensiveCorrector->SetScanPointsProcessor(aProcessor);
  FOrthoCreator->SetScanPointsProcessor(aProcessor);
  FOrthoRollCreator->SetScanPointsProcessor(aProcessor);
  FSectionsCreator->SetScanPointsProcessor(aProcessor);
  FColorScanCreator->SetScanPointsProcessor(aProcessor);
}

void TQsTools::StartScanProcessor(int32_t &aResult, const TQsScanPointsProcessorMethod &aMethod) {
  // Without a visitor the converter gets the processing error code and no pass runs.
  if (!FProcessor) {
    aResult = kErrProcessPoints;
    return;
  }
  // The converter's export range is the range of interest: the shown limit
  // box for an export of what is shown, the whole space for a scan saved
  // whole, whatever the view shows.
  using O = TPointProcessorOption;
  FProcessor->CubesSelector().SetRange(FPointsCatalogConverter->ExportRange());
  // One iteration over the converter's scan, reading points only; the result code of ProcessPoints
  // goes back to the converter unchanged.
  aResult = FProcessor->ProcessPoints(FPointsCatalogConverter->ViewScanNumber(), 1,
                                      {O::ppoUseSpecRange, O::ppoParsePoints}, aMethod);
}

void TQsTools::Copy(int32_t aScanNumber) {
  // The flag and the cloud are cleared before BeginEdit, so a refused copy leaves an empty cloud
  // and no cut.
  FCopyCut = false;
  if (FObjects)
    FObjects->PointCloud()->Clear();
  if (!BeginEdit(aScanNumber, kProcCopyPoints) || !FProcessor || !FObjects)
    return;
  TQsPoints &cloud = *FObjects->PointCloud();
  const int32_t limit = cloud.LimitCount();
  // A cloud with no room copies nothing and reports no error.
  if (limit <= 0)
    return;
  // The real allocation decides, not a guess at the address space.
  if (!cloud.CreateLimitPoints()) {
    DoError(kErrCopyMemory);
    return;
  }
  struct TVisitor {
    TQsScanPointsProcessor *Processor;
    TScanPointsCatalogKeeper *Keeper;
    RScanPointDbl *Points;
    int32_t Limit;
    int32_t Count = 0;
    bool Cut = false;
    int32_t Scan = -1;
    const TScanPointsCatalog *Catalog = nullptr;
    RBox3DDbl Box;
    void operator()(int32_t aScan, int32_t, const RPoint3DDbl &p, int32_t, uint32_t aNumber, uint32_t aColorIn,
                    uint32_t *, TQsPointCatalogFlag aFlag) {
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || Cut)
        return;
      // One selected point beyond a full cloud: the copy is cut short, and
      // it ends there without an error.
      if (Count >= Limit) {
        Cut = true;
        Processor->BreakProcess();
        return;
      }
      if (aScan != Scan) {
        Catalog = Keeper->Catalog(aScan);
        Scan = aScan;
      }
      // The two low kind bits decide the colour: a zero kind is looked up in the scan's palette
      // from the high and low halves of the word, a colour kind is kept as it is, and any other
      // kind gives 0.
      uint32_t clr = 0;
      if ((aColorIn & kClrKindMask) == 0)
        clr = Catalog->PointColor(uint16_t(aColorIn >> 16), uint16_t(aColorIn & 0xFFFF));
      else if ((aColorIn & kClrKindMask) == kClrKindColor)
        clr = aColorIn;
      // The first copied point seeds the bounding box, so the box never includes an unset default
      // corner.
      if (Count == 0)
        Box = RBox3DDbl{p.X, p.X, p.Y, p.Y, p.Z, p.Z};
      else
        BoxIncludePoint(Box, p);
      // Count < Limit was checked above, so this write stays inside the cloud's LimitCount points.
      RScanPointDbl &d = Points[Count++];
      d.Number = aNumber;
      d.X = p.X;
      d.Y = p.Y;
      d.Z = p.Z;
      d.Clr = clr;
    }
  } visitor{FProcessor, FPointsCatalogs, cloud.Points(), limit, 0, false, -1, nullptr, RBox3DDbl{}};
  using O = TPointProcessorOption;
  // One read-only iteration over the selection region; nothing is modified.
  FProcessor->Visit(aScanNumber, 1, {O::ppoUseSelectionRegion, O::ppoParsePoints}, visitor);
  cloud.SetCount(visitor.Count);
  FCopyCut = visitor.Cut;
  // With no point copied, the cloud's bounds are left as they were.
  if (visitor.Count > 0) {
    cloud.SetMinX(visitor.Box.X1);
    cloud.SetMaxX(visitor.Box.X2);
    cloud.SetMinY(visitor.Box.Y1);
    cloud.SetMaxY(visitor.Box.Y2);
    cloud.SetMinZ(visitor.Box.Z1);
    cloud.SetMaxZ(visitor.Box.Z2);
  }
}

void TQsTools::Crop(int32_t aScanNumber) {
  // The undo action is closed below even when the edit is refused or there is no visitor.
  if (BeginEdit(aScanNumber, kProcCropPoints) && FProcessor) {
    struct TVisitor {
      TCubeCache Cubes;
      void operator()(int32_t aScan, int32_t aCube, const RPoint3DDbl &, int32_t, uint32_t aNumber, uint32_t aColorIn,
                      uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
        // Points reached without an output colour cannot carry the deleted flag and are skipped.
        if (aFlag == TQsPointCatalogFlag::qspmfPoint && aColorOut)
          DeletePointOf(Cubes, aScan, aCube, aNumber, aColorIn, aColorOut);
      }
    } visitor{TCubeCache{FPointsCatalogs}};
    using O = TPointProcessorOption;
    FProcessor->Visit(aScanNumber, 1, {O::ppoUseSelectionRegion, O::ppoModify, O::ppoParsePoints, O::ppoParseUpLayer},
                      visitor);
  }
  Fire(FOnHistoryActionEnd);
}

void TQsTools::Filter(int32_t aScanNumber, int32_t aCellSize, int32_t aPointsInCell) {
  // Reset first, so a refused run reports 0 weighed and 0 removed.
  FFilterWeighed = FFilterRemoved = 0;
  if (!BeginEdit(aScanNumber, kProcFilterPoints)) {
    Fire(FOnHistoryActionEnd); // the undo action opened for it records nothing
    return;
  }
  // A cell of 0 mm or less has no grid at all (it would divide by zero). A
  // refused filter still ends the undo action the page opened for it.
  if (!FilterCellSizeValid(aCellSize) || !FilterCellSizeTiles(aCellSize)) {
    // The two errors are told apart. For example, a 700 mm cell is valid, since (1000 + 699) / 700
    // = 2 cells per metre ≤ 500, but it leaves a remainder and gets kErrFilterCellGrid. A 1 mm
    // cell needs 1000 cells and gets kErrFilterCellSize, as does any cell of 0 or less.
    DoError(FilterCellSizeValid(aCellSize) ? kErrFilterCellGrid : kErrFilterCellSize);
    Fire(FOnHistoryActionEnd);
    return;
  }
  if (!FProcessor) {
    Fire(FOnHistoryActionEnd);
    return;
  }
  struct TVisitor {
    TCubeCache Cubes;
    TQsCellCounter *Cells;
    int32_t Height;  // cells per grid edge
    int32_t Factor;  // cells per metre
    int32_t PointsInCell;
    int32_t Iteration = 0;
    double CX = 0, CY = 0, CZ = 0;
    bool UseInverse = false;
    TTransformMatrix Inverse;
    int64_t Weighed = 0, Removed = 0;
    void operator()(int32_t aScan, int32_t aCube, const RPoint3DDbl &aPoint, int32_t, uint32_t aNumber,
                    uint32_t aColorIn, uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
      // The grid belongs to a cube: points of a scan kept only in memory
      // have none and are left alone.
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || aCube < 0 || !aColorOut)
        return;
      RPoint3DDbl p = aPoint;
      // The point is taken back through the scan's inverse matrix, and the grid is laid in those
      // coordinates from the cube's minimum corner.
      if (UseInverse) {
        const double *m = Inverse.M;
        p = RPoint3DDbl{m[0] * aPoint.X + m[1] * aPoint.Y + m[2] * aPoint.Z + m[3],
                        m[4] * aPoint.X + m[5] * aPoint.Y + m[6] * aPoint.Z + m[7],
                        m[8] * aPoint.X + m[9] * aPoint.Y + m[10] * aPoint.Z + m[11]};
      }
      // Coordinates are rounded half to even at the sixth decimal, so a point lying on a cell
      // border falls the same way every time. For example, with 50 mm cells (Factor 20), a point
      // 0.37 above the cube minimum gives floor(7.4) = 7.
      const double fx = std::floor((RoundHalfEven(p.X * 1e6) / 1e6 - CX) * Factor);
      const double fy = std::floor((RoundHalfEven(p.Y * 1e6) / 1e6 - CY) * Factor);
      const double fz = std::floor((RoundHalfEven(p.Z * 1e6) / 1e6 - CZ) * Factor);
      // Outside the grid: neither counted nor deleted.
      if (!(fx >= 0 && fx < Height && fy >= 0 && fy < Height && fz >= 0 && fz < Height))
        return;
      const uint32_t h = uint32_t(Height);
      // Cells are numbered x-major, then y, then z. Height is at most 500, so the index fits in 32
      // bits.
      const uint32_t cell = (uint32_t(fx) * h + uint32_t(fy)) * h + uint32_t(fz);
      // Iteration 0 only counts, and the next iteration deletes. Count reads what Add stored since
      // the last OnStartCube reset.
      if (Iteration == 0) {
        Cells->Add(cell);
        ++Weighed;
      } else if (Cells->Count(cell) < uint32_t(PointsInCell)) {
        DeletePointOf(Cubes, aScan, aCube, aNumber, aColorIn, aColorOut);
        ++Removed;
      }
    }
  } visitor{TCubeCache{FPointsCatalogs}, &FCells, int32_t((1000 + aCellSize - 1) / aCellSize), 1000 / aCellSize,
            aPointsInCell, 0, 0, 0, 0, false, TTransformMatrix{}, 0, 0};
  RPointProcessorEvents events;
  events.OnStartScan = [&](int32_t aScan) {
    TScanPointsCatalog &s = *FPointsCatalogs->Catalog(aScan);
    visitor.UseInverse = s.UseMatrix();
    if (visitor.UseInverse)
      visitor.Inverse = s.UnTransformMatrix();
  };
  events.OnStartCube = [&](int32_t aScan, int32_t aCube) {
    const TScanPointsCube &c = *FPointsCatalogs->Catalog(aScan)->GetCube(aCube);
    visitor.CX = c.MinX();
    visitor.CY = c.MinY();
    visitor.CZ = c.MinZ();
    // Sized from the point count of the cube's layer 0. If more distinct cells turn up, Add grows
    // the table.
    FCells.Reset(c.GetLayer(0)->CountPoints());
  };
  events.OnIteration = [&](int32_t aIteration) { visitor.Iteration = aIteration; };
  using O = TPointProcessorOption;
  // Two iterations that modify points. OnIteration switches the visitor from counting to deleting.
  FProcessor->Visit(aScanNumber, 2, {O::ppoModify, O::ppoParsePoints, O::ppoCreateNewUpLayer}, visitor, events);
  // Copied even when the run was stopped, so the totals include the deletions made before it
  // stopped.
  FFilterWeighed = visitor.Weighed;
  FFilterRemoved = visitor.Removed;
  Fire(FOnHistoryActionEnd);
}
