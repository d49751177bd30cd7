#pragma once
// The loft workspace: the facade of the loft module. It keeps the open lofts
// (panoramas of scans) in a catalog of its own with the active one, builds
// them, fits target centres on them and runs the loft filter. The 2-D views
// of the lofts live with the page; the workspace tells it when a loft comes,
// goes or changes its scan, so that view i always shows loft i with the mark
// catalog of that loft's scan.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/vrxSystem.h"
#include "ortho/QsOCatalog.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsLoftFilter.h"
#include "registration/QsMarkCreatorByOrtho.h"

class TQsLSettings;
class TQsMarkCatalog;
class TQsMarkCatalogKeeper;
class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;

// A loft of the catalog (its index) came, went or took another scan.
using TQsLoftEvent = std::function<void(int32_t aNumber)>;

class TQsLInterface {
public:
  // aSettings is not owned and must outlive the workspace.
  explicit TQsLInterface(TQsLSettings *aSettings);
  ~TQsLInterface();
  TQsLInterface(const TQsLInterface &) = delete;
  TQsLInterface &operator=(const TQsLInterface &) = delete;

  // Frees every loft; no active loft.
  void Close();
  // After the active loft was rebuilt in place: a failed or empty build
  // drops it, else it belongs to the keeper's active scan.
  void ReplaceCurrentLoft();
  // A new empty loft appended to the catalog (the points facade's slot).
  void SetNewLoftMethod(TQsLoft *&aLoft);
  void SetCurrentLoftMethod(TQsLoft *&aLoft);
  // Builds the loft of open scan aScanNumber (made the keeper's active scan)
  // as a new loft; the catalog keeps it when it is valid and makes it
  // active. 0, or the builder's code.
  int32_t CreateScanLoft(int32_t aScanNumber);
  // Rebuilds the active loft in place from open scan aScanNumber (stepping
  // through the scans reuses one slot); a scan without loft data leaves it
  // empty. 0, or the builder's code.
  int32_t RebuildActiveLoft(int32_t aScanNumber);
  // The first loft of open scan aScanNumber; -1 when none.
  int32_t GetOrthoNumber(int32_t aScanNumber) const;
  // The open scan of loft aOrthoNumber; -1 when it is no longer open.
  int32_t GetScanNumber(int32_t aOrthoNumber) const;
  // The mark catalog of loft aOrthoNumber's scan; null when none.
  TQsMarkCatalog *LoftMarkCatalog(int32_t aOrthoNumber) const;

  // The active loft, or null.
  TQsLoft *ActiveLoft() const;
  TQsMarkCatalog *ActiveMarkCatalog() const { return LoftMarkCatalog(FOrthoCatalog->ActiveNumber()); }
  int32_t ActiveOrthoScanNumber() const { return GetScanNumber(FOrthoCatalog->ActiveNumber()); }
  int32_t ErrorCode() const { return FErrorCode; }
  TQsOrthoLoftCreator &LoftCreator() const { return *FLoftCreator; }
  TQsLoftFilter &LoftFilter() const { return *FLoftFilter; }
  TQsMarkCreatorByOrtho &MarkCreator() const { return *FMarkCreator; }
  TQsOrthoCatalog &OrthoCatalog() const { return *FOrthoCatalog; }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *v) { FMarksCatalogs = v; }
  TQsLSettings *Settings() const { return FSettings; }
  void SetSettings(TQsLSettings *v) { FSettings = v; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v);
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FScanPointsProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v);

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  // The page's view list follows these.
  void SetOnLoftAdded(TQsLoftEvent e) { FOnLoftAdded = std::move(e); }
  void SetOnLoftDeleted(TQsLoftEvent e) { FOnLoftDeleted = std::move(e); }
  void SetOnLoftScanChange(TQsLoftEvent e) { FOnLoftScanChange = std::move(e); }
  void SetOnDrawActiveLoft(TEvent e) { FOnDrawActiveLoft = std::move(e); }

private:
  void DoError(int32_t aCode);
  void LoftAdded();
  void LoftDeleted(int32_t aNumber);

  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  std::unique_ptr<TQsOrthoCatalog> FOrthoCatalog;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  int32_t FErrorCode = 0;
  std::unique_ptr<TQsMarkCreatorByOrtho> FMarkCreator;
  TErrorEvent FOnError;
  std::unique_ptr<TQsLoftFilter> FLoftFilter;
  TQsScanPointsProcessor *FScanPointsProcessor = nullptr;
  std::unique_ptr<TQsOrthoLoftCreator> FLoftCreator;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TQsLSettings *FSettings = nullptr;
  TQsLoftEvent FOnLoftAdded, FOnLoftDeleted, FOnLoftScanChange;
  TEvent FOnDrawActiveLoft;
};

// The program-wide loft workspace: set by the kernel while it exists.
extern TQsLInterface *QsLInterface;
