#pragma once
// The root of the point-cloud module: owns the open scans, their mark
// catalogs, the geodetic catalogue, the scene objects, the project, the
// tools, the undo history, the views and the shared point visitor; relays
// every part's errors and progress; reads and writes region files and undoes
// registrations. The kernel makes one and keeps it in QsInterface.
//
// The views live in the view library, which this model library does not
// link: that library installs how the root makes, wires and frees its view
// keeper (InstallPointsViewerKeeper). Without it ViewerKeeper() is null.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/vrxSystem.h"
#include "scans/QsScanPointsProcessorMethod.h"

class TQsPSettings;
class TScanPointsCatalogKeeper;
class TQsObjectKeeper;
class TQsMarkCatalog;
class TQsMarkCatalogKeeper;
class TQsProject;
class TQsSaveParams;
class TQsTools;
class TQsHistory;
class TQsViewerKeeper;
class TQsScanPointsProcessor;
class TQsInterface;

// The root's own error: a region file could not be written or read.
inline constexpr int32_t kErrRegionFile = 30008;
inline constexpr const char *kQsRegionSection = "* Corvanexis Region File *";

// Handed out by the ortho and loft modules; opaque here.
class TQsOrtho;
class TQsLoft;
using TQsGetOrthoMethod = std::function<void(TQsOrtho *&aOrtho)>;
using TQsGetLoftMethod = std::function<void(TQsLoft *&aLoft)>;

// How the view library makes the root's view keeper (already wired to the
// root's parts and relays) and frees it.
struct RQsViewerKeeperMaker {
  std::function<TQsViewerKeeper *(TQsInterface &aInterface)> Create;
  std::function<void(TQsViewerKeeper *aKeeper)> Free;
};
// Installed once before the root is made; an empty maker leaves roots made
// afterwards without views.
void SetQsViewerKeeperMaker(RQsViewerKeeperMaker aMaker);

// The program-wide root: set by the kernel while it exists.
extern TQsInterface *QsInterface;

class TQsInterface {
public:
  // aSettings is not owned and must outlive the root.
  explicit TQsInterface(TQsPSettings *aSettings);
  ~TQsInterface();
  TQsInterface(const TQsInterface &) = delete;
  TQsInterface &operator=(const TQsInterface &) = delete;

  // The limit box's range into the region file; failure: 30008.
  void ExportRegion(const std::string &aFileName);
  // Why the last Export Region could not write its file, for the user;
  // empty when it has nothing to add to its code.
  const std::string &RegionFault() const { return FRegionFault; }
  // The limit box's range from the region file; keys that are missing take
  // the extent of the open scans. No open scan, an unreadable file, a file
  // without the region section or a value that is no number: 30008 and the
  // box unchanged.
  void ImportRegion(const std::string &aFileName);
  void HistoryAddScan(int32_t aScanNumber);
  void HistoryAddScanCube(int32_t aCubeNumber, TQsPointCatalogFlag aDataFlag);
  // Closes the current undo action (written unless too large, then released).
  void HistoryActionEnd();
  // Restores the stored transform of one scan, or of all for -1, recording
  // the current ones in the open undo action; failures end it silently.
  void UnRegisterScan(int32_t aScanNumber);

