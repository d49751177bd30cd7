#pragma once
// The per-point method with which every tool visits the points of the open
// scans through the scan points processor. Declared beside the point catalogs
// so that lower modules (the import driver's export) can hand one over.
#include <cstdint>
#include <functional>

#include "foundation/vrx3DTypes.h"

// What one call of the method concerns.
enum class TQsPointCatalogFlag : int { qspmfNone, qspmfPoint, qspmfCube };

// aCubeNumber -1 for an overview point; aPoint in world coordinates; aNumber
// is 2 raised to aLayer (0 for overview points); aColorOut is valid only when
// the visit may modify points.
using TQsScanPointsProcessorMethod =
    std::function<void(int32_t aScanNumber, int32_t aCubeNumber, const RPoint3DDbl &aPoint, int32_t aLayer,
                       uint32_t aNumber, uint32_t aColorIn, uint32_t *aColorOut, TQsPointCatalogFlag aFlag)>;
