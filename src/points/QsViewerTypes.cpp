/*
 * Holds a point view's camera and what is derived from it. TQsViewerParams turns angles, centre,
 * distance and scale into the GL matrices and viewport, and rebuilds only when something changed.
 * Its setters only store values and notify, so InitParams must follow them. TQsViewerNavigation
 * changes those parameters from drags, zoom and fit, then fires draw requests.
 * TQsPointCatalogSelector projects every scan's and cube's box through the current state, collects
 * the on-screen cubes into a TQsPointCatalogSelection, and picks a detail level so the drawn count
 * stays within a budget.
 */
#include "points/QsViewerTypes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/QsPSettings.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "points/QsTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

// Shifts the point to GL coordinates relative to the centre first. aWindow stays in GL order: X
// and Y are the window position and Z is the depth.
bool GeoProject(const RPoint3DDbl &aPoint, const TQsGLState &aState, RPoint3DDbl &aWindow) {
  const RPoint3DDbl g = WorldToGL(aPoint, aState.Center);
  return GLProject(g.X, g.Y, g.Z, aState, aWindow.X, aWindow.Y, aWindow.Z);
}

// ---- TQsViewerParams ----

namespace {

bool SamePoint(const RPoint3DDbl &a, const RPoint3DDbl &b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; }

} // namespace

void TQsViewerParams::SetViewport(int32_t aX, int32_t aY, int32_t aWidth, int32_t aHeight) {
  FGLState.Viewport[0] = aX;
  FGLState.Viewport[1] = aY;
  FGLState.Viewport[2] = aWidth;
  FGLState.Viewport[3] = aHeight;
}

void TQsViewerParams::InitParams() {
  const int32_t W = FPanelWidth, H = FPanelHeight;
  const int32_t *vp = FGLState.Viewport;
  // Nothing is rebuilt when the viewport already covers the panel and the angles, centre,
  // distance, scale and size all match the last build. FParamsChanged then tells callers the
  // matrices are unchanged.
  if (!FMustUpdate && vp[0] == 0 && vp[1] == 0 && vp[2] == W && vp[3] == H && FAX == FSaveParams.Angles.X &&
      FAY == FSaveParams.Angles.Y && FAZ == FSaveParams.Angles.Z && SamePoint(FCenter, FSaveParams.Center) &&
      FDistance == FSaveParams.Distance && FScale == FSaveParams.Scale && FSaveParams.WI == W &&
      FSaveParams.HI == H) {
    FParamsChanged = false;
    return;
  }
  SetViewport(0, 0, W, H);
  FGLState.Center = FCenter;

  double *proj = FGLState.ProjMatrix;
  GLLoadIdentity(proj);
  // An empty window keeps identity matrices, as GL leaves a matrix alone on
  // an invalid frustum.
  if (W > 0 && H > 0) {
    // The perspective aspect is negative, which mirrors x. The orthographic volume spans 2W by 2H
    // units over W by H pixels, so at scale 1 a world unit covers half a pixel.
    if (FPerspective)
      GLPerspective(proj, kQsPerspectiveFovY, -static_cast<double>(W) / H, kQsPerspectiveNear, kQsPerspectiveFar);
    else
      GLOrtho(proj, -W, W, -H, H, kQsOrthoDepth, -kQsOrthoDepth);
  }

  double *move = FGLState.MoveMatrix;
  GLLoadIdentity(move);
  if (FPerspective) {
    // A distance that is not a positive finite number falls back to kQsUnsetEyeDistance, so the
    // eye never sits on the centre.
    const double D = (std::isfinite(FDistance) && FDistance > 0.0) ? FDistance : kQsUnsetEyeDistance;
    const double cx = CosDeg(FAX);
    // The eye lies on a sphere of radius D around the centre, the GL origin: AX tilts it and AY
    // turns it. With AX = AY = 0 it is at (0, 0, -D). FCamera holds it in world axis order, with Y
    // and Z swapped.
    const RPoint3DDbl eye{cx * SinDeg(FAY) * D, -SinDeg(FAX) * D, -cx * CosDeg(FAY) * D};
    FCamera = RPoint3DDbl{eye.X, eye.Z, eye.Y};
    GLLookAt(move, eye.X, eye.Y, eye.Z, 0, 0, 0, FN * SinDeg(FAZ) * cx, FN * CosDeg(FAZ) * cx, 0);
  } else {
    // Orthographic views rotate about X, then Y, then Z, and scale last; the scale takes the place
    // of the eye distance.
    GLRotate(move, FAX, 1, 0, 0);
    GLRotate(move, FAY, 0, 1, 0);
    GLRotate(move, FAZ, 0, 0, 1);
    GLScale(move, FScale, FScale, FScale);
  }

  // Saved only after a rebuild, for the next comparison.
  FSaveParams.WI = W;
  FSaveParams.HI = H;
  FSaveParams.Angles = RPoint3DDbl{FAX, FAY, FAZ};
  FSaveParams.Center = FCenter;
  FSaveParams.Distance = FDistance;
  FSaveParams.Scale = FScale;
  FParamsChanged = true;
  FMustUpdate = false;
}

