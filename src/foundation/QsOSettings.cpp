/*
 * Gives the orthophoto settings and their viewer, grid, merge and blur parts their default values,
 * and moves them to and from FStored. ReadSettings opens one subkey of FRegKey after another and
 * passes each value through the parts' setters, then reports failure 30106 and records the result
 * with HoldValues. WriteSettings and HoldValues both go through WriteValues, which writes the same
 * subkeys and names; a failed commit gives 30107. The loft settings only create their own viewer
 * and grid parts.
 */
#include "foundation/QsOSettings.h"

#include "foundation/QsSettingsIO.h"

void TQsOSettingsViewer::SetDefaults() {
  FBackgroundColor = 0x000000;
  FMarkColor = 0x0000FF;
  FMarkWidth = 1;
  FPointActiveColor = 0x00FFFF;
  FPointPassiveColor = 0x00FF00;
  FRegionColor = 0xFF00FF;
}

void TQsOSettingsGrid::SetDefaults() {
  FGridColor = 0x0000FF;
  FGridFontSize = 10;
  FGridLabel = true;
  FGridLabelSave = true;
  FGridSave = true;
  FGridShow = false;
  FGridStep = 1.0;
  FGridWeight = 1;
}

void TQsOSettingsMerge::SetDefaults() {
  FColorCorrection = false;
  FUseTransformRegion = false;
  FStayGrayScalePoints = false;
  FPhotoFromScaner = false;
  FBorderSize = 0;
  FUseOrthoChannel = false;
  FUseTransformImage = false;
  FUseBorder = false;
  FCCGridStep = 50;
  FCCPolinomDegree = 3;
  FCCBlurBounds = true;
  FCCBoundSize = 50;
  FPreviewFactor = 10;
}

void TQsOSettingsBlur::SetDefaults() {
  FAlgorithm = 0;
  FCellSize = 2;
  FIntensive = true;
  FEquidistance = true;
  FQFactor = 3.5;
}

TQsOSettings::TQsOSettings()
    : FOrthoMergeSettings(std::make_unique<TQsOSettingsMerge>()), FBlurSettings(std::make_unique<TQsOSettingsBlur>()),
      FSettingsViewer(std::make_unique<TQsOSettingsViewer>()), FSettingsGrid(std::make_unique<TQsOSettingsGrid>()) {
  // The parts are created in the initialiser list before SetDefaults, which dereferences all four.
  SetDefaults();
}

TQsOSettings::~TQsOSettings() {
  FBlurSettings.reset();
  FSettingsGrid.reset();
  FOrthoMergeSettings.reset();
  FSettingsViewer.reset();
}

// Fields not set here, such as the interpolation values and PlaceLogo, keep their in-class zeros.
void TQsOSettings::SetDefaults() {
  FActivePage = 0;
  FBlurSettings->SetDefaults();
  FSettingsGrid->SetDefaults();
  FOrthoMergeSettings->SetDefaults();
  FSettingsViewer->SetDefaults();
  FSaveLogo = true;
  FPCFactor = 1.0;
  FPCLightness = 127;
  FPCUseLightness = false;
  FUnits = 0;
}

int32_t TQsOSettings::UnitsFactor() const {
  if (FUnits < 0)
    return 0; // 10^-n rounds to 0
  int32_t f = 1;
  // The loop stops at nine factors because 10^9 still fits in int32_t and 10^10 does not: Units 2
  // gives 100, and Units 12 gives 1000000000.
  for (int32_t i = 0; i < FUnits && i < 9; ++i)
    f *= 10;
  return f;
}

