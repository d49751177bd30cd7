/*
 * Converts between world points and window positions through a view's GL state and answers the
 * mouse questions built on that conversion. QsGetCursorPosition finds the world point under the
 * cursor from a 3 x 3 sample of depths. The limit-box resize is a two-step protocol.
 * CheckSelectRangeVertex picks a handle, or a pair of coinciding edges, and records the point to
 * drag and the axes it must not move. SetSelectRangeVertex is then called for each mouse step and
 * depends on that stored state.
 */
#include "points/QsViewPicking.h"

#include <cmath>
#include <vector>

#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"

// Fails when the viewport differs from the panel, since the stored matrices then belong to another
// window size. The result swaps Y and Z so that Y carries the depth.
bool QsGeoToScreen(const TQsGLState &aState, int32_t aPanelWidth, int32_t aPanelHeight, const RPoint3DDbl &aPoint,
                   RPoint3DDbl &aScreen) {
  const int32_t *vp = aState.Viewport;
  if (vp[0] != 0 || vp[1] != 0 || vp[2] != aPanelWidth || vp[3] != aPanelHeight)
    return false;
  RPoint3DDbl w;
  if (!GeoProject(aPoint, aState, w))
    return false;
  aScreen = RPoint3DDbl{w.X, w.Z, w.Y};
  return true;
}

// Reads the window y from Z and the depth from Y, then turns the GL point, which is relative to
// the centre, back into world coordinates.
RPoint3DDbl QsScreenToGeo(const TQsGLState &aState, const RPoint3DDbl &aScreen) {
  double x, y, z;
  if (!GLUnProject(aScreen.X, aScreen.Z, aScreen.Y, aState, x, y, z))
    return aState.Center;
  return GLToWorld(RPoint3DDbl{x, y, z}, aState.Center);
}

bool QsGetCursorPosition(const TQsGLState &aState, int32_t aX, int32_t aY, const float aDepths[9],
                         RPoint3DDbl &aPoint, bool aFindPoint) {
  const int32_t W = aState.Viewport[2], H = aState.Viewport[3];
  // Mouse y runs down from the top and window y runs up from the bottom, so mouse y 0 in a
  // 600-pixel window is window y 600.
  const double y0 = double(H) - aY;
  if (!aFindPoint) {
    aPoint = QsScreenToGeo(aState, RPoint3DDbl{double(aX), 0.5, y0});
    return false;
  }
  // The cursor's pixel is d0; its neighbours first, then the corners.
  static constexpr int kOrder[9] = {5, 3, 7, 1, 0, 2, 6, 4, 8};
  for (int k : kOrder) {
    const double depth = aDepths[k];
    // A depth of 1.0 is the cleared far plane: nothing was drawn at that pixel.
    if (depth == 1.0 || !std::isfinite(depth))
      continue;
    double gx, gy, gz;
    // Every sample's depth is unprojected at the cursor's own window position, so a neighbour only
    // lends its depth.
    if (!GLUnProject(aX, y0, depth, aState, gx, gy, gz))
      continue;
    double wx, wy, wz;
    if (!GLProject(gx, gy, gz, aState, wx, wy, wz))
      continue;
    // Projecting back and checking the result drops points that land at the far plane or outside
    // the window.
    if (wz < 0.99999999999 && wx >= 0 && wx < W && wy >= 0 && wy < H) {
      aPoint = GLToWorld(RPoint3DDbl{gx, gy, gz}, aState.Center);
      return true;
    }
  }
  return false;
}

namespace {

double Axis(const RPoint3DDbl &p, TRSFidexAxe a) {
  return a == TRSFidexAxe::faX ? p.X : (a == TRSFidexAxe::faY ? p.Y : p.Z);
}
double &Min(RBox3DDbl &b, TRSFidexAxe a) { return a == TRSFidexAxe::faX ? b.X1 : (a == TRSFidexAxe::faY ? b.Y1 : b.Z1); }
double &Max(RBox3DDbl &b, TRSFidexAxe a) { return a == TRSFidexAxe::faX ? b.X2 : (a == TRSFidexAxe::faY ? b.Y2 : b.Z2); }

constexpr TRSFidexAxe kAxes[3] = {TRSFidexAxe::faX, TRSFidexAxe::faY, TRSFidexAxe::faZ};

// Window x, y of a world point, rounded; false when it has no window place.
bool WindowXY(const TQsGLState &aState, const RPoint3DDbl &aPoint, int64_t &aX, int64_t &aY, RPoint3DDbl &aWin) {
  if (!GeoProject(aPoint, aState, aWin))
    return false;
  return TryRound64(aWin.X, aX) && TryRound64(aWin.Y, aY);
}

} // namespace