void TQsViewerParams::Reset() {
  // Centre and distance are kept; only the default angles and the scale 1.1 return.
  FAX = FDefAX;
  FAY = FDefAY;
  FAZ = FDefAZ;
  FScale = 1.1;
  InitParams();
}

void TQsViewerParams::SetDefaults(double aX, double aY, double aZ) {
  FDefAX = aX;
  FDefAY = aY;
  FDefAZ = aZ;
  Reset();
}

void TQsViewerParams::SetScale(double aValue) {
  // Setters only store and notify; the matrices change at the next InitParams.
  FScale = aValue;
  Fire(FOnChangeScale);
}

void TQsViewerParams::SetPerspective(bool aValue) {
  FPerspective = aValue;
  Fire(FOnChangeType);
}

// ---- TQsViewerNavigation ----

namespace {

// Angle turned by a mouse step from aLast to aNew: most near 500, where the
// atan curve is steepest.
double DragAngle(int32_t aLast, int32_t aNew) {
  // A step from 500 to 510 turns atan(0.02) × 50, about 1.0, while a step from 1500 to 1510 turns
  // only about 0.19.
  return std::fabs(std::atan(std::fabs(500.0 - aLast) / 500.0) - std::atan(std::fabs(500.0 - aNew) / 500.0)) * 50.0;
}

const TQsViewerDrawFlags kInteractiveDraw{TQsViewerDrawFlag::vdfSelectCubes,
                                          TQsViewerDrawFlag::vdfCheckSelectCubeCount,
                                          TQsViewerDrawFlag::vdfCheckPointsCount};

// The margin the fit leaves on each side of the window, in pixels.
constexpr double kFitMargin = 20.0;

// min((W - 20) / dx, (H - 20) / dy) over the axes with an extent; 0 when the
// result is no usable (positive, finite) factor.
double FitFactor(int32_t aWidth, int32_t aHeight, double aDX, double aDY) {
  double k = HUGE_VAL;
  if (aDX > 0.0)
    k = std::min(k, (aWidth - kFitMargin) / aDX);
  if (aDY > 0.0)
    k = std::min(k, (aHeight - kFitMargin) / aDY);
  return (std::isfinite(k) && k > 0.0) ? k : 0.0;
}

} // namespace

void TQsViewerNavigation::Rotate(int32_t aX, int32_t aY) {
  TQsViewerParams &p = FViewerParams;
  bool changed = false;
  if (aX != FLastMoveX) {
    const double delta = DragAngle(FLastMoveX, aX);
    // Horizontal motion turns about AY and vertical motion about AX; moving right lowers AY.
    p.SetAY(aX > FLastMoveX ? p.AY() - delta : p.AY() + delta);
    changed = changed || delta != 0.0;
    // The last position advances even when the turn is zero.
    FLastMoveX = aX;
  }
  if (aY != FLastMoveY) {
    const double delta = DragAngle(FLastMoveY, aY);
    p.SetAX(aY > FLastMoveY ? p.AX() - delta : p.AX() + delta);
    changed = changed || delta != 0.0;
    FLastMoveY = aY;
  }
  // A redraw is asked for only when an angle changed.
  if (changed)
    Fire(FOnProcessDraw, kInteractiveDraw);
}

