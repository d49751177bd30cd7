// The step texts of the points page's progress window. Kept apart from the
// views: the catalog builder's header and the views' header name one matrix
// type each.
#include "points/ui/QsPointsFrme.h"

#include "points/QsColorScanCreator.h"
#include "points/QsInterface.h"
#include "points/QsSectionTracer.h"
#include "points/QsTools.h"
#include "points/ui/QsPointsMessages.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

void TQsPointsFrame::ShowProcessName(int32_t aProcessCode) {
  if (!ProcForm)
    return;
  TQsInterface &root = *QsInterface;
  const int64_t points = root.Tools()->PointsCatalogConverter().PointCount();
  QString scan;
  const int32_t active = root.PointsCatalogs()->ActiveNumber();
  if (active >= 0 && active < root.PointsCatalogs()->Count())
    scan = QString::fromStdString(root.PointsCatalogs()->Catalog(active)->Name());
  const TQsColorScanCreator &colour = root.Tools()->ColorScanCreator();
  ProcForm->SetProcName(
      QsPointsProcessText(aProcessCode, points, scan, colour.PhotoNumber(), colour.PhotoCount(),
                          root.Tools()->SectionTracer().ThinningPass()));
}

