/*
 * Builds and owns the point-cloud module's parts: the scan keeper, the mark keepers, the objects,
 * the project, the tools, the undo history and the point visitor. The constructor wires their
 * error and progress events to this root, and routes the visitor's history events and the tools'
 * action end into the history. The visitor writes cube dumps through the history's dumper, so the
 * history must outlive the visitor, and the destructor tears the parts down in reverse dependency
 * order. The root also saves the limit box to an ini file and reads it back, and undoes scan
 * registration.
 */
#include "points/QsInterface.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "foundation/QsPSettings.h"
#include "platform/IniFile.h"
#include "platform/System.h"
#include "platform/Locale.h"
#include "points/QsCubesSelector.h"
#include "points/QsHistory.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// A function-local static, so the maker exists before its first use, whatever order the static
// objects are built in.
RQsViewerKeeperMaker &ViewerKeeperMaker() {
  static RQsViewerKeeperMaker maker;
  return maker;
}

// The order matches the six-value arrays below: MinX is X1, MaxX is X2, and so on through MaxZ as
// Z2.
const char *const kRegionKeys[6] = {"MinX", "MaxX", "MinY", "MaxY", "MinZ", "MaxZ"};

} // namespace

TQsInterface *QsInterface = nullptr;

// Read once, by the constructor, so it must be set before the root is built to give that root a
// viewer keeper.
void SetQsViewerKeeperMaker(RQsViewerKeeperMaker aMaker) { ViewerKeeperMaker() = std::move(aMaker); }

TQsInterface::TQsInterface(TQsPSettings *aSettings) {
  FEnabled = false;
  FSettings = aSettings;

  FPointsCatalogs = std::make_unique<TScanPointsCatalogKeeper>();
  FPointsCatalogs->SetOnAddCatalog([this] { AddMarkCatalog(); });
  FPointsCatalogs->SetOnClear([this] { FMarksCatalogs->Clear(); });
  FPointsCatalogs->SetOnDeleteCatalog([this](int32_t aNumber) { FMarksCatalogs->DeleteCatalog(aNumber); });
  FPointsCatalogs->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FPointsCatalogs->SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  FPointsCatalogs->SetOnProcStart([this](int32_t aCode) { DoProcStart(aCode); });
  if (FSettings)
    FPointsCatalogs->SetTempDir((FSettings->TempDir() / "").string());

  FMarksCatalogs = std::make_unique<TQsMarkCatalogKeeper>();
  FGeoCatalog = std::make_unique<TQsMarkCatalog>();

  FObjects = std::make_unique<TQsObjectKeeper>();
  FObjects->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FObjects->SetGeoCatalog(FGeoCatalog.get());
  FObjects->SetMarksCatalogs(FMarksCatalogs.get());
  if (FSettings)
    FObjects->PointCloud()->SetLimitCount(FSettings->PointCloudSize());

  FProject = std::make_unique<TQsProject>();
  FProject->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FProject->SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  FProject->SetGeoCatalog(FGeoCatalog.get());
  FProject->SetPointsCatalog(FPointsCatalogs.get());
  FProject->SetObjects(FObjects.get());

  FSaveParams = std::make_unique<TQsSaveParams>();

  FTools = std::make_unique<TQsTools>(FPointsCatalogs.get(), FObjects.get(), FSettings);
  FTools->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FTools->SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  FTools->SetOnProcChangeDouble([this](int32_t aSmall, int32_t aBig) { DoProcChangeDouble(aSmall, aBig); });
  FTools->SetOnProcStart([this](int32_t aCode) { DoProcStart(aCode); });
  FTools->SetOnHistoryActionEnd([this] { HistoryActionEnd(); });

  FHistory = std::make_unique<TQsHistory>();
  FHistory->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FHistory->SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  FHistory->SetPointsCatalog(FPointsCatalogs.get());
  if (FSettings)
    FHistory->SetTempDir(FSettings->TempDir().string());

  // The maker wires the keeper's errors to the root, gives it the objects,
  // the scans and the settings, and hooks the visitor's cube selector to it.
  FScanPointsProcessor = std::make_unique<TQsScanPointsProcessor>();
  const RQsViewerKeeperMaker &maker = ViewerKeeperMaker();
  // If either function is missing, no viewer keeper is made and the module runs without views.
  if (maker.Create && maker.Free)
    FViewerKeeper = {maker.Create(*this), maker.Free};

  FScanPointsProcessor->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FScanPointsProcessor->SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  FScanPointsProcessor->SetOnProcStart([this](int32_t aCode) { DoProcStart(aCode); });
  FScanPointsProcessor->SetOnHistoryAddScan([this](int32_t aScan) { HistoryAddScan(aScan); });
  FScanPointsProcessor->SetOnHistoryAddScanCube(
      [this](int32_t aCube, TQsPointCatalogFlag aFlag) { HistoryAddScanCube(aCube, aFlag); });
  TQsCubesSelector &selector = FScanPointsProcessor->CubesSelector();
  selector.SetPointsCatalogs(FPointsCatalogs.get());
  selector.SetLimitBox(FObjects->LimitBox());
  selector.SetSelectRegion(FObjects->SelectRegion());
  // The visitor writes its cube dumps into the history's dumper, which is how a running edit fills
  // the open action's dump files.
  FScanPointsProcessor->SetCubesDumper(&FHistory->CubeDumper());
  FScanPointsProcessor->SetPointsCatalogs(FPointsCatalogs.get());
  FTools->SetScanPointsProcessor(FScanPointsProcessor.get());

  FScansOpened = false;
}

