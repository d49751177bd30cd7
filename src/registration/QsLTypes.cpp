/*
 * Implements the loft workspace. The constructor wires the error, progress and drawing events of
 * the owned loft catalog, builder, filter and mark creator to its own handlers. A loft is tied to
 * a scan by the points catalog pointer it holds, and GetOrthoNumber and GetScanNumber translate
 * between loft indices and open-scan indices by comparing those pointers. The scan keeper, the
 * processor and the mark keeper are set from outside and not owned; the setters pass them on to
 * the parts that use them.
 */
#include "registration/QsLTypes.h"

#include "foundation/QsOSettings.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

// Null until the kernel sets it, so every user must check it.
TQsLInterface *QsLInterface = nullptr;

TQsLInterface::TQsLInterface(TQsLSettings *aSettings)
    : FOrthoCatalog(std::make_unique<TQsOrthoCatalog>(TQsOrthoType::otLoft)),
      FMarkCreator(std::make_unique<TQsMarkCreatorByOrtho>()), FLoftFilter(std::make_unique<TQsLoftFilter>()),
      FLoftCreator(std::make_unique<TQsOrthoLoftCreator>()), FSettings(aSettings) {
  // LoftAdded binds each appended loft to the keeper's active scan, so the active scan must be
  // chosen before a loft is added.
  FOrthoCatalog->SetOnAdd([this] { LoftAdded(); });
  FOrthoCatalog->SetOnDeleteOrtho([this](int32_t n) { LoftDeleted(n); });
  FOrthoCatalog->SetOnError([this](int32_t c) { DoError(c); });
  // The temp dir is given only when settings were passed; a null aSettings leaves the catalog's
  // own default.
  if (FSettings)
    FOrthoCatalog->SetTempDir(FSettings->TempDir());
  FOrthoCatalog->OrthoHandler().SetOnError([this](int32_t c) { DoError(c); });
  FOrthoCatalog->OrthoHandler().SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FMarkCreator->SetOnError([this](int32_t c) { DoError(c); });
  FLoftFilter->SetOnDrawLoft([this] { Fire(FOnDrawActiveLoft); });
  FLoftFilter->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FLoftFilter->SetOnProcStart([this](int32_t c) { Fire(FOnProcStart, c); });
  FLoftFilter->SetActiveLoftMethod([this] { return ActiveLoft(); });
}

// Members are destroyed after this body, so these callbacks are cleared first; a catalog freeing
// its lofts then cannot reach a workspace that is being torn down.
TQsLInterface::~TQsLInterface() {
  FOrthoCatalog->SetOnDeleteOrtho(nullptr);
  FOrthoCatalog->SetOnChange(nullptr);
  FOrthoCatalog->SetOnChangeActive(nullptr);
}

// The code is stored before the event fires, so a handler that reads ErrorCode sees the new value.
void TQsLInterface::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// The builder, the filter and the mark creator all get the same keeper, so the scan indices they
// use agree.
void TQsLInterface::SetPointsCatalogs(TScanPointsCatalogKeeper *v) {
  FPointsCatalogs = v;
  FLoftCreator->SetPointsCatalogs(v);
  FLoftFilter->SetPointsCatalogs(v);
  FMarkCreator->SetPointsCatalog(v);
}

void TQsLInterface::SetScanPointsProcessor(TQsScanPointsProcessor *v) {
  FScanPointsProcessor = v;
  FLoftCreator->SetScanPointsProcessor(v);
  FLoftFilter->SetScanPointsProcessor(v);
}

void TQsLInterface::Close() {
  // -1: every view goes, before the lofts they show.
  Fire(FOnLoftDeleted, -1);
  FOrthoCatalog->Clear();
}

// An ActiveNumber of -1 (no active loft), or any index out of range, gives null rather than a bad
// cast.
TQsLoft *TQsLInterface::ActiveLoft() const {
  const int32_t a = FOrthoCatalog->ActiveNumber();
  if (a < 0 || a >= FOrthoCatalog->Count())
    return nullptr;
  return static_cast<TQsLoft *>(FOrthoCatalog->GetOrtho(a));
}

void TQsLInterface::ReplaceCurrentLoft() {
  TQsLoft *loft = ActiveLoft();
  if (!loft)
    return;
  const int32_t a = FOrthoCatalog->ActiveNumber();
  // A handler error, a loft error or a width of 0 means the rebuild produced nothing usable, so
  // the slot is deleted.
  if (FOrthoCatalog->OrthoHandler().ErrorCode() != 0 || loft->ErrorCode() != 0 || loft->Width() == 0) {
    FOrthoCatalog->DeleteOrtho(a);
    return;
  }
  loft->SetPointsCatalog(FPointsCatalogs ? FPointsCatalogs->ActiveCatalog() : nullptr);
  Fire(FOnLoftScanChange, a);
}

