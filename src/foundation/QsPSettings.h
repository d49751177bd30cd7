/*
 * Declares the points-module settings object and the two option objects it owns. TQsPSettings is
 * mostly getter and setter pairs: some fields round-trip through ReadSettings and WriteSettings
 * under section keys built from RegKey, and the rest live only for the run. FStored, WriteValues
 * and HoldValues keep the store and the object in step. Three callbacks report activity:
 * OnViewScanChange from SetViewScan, OnChange at the start of WriteSettings, and OnError with a
 * code. RegKey has to be set before reading or writing, since every key is derived from it.
 */
#pragma once
// Settings of the points module, stored under the application key's
// "\POINTS", with the options of the point export and of the section tracer.
#include "foundation/QsSettingsStored.h"
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/QsSettings.h"
#include "foundation/vrxSystem.h"

// Options of the point export (none stored but Step, Accuracy, TXTColored, TXTIntRange).
class TQsExportSettings {
public:
  bool TXTColored() const { return FTXTColored; }
  void SetTXTColored(bool aValue) { FTXTColored = aValue; }
  int32_t Accuracy() const { return FAccuracy; }
  void SetAccuracy(int32_t aValue) { FAccuracy = aValue; }
  // Step is read only when at least 1, and Accuracy only within 1..6; SetDefaults gives 1 and 4.
  int32_t Step() const { return FStep; }
  void SetStep(int32_t aValue) { FStep = aValue; }
  // Read only as 0 or 1; SetDefaults gives 1.
  int32_t TXTIntRange() const { return FTXTIntRange; }
  void SetTXTIntRange(int32_t aValue) { FTXTIntRange = aValue; }
  // Format, UseResolution and Resolution are reset by SetDefaults to 0, false and 10, but are
  // never written to the store.
  int32_t Format() const { return FFormat; }
  void SetFormat(int32_t aValue) { FFormat = aValue; }
  bool UseResolution() const { return FUseResolution; }
  void SetUseResolution(bool aValue) { FUseResolution = aValue; }
  int32_t Resolution() const { return FResolution; }
  void SetResolution(int32_t aValue) { FResolution = aValue; }
  // Average is neither stored nor reset by SetDefaults, so it keeps its initial true unless set.
  bool Average() const { return FAverage; }
  void SetAverage(bool aValue) { FAverage = aValue; }

private:
  // The owning settings object's SetDefaults overwrites every one of these but FAverage.
  bool FTXTColored = false;
  int32_t FAccuracy = 0;
  int32_t FStep = 0;
  int32_t FTXTIntRange = 0;
  int32_t FFormat = 0;
  bool FUseResolution = false;
  int32_t FResolution = 0;
  bool FAverage = true;
};

// Vectorisation parameters of the section tracer; filled by its dialog, never stored.
class TQsTracerSettings {
public:
  // The settings object never resets or stores these, so they stay zero until set.
  int32_t PointsInArc() const { return FPointsInArc; }
  void SetPointsInArc(int32_t aValue) { FPointsInArc = aValue; }
  double Resolution() const { return FResolution; }
  void SetResolution(double aValue) { FResolution = aValue; }
  double MinLength() const { return FMinLength; }
  void SetMinLength(double aValue) { FMinLength = aValue; }
  double NoiseRes() const { return FNoiseRes; }
  void SetNoiseRes(double aValue) { FNoiseRes = aValue; }
  double DeltaArc() const { return FDeltaArc; }
  void SetDeltaArc(double aValue) { FDeltaArc = aValue; }
  double RegionSize() const { return FRegionSize; }
  void SetRegionSize(double aValue) { FRegionSize = aValue; }
  double MinDiameter() const { return FMinDiameter; }
  void SetMinDiameter(double aValue) { FMinDiameter = aValue; }
  double DeltaLine() const { return FDeltaLine; }
  void SetDeltaLine(double aValue) { FDeltaLine = aValue; }

private:
  int32_t FPointsInArc = 0;
  double FResolution = 0, FMinLength = 0, FNoiseRes = 0, FDeltaArc = 0, FRegionSize = 0, FMinDiameter = 0,
         FDeltaLine = 0;
};