bool TQsLimitBoxDrag::CheckSelectRangeVertex(const TQsGLState &aState, const TQsLimitBox *aBox, double aX, double aY,
                                             int32_t &aDirection) {
  // Cleared before any early return, so a failed test never keeps the previous drag's axes.
  FFixedAxes.Clear();
  if (!aBox || !aBox->Visible())
    return false;
  const RBox3DDbl &b = aBox->Range();
  const double mx = (b.X1 + b.X2) / 2, my = (b.Y1 + b.Y2) / 2, mz = (b.Z1 + b.Z2) / 2;
  const double H = aState.Viewport[3];
  const double cx = aX, cy = H - aY;
  const RPoint3DDbl center{mx, my, mz};

  using A = TRSFidexAxe;
  // Each handle is an edge midpoint paired with the axis its edge runs along, and that axis stays
  // fixed in the drag. For example, the handle on the edge at X1, Y1 moves the X and Y faces but
  // not Z.
  const RSRCheckPoint handles[12] = {
      {A::faZ, {b.X1, b.Y1, mz}, {}}, {A::faX, {mx, b.Y1, b.Z2}, {}}, {A::faZ, {b.X2, b.Y1, mz}, {}},
      {A::faX, {mx, b.Y1, b.Z1}, {}}, {A::faY, {b.X1, my, b.Z2}, {}}, {A::faY, {b.X2, my, b.Z2}, {}},
      {A::faY, {b.X2, my, b.Z1}, {}}, {A::faY, {b.X1, my, b.Z1}, {}}, {A::faZ, {b.X1, b.Y2, mz}, {}},
      {A::faX, {mx, b.Y2, b.Z2}, {}}, {A::faZ, {b.X2, b.Y2, mz}, {}}, {A::faX, {mx, b.Y2, b.Z1}, {}}};
  std::vector<RSRCheckPoint> hits;
  for (const RSRCheckPoint &h : handles) {
    int64_t x, y;
    RPoint3DDbl w;
    // A hit is a square test: within kQsHandleReach pixels on x and on y separately. The stored
    // screen point swaps Y and Z like QsGeoToScreen.
    if (WindowXY(aState, h.GeoPoint, x, y, w) && std::fabs(x - cx) <= kQsHandleReach &&
        std::fabs(y - cy) <= kQsHandleReach)
      hits.push_back(RSRCheckPoint{h.FixedAxe, h.GeoPoint, RPoint3DDbl{w.X, w.Z, w.Y}});
  }
  // With exactly one handle, its place relative to the box centre on screen picks the cursor. A
  // handle at (300, 200) with the centre at (250, 150) is above and to the right, giving
  // kQsDirDiagonalUp. Two or more handles under the cursor fall through to the edge test.
  if (hits.size() == 1) {
    RPoint3DDbl cw;
    if (!GeoProject(center, aState, cw))
      return false;
    const double x = hits[0].Point.X, y = hits[0].Point.Z;
    aDirection = ((x > cw.X && y > cw.Y) || (x <= cw.X && y <= cw.Y)) ? kQsDirDiagonalUp : kQsDirDiagonalDown;
    FMovePoint = hits[0].GeoPoint;
    FFixedAxes.Include(hits[0].FixedAxe);
    return true;
  }

  struct TEdge {
    RPoint3DDbl P1, P2;
  };
  const TEdge edges[12] = {
      {{b.X1, b.Y1, b.Z1}, {b.X2, b.Y1, b.Z1}}, {{b.X1, b.Y2, b.Z1}, {b.X2, b.Y2, b.Z1}},
      {{b.X1, b.Y1, b.Z2}, {b.X2, b.Y1, b.Z2}}, {{b.X1, b.Y2, b.Z2}, {b.X2, b.Y2, b.Z2}},
      {{b.X1, b.Y1, b.Z1}, {b.X1, b.Y2, b.Z1}}, {{b.X2, b.Y1, b.Z1}, {b.X2, b.Y2, b.Z1}},
      {{b.X1, b.Y1, b.Z2}, {b.X1, b.Y2, b.Z2}}, {{b.X2, b.Y1, b.Z2}, {b.X2, b.Y2, b.Z2}},
      {{b.X1, b.Y1, b.Z1}, {b.X1, b.Y1, b.Z2}}, {{b.X2, b.Y1, b.Z1}, {b.X2, b.Y1, b.Z2}},
      {{b.X1, b.Y2, b.Z1}, {b.X1, b.Y2, b.Z2}}, {{b.X2, b.Y2, b.Z1}, {b.X2, b.Y2, b.Z2}}};
  hits.clear();
  for (const TEdge &e : edges) {
    int64_t x1, y1, x2, y2;
    RPoint3DDbl w1, w2;
    if (!WindowXY(aState, e.P1, x1, y1, w1) || !WindowXY(aState, e.P2, x2, y2, w2))
      continue;
    // An edge seen end-on projects to a single pixel and cannot be dragged.
    if (x1 == x2 && y1 == y2)
      continue;
    // The test uses the edge's screen bounding rectangle grown by kQsHandleReach, not the distance
    // to the line.
    if (cx < std::min(x1, x2) - kQsHandleReach || cx > std::max(x1, x2) + kQsHandleReach ||
        cy < std::min(y1, y2) - kQsHandleReach || cy > std::max(y1, y2) + kQsHandleReach)
      continue;
    const A axis = e.P1.X != e.P2.X ? A::faX : (e.P1.Y != e.P2.Y ? A::faY : A::faZ);
    const RPoint3DDbl mid{(e.P1.X + e.P2.X) / 2, (e.P1.Y + e.P2.Y) / 2, (e.P1.Z + e.P2.Z) / 2};
    RPoint3DDbl mw;
    if (!GeoProject(mid, aState, mw))
      continue;
    hits.push_back(RSRCheckPoint{axis, mid, RPoint3DDbl{mw.X, mw.Z, mw.Y}});
  }
  // In the standard 2-D views edges coincide in pairs, front and back, so a grab needs exactly
  // two.
  if (hits.size() != 2)
    return false;
  RPoint3DDbl cw;
  int64_t hx, ccx;
  if (!GeoProject(center, aState, cw) || !TryRound64(hits[0].Point.X, hx) || !TryRound64(cw.X, ccx))
    return false;
  // A first midpoint at the centre's rounded window x means a horizontal edge, which is dragged up
  // or down.
  aDirection = hx == ccx ? kQsDirVertical : kQsDirHorizontal;
  const RPoint3DDbl &m1 = hits[0].GeoPoint, &m2 = hits[1].GeoPoint;
  // In a view along Z, the edges (X1,Y1,Z1)-(X2,Y1,Z1) and (X1,Y1,Z2)-(X2,Y1,Z2) give the move
  // point (mx, Y1, mz). X (the edge direction) and Z (where the midpoints differ) are fixed, so
  // only the Y1 face moves.
  FMovePoint = RPoint3DDbl{(m1.X + m2.X) / 2, (m1.Y + m2.Y) / 2, (m1.Z + m2.Z) / 2};
  FFixedAxes.Include(hits[0].FixedAxe);
  for (A a : kAxes)
    if (Axis(m1, a) != Axis(m2, a))
      FFixedAxes.Include(a);
  return true;
}