TQsInterface::~TQsInterface() {
  // The views first: a view may still hold the scans and objects it draws.
  FViewerKeeper.reset();
  // Clears the selector's view state now that the views are gone, since the selector outlives them
  // until the visitor is reset.
  FScanPointsProcessor->CubesSelector().SetActiveViewState(nullptr);
  FSaveParams.reset();
  FTools.reset(); // it holds the processor
  FScanPointsProcessor.reset();
  FProject.reset();
  FObjects.reset();
  FMarksCatalogs.reset();
  // The scans' events lead into the mark keeper, which is gone now.
  FPointsCatalogs->SetOnClear(nullptr);
  FPointsCatalogs->SetOnDeleteCatalog(nullptr);
  FPointsCatalogs->SetOnAddCatalog(nullptr);
  FPointsCatalogs.reset();
  // The history goes after the visitor, which wrote through its dumper.
  FHistory.reset();
  // Last, because the objects and the project held pointers to the geo catalog.
  FGeoCatalog.reset();
}

void TQsInterface::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsInterface::DoError(int32_t aCode) { SetError(aCode); }

// Runs on the scan keeper's add event. The mark catalog is named after the active scan's file with
// its extension swapped, e.g. "a/site.xyz" becomes "a/site.qpm". The naming is skipped when the
// active index has no mark catalog.
void TQsInterface::AddMarkCatalog() {
  FMarksCatalogs->AddCatalog();
  const int32_t active = FPointsCatalogs->ActiveNumber();
  if (active < 0 || active >= FMarksCatalogs->Count())
    return;
  TScanPointsCatalog *scan = FPointsCatalogs->GetCatalog(active);
  TQsMarkCatalog *marks = FMarksCatalogs->GetMarkCatalog(active);
  marks->SetFileName(std::filesystem::path(scan->FileName()).replace_extension(".qpm").string());
  marks->SetPointsCatalog(scan);
}

TQsMarkCatalog *TQsInterface::ActiveMarkCatalog() const {
  return FMarksCatalogs->GetMarkCatalog(FPointsCatalogs->ActiveNumber());
}

TQsMarkCatalog *TQsInterface::ViewMarkCatalog() const {
  // Without settings the view is taken as -1, which selects the geo catalog.
  const int32_t view = FSettings ? FSettings->ViewScan() : -1;
  if (view == -1)
    return FGeoCatalog.get();
  return FMarksCatalogs->GetMarkCatalog(view);
}

