#include "points/QsViewerTypes.h"

#include <algorithm>
#include <cmath>

#include "foundation/QsPSettings.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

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
    if (FPerspective)
      GLPerspective(proj, kQsPerspectiveFovY, -static_cast<double>(W) / H, kQsPerspectiveNear, kQsPerspectiveFar);
    else
      GLOrtho(proj, -W, W, -H, H, kQsOrthoDepth, -kQsOrthoDepth);
  }

  double *move = FGLState.MoveMatrix;
  GLLoadIdentity(move);
  if (FPerspective) {
    const double D = (std::isfinite(FDistance) && FDistance >= kQsMinEyeDistance) ? FDistance : kQsMinEyeDistance;
    const double cx = CosDeg(FAX);
    const RPoint3DDbl eye{cx * SinDeg(FAY) * D, -SinDeg(FAX) * D, -cx * CosDeg(FAY) * D};
    FCamera = RPoint3DDbl{eye.X, eye.Z, eye.Y};
    GLLookAt(move, eye.X, eye.Y, eye.Z, 0, 0, 0, FN * SinDeg(FAZ) * cx, FN * CosDeg(FAZ) * cx, 0);
  } else {
    GLRotate(move, FAX, 1, 0, 0);
    GLRotate(move, FAY, 0, 1, 0);
    GLRotate(move, FAZ, 0, 0, 1);
    GLScale(move, FScale, FScale, FScale);
  }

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
    p.SetAY(aX > FLastMoveX ? p.AY() - delta : p.AY() + delta);
    changed = changed || delta != 0.0;
    FLastMoveX = aX;
  }
  if (aY != FLastMoveY) {
    const double delta = DragAngle(FLastMoveY, aY);
    p.SetAX(aY > FLastMoveY ? p.AX() - delta : p.AX() + delta);
    changed = changed || delta != 0.0;
    FLastMoveY = aY;
  }
  if (changed)
    Fire(FOnProcessDraw, kInteractiveDraw);
}

void TQsViewerNavigation::MoveScreenToXY(int32_t aX, int32_t aY) {
  TQsViewerParams &p = FViewerParams;
  const double dx = FLastMoveX - aX, dy = aY - FLastMoveY;
  FLastMoveX = aX;
  FLastMoveY = aY;
  const TQsGLState &s = p.GLState();
  double wx, wy, z0, gx, gy, gz;
  if (GLProject(0, 0, 0, s, wx, wy, z0) &&
      GLUnProject(p.PanelWidth() / 2.0 + dx, p.PanelHeight() / 2.0 + dy, z0, s, gx, gy, gz) &&
      std::isfinite(gx) && std::isfinite(gy) && std::isfinite(gz))
    p.SetCenter(GLToWorld(RPoint3DDbl{gx, gy, gz}, s.Center));
  Fire(FOnProcessDraw, kInteractiveDraw);
}

void TQsViewerNavigation::Zoom(int32_t, int32_t, double aZoomFactor) {
  if (!(aZoomFactor > 0.0) || !std::isfinite(aZoomFactor))
    return;
  TQsViewerParams &p = FViewerParams;
  p.SetScale(p.Scale() * aZoomFactor);
  FScaleFactor *= aZoomFactor;
  p.SetDistance(p.Distance() / aZoomFactor);
  Fire(FOnProcessDraw, TQsViewerDrawFlags{TQsViewerDrawFlag::vdfDrawUpLayer});
}

void TQsViewerNavigation::CornerExtents(double &aDX, double &aDY) const {
  const TQsGLState &s = FViewerParams.GLState();
  double x1 = HUGE_VAL, x2 = -HUGE_VAL, y1 = HUGE_VAL, y2 = -HUGE_VAL;
  for (const RPoint3DDbl &v : FVerts) {
    double wx, wy, wz;
    if (!GLProject(v.X, v.Z, v.Y, s, wx, wy, wz))
      continue;
    x1 = std::min(x1, wx);
    x2 = std::max(x2, wx);
    y1 = std::min(y1, wy);
    y2 = std::max(y2, wy);
  }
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
  for (int i = 0; i < 8; ++i)
    FVerts[i] = RPoint3DDbl{((i & 1) ? box.X2 : box.X1) - center.X, ((i & 2) ? box.Y2 : box.Y1) - center.Y,
                            ((i & 4) ? box.Z2 : box.Z1) - center.Z};

  const int32_t W = p.PanelWidth(), H = p.PanelHeight();
  const bool perspective = p.Perspective();
  const double previousScale = p.Scale();
  p.SetPerspective(false);
  p.SetScale(1);
  p.InitParams();
  double dx, dy;
  CornerExtents(dx, dy);
  // A box with no extent on the screen (one point) has no fitting scale.
  const double k0 = FitFactor(W, H, dx, dy);
  p.SetScale(k0 > 0.0 ? k0 : previousScale);
  p.InitParams();

  p.SetPerspective(true);
  p.SetDistance(10);
  FScaleFactor = 1;
  for (int i = 0; i <= 100; ++i) {
    p.InitParams();
    CornerExtents(dx, dy);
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
  FScaleFactor *= 400;
  p.SetPerspective(perspective);
  p.InitParams();
}

RPoint3DDbl TQsViewerNavigation::GeoTransform(double aX, double aY, double aZ) const {
  const double *M = FViewerParams.GLState().MoveMatrix;
  const double vx = aX, vy = aZ, vz = aY;
  const double ex = M[0] * vx + M[4] * vy + M[8] * vz;
  const double ey = M[1] * vx + M[5] * vy + M[9] * vz;
  const double ez = M[2] * vx + M[6] * vy + M[10] * vz;
  return RPoint3DDbl{ex, ez, ey};
}

void TQsViewerNavigation::GetTransformMatrix(TQsViewerTransformMatrix &aMatrix) const {
  const double *M = FViewerParams.GLState().MoveMatrix;
  const int src[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i = 0; i < 9; ++i)
    aMatrix[i] = M[src[i]];
}