void TQsViewerNavigation::MoveScreenToXY(int32_t aX, int32_t aY) {
  TQsViewerParams &p = FViewerParams;
  // The x step is last minus new but the y step is new minus last, because window y runs opposite
  // to mouse y.
  const double dx = FLastMoveX - aX, dy = aY - FLastMoveY;
  FLastMoveX = aX;
  FLastMoveY = aY;
  const TQsGLState &s = p.GLState();
  double wx, wy, z0, gx, gy, gz;
  // Projecting the GL origin, the current centre, gives its depth. Unprojecting the panel middle
  // shifted by the step at that depth gives the new centre, so the scene follows the mouse. A
  // 10-pixel move to the right makes the new centre the point 10 pixels left of the middle.
  if (GLProject(0, 0, 0, s, wx, wy, z0) &&
      GLUnProject(p.PanelWidth() / 2.0 + dx, p.PanelHeight() / 2.0 + dy, z0, s, gx, gy, gz) &&
      std::isfinite(gx) && std::isfinite(gy) && std::isfinite(gz))
    p.SetCenter(GLToWorld(RPoint3DDbl{gx, gy, gz}, s.Center));
  // The draw is fired even when the projection fails and the centre stays.
  Fire(FOnProcessDraw, kInteractiveDraw);
}

void TQsViewerNavigation::Zoom(int32_t, int32_t, double aZoomFactor) {
  // Zero, negative, NaN and infinite factors are ignored.
  if (!(aZoomFactor > 0.0) || !std::isfinite(aZoomFactor))
    return;
  TQsViewerParams &p = FViewerParams;
  // Both camera kinds change together, so switching kinds keeps the zoom. A factor of 2 doubles
  // Scale and FScaleFactor and halves Distance.
  p.SetScale(p.Scale() * aZoomFactor);
  FScaleFactor *= aZoomFactor;
  p.SetDistance(p.Distance() / aZoomFactor);
  Fire(FOnProcessDraw, TQsViewerDrawFlags{TQsViewerDrawFlag::vdfDrawUpLayer});
}

void TQsViewerNavigation::CornerExtents(double &aDX, double &aDY) const {
  const TQsGLState &s = FViewerParams.GLState();
  double x1 = HUGE_VAL, x2 = -HUGE_VAL, y1 = HUGE_VAL, y2 = -HUGE_VAL;
  // FVerts hold world-order offsets from the centre, so Y and Z are swapped into GL order for
  // projection.
  for (const RPoint3DDbl &v : FVerts) {
    double wx, wy, wz;
    if (!GLProject(v.X, v.Z, v.Y, s, wx, wy, wz))
      continue;
    x1 = std::min(x1, wx);
    x2 = std::max(x2, wx);
    y1 = std::min(y1, wy);
    y2 = std::max(y2, wy);
  }
  // When no corner projects, the infinities remain and both extents become 0.
  aDX = x2 >= x1 ? x2 - x1 : 0.0;
  aDY = y2 >= y1 ? y2 - y1 : 0.0;
  if (!std::isfinite(aDX))
    aDX = 0.0;
  if (!std::isfinite(aDY))
    aDY = 0.0;
}

