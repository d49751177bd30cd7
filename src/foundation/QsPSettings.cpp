/*
 * Resets, loads and saves the points-module settings. SetDefaults fills the stored values and the
 * run-only ones. ReadSettings then overwrites the stored ones, section by section, from keys under
 * FRegKey. WriteSettings sends them back through WriteValues. HoldValues replays the same
 * WriteValues into a hold-mode writer, so a single list of keys and names serves writing, holding
 * and (mirrored in ReadSettings) reading. Failures go through SetError, which records the code
 * before firing OnError.
 */
#include "foundation/QsPSettings.h"

#include "foundation/QsSettingsIO.h"

namespace {
// Turns a zero-based panel index into the one-based value name: PanelName("PanelTools", 2) gives
// "PanelTools3".
std::string PanelName(const char *aBase, int aIndex) { return aBase + std::to_string(aIndex + 1); }
} // namespace

// Both option objects are made in the initialiser list because SetDefaults writes through
// FExportSettings. The tracer options keep their in-class zeros.
TQsPSettings::TQsPSettings()
    : FExportSettings(std::make_unique<TQsExportSettings>()), FTracerSettings(std::make_unique<TQsTracerSettings>()) {
  SetDefaults();
}

TQsPSettings::~TQsPSettings() = default;

// Fields are assigned directly, so no event fires; FViewScan is set without SetViewScan, so
// OnViewScanChange stays quiet. Paths, RegKey, TempDir, callbacks, the error code, the tracer
// options and the export Average flag are left as they are.
void TQsPSettings::SetDefaults() {
  // Stored values.
  FBufferCount = 3000000;
  // Goes through the setter so the factor becomes 1 along with the units.
  SetViewerUnits(0);
  FHistoryLimitSize = 10;
  FPointCloudSize = 5000000;
  FConvertationPackageNumber = 0;
  FConvertationUnitsNumber = 0;
  FAutoContarst = true;
  FFullDraw = true;
  FPerspective = true;
  FScanPointSize = 1;
  FPanelManage = {true, false, false};
  FPanelTools = {false, false, false};
  // A view hands its picture over at every screen update only on the old
  // desktops that needed it; this platform composites, so it is off.
  FTimerUpdate = false;
  FExportSettings->SetStep(1);
  FExportSettings->SetAccuracy(4);
  FExportSettings->SetTXTColored(false);
  FExportSettings->SetTXTIntRange(1);
  FScanGridColor = 0x808080;
  FScanGridStep = 1.0;
  FSaveLimitBox = false;
  // Values kept only for the run.
  FViewQuality = 1;
  FMarkColor = 0x0000FF;
  FViewScan = -1;
  FMeasuringMarkActiveColor = 0x0000FF;
  FMeasuringMarkGeoColor = 0xFFFF00;
  FMeasuringMarkScanColor = 0x00FF00;
  FShowPointsInRangeOnly = true;
  FConvertCheckIntensive = false;
  FConvertSkipLines = 0;
  FInterpolCellSize = 1;
  FInterpolLimitCellSize = 1;
  FInterpolMultiProcess = false;
  FInterpolFullProcess = false;
  FScanGridShow = false;
  FUpdateViewClear = false;
  FActivePage = 0;
  FExportSettings->SetFormat(0);
  FExportSettings->SetResolution(10);
  FExportSettings->SetUseResolution(false);
}

// Values other than 0 and 1 are kept but leave the factor as it was. After SetViewerUnits(1) then
// SetViewerUnits(5), the units are 5 and the factor is still 1000.
void TQsPSettings::SetViewerUnits(int32_t aValue) {
  FViewerUnits = aValue;
  if (aValue == 0)
    FViewerUnitsFactor = 1;
  else if (aValue == 1)
    FViewerUnitsFactor = 1000;
}

void TQsPSettings::SetViewScan(int32_t aValue) {
  FViewScan = aValue;
  // Fires even when the value is unchanged.
  Fire(FOnViewScanChange);
}