// Holds one copy of every points-module setting. It cannot be copied, because it owns its option
// objects through unique pointers.
class TQsPSettings {
public:
  // Creates the export and tracer options, then applies SetDefaults.
  TQsPSettings();
  ~TQsPSettings();

  // The constructor ends with it. Calling it later restores the defaults in memory only; nothing
  // reaches the store until WriteSettings.
  void SetDefaults();
  // Reads the stored values in the order of the stored-value table; the first
  // missing or mistyped value (or a negative "Buffer") ends the reading: 30104.
  void ReadSettings();
  // Fires OnChange, then writes; failure 30105.
  void WriteSettings();

  // Plain fields of the module (no property of their own).
  uint32_t FMarkColor = 0;
  // SetDefaults sets these to 1, 1, false and false; they are never stored.
  int32_t FInterpolCellSize = 0;
  bool FInterpolMultiProcess = false;
  int32_t FInterpolLimitCellSize = 0;
  bool FInterpolFullProcess = false;

  // Run-only; SetDefaults gives 1.
  int32_t ViewQuality() const { return FViewQuality; }
  void SetViewQuality(int32_t aValue) { FViewQuality = aValue; }
  const std::string &PathMergeScan() const { return FPathMergeScan; }
  void SetPathMergeScan(const std::string &aValue) { FPathMergeScan = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  // The handler receives the error code: 30104 when reading fails, 30105 when writing fails.
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  // Changed only by SetError, so it still holds the last failure after a later success.
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t ActivePage() const { return FActivePage; }
  void SetActivePage(int32_t aValue) { FActivePage = aValue; }
  bool Perspective() const { return FPerspective; }
  void SetPerspective(bool aValue) { FPerspective = aValue; }
  // Kept unsigned but stored as a signed 32-bit value; SetDefaults gives 3000000.
  uint32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(uint32_t aValue) { FBufferCount = aValue; }
  uint32_t MeasuringMarkActiveColor() const { return FMeasuringMarkActiveColor; }
  void SetMeasuringMarkActiveColor(uint32_t aValue) { FMeasuringMarkActiveColor = aValue; }
  // Cast to a signed 32-bit value for the store and cast back on reading; SetDefaults gives
  // 0x808080.
  uint32_t ScanGridColor() const { return FScanGridColor; }
  void SetScanGridColor(uint32_t aValue) { FScanGridColor = aValue; }
  bool ScanGridShow() const { return FScanGridShow; }
  void SetScanGridShow(bool aValue) { FScanGridShow = aValue; }
  // Stored as a floating value with no range check; SetDefaults gives 1.0.
  double ScanGridStep() const { return FScanGridStep; }
  void SetScanGridStep(double aValue) { FScanGridStep = aValue; }
  bool ShowPointsInRangeOnly() const { return FShowPointsInRangeOnly; }
  void SetShowPointsInRangeOnly(bool aValue) { FShowPointsInRangeOnly = aValue; }
  bool ConvertCheckIntensive() const { return FConvertCheckIntensive; }
  void SetConvertCheckIntensive(bool aValue) { FConvertCheckIntensive = aValue; }
  int32_t ConvertSkipLines() const { return FConvertSkipLines; }
  void SetConvertSkipLines(int32_t aValue) { FConvertSkipLines = aValue; }
  // Read only within 1..5; SetDefaults gives 1.
  int32_t ScanPointSize() const { return FScanPointSize; }
  void SetScanPointSize(int32_t aValue) { FScanPointSize = aValue; }
  // Read only within 0..1.
  int32_t ViewerUnits() const { return FViewerUnits; }
  // 0 (metres) and 1 (millimetres) also set the factor to 1 and 1000.
  void SetViewerUnits(int32_t aValue);
  int32_t ViewerUnitsFactor() const { return FViewerUnitsFactor; }
  // Sets the factor alone; the next SetViewerUnits(0) or SetViewerUnits(1) overwrites it.
  void SetViewerUnitsFactor(int32_t aValue) { FViewerUnitsFactor = aValue; }
  bool FullDraw() const { return FFullDraw; }
  void SetFullDraw(bool aValue) { FFullDraw = aValue; }
  const TEvent &OnViewScanChange() const { return FOnViewScanChange; }
  void SetOnViewScanChange(TEvent aEvent) { FOnViewScanChange = std::move(aEvent); }
  // Run-only; SetDefaults gives -1.
  int32_t ViewScan() const { return FViewScan; }
  // Fires OnViewScanChange.
  void SetViewScan(int32_t aValue);
  // Entries 0..2; another index throws std::out_of_range.
  bool PanelManage(int32_t aNumber) const { return FPanelManage.at(static_cast<size_t>(aNumber)); }
  // Slot n is stored as value n+1, so slot 0 is "PanelManage1"; the tools flags are named the same
  // way.
  void SetPanelManage(int32_t aNumber, bool aValue) { FPanelManage.at(static_cast<size_t>(aNumber)) = aValue; }
  bool PanelTools(int32_t aNumber) const { return FPanelTools.at(static_cast<size_t>(aNumber)); }
  void SetPanelTools(int32_t aNumber, bool aValue) { FPanelTools.at(static_cast<size_t>(aNumber)) = aValue; }
  bool UpdateViewClear() const { return FUpdateViewClear; }
  void SetUpdateViewClear(bool aValue) { FUpdateViewClear = aValue; }
  // Neither stored nor set by SetDefaults.
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &aValue) { FTempDir = aValue; }
  // Read only within 0..1000; SetDefaults gives 10.
  int32_t HistoryLimitSize() const { return FHistoryLimitSize; }
  void SetHistoryLimitSize(int32_t aValue) { FHistoryLimitSize = aValue; }
  // Both convertation numbers are stored without a range check; SetDefaults gives 0.
  int32_t ConvertationPackageNumber() const { return FConvertationPackageNumber; }
  void SetConvertationPackageNumber(int32_t aValue) { FConvertationPackageNumber = aValue; }
  int32_t ConvertationUnitsNumber() const { return FConvertationUnitsNumber; }
  void SetConvertationUnitsNumber(int32_t aValue) { FConvertationUnitsNumber = aValue; }
  // Stored; SetDefaults turns it off.
  bool TimerUpdate() const { return FTimerUpdate; }
  void SetTimerUpdate(bool aValue) { FTimerUpdate = aValue; }
  const std::string &PathLastOpenScan() const { return FPathLastOpenScan; }
  void SetPathLastOpenScan(const std::string &aValue) { FPathLastOpenScan = aValue; }
  bool SaveLimitBox() const { return FSaveLimitBox; }
  void SetSaveLimitBox(bool aValue) { FSaveLimitBox = aValue; }
  // Neither stored nor used when building keys.
  const std::string &ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const std::string &aValue) { FApplicationName = aValue; }
  // Root of every key: sections are RegKey plus "\Common", "\Interface" and the like. Set it
  // before ReadSettings or WriteSettings.
  const std::string &RegKey() const { return FRegKey; }
  void SetRegKey(const std::string &aValue) { FRegKey = aValue; }
  // Read only within 1..10000000; SetDefaults gives 5000000.
  int32_t PointCloudSize() const { return FPointCloudSize; }
  void SetPointCloudSize(int32_t aValue) { FPointCloudSize = aValue; }
  // Both objects stay owned by this object and are valid for its lifetime.
  TQsExportSettings *ExportSettings() const { return FExportSettings.get(); }
  TQsTracerSettings *TracerSettings() const { return FTracerSettings.get(); }
  uint32_t MeasuringMarkGeoColor() const { return FMeasuringMarkGeoColor; }
  void SetMeasuringMarkGeoColor(uint32_t aValue) { FMeasuringMarkGeoColor = aValue; }
  uint32_t MeasuringMarkScanColor() const { return FMeasuringMarkScanColor; }
  void SetMeasuringMarkScanColor(uint32_t aValue) { FMeasuringMarkScanColor = aValue; }
  bool AutoContarst() const { return FAutoContarst; }
  void SetAutoContarst(bool aValue) { FAutoContarst = aValue; }
  // Fired at the start of every WriteSettings, before anything is written.
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  const std::string &PathLastOpenMarkCatalog() const { return FPathLastOpenMarkCatalog; }
  void SetPathLastOpenMarkCatalog(const std::string &aValue) { FPathLastOpenMarkCatalog = aValue; }
  const std::string &PathLastSaveMarkCatalog() const { return FPathLastSaveMarkCatalog; }
  void SetPathLastSaveMarkCatalog(const std::string &aValue) { FPathLastSaveMarkCatalog = aValue; }
  const std::string &PathLastSaveScan() const { return FPathLastSaveScan; }
  void SetPathLastSaveScan(const std::string &aValue) { FPathLastSaveScan = aValue; }
  const std::string &PathLastOpenProject() const { return FPathLastOpenProject; }
  void SetPathLastOpenProject(const std::string &aValue) { FPathLastOpenProject = aValue; }
  // The kernel settings' global mark settings; not owned.
  TQsSettings *GlobalSettings() const { return FGlobalSettings; }
  // Only stores the pointer; the caller keeps the object alive.
  void SetGlobalSettings(TQsSettings *aValue) { FGlobalSettings = aValue; }

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  // Stores the code, then fires OnError with it.
  void SetError(int32_t aCode);

  int32_t FViewQuality = 0;
  std::string FPathMergeScan;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FActivePage = 0;
  bool FPerspective = false;
  uint32_t FBufferCount = 0;
  uint32_t FMeasuringMarkActiveColor = 0;
  uint32_t FScanGridColor = 0;
  bool FScanGridShow = false;
  double FScanGridStep = 0;
  bool FShowPointsInRangeOnly = false;
  bool FConvertCheckIntensive = false;
  int32_t FConvertSkipLines = 0;
  int32_t FScanPointSize = 0;
  int32_t FViewerUnits = 0;
  // Starts at 1, matching units 0.
  int32_t FViewerUnitsFactor = 1;
  bool FFullDraw = false;
  TEvent FOnViewScanChange;
  int32_t FViewScan = 0;
  std::array<bool, 3> FPanelManage{};
  std::array<bool, 3> FPanelTools{};
  bool FUpdateViewClear = false;
  std::filesystem::path FTempDir;
  int32_t FHistoryLimitSize = 0;
  int32_t FConvertationPackageNumber = 0;
  int32_t FConvertationUnitsNumber = 0;
  bool FTimerUpdate = false;
  std::string FPathLastOpenScan;
  bool FSaveLimitBox = false;
  std::string FApplicationName;
  std::string FRegKey;
  int32_t FPointCloudSize = 0;
  // Both are made in the constructor and never replaced, so ExportSettings() and TracerSettings()
  // never return null.
  std::unique_ptr<TQsExportSettings> FExportSettings;
  std::unique_ptr<TQsTracerSettings> FTracerSettings;
  uint32_t FMeasuringMarkGeoColor = 0;
  uint32_t FMeasuringMarkScanColor = 0;
  bool FAutoContarst = false;
  TEvent FOnChange;
  std::string FPathLastOpenMarkCatalog;
  std::string FPathLastSaveMarkCatalog;
  std::string FPathLastSaveScan;
  std::string FPathLastOpenProject;
  // Non-owning; null until SetGlobalSettings.
  TQsSettings *FGlobalSettings = nullptr;
};
