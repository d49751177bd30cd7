#pragma once
// The arithmetic of the image project viewer that needs no display: the
// brightness and contrast table, the rules that keep a view's visible
// rectangle on the photograph, picking a measured point at the mark,
// stepping through automatically measured points, predicting image
// positions of base points from the orientation elements, and moving the
// vertices of directing lines and transformation regions.
//
// Image coordinates are raster pixels as doubles, X to the right from the
// left column, Y downward from the top row.
//
// Error codes: 12013 the predicted positions could not be computed.
#include <array>
#include <cstdint>
#include <vector>

#include "foundation/vrxClasses.h"
#include "photo/KvElements.h"
#include "photo/KvImage.h"
#include "photo/KvPoints.h"
#include "photo/KvSelection.h"

constexpr int32_t KV_ERR_PREVIEW_POINTS = 12013;
// Screen pixels per image pixel that zooming never goes beyond.
constexpr double KV_VIEWER_MAX_SCALE = 20.0;

// Output byte for each input byte, the same for all three channels.
using TKvShiftTable = std::array<uint8_t, 256>;

TKvShiftTable KvIdentityShift();
// Brightness and contrast in -100..100 as the display options keep them.
TKvShiftTable KvCalculateShift(int32_t aBrightness, int32_t aContrast);

// The image centre of the orientation model: pixel centres run from 0 to
// W - 1, so the middle is (W - 1) / 2, not W / 2.
inline RPointDbl KvImageCentre(double aWidth, double aHeight) {
  return RPointDbl{(aWidth - 1.0) / 2.0, (aHeight - 1.0) / 2.0};
}

// Keeps a visible rectangle on a W x H photograph shown in a cw x ch panel:
// the scale never falls below the one that fits the photo into the panel
// (aScale is raised to it; the result says whether it was), a photo wider or
// taller than the panel is shifted back inside, and a photo smaller than the
// panel is shown whole along that side. A scale of 0 or less, or an empty
// photo, leaves everything untouched.
bool KvCorrectViewRect(RRectDbl &aRect, double &aScale, int32_t aWidth, int32_t aHeight, int32_t aClientWidth,
                       int32_t aClientHeight);

// The ID of the first measured point (then the first automatic one) closer
// than aRadius image pixels to aMark in both X and Y, or -1.
int32_t KvFindPointAt(const TDefinePoints &aDefines, const TDefinePoints &aAuto, const RPointDbl &aMark,
                      double aRadius);

// Index in the catalogue of the next (previous) point after (before) the
// active one that has an automatic position, wrapping round; the active
// index when fewer than two automatic positions exist, 0 when none other.
int32_t KvFindNextAutoPoint(const TBasePoints &aPoints, const TDefinePoints &aAuto);
int32_t KvFindPreviewsAutoPoint(const TBasePoints &aPoints, const TDefinePoints &aAuto);

// Predicts the image positions (pixels, three decimals) of the selected base
// points from the orientation elements into aResult, which is cleared first.
// Returns 0, or 12013 when a position cannot be computed (no resolution, a
// point in the plane of the camera); the positions computed before stay.
int32_t KvCalculatePreviewPoints(const TOrientationElements &aElements, const TBasePoints &aPoints,
                                 const TFindPointsSelection &aSelection, const TKvImage &aImage,
                                 TDefinePoints &aResult);

// A rubber band: the polyline shown while a vertex is dragged, with the
// index of the dragged vertex in it.
struct RKvRubberBand {
  std::vector<RPointDbl> Vertexes;
  int32_t Grabbed = 0;
};

// One band per directing line with a vertex exactly at aVertex: the line's
// other end, then the grabbed one. Lines of fewer than two vertices have no
// band.
std::vector<RKvRubberBand> KvLineBands(const TKvGraphObjectKeeper &aLines, const RPointDbl &aVertex);
// Every vertex exactly at aOld becomes aNew.
void KvChangeVertexInLines(TKvGraphObjectKeeper &aLines, const RPointDbl &aOld, const RPointDbl &aNew);

// One band per region vertex exactly at aVertex: its neighbours and itself,
// or, for a corner of an axis-parallel rectangle kept rectangular, also the
// neighbours' other neighbours.
std::vector<RKvRubberBand> KvRegionBands(const TKvGraphObjectKeeper &aRegions, const RPointDbl &aVertex,
                                         bool aRectangular);
// Moves the corner aCur (which stands at aOld) to aNew; kept rectangular, the
// neighbours aPrev and aNext slide with it so the edges stay axis-parallel.
void KvMoveCorner(RPointDbl &aPrev, RPointDbl &aCur, RPointDbl &aNext, const RPointDbl &aOld, const RPointDbl &aNew,
                  bool aRectangular);
void KvChangeVertexInRegions(TKvGraphObjectKeeper &aRegions, const RPointDbl &aOld, const RPointDbl &aNew,
                             bool aRectangular);
// The band's vertices after its grabbed vertex moved from aOld to aNew.
void KvMoveBand(RKvRubberBand &aBand, const RPointDbl &aOld, const RPointDbl &aNew, bool aRectangular);
