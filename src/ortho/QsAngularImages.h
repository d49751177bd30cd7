#pragma once
// Two builders of angular pictures, grids of a fixed angle per pixel:
// TQsOrthoScanCreator turns the points of one scan into an equirectangular
// picture around the scanner (azimuth across, elevation down) and writes it
// as a 24-bit BMP file; TQsPhotoScanCreator turns a central-projection
// photograph into the same kind of grid. Each pixel is the mean colour of
// what falls into it; a pixel nothing reaches stays black.
//
// The sums behind each mean are 64-bit and the counts 32-bit, bounded by the
// 32-bit point count of a scan and by the photo's pixel count, so no scan or
// photo can overflow them.
//
// Error codes: 1 stopped; 31130 the picture cannot be made (a resolution or
// focal length of 0 or less, a picture too large for memory, a photo that is
// not 24-bit, a scan without a way to read its points); a failed BMP save
// keeps the BMP's own code (5103, 5105 to 5107).
#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/vrxBMP.h"
#include "foundation/vrxSystem.h"
#include "scans/QsOrtho.h"

class TScanPointsCatalogKeeper;
class TQsCubesSelector;

inline constexpr int32_t kErrAngularStopped = 1;
inline constexpr int32_t kErrAngularImage = 31130;

// The scanner frame's tilt: the fixed angles (radians) of the rotations
// about Z, X and Y that the scan picture is taken in.
inline constexpr double kScanFrameAngleZ = 0.0020355359458930035;
inline constexpr double kScanFrameAngleX = 0.4804003918280429;
inline constexpr double kScanFrameAngleY = 0.007320988389709219;

class TQsOrthoScanCreator {
public:
  TQsOrthoScanCreator();
  TQsOrthoScanCreator(const TQsOrthoScanCreator &) = delete;
  TQsOrthoScanCreator &operator=(const TQsOrthoScanCreator &) = delete;

  // Clears Pause and asks the run to stop at its next check.
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // The picture of scan aScanNumber (or of the only open scan when it is
  // -1) written to aFileName. Nothing is done, with error 0, when there is
  // no such scan or its catalog is of an older version.
  void CreateOrthoScan(int32_t aScanNumber, const std::filesystem::path &aFileName);

  // The rotation applied to scanner-centred points: A = d.x * P[0..2] +
  // d.y * P[3..5] + d.z * P[6..8].
  const double *Params() const { return FParams; }
  // Points of the last run that lay on the scanner position itself and so
  // have no direction to be drawn in.
  int64_t SkippedCount() const { return FSkippedCount; }
  // Azimuth (0..2pi, from +a0 towards +a1) and elevation (-pi/2..pi/2) of
  // the direction a in the scanner frame; a point straight above or below
  // has azimuth 0.
  static void Angles(double a0, double a1, double a2, double &aAzimuth, double &aElevation);

  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  double Resolution() const { return FResolution; }
  void SetResolution(double aValue) { FResolution = aValue; }
  // Not owned.
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalog; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalog = aValue; }
  TQsCubesSelector *CubeSelector() const { return FCubeSelector; }
  void SetCubeSelector(TQsCubesSelector *aValue) { FCubeSelector = aValue; }
  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *aValue) { FOrtho = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

private:
  void DoError(int32_t aCode);

  bool FPause = false;
  bool FStopProc = false;
  TProcChangeEvent FOnProcChange;
  TQsCubesSelector *FCubeSelector = nullptr;
  TScanPointsCatalogKeeper *FPointsCatalog = nullptr;
  TQsOrtho *FOrtho = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FScanNumber = 0;
  double FResolution = 0;
  double FParams[9] = {};
  int64_t FSkippedCount = 0;
};

class TQsPhotoScanCreator {
public:
  TQsPhotoScanCreator();
  ~TQsPhotoScanCreator();
  TQsPhotoScanCreator(const TQsPhotoScanCreator &) = delete;
  TQsPhotoScanCreator &operator=(const TQsPhotoScanCreator &) = delete;

  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // Resamples Photo into PhotoScan.
  void CreatePhotoScan();

  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  double Resolution() const { return FResolution; }
  void SetResolution(double aValue) { FResolution = aValue; }
  // Focal length in pixels.
  double Focus() const { return FFocus; }
  void SetFocus(double aValue) { FFocus = aValue; }
  // The 24-bit photograph; not owned.
  TBMP *Photo() const { return FPhoto; }
  void SetPhoto(TBMP *aValue) { FPhoto = aValue; }
  // The result, owned; empty before a run and after a failure.
  TBMP &PhotoScan() const { return *FPhotoScan; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

private:
  void DoError(int32_t aCode);

  bool FPause = false;
  bool FStopProc = false;
  double FResolution = 0;
  TProcChangeEvent FOnProcChange;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TBMP *FPhoto = nullptr;
  std::unique_ptr<TBMPMem> FPhotoScan;
  double FFocus = 0;
};