void TQsViewerNavigation::FitScale() {
  TQsViewerParams &p = FViewerParams;
  RBox3DDbl box;
  RPoint3DDbl center;
  const TQsLimitBox *limit = FObjects ? FObjects->LimitBox() : nullptr;
  const int32_t viewScan = FSettings ? FSettings->ViewScan() : -1;
  const int32_t scans = FCatalogs ? FCatalogs->Count() : 0;
  // The box to fit is the limit box when only its points are shown, else the viewed scan, else a
  // 20-unit cube about a default-constructed centre when no scan is open, else all scans.
  if (limit && limit->Visible() && FSettings && FSettings->ShowPointsInRangeOnly()) {
    box = limit->Range();
    center = RPoint3DDbl{(box.X1 + box.X2) / 2, (box.Y1 + box.Y2) / 2, (box.Z1 + box.Z2) / 2};
  } else if (viewScan >= 0 && viewScan < scans) {
    const TScanPointsCatalog *c = FCatalogs->GetCatalog(viewScan);
    center = c->CatalogCenter();
    box = c->Range();
  } else if (scans == 0) {
    box = RBox3DDbl{-10, 10, -10, 10, -10, 10};
  } else {
    center = FCatalogs->CatalogCenter();
    box = FCatalogs->Range();
  }
  p.SetCenter(center);
  // Bits 0, 1 and 2 of i choose max or min on X, Y and Z, giving the box's eight corners relative
  // to the new centre.
  for (int i = 0; i < 8; ++i)
    FVerts[i] = RPoint3DDbl{((i & 1) ? box.X2 : box.X1) - center.X, ((i & 2) ? box.Y2 : box.Y1) - center.Y,
                            ((i & 4) ? box.Z2 : box.Z1) - center.Z};

  const int32_t W = p.PanelWidth(), H = p.PanelHeight();
  const bool perspective = p.Perspective();
  const double previousScale = p.Scale();
  // The orthographic scale is fitted first, at scale 1, where the window extent grows linearly
  // with scale. W 820, H 620 and extents of 400 by 200 give min(800/400, 600/200) = 2.
  p.SetPerspective(false);
  p.SetScale(1);
  p.InitParams();
  double dx, dy;
  CornerExtents(dx, dy);
  // A box with no extent on the screen (one point) has no fitting scale.
  const double k0 = FitFactor(W, H, dx, dy);
  p.SetScale(k0 > 0.0 ? k0 : previousScale);
  p.InitParams();

  // The perspective fit starts at distance 10 and divides the distance by each new factor. It
  // repeats because perspective extents are not linear in distance, and stops once the factor
  // rounds to 1.0000 or after 101 passes.
  p.SetPerspective(true);
  p.SetDistance(10);
  FScaleFactor = 1;
  for (int i = 0; i <= 100; ++i) {
    p.InitParams();
    CornerExtents(dx, dy);
    // A box flat on screen changes nothing in these passes, so the distance stays 10 and
    // FScaleFactor stays 1.
    if (dx == 0.0 || dy == 0.0)
      continue;
    const double k = FitFactor(W, H, dx, dy);
    if (k == 0.0)
      break;
    FScaleFactor *= k;
    p.SetDistance(p.Distance() / k);
    int64_t r;
    if (TryRound64(k * 10000, r) && r == 10000)
      break;
  }
  // The saved camera kind is then restored and the matrices rebuilt for it.
  FScaleFactor *= 400;
  p.SetPerspective(perspective);
  p.InitParams();
}

RPoint3DDbl TQsViewerNavigation::GeoTransform(double aX, double aY, double aZ) const {
  const double *M = FViewerParams.GLState().MoveMatrix;
  // Applies only the rotation-and-scale part of the move matrix, without translation, in GL axis
  // order; input and result swap Y and Z.
  const double vx = aX, vy = aZ, vz = aY;
  const double ex = M[0] * vx + M[4] * vy + M[8] * vz;
  const double ey = M[1] * vx + M[5] * vy + M[9] * vz;
  const double ez = M[2] * vx + M[6] * vy + M[10] * vz;
  return RPoint3DDbl{ex, ez, ey};
}

void TQsViewerNavigation::GetTransformMatrix(TQsViewerTransformMatrix &aMatrix) const {
  const double *M = FViewerParams.GLState().MoveMatrix;
  // The source is column-major, so aMatrix takes the upper-left 3 x 3 column by column.
  const int src[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i = 0; i < 9; ++i)
    aMatrix[i] = M[src[i]];
}

// ---- TQsPointCatalogSelection ----

void TQsPointCatalogSelection::AddCube(int32_t aCatalogNumber, int32_t aCubeNumber) {
  // Negative scan numbers are ignored. The list grows to hold the scan, and a repeated cube is
  // stored twice.
  if (aCatalogNumber < 0)
    return;
  if (static_cast<size_t>(aCatalogNumber) >= FCubes.size())
    FCubes.resize(static_cast<size_t>(aCatalogNumber) + 1);
  FCubes[aCatalogNumber].push_back(aCubeNumber);
}

int32_t TQsPointCatalogSelection::GetCount(int32_t aCatalogNumber) const {
  if (aCatalogNumber < 0 || aCatalogNumber >= CatalogCount())
    return 0;
  return static_cast<int32_t>(FCubes[aCatalogNumber].size());
}