// Both region operations start from no error, so that the page judges each
// by its own outcome and not by a code an earlier operation left.
void TQsInterface::ExportRegion(const std::string &aFileName) {
  FErrorCode = 0;
  FRegionFault.clear();
  // A pipe or device at the name is neither waited on nor written.
  platform::TIniFile ini(aFileName);
  if (!ini.Loaded()) {
    FRegionFault = platform::DescribeSaveFailure(ini.Errno(), aFileName);
    SetError(kErrRegionFile);
    return;
  }
  const RBox3DDbl &box = FObjects->LimitBox()->Range();
  const double values[6] = {box.X1, box.X2, box.Y1, box.Y2, box.Z1, box.Z2};
  for (int i = 0; i < 6; ++i)
    ini.WriteString(kQsRegionSection, kRegionKeys[i], platform::FloatToStrGeneral(values[i]));
  // The six values are only buffered by WriteString; this call puts them on disk, and its failure
  // is reported the same way as an open failure.
  if (!ini.UpdateFile()) {
    FRegionFault = platform::DescribeSaveFailure(ini.Errno(), aFileName);
    SetError(kErrRegionFile);
  }
}

void TQsInterface::ImportRegion(const std::string &aFileName) {
  FErrorCode = 0;
  FRegionFault.clear();
  // The error_code overload keeps a bad path from throwing; it then simply counts as no file.
  std::error_code ec;
  // Without an open scan the bounds of missing keys are undefined, and a
  // file that is not there or holds no region is no region.
  if (FPointsCatalogs->Count() == 0 || !std::filesystem::is_regular_file(aFileName, ec)) {
    SetError(kErrRegionFile);
    return;
  }
  const platform::TIniFile ini(aFileName);
  if (!ini.Loaded() || !ini.SectionExists(kQsRegionSection)) {
    SetError(kErrRegionFile);
    return;
  }
  // Keys missing from the file fall back to the open scans' bounds. For example, a file holding
  // only MinX=1,5 gives X1 = 1.5 and the other five values from the keeper.
  const double defaults[6] = {FPointsCatalogs->MinX(), FPointsCatalogs->MaxX(), FPointsCatalogs->MinY(),
                              FPointsCatalogs->MaxY(), FPointsCatalogs->MinZ(), FPointsCatalogs->MaxZ()};
  double values[6];
  for (int i = 0; i < 6; ++i) {
    if (!ini.ValueExists(kQsRegionSection, kRegionKeys[i])) {
      values[i] = defaults[i];
      continue;
    }
    // Written on either kind of system: "," and "." both read.
    const std::string text = ini.ReadString(kQsRegionSection, kRegionKeys[i], "");
    // One unreadable value fails the whole import before the limit box is touched, so the box is
    // never half updated.
    if (!platform::StrToFloatLocale(NormalizeDecimalSeparator(text), values[i])) {
      SetError(kErrRegionFile);
      return;
    }
  }
  RBox3DDbl box;
  box.X1 = values[0];
  box.X2 = values[1];
  box.Y1 = values[2];
  box.Y2 = values[3];
  box.Z1 = values[4];
  box.Z2 = values[5];
  // The box is set only after all six values are read, in the key order of kRegionKeys.
  FObjects->LimitBox()->SetRange(box);
}

// These three forward the visitor's and the tools' history events into the history.
void TQsInterface::HistoryAddScan(int32_t aScanNumber) { FHistory->AddScan(aScanNumber); }

void TQsInterface::HistoryAddScanCube(int32_t aCubeNumber, TQsPointCatalogFlag aDataFlag) {
  FHistory->AddScanCube(aCubeNumber, aDataFlag);
}

void TQsInterface::HistoryActionEnd() { FHistory->EndAction(); }

void TQsInterface::UnRegisterScan(int32_t aScanNumber) {
  try {
    int32_t first = aScanNumber, last = aScanNumber;
    // A value of -1 covers every scan. With no scans, last is -1, the loop does not run, and the
    // action is still ended.
    if (aScanNumber == -1) {
      first = 0;
      last = FPointsCatalogs->Count() - 1;
    }
    for (int32_t i = first; i <= last; ++i) {
      TScanPointsCatalog *scan = FPointsCatalogs->GetCatalog(i);
      // The scan is reported to the history before its buffer and transform change, so the history
      // sees it as it was.
      HistoryAddScan(i);
      if (scan->FileName().empty())
        scan->RecalculateUpLayerBuffer(true);
      // Reloads the scan's transform matrix from its file, which undoes the registration transform
      // held in memory.
      scan->LoadTransformMatrix();
    }
    HistoryActionEnd();
  } catch (const std::exception &) {
    // A scan index that is gone: the undo stays as far as it came.
  }
}