void TQsOSettings::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsOSettings::ReadSettings() {
  // Clears the previous code and fires the error event with 0 before any reading.
  SetError(0);
  TQsSettingsReader r(&FStored);
  TQsOSettingsViewer &viewer = *FSettingsViewer;
  TQsOSettingsGrid &grid = *FSettingsGrid;
  TQsOSettingsMerge &merge = *FOrthoMergeSettings;
  TQsOSettingsBlur &blur = *FBlurSettings;
  // Colours are stored as signed 32-bit integers. This wraps a setter taking uint32_t, so a stored
  // -1 becomes 0xFFFFFFFF, the inverse of the cast in WriteValues.
  const auto colour = [](auto aSet) { return [aSet](int32_t v) { aSet(static_cast<uint32_t>(v)); }; };
  if (r.Open(FRegKey + "\\Interface")) {
    // "BackgraundColor" must match the name WriteValues uses exactly.
    r.Integer("BackgraundColor", colour([&](uint32_t v) { viewer.SetBackgroundColor(v); }));
    r.Integer("RegionColor", colour([&](uint32_t v) { viewer.SetRegionColor(v); }));
  }
  // The bounds 0 to 3 cover the four units listed for Units in the header.
  if (r.Open(FRegKey + "\\Common"))
    r.Integer("Units", 0, 3, [this](int32_t v) { FUnits = v; });
  if (r.Open(FRegKey + "\\Grid")) {
    r.Integer("Color", colour([&](uint32_t v) { grid.SetGridColor(v); }));
    r.Integer("FontSize", [&](int32_t v) { grid.SetGridFontSize(v); });
    r.Bool("SaveGrid", [&](bool v) { grid.SetGridSave(v); });
    r.Bool("SaveLabel", [&](bool v) { grid.SetGridLabelSave(v); });
    r.Float("Step", [&](double v) { grid.SetGridStep(v); });
    r.Integer("Weight", 1, 20, [&](int32_t v) { grid.SetGridWeight(v); });
    // SaveLogo lives under the Grid key and is read only when present.
    if (r.ValueExists("SaveLogo"))
      r.Bool("SaveLogo", [this](bool v) { FSaveLogo = v; });
  }
  if (r.Open(FRegKey + "\\Mark")) {
    r.Integer("Color", colour([&](uint32_t v) { viewer.SetMarkColor(v); }));
    r.Integer("Width", 1, 5, [&](int32_t v) { viewer.SetMarkWidth(v); });
  }
  if (r.Open(FRegKey + "\\Points")) {
    r.Integer("ActiveColor", colour([&](uint32_t v) { viewer.SetPointActiveColor(v); }));
    r.Integer("PassiveColor", colour([&](uint32_t v) { viewer.SetPointPassiveColor(v); }));
  }
  if (r.Open(FRegKey + "\\Color Correction")) {
    // The lower bound of 1 keeps a stored grid step positive.
    r.Integer("GridStep", 1, INT32_MAX, [&](int32_t v) { merge.SetCCGridStep(v); });
    // Up to the highest degree the smoothing dialog offers.
    r.Integer("PolinomDegree", 1, kCCMaxPolinomDegree, [&](int32_t v) { merge.SetCCPolinomDegree(v); });
    r.Bool("BlurBounds", [&](bool v) { merge.SetCCBlurBounds(v); });
    r.Integer("BoundSize", 0, kCCMaxBoundSize, [&](int32_t v) { merge.SetCCBoundSize(v); });
  }
  if (r.Open(FRegKey + "\\Blur")) {
    // Algorithm is bounded to 0 or 1 and the cell size to 0 through 50; QFactor has no bounds.
    r.Integer("Algorithm", 0, 1, [&](int32_t v) { blur.SetAlgorithm(v); });
    r.Integer("CellSize", 0, 50, [&](int32_t v) { blur.SetCellSize(v); });
    r.Bool("Intensive", [&](bool v) { blur.SetIntensive(v); });
    r.Bool("Equidistance", [&](bool v) { blur.SetEquidistance(v); });
    r.Float("QFactor", [&](double v) { blur.SetQFactor(v); });
  }
  if (r.Open(FRegKey + "\\Path")) {
    r.String("Cameras", [this](const std::string &v) { FPathCameras = v; });
    r.String("OpenOrtho", [this](const std::string &v) { FPathOpenOrtho = v; });
    r.String("Projects", [this](const std::string &v) { FPathProjects = v; });
    r.String("SaveOrtho", [this](const std::string &v) { FPathSaveOrtho = v; });
  }
  // A single failure check after all keys reports 30106, and HoldValues runs in either case.
  if (r.Failed())
    SetError(30106);
  HoldValues();
}

