#pragma once
// What the target-centre fit reads of the open scans: the scanner position
// and the points in a box. Kept apart from the fitter because the scans'
// headers and the 2-D geometry types each declare their own TColor.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/vrx3DTypes.h"

class TScanPointsCatalogKeeper;

// Receives one point (coordinates as the scan delivers them) and its colour word.
using TQsMarkPointSink = std::function<void(const RPoint3DDbl &aPoint, uint32_t aColor)>;

// The scanner position of open scan aScanNumber (transformed when the scan's
// transform is in use); false when there is no such scan.
bool MarkScanPosition(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, RPoint3DDbl &aPos);
// Delivers every point of scan aScanNumber (-1: every open scan) in the cubes
// that meet aBox, through a scan points processor of its own; false when the
// visit failed.
bool MarkVisitScan(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, const RBox3DDbl &aBox,
                   const TQsMarkPointSink &aSink);

// Small reads and writes of the open scans for the search driver.
int32_t MarkScanCount(TScanPointsCatalogKeeper *aScans);
void MarkScanActivate(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber);
bool MarkScanSelected(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber);
std::string MarkScanFileName(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber);
bool MarkScanUseMatrix(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber);
void MarkScanSetUseMatrix(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, bool aValue);
