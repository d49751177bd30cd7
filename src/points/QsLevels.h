#pragma once
// The two intensity tools: the range correction of intensities (far points
// are lifted so that they are not darker than near ones) and the levels of a
// scan (a 150-bin histogram of its overview and an automatic display range of
// three standard deviations around the mean).
#include <array>
#include <cstdint>
#include <vector>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;

// The corrected word of an intensity point at aRange metres from the
// scanner: the range correction works on 8-bit intensities, so the word is
// taken to that scale, corrected, and only the correction is added back on
// the catalog's scale (a point at range 0 keeps its word).
uint32_t CorrectIntensityWord(uint32_t aIntensity, double aRange);

class TQsIntensiveCorrector {
public:
  // Rewrites the intensity points of every visible scan through the point
  // visitor (one undoable edit: the caller opens the undo action, the end
  // fires OnHistoryActionEnd). Deleted points stay deleted; colour points
  // keep their colour.
  void Run();
  void StopProc();

  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalog; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *v) { FPointsCatalog = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FProcessor = v; }
  bool Pause() const;
  void SetPause(bool v);
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnHistoryActionEnd(TEvent e) { FOnHistoryActionEnd = std::move(e); }

private:
  void SetError(int32_t aCode);

  TScanPointsCatalogKeeper *FPointsCatalog = nullptr;
  TQsScanPointsProcessor *FProcessor = nullptr;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TEvent FOnHistoryActionEnd;
};

class TQsLevels {
public:
  static constexpr int32_t kHistoLength = 150;

  void GenetareHistograms(int32_t aScanNumber);
  // Writes the new range into the scan's levels; a range that would leave no
  // grey at all (minimum not below maximum) keeps the old levels.
  void AutoContrast(int32_t aScanNumber);

  const std::array<int32_t, kHistoLength> &Histograms() const { return FHistograms; }
  int32_t HistoLength() const { return kHistoLength; }
  double HistoScale() const { return FHistoScale; }
  int32_t MinI() const { return FMinI; }
  int32_t MaxI() const { return FMaxI; }
  TScanPointsCatalogKeeper *PointsCatalog() const { return FPointsCatalog; }
  void SetPointsCatalog(TScanPointsCatalogKeeper *v) { FPointsCatalog = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FProcessor = v; }

  // The automatic range of a set of values: [aMin, aMax] before the
  // rounding to steps of 500 (100,000 and 0 when no value is near the mean).
  static void ContrastRange(const std::vector<int32_t> &aValues, int64_t aSum, int32_t &aMin, int32_t &aMax);

private:
  std::array<int32_t, kHistoLength> FHistograms{};
  double FHistoScale = 0;
  int32_t FMinI = 0;
  int32_t FMaxI = 0;
  TScanPointsCatalogKeeper *FPointsCatalog = nullptr;
  TQsScanPointsProcessor *FProcessor = nullptr;
  std::vector<int32_t> FValues;
  int64_t FSum = 0;
  double FColorFactor = kColorFactor;
};
