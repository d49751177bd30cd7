/*
 * Declares the orthophoto settings as one object that owns four parts, each a plain holder of
 * values whose constructor applies its defaults. TQsOSettings reads and writes them through
 * FStored under FRegKey, which the kernel settings set before reading. It hands out raw pointers
 * to the parts, which it owns for its whole lifetime. TQsLSettings owns its own viewer and grid
 * parts and points, without owning it, at the global settings.
 */
#pragma once
// Settings of the orthophoto module, stored under the application key's
// "\ORTHO", with their viewer, grid, merge and blur parts; and the loft
// settings, which reuse the viewer and grid parts and store nothing.
#include "foundation/QsSettingsStored.h"
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/QsSettings.h"
#include "foundation/vrxSystem.h"

// Colours of the 2-D ortho views.
class TQsOSettingsViewer {
public:
  // Each part's constructor calls its SetDefaults, so the in-class zeros are replaced at once.
  TQsOSettingsViewer() { SetDefaults(); }
  void SetDefaults();

  // Colours are held unsigned here and stored as signed 32-bit values by TQsOSettings.
  uint32_t BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(uint32_t aValue) { FBackgroundColor = aValue; }
  // ReadSettings passes bounds of 1 to 5 for a stored width.
  int32_t MarkWidth() const { return FMarkWidth; }
  void SetMarkWidth(int32_t aValue) { FMarkWidth = aValue; }
  uint32_t MarkColor() const { return FMarkColor; }
  void SetMarkColor(uint32_t aValue) { FMarkColor = aValue; }
  uint32_t PointActiveColor() const { return FPointActiveColor; }
  void SetPointActiveColor(uint32_t aValue) { FPointActiveColor = aValue; }
  uint32_t PointPassiveColor() const { return FPointPassiveColor; }
  void SetPointPassiveColor(uint32_t aValue) { FPointPassiveColor = aValue; }
  uint32_t RegionColor() const { return FRegionColor; }
  void SetRegionColor(uint32_t aValue) { FRegionColor = aValue; }

private:
  uint32_t FBackgroundColor = 0;
  int32_t FMarkWidth = 0;
  uint32_t FMarkColor = 0;
  uint32_t FPointActiveColor = 0;
  uint32_t FPointPassiveColor = 0;
  uint32_t FRegionColor = 0;
};

// The coordinate grid drawn on and saved with orthophotos.
class TQsOSettingsGrid {
public:
  TQsOSettingsGrid() { SetDefaults(); }
  void SetDefaults();

  bool GridLabelSave() const { return FGridLabelSave; }
  void SetGridLabelSave(bool aValue) { FGridLabelSave = aValue; }
  // ReadSettings passes bounds of 1 to 20 for a stored weight.
  int32_t GridWeight() const { return FGridWeight; }
  void SetGridWeight(int32_t aValue) { FGridWeight = aValue; }
  // GridShow and GridLabel are neither read nor written by TQsOSettings.
  bool GridShow() const { return FGridShow; }
  void SetGridShow(bool aValue) { FGridShow = aValue; }
  // Stored as a floating-point value with no bounds on reading; the default is 1.0.
  double GridStep() const { return FGridStep; }
  void SetGridStep(double aValue) { FGridStep = aValue; }
  int32_t GridFontSize() const { return FGridFontSize; }
  void SetGridFontSize(int32_t aValue) { FGridFontSize = aValue; }
  bool GridLabel() const { return FGridLabel; }
  void SetGridLabel(bool aValue) { FGridLabel = aValue; }
  bool GridSave() const { return FGridSave; }
  void SetGridSave(bool aValue) { FGridSave = aValue; }
  uint32_t GridColor() const { return FGridColor; }
  void SetGridColor(uint32_t aValue) { FGridColor = aValue; }

private:
  bool FGridLabelSave = false;
  int32_t FGridWeight = 0;
  bool FGridShow = false;
  double FGridStep = 0;
  int32_t FGridFontSize = 0;
  bool FGridLabel = false;
  bool FGridSave = false;
  uint32_t FGridColor = 0;
};

// Colouring and merging of orthophotos from photographs.
// The highest degree of the colour polynomials of colour smoothing.
inline constexpr int32_t kCCMaxPolinomDegree = 11;
// The widest seam band colour smoothing accepts, in ortho cells: a band's
// cost grows with its square, and a run narrows it further to the ortho's
// larger side.
inline constexpr int32_t kCCMaxBoundSize = 1000;

// Only the four CC values are stored, under "Color Correction"; the other flags, BorderSize and
// PreviewFactor are not.
class TQsOSettingsMerge {
public:
  TQsOSettingsMerge() { SetDefaults(); }
  void SetDefaults();