void TQsPSettings::SetError(int32_t aCode) {
  // The code is stored first, so an OnError handler reading ErrorCode sees it.
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsPSettings::ReadSettings() {
  TQsSettingsReader r(&FStored);
  // A section that does not open is skipped whole, and its fields keep the values they had (the
  // defaults, right after construction).
  if (r.Open(FRegKey + "\\Common")) {
    // Captures r by reference so the callback can mark the reading failed. The count is kept
    // unsigned, so a negative stored value cannot be taken.
    r.Integer("Buffer", [&](int32_t v) {
      if (v < 0)
        r.Fail();
      else
        FBufferCount = static_cast<uint32_t>(v);
    });
    r.Integer("Units", 0, 1, [this](int32_t v) { SetViewerUnits(v); });
    r.Integer("History", 0, 1000, [this](int32_t v) { FHistoryLimitSize = v; });
    r.Integer("PointCloudSize", 1, 10000000, [this](int32_t v) { FPointCloudSize = v; });
    r.Integer("ConvertationPackageNumber", [this](int32_t v) { FConvertationPackageNumber = v; });
    r.Integer("ConvertationUnitsNumber", [this](int32_t v) { FConvertationUnitsNumber = v; });
  }
  if (r.Open(FRegKey + "\\Interface")) {
    r.Bool("AutoContarst", [this](bool v) { FAutoContarst = v; });
    r.Bool("FullDraw", [this](bool v) { FFullDraw = v; });
    r.Bool("Perspective", [this](bool v) { FPerspective = v; });
    r.Integer("PointSize", 1, 5, [this](int32_t v) { FScanPointSize = v; });
    // i is captured by value so each callback writes its own slot.
    for (int i = 0; i < 3; ++i)
      r.Bool(PanelName("PanelManage", i), [this, i](bool v) { FPanelManage[static_cast<size_t>(i)] = v; });
    for (int i = 0; i < 3; ++i)
      r.Bool(PanelName("PanelTools", i), [this, i](bool v) { FPanelTools[static_cast<size_t>(i)] = v; });
    r.Bool("TimerUpdate", [this](bool v) { FTimerUpdate = v; });
  }
  if (r.Open(FRegKey + "\\Export")) {
    TQsExportSettings &e = *FExportSettings;
    // Step must be at least 1, Accuracy is limited to 1..6 and TXTIntensiveRange to 0..1.
    r.Integer("Step", 1, INT32_MAX, [&e](int32_t v) { e.SetStep(v); });
    r.Integer("Accuracy", 1, 6, [&e](int32_t v) { e.SetAccuracy(v); });
    r.Bool("TXTColored", [&e](bool v) { e.SetTXTColored(v); });
    r.Integer("TXTIntensiveRange", 0, 1, [&e](int32_t v) { e.SetTXTIntRange(v); });
  }
  if (r.Open(FRegKey + "\\Scan Grid")) {
    // The colour is kept as a signed integer in the store and reinterpreted as unsigned here,
    // matching the cast in WriteValues.
    r.Integer("Color", [this](int32_t v) { FScanGridColor = static_cast<uint32_t>(v); });
    r.Float("Step", [this](double v) { FScanGridStep = v; });
  }
  if (r.Open(FRegKey + "\\Limit Box"))
    r.Bool("SaveLimitBox", [this](bool v) { FSaveLimitBox = v; });
  if (r.Open(FRegKey + "\\Paths")) {
    r.String("Merge", [this](const std::string &v) { FPathMergeScan = v; });
    r.String("LastOpenMarkCatalog", [this](const std::string &v) { FPathLastOpenMarkCatalog = v; });
    r.String("LastOpenProject", [this](const std::string &v) { FPathLastOpenProject = v; });
    r.String("LastOpenScan", [this](const std::string &v) { FPathLastOpenScan = v; });
    r.String("LastSaveMarkCatalog", [this](const std::string &v) { FPathLastSaveMarkCatalog = v; });
    r.String("LastSaveScan", [this](const std::string &v) { FPathLastSaveScan = v; });
  }
  // Checked once after every section, so a failure anywhere gives the one code.
  if (r.Failed())
    SetError(30104);
  // Runs even after a failure, so FStored matches the values the object now holds, whether read or
  // kept.
  HoldValues();
}

void TQsPSettings::WriteSettings() {
  // Fired before the writer is built, so any changes the handler makes to these values are the
  // ones written.
  Fire(FOnChange);
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  // A failed commit only reports the code; the fields keep their values.
  if (!w.Commit())
    SetError(30105);
}

// Writes only the stored values, under the same section and value names ReadSettings uses.
// Run-only fields are not written, nor are the export Format, Resolution and UseResolution, nor
// the tracer options.
void TQsPSettings::WriteValues(TQsSettingsWriter &w) const {
  w.Open(FRegKey);
  w.Open(FRegKey + "\\Common");
  w.Integer("Buffer", static_cast<int32_t>(FBufferCount));
  w.Integer("Units", FViewerUnits);
  w.Integer("History", FHistoryLimitSize);
  w.Integer("PointCloudSize", FPointCloudSize);
  w.Integer("ConvertationPackageNumber", FConvertationPackageNumber);
  w.Integer("ConvertationUnitsNumber", FConvertationUnitsNumber);
  w.Open(FRegKey + "\\Interface");
  w.Bool("AutoContarst", FAutoContarst);
  w.Bool("FullDraw", FFullDraw);
  w.Bool("Perspective", FPerspective);
  w.Integer("PointSize", FScanPointSize);
  for (int i = 0; i < 3; ++i)
    w.Bool(PanelName("PanelManage", i), FPanelManage[static_cast<size_t>(i)]);
  for (int i = 0; i < 3; ++i)
    w.Bool(PanelName("PanelTools", i), FPanelTools[static_cast<size_t>(i)]);
  w.Bool("TimerUpdate", FTimerUpdate);
  w.Open(FRegKey + "\\Export");
  w.Integer("Step", FExportSettings->Step());
  w.Integer("Accuracy", FExportSettings->Accuracy());
  w.Bool("TXTColored", FExportSettings->TXTColored());
  w.Integer("TXTIntensiveRange", FExportSettings->TXTIntRange());
  w.Open(FRegKey + "\\Scan Grid");
  w.Integer("Color", static_cast<int32_t>(FScanGridColor));
  w.Float("Step", FScanGridStep);
  w.Open(FRegKey + "\\Limit Box");
  w.Bool("SaveLimitBox", FSaveLimitBox);
  w.Open(FRegKey + "\\Paths");
  w.String("Merge", FPathMergeScan);
  w.String("LastOpenMarkCatalog", FPathLastOpenMarkCatalog);
  w.String("LastOpenProject", FPathLastOpenProject);
  w.String("LastOpenScan", FPathLastOpenScan);
  w.String("LastSaveMarkCatalog", FPathLastSaveMarkCatalog);
  w.String("LastSaveScan", FPathLastSaveScan);
}

// Shares WriteValues with WriteSettings, so what is held is exactly what a write would send.
void TQsPSettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}
