// Exports into new point catalogs: the visible points of the open scans and
// the filled cells of an ortho raster. Both feed the point sink AddPoint and
// end with the builder's finishing steps, as a conversion does.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/System.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

inline constexpr int32_t kErrNoExportSource = 2024; // no visible scan, or an ortho without file accuracy
inline constexpr int32_t kErrNoExportPoints = 2041; // the scans gave no point to take
inline constexpr int32_t kActionExportOrtho = 7;

} // namespace

void TQsPointsCatalogConverter::AddExportReport(const std::string &aFileName) {
  RConvertFileReport report;
  report.FileName = aFileName;
  report.CatalogName = aFileName;
  FillReport(report);
  FConvertReport.push_back(report);
}

void TQsPointsCatalogConverter::ExportPoints(const std::string &aFileName, int32_t /*aVersion*/) {
  ResetProc();
  FConvertReport.clear();
  ResetCounters();
  FPointCount = 0;
  FFileName = aFileName;
  if (CatalogOpen(aFileName)) {
    DoError(kErrTargetOpen);
    AddExportReport(aFileName);
    return;
  }
  try {
    TScanPointsCatalogKeeper *keeper = FPointsCatalogs;
    int32_t first = 0;
    int32_t last = keeper ? keeper->Count() - 1 : -1;
    if (FViewScanNumber != -1) {
      first = last = FViewScanNumber;
      if (!keeper || FViewScanNumber < 0 || FViewScanNumber >= keeper->Count())
        last = first - 1; // no such scan: nothing is taken
      else
        FScanerPos = keeper->Catalog(FViewScanNumber)->ScanerPos();
    }
    int32_t visible = 0;
    int32_t accuracy = 0;
    for (int32_t s = first; s <= last; ++s) {
      const TScanPointsCatalog *scan = keeper->Catalog(s);
      if (!scan->Visible())
        continue;
      ++visible;
      FScanerPos = scan->ScanerPos();
      if (scan->FileAccuracy() > accuracy)
        accuracy = scan->FileAccuracy();
    }
    if (visible > 1)
      FScanerPos = RPoint3DDbl{};
    if (accuracy == 0) {
      DoError(kErrNoExportSource);
    } else {
      FFileAccuracy = accuracy;
      FCubeAccuracy = 10000;
      RunScanProcessor();
      // Scans that gave no point at all (every one removed, hidden or outside
      // the range) are told as such: the builder would call them unreadable.
      // Points refused by the catalog's limits keep their own errors.
      if (FErrorCode == 0 && FPointCount == 0 && FDroppedOutOfRange == 0 && FDroppedOrigin == 0 &&
          FRefusedValues == 0)
        DoError(kErrNoExportPoints);
    }
    BuildCatalog();
  } catch (const std::exception &) {
    DoError(kErrReadPoints);
  }
  AddExportReport(aFileName);
  FCatalogArray.Free();
  ClearCubes();
}

void TQsPointsCatalogConverter::RunScanProcessor() {
  if (!StartPoints())
    return;
  FStepN = 0;
  FExportStopped = false;
  try {
    if (!FOnStartScanProcessor) {
      // Nothing can visit the points: an empty catalog would pass for an export.
      DoError(kErrReadPoints);
    } else {
      int32_t result = 0;
      FOnStartScanProcessor(result, [this](int32_t, int32_t, const RPoint3DDbl &aPoint, int32_t, uint32_t aNumber,
                                           uint32_t aColorIn, uint32_t *, TQsPointCatalogFlag) {
        VisitExportPoint(aNumber, aColorIn, aPoint);
      });
      // A stop or failure inside the sink outlives a processor that finished.
      if (result != 0)
        DoError(result);
    }
  } catch (const std::exception &) {
    DoError(kErrReadPoints);
  }
  FinishPoints();
}