// The scan is made active first, so that LoftAdded binds the new loft to aScanNumber.
int32_t TQsLInterface::CreateScanLoft(int32_t aScanNumber) {
  if (!FPointsCatalogs || aScanNumber < 0 || aScanNumber >= FPointsCatalogs->Count())
    return kErrLoftCreate;
  FPointsCatalogs->SetActiveNumber(aScanNumber);
  TQsLoft *loft = nullptr;
  SetNewLoftMethod(loft);
  FLoftCreator->SetLoft(loft);
  FLoftCreator->CreateOrthoScan(aScanNumber);
  // The builder lets go of the loft, so it holds no pointer that the catalog may later free.
  FLoftCreator->SetLoft(nullptr);
  FOrthoCatalog->ApplyLastOrtho();
  // ApplyLastOrtho may still reject an invalid loft; the caller learns why from the builder's
  // code.
  return FLoftCreator->ErrorCode();
}

int32_t TQsLInterface::RebuildActiveLoft(int32_t aScanNumber) {
  TQsLoft *loft = ActiveLoft();
  if (!loft || !FPointsCatalogs || aScanNumber < 0 || aScanNumber >= FPointsCatalogs->Count())
    return kErrLoftCreate;
  loft->Clear();
  FPointsCatalogs->SetActiveNumber(aScanNumber);
  // A loft width of 0 means the scan has no loft data, so nothing is built.
  if (FPointsCatalogs->Catalog(aScanNumber)->LoftWidth() == 0) {
    // The empty slot stands for this scan, so the next step goes on from it
    // instead of coming back here.
    loft->SetPointsCatalog(FPointsCatalogs->Catalog(aScanNumber));
    Fire(FOnLoftScanChange, FOrthoCatalog->ActiveNumber());
    return 0;
  }
  FLoftCreator->SetLoft(loft);
  FLoftCreator->CreateOrthoScan(aScanNumber);
  FLoftCreator->SetLoft(nullptr);
  // The code is read before ReplaceCurrentLoft, which may delete the loft it belongs to.
  const int32_t code = FLoftCreator->ErrorCode();
  ReplaceCurrentLoft();
  return code;
}

void TQsLInterface::SetNewLoftMethod(TQsLoft *&aLoft) { aLoft = static_cast<TQsLoft *>(FOrthoCatalog->NewLoft()); }

void TQsLInterface::SetCurrentLoftMethod(TQsLoft *&aLoft) { aLoft = ActiveLoft(); }

// Several lofts can share one scan; the lowest index wins.
int32_t TQsLInterface::GetOrthoNumber(int32_t aScanNumber) const {
  if (!FPointsCatalogs || aScanNumber < 0 || aScanNumber >= FPointsCatalogs->Count())
    return -1;
  const TScanPointsCatalog *scan = FPointsCatalogs->Catalog(aScanNumber);
  for (int32_t i = 0; i < FOrthoCatalog->Count(); ++i)
    if (static_cast<TQsLoft *>(FOrthoCatalog->GetOrtho(i))->PointsCatalog() == scan)
      return i;
  return -1;
}

int32_t TQsLInterface::GetScanNumber(int32_t aOrthoNumber) const {
  if (!FPointsCatalogs || aOrthoNumber < 0 || aOrthoNumber >= FOrthoCatalog->Count())
    return -1;
  const TScanPointsCatalog *scan = static_cast<TQsLoft *>(FOrthoCatalog->GetOrtho(aOrthoNumber))->PointsCatalog();
  // The scan may have been closed since: look it up by identity among the
  // open ones rather than trusting the pointer.
  for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i)
    if (FPointsCatalogs->Catalog(i) == scan)
      return i;
  return -1;
}

TQsMarkCatalog *TQsLInterface::LoftMarkCatalog(int32_t aOrthoNumber) const {
  const int32_t s = GetScanNumber(aOrthoNumber);
  // Mark catalogs are indexed like the open scans, so the scan number picks the catalog; a shorter
  // mark keeper gives null.
  if (s < 0 || !FMarksCatalogs || s >= FMarksCatalogs->Count())
    return nullptr;
  return FMarksCatalogs->MarkCatalog(s);
}

void TQsLInterface::LoftAdded() {
  // The loft just appended is always the last one; an empty catalog means there is nothing to
  // bind.
  const int32_t last = FOrthoCatalog->Count() - 1;
  if (last < 0)
    return;
  static_cast<TQsLoft *>(FOrthoCatalog->GetOrtho(last))
      ->SetPointsCatalog(FPointsCatalogs ? FPointsCatalogs->ActiveCatalog() : nullptr);
  Fire(FOnLoftAdded, last);
}

void TQsLInterface::LoftDeleted(int32_t aNumber) { Fire(FOnLoftDeleted, aNumber); }