  int32_t ErrorCode() const { return FErrorCode; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs.get(); }
  TQsPSettings *Settings() const { return FSettings; }
  void SetSettings(TQsPSettings *aValue) { FSettings = aValue; }
  TQsObjectKeeper *Objects() const { return FObjects.get(); }
  // The page's pop-up menu (a widget of the page; opaque here).
  void *PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(void *aValue) { FPopupMenu = aValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  bool ScansOpened() const { return FScansOpened; }
  void SetScansOpened(bool aValue) { FScansOpened = aValue; }
  TQsProject *Project() const { return FProject.get(); }
  TQsSaveParams *SaveParams() const { return FSaveParams.get(); }
  TQsTools *Tools() const { return FTools.get(); }
  TQsHistory *History() const { return FHistory.get(); }
  TQsViewerKeeper *ViewerKeeper() const { return FViewerKeeper.get(); }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor.get(); }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs.get(); }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog.get(); }
  // The mark catalog of the keeper's active scan; std::out_of_range when
  // there is none.
  TQsMarkCatalog *ActiveMarkCatalog() const;
  // The geodetic catalogue when the settings' ViewScan is -1, else that
  // scan's mark catalog; std::out_of_range when there is none.
  TQsMarkCatalog *ViewMarkCatalog() const;

  // Slots that the other modules fill; each may be empty until they exist.
  const TQsGetOrthoMethod &GetOrthoMethod() const { return FGetOrthoMethod; }
  void SetGetOrthoMethod(TQsGetOrthoMethod aValue) { FGetOrthoMethod = std::move(aValue); }
  const TEvent &ApplyOrthoMethod() const { return FApplyOrthoMethod; }
  void SetApplyOrthoMethod(TEvent aValue) { FApplyOrthoMethod = std::move(aValue); }
  const TEvent &DeleteOrthoMethod() const { return FDeleteOrthoMethod; }
  void SetDeleteOrthoMethod(TEvent aValue) { FDeleteOrthoMethod = std::move(aValue); }
  const TQsGetLoftMethod &GetNewLoftMethod() const { return FGetNewLoftMethod; }
  void SetGetNewLoftMethod(TQsGetLoftMethod aValue) { FGetNewLoftMethod = std::move(aValue); }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aValue) { FOnError = std::move(aValue); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aValue) { FOnProcChange = std::move(aValue); }
  const TProcChangeDoubleEvent &OnProcChangeDouble() const { return FOnProcChangeDouble; }
  void SetOnProcChangeDouble(TProcChangeDoubleEvent aValue) { FOnProcChangeDouble = std::move(aValue); }
  const TProcChangeEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcChangeEvent aValue) { FOnProcStart = std::move(aValue); }
  const TProcStartEvent &OnStartAction() const { return FOnStartAction; }
  void SetOnStartAction(TProcStartEvent aValue) { FOnStartAction = std::move(aValue); }

  // The relays, for the parts the root wires (the view library's maker too).
  void DoError(int32_t aCode);
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  void DoProcChangeDouble(int32_t aSmall, int32_t aBig) { Fire(FOnProcChangeDouble, aSmall, aBig); }

private:
  void AddMarkCatalog();
  void SetError(int32_t aCode);

  int32_t FErrorCode = 0;
  std::string FRegionFault;
  std::unique_ptr<TScanPointsCatalogKeeper> FPointsCatalogs;
  TQsPSettings *FSettings = nullptr;
  std::unique_ptr<TQsObjectKeeper> FObjects;
  void *FPopupMenu = nullptr;
  bool FEnabled = false;
  bool FScansOpened = false;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcChangeDoubleEvent FOnProcChangeDouble;
  TProcChangeEvent FOnProcStart;
  TProcStartEvent FOnStartAction;
  std::unique_ptr<TQsProject> FProject;
  std::unique_ptr<TQsSaveParams> FSaveParams;
  std::unique_ptr<TQsTools> FTools;
  std::unique_ptr<TQsHistory> FHistory;
  std::unique_ptr<TQsViewerKeeper, std::function<void(TQsViewerKeeper *)>> FViewerKeeper;
  std::unique_ptr<TQsScanPointsProcessor> FScanPointsProcessor;
  TQsGetOrthoMethod FGetOrthoMethod;
  TEvent FApplyOrthoMethod;
  std::unique_ptr<TQsMarkCatalogKeeper> FMarksCatalogs;
  TQsGetLoftMethod FGetNewLoftMethod;
  TEvent FDeleteOrthoMethod;
  std::unique_ptr<TQsMarkCatalog> FGeoCatalog;
};