void TQsPointCatalogSelection::SetCount(int32_t aCatalogNumber, int32_t aValue) {
  if (aCatalogNumber < 0)
    return;
  if (aCatalogNumber >= CatalogCount())
    FCubes.resize(static_cast<size_t>(aCatalogNumber) + 1);
  // Negative counts give 0; growing the list adds cube number 0 entries.
  FCubes[aCatalogNumber].resize(static_cast<size_t>(std::max(aValue, 0)));
}

const int32_t *TQsPointCatalogSelection::GetCubes(int32_t aCatalogNumber) const {
  // Also throws for an unknown scan, since GetCount returns 0 there.
  if (GetCount(aCatalogNumber) == 0)
    throw std::out_of_range("no cube selected in this scan");
  return FCubes[aCatalogNumber].data();
}

void TQsPointCatalogSelection::SetLayerNumber(int32_t aValue) {
  FLayerNumber = aValue;
  // Levels run 0..15; anything outside 0..30 has no 32-bit factor.
  FVisibleFactor = (aValue >= 0 && aValue <= 30) ? (int32_t{1} << aValue) : (aValue < 0 ? 1 : INT32_MAX);
  // Level 3 gives a factor of 8, so Select draws one point in 8 of the visible count.
  Fire(FOnChangeVisibleFactor);
}

void TQsPointCatalogSelection::SetPointsDraw(int64_t aValue) {
  FPointsDraw = aValue;
  Fire(FOnChangePointsVisible);
}

// ---- TQsPointCatalogSelector ----

int32_t QsDetailLevel(int64_t aFound, int32_t aViewQuality, double aProjectionFactor, int32_t aMaxVisible,
                      int32_t aMinLayer) {
  const double q = aViewQuality;
  // v compares the found count, times 10, with the budget q³ × projection factor × max visible. L
  // is the smallest level with v / 2^L < 1. For example, 1,000,000 points with q 2, factor 1 and
  // max 500,000 give v 2.5, then 1.25, then 0.625, so L is 2.
  const double v = static_cast<double>(aFound) * 10.0 / (q * q * q * aProjectionFactor * aMaxVisible);
  int32_t L = 0;
  // NaN, as from 0 / 0, gives full detail. The result is clamped to 0..aMinLayer, so a negative
  // aMinLayer yields 0.
  if (std::isnan(v) || v <= 1.0)
    L = 0;
  else if (std::isinf(v))
    L = aMinLayer; // no budget at all: the coarsest level allowed
  else
    while (v / std::ldexp(1.0, L) >= 1.0)
      ++L;
  return std::max(0, std::min(L, aMinLayer));
}

int32_t QsBufferedLevel(int32_t aLayer, int64_t aPointsDraw) {
  int32_t L = aLayer;
  // Adds one level per halving until the count is at most kQsBufferedPoints: 4 × kQsBufferedPoints
  // + 1 points add two levels.
  for (int64_t n = aPointsDraw; n > kQsBufferedPoints; n /= 2)
    ++L;
  return L;
}

TQsPointCatalogSelector::TQsPointCatalogSelector(TQsViewerParams *aViewerParams)
    : FSelection(std::make_unique<TQsPointCatalogSelection>()) {
  SetViewerParams(aViewerParams);
}

void TQsPointCatalogSelector::SetViewerParams(TQsViewerParams *aValue) {
  FViewerParams = aValue;
  FSelection->SetViewerParams(aValue);
}