void TQsLimitBoxDrag::SetSelectRangeVertex(const TQsGLState &aState, TQsLimitBox &aBox, int32_t aX, int32_t aY) {
  RPoint3DDbl w;
  // Needs the move point left by CheckSelectRangeVertex; its window depth places the mouse in the
  // world.
  if (!GeoProject(FMovePoint, aState, w))
    return;
  // The depth stays the dragged point's; the window position is the mouse's.
  const RPoint3DDbl P = QsScreenToGeo(aState, RPoint3DDbl{double(aX), w.Z, double(aState.Viewport[3]) - aY});
  if (!std::isfinite(P.X) || !std::isfinite(P.Y) || !std::isfinite(P.Z))
    return;
  RBox3DDbl r = aBox.Range();
  for (TRSFidexAxe a : kAxes) {
    if (FFixedAxes.Contains(a))
      continue;
    // Exact comparison: the dragged point was taken from the box itself.
    const double v = Axis(FMovePoint, a);
    // On a flat axis, where the minimum equals the maximum, the minimum face is the one moved.
    if (v == Min(r, a))
      Min(r, a) = Axis(P, a);
    else if (v == Max(r, a))
      Max(r, a) = Axis(P, a);
  }
  aBox.SetRange(r);
  // Storing P keeps the exact match for the next step, since the moved faces now hold P's
  // coordinates.
  FMovePoint = P;
}
