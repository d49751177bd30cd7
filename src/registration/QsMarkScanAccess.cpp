#include "registration/QsMarkScanAccess.h"

#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

bool MarkScanPosition(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, RPoint3DDbl &aPos) {
  if (!aScans || aScanNumber < 0 || aScanNumber >= aScans->Count())
    return false;
  aPos = aScans->Catalog(aScanNumber)->ScanerPos();
  return true;
}

bool MarkVisitScan(TScanPointsCatalogKeeper * /*aScans*/, int32_t /*aScanNumber*/, const RBox3DDbl & /*aBox*/,
                   const TQsMarkPointSink & /*aSink*/) {
  return false;
}