namespace {

// The window rectangle of the corners in front of the far plane; false when
// none is.
struct TWinRect {
  double x1 = HUGE_VAL, x2 = -HUGE_VAL, y1 = HUGE_VAL, y2 = -HUGE_VAL;
  bool any = false;
  void Add(double x, double y) {
    x1 = std::min(x1, x);
    x2 = std::max(x2, x);
    y1 = std::min(y1, y);
    y2 = std::max(y2, y);
    any = true;
  }
  // Uses the same field order as the viewport rectangle Select builds, with the larger y second.
  TGLWindowRect Rect() const { return TGLWindowRect{x1, y2, x2, y1}; }
};

void BoxCorners(double x1, double x2, double y1, double y2, double z1, double z2, RPoint3DDbl aCorners[8]) {
  for (int i = 0; i < 8; ++i)
    aCorners[i] = RPoint3DDbl{(i & 1) ? x2 : x1, (i & 2) ? y2 : y1, (i & 4) ? z2 : z1};
}

// Projection x model-view once per selection, so a corner costs one
// matrix-vector product; the same arithmetic as GLProject otherwise.
struct TProjector {
  double pm[16];
  double vx, vy, vw, vh;
  RPoint3DDbl center;
  explicit TProjector(const TQsGLState &aState) : center(aState.Center) {
    // pm = ProjMatrix × MoveMatrix, both column-major.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        pm[c * 4 + r] = aState.ProjMatrix[r] * aState.MoveMatrix[c * 4] +
                        aState.ProjMatrix[4 + r] * aState.MoveMatrix[c * 4 + 1] +
                        aState.ProjMatrix[8 + r] * aState.MoveMatrix[c * 4 + 2] +
                        aState.ProjMatrix[12 + r] * aState.MoveMatrix[c * 4 + 3];
    vx = aState.Viewport[0];
    vy = aState.Viewport[1];
    vw = aState.Viewport[2];
    vh = aState.Viewport[3];
  }
  TWinRect Corners(const RPoint3DDbl aCorners[8], bool aOnlyInFront) const {
    TWinRect r;
    for (int i = 0; i < 8; ++i) {
      const RPoint3DDbl g = WorldToGL(aCorners[i], center);
      const double w = pm[3] * g.X + pm[7] * g.Y + pm[11] * g.Z + pm[15];
      // A w of 0 has no window place.
      if (w == 0.0)
        continue;
      const double x = (pm[0] * g.X + pm[4] * g.Y + pm[8] * g.Z + pm[12]) / w;
      const double y = (pm[1] * g.X + pm[5] * g.Y + pm[9] * g.Z + pm[13]) / w;
      const double z = (pm[2] * g.X + pm[6] * g.Y + pm[10] * g.Z + pm[14]) / w;
      // With aOnlyInFront, corners at or past the far plane (depth 1 or more, or NaN) are left
      // out.
      if (aOnlyInFront && !(z * 0.5 + 0.5 < 1.0))
        continue;
      const double wx = vx + vw * (x * 0.5 + 0.5), wy = vy + vh * (y * 0.5 + 0.5);
      if (std::isfinite(wx) && std::isfinite(wy))
        r.Add(wx, wy);
    }
    return r;
  }
};

bool Overlaps(const RBox3DDbl &a, const RBox3DDbl &b) {
  double dx, dy, dz;
  // The per-axis overlaps BoxOverlap reports are not used.
  return BoxOverlap(a, b, dx, dy, dz);
}

bool Overlaps(const TGLWindowRect &a, const TGLWindowRect &b) { return GLWindowRectOverlap(a, b); }

} // namespace

