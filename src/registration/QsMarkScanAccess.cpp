/*
 * Wrappers over the keeper of open scans for the target search and the centre fit. Each one checks
 * the keeper pointer and the scan index before it touches a catalog. If either check fails, it
 * returns false, 0 or an empty string, or does nothing. MarkVisitScan builds a short-lived points
 * processor, limits it to the box and passes the parsed points to the sink.
 */
#include "registration/QsMarkScanAccess.h"

#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

bool MarkScanPosition(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, RPoint3DDbl &aPos) {
  if (!aScans || aScanNumber < 0 || aScanNumber >= aScans->Count())
    return false;
  aPos = aScans->Catalog(aScanNumber)->ScanerPos();
  return true;
}

bool MarkVisitScan(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, const RBox3DDbl &aBox,
                   const TQsMarkPointSink &aSink) {
  // Unlike the other reads here, -1 is accepted: it asks for every open scan.
  if (!aScans || aScanNumber < -1 || aScanNumber >= aScans->Count())
    return false;
  TQsScanPointsProcessor processor;
  processor.SetPointsCatalogs(aScans);
  processor.CubesSelector().SetPointsCatalogs(aScans);
  // Paired with the SelfFree after the visit, which runs whatever code Visit returns.
  processor.SelfInit();
  // The processor's own limit box restricts the visit to the cubes that meet aBox.
  processor.OwnLimitBox()->SetRange(aBox);
  processor.OwnLimitBox()->SetVisible(true);
  struct TVisitor {
    const TQsMarkPointSink &Sink;
    void operator()(int32_t, int32_t, const RPoint3DDbl &aPoint, int32_t, uint32_t, uint32_t aColorIn, uint32_t *,
                    TQsPointCatalogFlag aFlag) {
      // Only entries flagged as points reach the sink, and every other flag is skipped.
      if (aFlag == TQsPointCatalogFlag::qspmfPoint)
        Sink(aPoint, aColorIn);
    }
  } visitor{aSink};
  using O = TPointProcessorOption;
  const int32_t code = processor.Visit(aScanNumber, 1, {O::ppoParsePoints}, visitor);
  processor.SelfFree();
  return code == 0;
}

// A missing keeper counts as no scans.
int32_t MarkScanCount(TScanPointsCatalogKeeper *aScans) { return aScans ? aScans->Count() : 0; }

void MarkScanActivate(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber) {
  // The number is passed on unchecked, so any range rule is the keeper's own.
  if (aScans)
    aScans->SetActiveNumber(aScanNumber);
}

bool MarkScanSelected(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber) {
  return aScans && aScanNumber >= 0 && aScanNumber < aScans->Count() && aScans->Catalog(aScanNumber)->Selected();
}

std::string MarkScanFileName(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber) {
  if (!aScans || aScanNumber < 0 || aScanNumber >= aScans->Count())
    return {};
  return aScans->Catalog(aScanNumber)->FileName();
}

bool MarkScanUseMatrix(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber) {
  return aScans && aScanNumber >= 0 && aScanNumber < aScans->Count() && aScans->Catalog(aScanNumber)->UseMatrix();
}

void MarkScanSetUseMatrix(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, bool aValue) {
  if (aScans && aScanNumber >= 0 && aScanNumber < aScans->Count())
    aScans->Catalog(aScanNumber)->SetUseMatrix(aValue);
}