  bool ColorCorrection() const { return FColorCorrection; }
  void SetColorCorrection(bool aValue) { FColorCorrection = aValue; }
  bool UseTransformRegion() const { return FUseTransformRegion; }
  void SetUseTransformRegion(bool aValue) { FUseTransformRegion = aValue; }
  bool StayGrayScalePoints() const { return FStayGrayScalePoints; }
  void SetStayGrayScalePoints(bool aValue) { FStayGrayScalePoints = aValue; }
  // PhotoPromScaner reads and writes the field FPhotoFromScaner.
  bool PhotoPromScaner() const { return FPhotoFromScaner; }
  void SetPhotoPromScaner(bool aValue) { FPhotoFromScaner = aValue; }
  int32_t BorderSize() const { return FBorderSize; }
  void SetBorderSize(int32_t aValue) { FBorderSize = aValue; }
  bool UseOrthoChannel() const { return FUseOrthoChannel; }
  void SetUseOrthoChannel(bool aValue) { FUseOrthoChannel = aValue; }
  bool UseTransformImage() const { return FUseTransformImage; }
  void SetUseTransformImage(bool aValue) { FUseTransformImage = aValue; }
  bool UseBorder() const { return FUseBorder; }
  void SetUseBorder(bool aValue) { FUseBorder = aValue; }
  // ReadSettings passes bounds of 0 to kCCMaxBoundSize; the default is 50.
  int32_t CCBoundSize() const { return FCCBoundSize; }
  void SetCCBoundSize(int32_t aValue) { FCCBoundSize = aValue; }
  bool CCBlurBounds() const { return FCCBlurBounds; }
  void SetCCBlurBounds(bool aValue) { FCCBlurBounds = aValue; }
  // ReadSettings passes bounds of 1 to kCCMaxPolinomDegree; the default is 3.
  int32_t CCPolinomDegree() const { return FCCPolinomDegree; }
  void SetCCPolinomDegree(int32_t aValue) { FCCPolinomDegree = aValue; }
  // Must be at least 1 when read; the default is 50.
  int32_t CCGridStep() const { return FCCGridStep; }
  void SetCCGridStep(int32_t aValue) { FCCGridStep = aValue; }
  int32_t PreviewFactor() const { return FPreviewFactor; }
  void SetPreviewFactor(int32_t aValue) { FPreviewFactor = aValue; }

private:
  bool FColorCorrection = false;
  bool FUseTransformRegion = false;
  bool FStayGrayScalePoints = false;
  bool FPhotoFromScaner = false;
  int32_t FBorderSize = 0;
  bool FUseOrthoChannel = false;
  bool FUseTransformImage = false;
  bool FUseBorder = false;
  int32_t FCCBoundSize = 0;
  bool FCCBlurBounds = false;
  int32_t FCCPolinomDegree = 0;
  int32_t FCCGridStep = 0;
  int32_t FPreviewFactor = 0;
};

// Stored under "Blur". ReadSettings bounds Algorithm to 0 or 1 and CellSize to 0 through 50, and
// reads QFactor without bounds.
class TQsOSettingsBlur {
public:
  TQsOSettingsBlur() { SetDefaults(); }
  void SetDefaults();

  bool Equidistance() const { return FEquidistance; }
  void SetEquidistance(bool aValue) { FEquidistance = aValue; }
  bool Intensive() const { return FIntensive; }
  void SetIntensive(bool aValue) { FIntensive = aValue; }
  int32_t CellSize() const { return FCellSize; }
  void SetCellSize(int32_t aValue) { FCellSize = aValue; }
  double QFactor() const { return FQFactor; }
  void SetQFactor(double aValue) { FQFactor = aValue; }
  int32_t Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(int32_t aValue) { FAlgorithm = aValue; }

private:
  bool FEquidistance = false;
  bool FIntensive = false;
  int32_t FCellSize = 0;
  double FQFactor = 0;
  int32_t FAlgorithm = 0;
};

// Owns its four parts from construction to destruction, and the unique_ptr members leave its copy
// constructor implicitly deleted. The pointers the part accessors return are non-owning and never
// null while the object lives.
class TQsOSettings {
public:
  TQsOSettings();
  ~TQsOSettings();

  void SetDefaults();
  // Resets ErrorCode to 0 through the error event, then reads; failure 30106.
  void ReadSettings();
  // Failure 30107.
  void WriteSettings();

