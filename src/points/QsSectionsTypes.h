#pragma once
// Sections of the top surface of the open scans: longitudinal sections run
// along X at fixed Y values, diametrical (cross) sections along Y at fixed X
// values. The creator cuts them from a top-view height raster of all visible
// scans, the corrector removes spikes from them interactively (always from a
// copy, so it can run again with other parameters), and the volume
// calculator integrates them above or below a level.
//
// Error codes of the creator: 30205 the height raster could not be built or
// cleaned; 30206 the sections could not be extracted.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/vrx3DObjects.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;
class TQsOrthoCreator;
class TQsOrthoNoiseCorrector;

inline constexpr int32_t kErrSectionsRaster = 30205;
inline constexpr int32_t kErrSectionsExtract = 30206;
// The larger side of the height raster stays within this many cells.
inline constexpr double kSectionsMaxCells = 10000;

// Where the sections of one family stand: the coordinate across the family
// of each section made (one per object of the list, in order), and the
// region's edges along that coordinate. The volume takes each section for
// the strip up to halfway to its neighbours and out to the region's edges.
struct TQsSectionsSpan {
  double Lo = 0, Hi = 0;
  std::vector<double> Positions;
};

class TQsSectionsCreator {
public:
  TQsSectionsCreator();
  ~TQsSectionsCreator();
  TQsSectionsCreator(const TQsSectionsCreator &) = delete;
  TQsSectionsCreator &operator=(const TQsSectionsCreator &) = delete;

  void Run();

  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  // The visitor through which the raster is built (its limit box is set to
  // the region for the run and restored afterwards).
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FProcessor = v; }
  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  bool CreateLongitudinal() const { return FCreateLongitudinal; }
  void SetCreateLongitudinal(bool v) { FCreateLongitudinal = v; }
  bool CreateDiametrical() const { return FCreateDiametrical; }
  void SetCreateDiametrical(bool v) { FCreateDiametrical = v; }
  const RBox3DDbl &RegionRange() const { return FRegionRange; }
  void SetRegionRange(const RBox3DDbl &v) { FRegionRange = v; }
  double Step() const { return FStep; }
  void SetStep(double v) { FStep = v; }
  double Rounding() const { return FRounding; }
  void SetRounding(double v) { FRounding = v; }
  double RasterScale() const { return FRasterScale; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &v) { FTempDir = v; }
  TQsOrthoCreator &OrthoCreator() const { return *FOrthoCreator; }
  int32_t ErrorCode() const { return FErrorCode; }
  // The layout of the sections the last run made (empty after a failed run).
  const TQsSectionsSpan &SpanLongitudinal() const { return FSpanLongitudinal; }
  const TQsSectionsSpan &SpanDiametrical() const { return FSpanDiametrical; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

private:
  void DoError(int32_t aCode);

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FProcessor = nullptr;
  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  bool FCreateLongitudinal = true, FCreateDiametrical = true;
  RBox3DDbl FRegionRange;
  double FStep = 1, FRounding = 0.1, FRasterScale = 0.1;
  std::filesystem::path FTempDir;
  std::unique_ptr<TQsOrthoCreator> FOrthoCreator;
  std::unique_ptr<TQsOrthoNoiseCorrector> FNoiseCorrector;
  TQsSectionsSpan FSpanLongitudinal, FSpanDiametrical;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
};

class TQsSectionsCorrector {
public:
  TQsSectionsCorrector();
  ~TQsSectionsCorrector();
  TQsSectionsCorrector(const TQsSectionsCorrector &) = delete;
  TQsSectionsCorrector &operator=(const TQsSectionsCorrector &) = delete;

  // Deep copies of both live lists.
  void CreateCopySections();
  // Empties both copy lists.
  void DeleteCopyes();
  // The live lists become the copies again; the copies are dropped.
  void RestoreOriginal();
  // Spike removal from the copies into the live lists.
  void RunCorrect();

  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  int32_t ShotCount() const { return FShotCount; }
  void SetShotCount(int32_t v) { FShotCount = v; }
  int32_t ShotLength() const { return FShotLength; }
  void SetShotLength(int32_t v) { FShotLength = v; }

private:
  void CorrectList(const T3DObjectsKeeper &aCopy, T3DObjectsKeeper &aLive);

  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  std::unique_ptr<T3DObjectsKeeper> FCopyLongitudinal, FCopyDiametrical;
  int32_t FShotCount = 1, FShotLength = 10;
};

class TQsVolumeCalculator {
public:
  // aPositive: the volume above Level; otherwise the volume below it.
  void Calculate(bool aPositive);
  // The volume of one list (aAlongX: longitudinal). With a span whose
  // positions match the list, every section stands for its strip of the
  // region; without one, the volume runs from the first section with
  // vertices to the last.
  static double ListVolume(const T3DObjectsKeeper *aList, bool aAlongX, bool aPositive, double aLevel,
                           const TQsSectionsSpan *aSpan = nullptr);

  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  // The layouts kept by the creator of the lists (not owned).
  void SetSpans(const TQsSectionsSpan *aLongitudinal, const TQsSectionsSpan *aDiametrical) {
    FSpanLongitudinal = aLongitudinal;
    FSpanDiametrical = aDiametrical;
  }
  double Level() const { return FLevel; }
  void SetLevel(double v) { FLevel = v; }
  double ResultLong() const { return FResultLong; }
  double ResultDiam() const { return FResultDiam; }
  double ResultCommon() const { return FResultCommon; }

private:
  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  const TQsSectionsSpan *FSpanLongitudinal = nullptr, *FSpanDiametrical = nullptr;
  double FLevel = 0;
  double FResultLong = 0, FResultDiam = 0, FResultCommon = 0;
};

// Deep copy of every object, line and vertex (lines without range checks).
void CopySections(const T3DObjectsKeeper &aSource, T3DObjectsKeeper &aTarget);
// The delete-sections command: both lists emptied.
void DeleteSections(T3DObjectsKeeper *aLongitudinal, T3DObjectsKeeper *aDiametrical);