void TQsPointsCatalogConverter::VisitExportPoint(uint32_t aNumber, uint32_t aColorIn, const RPoint3DDbl &aPoint) {
  if (FExportStopped)
    return;
  const int64_t step = FStep > 0 ? FStep : 1;
  if (++FStepN % step != 0)
    return;
  FStepN = 0;
  // A point held only in memory (a clipboard scan's) comes without a level
  // of detail: number 0 would put it into every level, and beyond 2,000,000
  // such points no level could be the catalog's overview. It is numbered by
  // its place in the export instead, as an import numbers its points, so
  // that the levels thin out as in any catalog.
  if (!AddPoint(aColorIn, aNumber != 0 ? int64_t(aNumber) : -1, false, aPoint.X, aPoint.Y, aPoint.Z))
    FExportStopped = true;
}

void TQsPointsCatalogConverter::ExportOrtho(const std::string &aFileName) {
  Fire(FOnReport, kActionExportOrtho, 0);
  ResetProc();
  FConvertReport.clear();
  ResetCounters();
  FPointCount = 0;
  // The catalog is written beside the target and renamed over it when
  // complete: a failure leaves the old file.
  FFileName = aFileName;
  if (CatalogOpen(aFileName)) {
    DoError(kErrTargetOpen);
    AddExportReport(aFileName);
    FFileName = aFileName;
    Fire(FOnReport, kActionExportOrtho, 1);
    return;
  }
  try {
    FScanerPos = RPoint3DDbl{};
    if (!FOrtho || FOrtho->FileAccuracy() == 0) {
      DoError(kErrNoExportSource);
    } else {
      FFileAccuracy = FOrtho->FileAccuracy();
      FCubeAccuracy = 10000;
      ReadOrthoPoints();
    }
    BuildCatalog();
  } catch (const std::exception &) {
    // The export says that it failed rather than ending without a word.
    DoError(kErrReadPoints);
  }
  AddExportReport(aFileName);
  FCatalogArray.Free();
  ClearCubes();
  FFileName = aFileName;
  Fire(FOnReport, kActionExportOrtho, 1);
}

void TQsPointsCatalogConverter::ReadOrthoPoints() {
  // The sink divides by the unit factor it finds when the buffer starts.
  FUnitFactor = 1;
  if (!StartPoints())
    return;
  try {
    TArray *valueI = FOrtho->ValueI();
    TArray *valueZ = FOrtho->ValueZ();
    const int32_t height = FOrtho->Height();
    const int32_t width = FOrtho->Width();
    if (height > 0 && (!valueI || !valueZ || valueI->BytePerCell() != 4 || valueZ->BytePerCell() != 4 ||
                       valueZ->Width() != width || valueZ->Height() != height)) {
      DoError(kErrReadPoints);
    } else {
      FScanParams.Pr = 0;
      FScanParams.Proc = height > 0 ? 100.0 / height : 0;
      bool go = true;
      for (int32_t r = 0; r < height && go; ++r) {
        const uint8_t *rowI = valueI->GetScanLine(r);
        const uint8_t *rowZ = valueZ->GetScanLine(r);
        if (!rowI || !rowZ) {
          DoError(kErrReadPoints);
          break;
        }
        for (int32_t c = 0; c < width; ++c) {
          const uint8_t *cell = rowI + 4 * int64_t(c);
          if ((cell[0] | cell[1] | cell[2] | cell[3]) == 0)
            continue;
          // The raster keeps red in byte 0; a catalog's colour word keeps blue there.
          const uint32_t color = 0x0A000000u | uint32_t(cell[0]) << 16 | uint32_t(cell[1]) << 8 | cell[2];
          int32_t depth;
          std::memcpy(&depth, rowZ + 4 * int64_t(c), 4);
          const RPoint3DDbl p = FOrtho->OrthoToGeo(c, depth, r);
          if (!AddPoint(color, -1, true, p.X, p.Y, p.Z)) {
            go = false;
            break;
          }
        }
        FScanParams.Pr += FScanParams.Proc;
      }
    }
  } catch (const std::exception &) {
    DoError(kErrReadPoints);
  }
  FinishPoints();
}