  // Set by the kernel's HandTempDirToModules to the instance folder of this run.
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  int32_t ErrorCode() const { return FErrorCode; }
  // The interpolation and PC values, ActivePage and PlaceLogo are neither read nor written by this
  // class.
  int32_t InterpolCellSize() const { return FInterpolCellSize; }
  void SetInterpolCellSize(int32_t aValue) { FInterpolCellSize = aValue; }
  bool InterpolMultiProcess() const { return FInterpolMultiProcess; }
  void SetInterpolMultiProcess(bool aValue) { FInterpolMultiProcess = aValue; }
  int32_t InterpolLimitCellSize() const { return FInterpolLimitCellSize; }
  void SetInterpolLimitCellSize(int32_t aValue) { FInterpolLimitCellSize = aValue; }
  bool InterpolFullProcess() const { return FInterpolFullProcess; }
  void SetInterpolFullProcess(bool aValue) { FInterpolFullProcess = aValue; }
  int32_t ActivePage() const { return FActivePage; }
  void SetActivePage(int32_t aValue) { FActivePage = aValue; }
  int32_t PCLightness() const { return FPCLightness; }
  void SetPCLightness(int32_t aValue) { FPCLightness = aValue; }
  double PCFactor() const { return FPCFactor; }
  void SetPCFactor(double aValue) { FPCFactor = aValue; }
  bool PCUseLightness() const { return FPCUseLightness; }
  void SetPCUseLightness(bool aValue) { FPCUseLightness = aValue; }
  const std::string &ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const std::string &aValue) { FApplicationName = aValue; }
  const std::string &RegKey() const { return FRegKey; }
  // The kernel sets this to its key plus "\ORTHO" before ReadSettings, and every subkey is built
  // by appending to it.
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  TQsOSettingsMerge *OrthoMergeSettings() const { return FOrthoMergeSettings.get(); }
  bool PlaceLogo() const { return FPlaceLogo; }
  void SetPlaceLogo(bool aValue) { FPlaceLogo = aValue; }
  const std::string &PathCameras() const { return FPathCameras; }
  void SetPathCameras(const std::string &aValue) { FPathCameras = aValue; }
  const std::string &PathProjects() const { return FPathProjects; }
  void SetPathProjects(const std::string &aValue) { FPathProjects = aValue; }
  TQsOSettingsBlur *BlurSettings() const { return FBlurSettings.get(); }
  bool SaveLogo() const { return FSaveLogo; }
  void SetSaveLogo(bool aValue) { FSaveLogo = aValue; }
  TQsOSettingsViewer *SettingsViewer() const { return FSettingsViewer.get(); }
  TQsOSettingsGrid *SettingsGrid() const { return FSettingsGrid.get(); }
  // Length unit: 0 metres, 1 decimetres, 2 centimetres, 3 millimetres.
  int32_t Units() const { return FUnits; }
  void SetUnits(int32_t aValue) { FUnits = aValue; }
  const std::string &PathOpenOrtho() const { return FPathOpenOrtho; }
  void SetPathOpenOrtho(const std::string &aValue) { FPathOpenOrtho = aValue; }
  const std::string &PathSaveOrtho() const { return FPathSaveOrtho; }
  void SetPathSaveOrtho(const std::string &aValue) { FPathSaveOrtho = aValue; }
  // 10 to the power Units: 1, 10, 100 or 1000.
  int32_t UnitsFactor() const;

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  // Stores the code, then fires OnError with it.
  void SetError(int32_t aCode);

  std::filesystem::path FTempDir;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FInterpolCellSize = 0;
  bool FInterpolMultiProcess = false;
  int32_t FInterpolLimitCellSize = 0;
  bool FInterpolFullProcess = false;
  int32_t FActivePage = 0;
  int32_t FPCLightness = 0;
  double FPCFactor = 0;
  bool FPCUseLightness = false;
  std::string FApplicationName;
  std::string FRegKey;
  std::unique_ptr<TQsOSettingsMerge> FOrthoMergeSettings;
  bool FPlaceLogo = false;
  std::string FPathCameras;
  std::string FPathProjects;
  std::unique_ptr<TQsOSettingsBlur> FBlurSettings;
  bool FSaveLogo = false;
  std::unique_ptr<TQsOSettingsViewer> FSettingsViewer;
  std::unique_ptr<TQsOSettingsGrid> FSettingsGrid;
  // Bounded to 0 through 3 when read; the default is 0.
  int32_t FUnits = 0;
  std::string FPathOpenOrtho;
  std::string FPathSaveOrtho;
};

// Settings of the loft module; nothing of it is stored.
class TQsLSettings {
public:
  // Builds its own viewer and grid parts with their defaults; FMarkSize, the temporary folder and
  // the global settings are left for others to set.
  TQsLSettings();
  ~TQsLSettings();

  // Loft target size in metres, 0 at creation.
  double FMarkSize = 0;

  // The kernel's HandTempDirToModules gives it the instance folder of this run.
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  TQsOSettingsViewer *SettingsViewer() const { return FSettingsViewer.get(); }
  TQsOSettingsGrid *SettingsGrid() const { return FSettingsGrid.get(); }
  // The kernel settings' global mark settings; not owned.
  TQsSettings *GlobalSettings() const { return FGlobalSettings; }
  // The kernel settings pass in the global settings they own from their constructor.
  void SetGlobalSettings(TQsSettings *aValue) { FGlobalSettings = aValue; }

private:
  std::filesystem::path FTempDir;
  std::unique_ptr<TQsOSettingsViewer> FSettingsViewer;
  std::unique_ptr<TQsOSettingsGrid> FSettingsGrid;
  // Null until SetGlobalSettings is called.
  TQsSettings *FGlobalSettings = nullptr;
};
