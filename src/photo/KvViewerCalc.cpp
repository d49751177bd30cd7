/*
 * Does the viewer's display arithmetic as free functions over the project's point lists,
 * orientation elements and graphic objects. KvCalculateShift builds one byte lookup table from
 * brightness and contrast, and KvCorrectViewRect adjusts the scale and the visible rectangle
 * together. The point functions search measured and automatic positions, or project base points
 * through the orientation. The band functions build the polylines for a dragged vertex, and the
 * change functions move every exactly matching vertex, sliding a rectangle corner's neighbours
 * when asked.
 */
#include "photo/KvViewerCalc.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxRound.h"

TKvShiftTable KvIdentityShift() {
  TKvShiftTable t{};
  for (int i = 0; i < 256; ++i)
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return t;
}

TKvShiftTable KvCalculateShift(int32_t aBrightness, int32_t aContrast) {
  // Brightness becomes an offset in grey levels: 50 gives 63.5, rounded half-to-even to 64.
  const double b = RoundHalfEven(aBrightness * 127.0 / 100.0);
  double k;
  // At zero or below, contrast scales the slope from 1 down to 0 at -100. Above zero the slope is
  // 127.5/(127.5 - 1.275c), so 50 gives 2. Exactly 100 is set to 127.5, because the formula would
  // divide by zero there.
  if (aContrast <= 0)
    k = aContrast / 100.0 + 1.0;
  else if (aContrast == 100)
    k = 127.5;
  else
    k = 127.5 / (127.5 - aContrast * 1.275);
  TKvShiftTable t{};
  for (int i = 0; i < 256; ++i) {
    // Contrast beyond 100 turns k negative; clamping keeps every entry a byte.
    const double v = RoundHalfEven((i + b - 127.5) * k + 127.5);
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return t;
}

bool KvCorrectViewRect(RRectDbl &aRect, double &aScale, int32_t aWidth, int32_t aHeight, int32_t aClientWidth,
                       int32_t aClientHeight) {
  // The negated test also rejects a NaN scale.
  if (!(aScale > 0) || aWidth <= 0 || aHeight <= 0)
    return false;
  const double w = aWidth, h = aHeight;
  // Example: a 1000x500 photo in an 800x600 panel gives min(0.8, 1.2) = 0.8.
  const double fit = std::min(aClientWidth / w, aClientHeight / h);
  bool raised = false;
  if (aScale < fit) {
    aScale = fit;
    raised = true;
  }
  // The rectangle is shifted, not resized: first back from the right edge, then from the left, so
  // the left edge wins when the rectangle is wider than the photo.
  if (RoundHalfEven(aScale * w) > aClientWidth) {
    if (aRect.Right > w - 1)
      OffsetRectDbl(aRect, w - 1 - aRect.Right, 0);
    if (aRect.Left < 0)
      OffsetRectDbl(aRect, -aRect.Left, 0);
  } else {
    aRect.Left = 0;
    aRect.Right = w - 1;
  }
  if (RoundHalfEven(aScale * h) > aClientHeight) {
    if (aRect.Bottom > h - 1)
      OffsetRectDbl(aRect, 0, h - 1 - aRect.Bottom);
    if (aRect.Top < 0)
      OffsetRectDbl(aRect, 0, -aRect.Top);
  } else {
    aRect.Top = 0;
    aRect.Bottom = h - 1;
  }
  return raised;
}

namespace {

// Both axes use strict bounds, so the test area is a square of half-size aRadius and not a circle;
// the first match in list order wins.
int32_t FindIn(const TDefinePoints &aList, const RPointDbl &aMark, double aRadius) {
  for (int32_t i = 0; i < aList.Count(); ++i) {
    const RDefinePoint d = aList.GetDefine(i);
    if (aMark.X - aRadius < d.Xi && d.Xi < aMark.X + aRadius && aMark.Y - aRadius < d.Yi && d.Yi < aMark.Y + aRadius)
      return d.ID;
  }
  return -1;
}

bool HasAuto(const TBasePoints &aPoints, const TDefinePoints &aAuto, int32_t aIndex) {
  return aAuto.Defined(aPoints.GetPoint(aIndex).ID);
}

} // namespace

int32_t KvFindPointAt(const TDefinePoints &aDefines, const TDefinePoints &aAuto, const RPointDbl &aMark,
                      double aRadius) {
  const int32_t id = FindIn(aDefines, aMark, aRadius);
  return id >= 0 ? id : FindIn(aAuto, aMark, aRadius);
}

int32_t KvFindNextAutoPoint(const TBasePoints &aPoints, const TDefinePoints &aAuto) {
  const int32_t a = aPoints.ActiveNumber(), n = aPoints.Count();
  // With fewer than two automatic positions there is nothing to step to.
  if (aAuto.Count() < 2)
    return a;
  // Searches after the active index, then wraps from 0 up to it; the max with 0 covers an active
  // index of -1. Example: active 3 of 6 with automatic positions at 1 and 5 gives 5.
  for (int32_t i = std::max(a + 1, 0); i < n; ++i)
    if (HasAuto(aPoints, aAuto, i))
      return i;
  for (int32_t i = 0; i < std::min(a, n); ++i)
    if (HasAuto(aPoints, aAuto, i))
      return i;
  return 0;
}

int32_t KvFindPreviewsAutoPoint(const TBasePoints &aPoints, const TDefinePoints &aAuto) {
  const int32_t a = aPoints.ActiveNumber(), n = aPoints.Count();
  if (aAuto.Count() < 2)
    return a;
  for (int32_t i = std::min(a, n) - 1; i >= 0; --i)
    if (HasAuto(aPoints, aAuto, i))
      return i;
  // Wraps from the end down to just after the active index.
  for (int32_t i = n - 1; i > a && i >= 0; --i)
    if (HasAuto(aPoints, aAuto, i))
      return i;
  return 0;
}

int32_t KvCalculatePreviewPoints(const TOrientationElements &aElements, const TBasePoints &aPoints,
                                 const TFindPointsSelection &aSelection, const TKvImage &aImage,
                                 TDefinePoints &aResult) {
  aResult.Clear();
  const double res = aImage.Resolution();
  if (!(res > 0))
    return KV_ERR_PREVIEW_POINTS;
  TDirectingCosinuses dc;
  dc.Calculate(aElements.Alpha(), aElements.Omega(), aElements.Kappa());
  // The same centre as the orientation reduces measured pixels with, so a
  // predicted position lands on the pixel that would measure the point.
  const RPointDbl c = KvImageCentre(aImage.Width(), aImage.Height());
  const bool left = aPoints.SystemOrientation() == TCoordinateSystemOrientation::csoLeft;
  // In a left-handed catalogue, Y is negated for both the centre and each point, so the projection
  // works in one handedness.
  const double xs = aElements.Xs(), ys = left ? -aElements.Ys() : aElements.Ys(), zs = aElements.Zs();
  const double f = aElements.Focus() / res, xo = aElements.Xo() / res, yo = aElements.Yo() / res;
  for (int32_t k = 0; k < aSelection.Count(); ++k) {
    const int32_t idx = aPoints.GetIndex(aSelection.GetItem(k));
    if (idx < 0)
      return KV_ERR_PREVIEW_POINTS;
    const RBasePoint p = aPoints.GetPoint(idx);
    const double dX = p.X - xs, dY = (left ? -p.Y : p.Y) - ys, dZ = p.Z - zs;
    const double u = dc.GetA(0) * dX + dc.GetB(0) * dY + dc.GetC(0) * dZ;
    const double w = dc.GetA(1) * dX + dc.GetB(1) * dY + dc.GetC(1) * dZ;
    const double v = dc.GetA(2) * dX + dc.GetB(2) * dY + dc.GetC(2) * dZ;
    // Collinearity: the image offsets are f times u/w and v/w, shifted by the principal point. A
    // point with w = 0, in the camera's plane, gives a non-finite value that is caught below.
    const double x = f * u / w + xo, y = f * v / w + yo;
    const double xi = RoundHalfEven((res * x + c.X) * 1000.0) / 1000.0;
    // Image Y is flipped because rows run downward. Both coordinates are rounded to three
    // decimals, so 12.34567 becomes 12.346.
    const double yi = RoundHalfEven((c.Y - res * y) * 1000.0) / 1000.0;
    if (!std::isfinite(xi) || !std::isfinite(yi))
      return KV_ERR_PREVIEW_POINTS;
    aResult.DefinePoint(p.ID, xi, yi);
  }
  return 0;
}

namespace {

bool Same(const RPointDbl &a, const RPointDbl &b) { return a.X == b.X && a.Y == b.Y; }

} // namespace

std::vector<RKvRubberBand> KvLineBands(const TKvGraphObjectKeeper &aLines, const RPointDbl &aVertex) {
  std::vector<RKvRubberBand> bands;
  for (int32_t o = 0; o < aLines.CountObjects(); ++o) {
    const TKvGraphObject &obj = *aLines.GetObject(o);
    if (obj.CountVertexes() < 2)
      continue;
    for (int32_t j = 0; j < obj.CountVertexes(); ++j)
      if (Same(obj.GetVertex(j), aVertex))
        bands.push_back(RKvRubberBand{{obj.GetVertex(j == 0 ? 1 : 0), obj.GetVertex(j)}, 1});
  }
  return bands;
}

void KvChangeVertexInLines(TKvGraphObjectKeeper &aLines, const RPointDbl &aOld, const RPointDbl &aNew) {
  for (int32_t o = 0; o < aLines.CountObjects(); ++o) {
    TKvGraphObject &obj = *aLines.GetObject(o);
    for (int32_t j = 0; j < obj.CountVertexes(); ++j)
      if (Same(obj.GetVertex(j), aOld))
        obj.SetVertex(j, aNew);
  }
}

namespace {

// Cyclic neighbours: in a region of 4, Prev(0) is 3 and Next(3) is 0.
int32_t Prev(int32_t j, int32_t n) { return j == 0 ? n - 1 : j - 1; }
int32_t Next(int32_t j, int32_t n) { return j == n - 1 ? 0 : j + 1; }

bool IsRectCorner(const RPointDbl &p, const RPointDbl &v, const RPointDbl &q) {
  // A corner counts as axis-parallel when one neighbour shares its X and the other shares its Y,
  // in either arrangement.
  return (p.X == v.X && q.Y == v.Y) || (p.Y == v.Y && q.X == v.X);
}

} // namespace

std::vector<RKvRubberBand> KvRegionBands(const TKvGraphObjectKeeper &aRegions, const RPointDbl &aVertex,
                                         bool aRectangular) {
  std::vector<RKvRubberBand> bands;
  for (int32_t o = 0; o < aRegions.CountObjects(); ++o) {
    const TKvGraphObject &obj = *aRegions.GetObject(o);
    const int32_t n = obj.CountVertexes();
    for (int32_t j = 0; j < n; ++j) {
      if (!Same(obj.GetVertex(j), aVertex))
        continue;
      const int32_t p = Prev(j, n), q = Next(j, n);
      // A rectangular corner gets five points grabbed at index 2, so both sliding edges are drawn;
      // any other vertex gets three points grabbed at index 1.
      if (aRectangular && IsRectCorner(obj.GetVertex(p), aVertex, obj.GetVertex(q)))
        bands.push_back(RKvRubberBand{{obj.GetVertex(Prev(p, n)), obj.GetVertex(p), obj.GetVertex(j),
                                       obj.GetVertex(q), obj.GetVertex(Next(q, n))},
                                      2});
      else
        bands.push_back(RKvRubberBand{{obj.GetVertex(p), obj.GetVertex(j), obj.GetVertex(q)}, 1});
    }
  }
  return bands;
}

void KvMoveCorner(RPointDbl &aPrev, RPointDbl &aCur, RPointDbl &aNext, const RPointDbl &aOld, const RPointDbl &aNew,
                  bool aRectangular) {
  if (aRectangular) {
    // Example: corner (0,0) with previous (0,10) and next (10,0), moved to (2,3), gives previous
    // (2,10) and next (10,3).
    if (aPrev.X == aOld.X && aNext.Y == aOld.Y) {
      aPrev.X = aNew.X;
      aNext.Y = aNew.Y;
    }
    if (aPrev.Y == aOld.Y && aNext.X == aOld.X) {
      aPrev.Y = aNew.Y;
      aNext.X = aNew.X;
    }
  }
  aCur = aNew;
}

void KvChangeVertexInRegions(TKvGraphObjectKeeper &aRegions, const RPointDbl &aOld, const RPointDbl &aNew,
                             bool aRectangular) {
  for (int32_t o = 0; o < aRegions.CountObjects(); ++o) {
    TKvGraphObject &obj = *aRegions.GetObject(o);
    const int32_t n = obj.CountVertexes();
    for (int32_t j = 0; j < n; ++j) {
      if (!Same(obj.GetVertex(j), aOld))
        continue;
      const int32_t p = Prev(j, n), q = Next(j, n);
      RPointDbl vp = obj.GetVertex(p), vj = obj.GetVertex(j), vq = obj.GetVertex(q);
      KvMoveCorner(vp, vj, vq, aOld, aNew, aRectangular);
      // Written in this order so that in a region of one or two vertices,
      // where the neighbours are the vertex itself, the move still wins.
      obj.SetVertex(p, vp);
      obj.SetVertex(q, vq);
      obj.SetVertex(j, vj);
    }
  }
}

void KvMoveBand(RKvRubberBand &aBand, const RPointDbl &aOld, const RPointDbl &aNew, bool aRectangular) {
  const int32_t g = aBand.Grabbed, n = static_cast<int32_t>(aBand.Vertexes.size());
  // An out-of-range grabbed index leaves the band as it is.
  if (g < 0 || g >= n)
    return;
  auto &v = aBand.Vertexes;
  // Only a vertex with neighbours on both sides moves as a corner; an end vertex, as in line
  // bands, just takes aNew.
  if (g >= 1 && g + 1 < n)
    KvMoveCorner(v[size_t(g - 1)], v[size_t(g)], v[size_t(g + 1)], aOld, aNew, aRectangular);
  else
    v[size_t(g)] = aNew;
}