void TQsPointCatalogSelector::Select(bool aCalcVisibleFactor, bool aCheckSelectCount) {
  TQsPointCatalogSelection &sel = *FSelection;
  sel.Clear();
  // With no catalogs or parameters the selection stays empty.
  if (!FCatalogs || FCatalogs->Count() == 0 || !FViewerParams)
    return;
  const TQsGLState &state = FViewerParams->GLState();
  const int32_t *vp = state.Viewport;
  // A viewport that is not the whole panel means the matrices belong to another size, so nothing
  // is selected.
  if (vp[0] != 0 || vp[1] != 0 || vp[2] != FViewerParams->PanelWidth() || vp[3] != FViewerParams->PanelHeight())
    return;
  const TGLWindowRect viewport{0, double(vp[3]), double(vp[2]), 0};
  int64_t found = 0, visible = 0;
  int32_t tested = 0;
  const TQsLimitBox *limit = FObjects ? FObjects->LimitBox() : nullptr;
  const bool filter = limit && limit->Visible() && FSettings && FSettings->ShowPointsInRangeOnly();
  const int32_t viewScan = FSettings ? FSettings->ViewScan() : -1;

  // A viewed scan that is not on disk is drawn whole from its buffer at level 0, with no cubes
  // selected.
  if (viewScan >= 0 && viewScan < FCatalogs->Count() && !FCatalogs->GetCatalog(viewScan)->FileOnDisk()) {
    sel.SetUpLayer(true);
    // Its deleted points stay in the buffer, flagged: they count no more.
    found = visible = QsClipboardPointCount(*FCatalogs->GetCatalog(viewScan));
    sel.SetLayerNumber(0);
  } else {
    RPoint3DDbl corners[8];
    const TProjector projector(state);
    for (int32_t i = 0; i < FCatalogs->Count(); ++i) {
      const TScanPointsCatalog &scan = *FCatalogs->GetCatalog(i);
      if (!((viewScan == -1 || i == viewScan) && scan.Visible()))
        continue;
      if (filter && !Overlaps(scan.Range(), limit->Range()))
        continue;
      BoxCorners(scan.MinX(), scan.MaxX(), scan.MinY(), scan.MaxY(), scan.MinZ(), scan.MaxZ(), corners);
      // The scan box is tested with all its corners, in front or not, and without the scan's
      // matrix.
      const TWinRect scanRect = projector.Corners(corners, false);
      if (!scanRect.any || !Overlaps(scanRect.Rect(), viewport))
        continue;
      const bool useMatrix = scan.UseMatrix();
      const double *m = scan.TransformMatrix().M;
      for (int32_t j = 0; j < scan.CubeCount(); ++j) {
        const TScanPointsCube &cube = *scan.GetCube(j);
        // Only layer 0's visible count weighs a cube.
        if (cube.LayerCount() <= 0)
          continue;
        const int64_t count = cube.GetLayer(0)->CountVisible();
        if (count <= 0)
          continue;
        BoxCorners(cube.MinX(), cube.MaxX(), cube.MinY(), cube.MaxY(), cube.MinZ(), cube.MaxZ(), corners);
        RBox3DDbl test{cube.MinX(), cube.MaxX(), cube.MinY(), cube.MaxY(), cube.MinZ(), cube.MaxZ()};
        // With a matrix, the corners are transformed by its first three rows (row-major,
        // translation in 3, 7 and 11). The limit-box test then uses their axis-aligned bound.
        if (useMatrix) {
          test = RBox3DDbl{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
          for (RPoint3DDbl &c : corners) {
            c = RPoint3DDbl{m[0] * c.X + m[1] * c.Y + m[2] * c.Z + m[3], m[4] * c.X + m[5] * c.Y + m[6] * c.Z + m[7],
                            m[8] * c.X + m[9] * c.Y + m[10] * c.Z + m[11]};
            test.X1 = std::min(test.X1, c.X), test.X2 = std::max(test.X2, c.X);
            test.Y1 = std::min(test.Y1, c.Y), test.Y2 = std::max(test.Y2, c.Y);
            test.Z1 = std::min(test.Z1, c.Z), test.Z2 = std::max(test.Z2, c.Z);
          }
        }
        if (filter && !Overlaps(test, limit->Range()))
          continue;
        // The cube rectangle uses only corners in front of the far plane; with none, the cube is
        // skipped.
        const TWinRect cubeRect = projector.Corners(corners, true);
        if (!cubeRect.any)
          continue;
        if (Overlaps(cubeRect.Rect(), viewport)) {
          sel.AddCube(i, j);
          found += count;
          visible += count;
        }
        // Off-screen cubes count as tested too. Past kQsMaxInteractiveCubes in interactive mode,
        // the selection stops as it stands, flagged up layer, before the counts and level below
        // are set.
        ++tested;
        if (aCheckSelectCount && tested > kQsMaxInteractiveCubes) {
          sel.SetUpLayer(true);
          return;
        }
      }
    }
    // The level is set only when asked for and with a nonzero projection factor; without settings
    // the quality is 1.
    if (aCalcVisibleFactor && FProjectionFactor != 0.0)
      sel.SetLayerNumber(QsDetailLevel(found, FSettings ? FSettings->ViewQuality() : 1, FProjectionFactor,
                                       FMaxVisible, FCatalogs->MinLayer()));
    sel.SetUpLayer(false);
  }
  sel.SetPointsFound(found);
  // Points drawn are the visible count divided by the factor: 3,000,000 visible points at level 2
  // give 750,000.
  sel.SetPointsDraw(visible / std::max(sel.VisibleFactor(), 1));
  sel.SetLayerNumberBuffered(QsBufferedLevel(sel.LayerNumber(), sel.PointsDraw()));
}