void TQsOSettings::WriteSettings() {
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  // The result of Commit alone decides whether 30107 is reported.
  if (!w.Commit())
    SetError(30107);
}

// Values that ReadSettings does not read are not written either, so they last only for the run.
// These are PCFactor, PCLightness, ActivePage, the interpolation values, PlaceLogo, GridShow,
// GridLabel, PreviewFactor and the merge flags other than colour correction.
void TQsOSettings::WriteValues(TQsSettingsWriter &w) const {
  const TQsOSettingsViewer &viewer = *FSettingsViewer;
  const TQsOSettingsGrid &grid = *FSettingsGrid;
  const TQsOSettingsMerge &merge = *FOrthoMergeSettings;
  const TQsOSettingsBlur &blur = *FBlurSettings;
  const auto colour = [](uint32_t v) { return static_cast<int32_t>(v); };
  // The base key is opened first, then each subkey in the order ReadSettings reads them; key and
  // value names must stay in step with ReadSettings.
  w.Open(FRegKey);
  w.Open(FRegKey + "\\Interface");
  w.Integer("BackgraundColor", colour(viewer.BackgroundColor()));
  w.Integer("RegionColor", colour(viewer.RegionColor()));
  w.Open(FRegKey + "\\Common");
  w.Integer("Units", FUnits);
  w.Open(FRegKey + "\\Grid");
  w.Integer("Color", colour(grid.GridColor()));
  w.Integer("FontSize", grid.GridFontSize());
  w.Bool("SaveGrid", grid.GridSave());
  w.Bool("SaveLabel", grid.GridLabelSave());
  w.Float("Step", grid.GridStep());
  w.Integer("Weight", grid.GridWeight());
  w.Bool("SaveLogo", FSaveLogo);
  w.Open(FRegKey + "\\Mark");
  w.Integer("Color", colour(viewer.MarkColor()));
  w.Integer("Width", viewer.MarkWidth());
  w.Open(FRegKey + "\\Points");
  w.Integer("ActiveColor", colour(viewer.PointActiveColor()));
  w.Integer("PassiveColor", colour(viewer.PointPassiveColor()));
  w.Open(FRegKey + "\\Color Correction");
  w.Integer("GridStep", merge.CCGridStep());
  w.Integer("PolinomDegree", merge.CCPolinomDegree());
  w.Bool("BlurBounds", merge.CCBlurBounds());
  w.Integer("BoundSize", merge.CCBoundSize());
  w.Open(FRegKey + "\\Blur");
  w.Integer("Algorithm", blur.Algorithm());
  w.Integer("CellSize", blur.CellSize());
  w.Bool("Intensive", blur.Intensive());
  w.Bool("Equidistance", blur.Equidistance());
  w.Float("QFactor", blur.QFactor());
  w.Open(FRegKey + "\\Path");
  w.String("Cameras", FPathCameras);
  w.String("OpenOrtho", FPathOpenOrtho);
  w.String("Projects", FPathProjects);
  w.String("SaveOrtho", FPathSaveOrtho);
}

void TQsOSettings::HoldValues() {
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}

// Creates a viewer and grid of its own, separate from those of TQsOSettings, each with its
// defaults.
TQsLSettings::TQsLSettings()
    : FSettingsViewer(std::make_unique<TQsOSettingsViewer>()), FSettingsGrid(std::make_unique<TQsOSettingsGrid>()) {}

TQsLSettings::~TQsLSettings() {
  FSettingsGrid.reset();
  FSettingsViewer.reset();
}
