/*
 * Chooses, per scan, the cubes of the point catalogs that may hold points inside a range box and,
 * optionally, inside a selection polygon drawn in the view. ListsByRange fills FCubes with the
 * indices of cubes whose world box overlaps FRange, or with a single -1 that stands for the whole
 * scan. With a selection region, the view's state is captured, MakeRaster draws the polygon into a
 * byte raster, and RefineByPolygon overwrites the entries of cubes that miss the polygon with -1
 * and moves wholly-inside cubes to FCubesFull. MakeRaster sets FState, FClip, the column and row
 * coefficients and FRangeBMP, and RasterPos and PointInRaster read them, so MakeRaster must run
 * before either.
 */
#include "points/QsCubesSelector.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "points/QsViewerTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {

// The 8 corners of a cube's box in world coordinates.
void CubeCorners(const TScanPointsCatalog &aScan, const TScanPointsCube &aCube, RPoint3DDbl aCorners[8]) {
  // Without the scan's matrix, the cube's box is already in world coordinates.
  const bool use = aScan.UseMatrix();
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k choose max or min on X, Y and Z; k = 5 (binary 101) gives MaxX, MinY,
    // MaxZ.
    const RPoint3DDbl p{(k & 1) ? aCube.MaxX() : aCube.MinX(), (k & 2) ? aCube.MaxY() : aCube.MinY(),
                        (k & 4) ? aCube.MaxZ() : aCube.MinZ()};
    aCorners[k] = use ? aScan.TransformPoint(p) : p;
  }
}

// Each cube's record and levels lie apart in memory, and a sparse scan has
// many cubes of a point or two: the record of a cube some places ahead of
// aCube is asked for, and the levels of a nearer one, whose record has come.
void PrefetchCube(const TScanPointsCatalog &aScan, int32_t aCube) {
  constexpr int32_t kRecordAhead = 8, kLevelsAhead = 4;
  const int32_t n = aScan.CubeCount();
  // The guard keeps aCube + 8 below the cube count: with n = 10, cube 1 prefetches cube 9, and
  // cube 2 prefetches nothing.
  if (aCube < n - kRecordAhead) {
    const char *record = reinterpret_cast<const char *>(aScan.GetCube(aCube + kRecordAhead));
    // One prefetch for each 64-byte step across the record.
    for (size_t at = 0; at < sizeof(TScanPointsCube); at += 64)
      __builtin_prefetch(record + at);
  }
  if (aCube < n - kLevelsAhead)
    if (const TScanPointsCube &cube = *aScan.GetCube(aCube + kLevelsAhead); cube.LayerCount() > 0)
      __builtin_prefetch(cube.GetLayer(0));
}

// The box starts as the single point at corner 0 and grows to hold the other seven.
RBox3DDbl BoxAround(const RPoint3DDbl aCorners[8]) {
  RBox3DDbl b{aCorners[0].X, aCorners[0].X, aCorners[0].Y, aCorners[0].Y, aCorners[0].Z, aCorners[0].Z};
  for (int k = 1; k < 8; ++k)
    BoxIncludePoint(b, aCorners[k]);
  return b;
}

// Only the yes/no answer is kept; the overlap extents are discarded.
bool Overlaps(const RBox3DDbl &a, const RBox3DDbl &b) {
  double dx, dy, dz;
  return BoxOverlap(a, b, dx, dy, dz);
}

} // namespace

// Returns false when the projection fails or gives a non-finite value. The result holds window x
// in X, depth in Y and window y in Z, so callers test sp.Y for depth and use X and Z as the window
// position.
bool GeoToScreen(const TQsGLState &aState, const RPoint3DDbl &aPoint, RPoint3DDbl &aScreen) {
  RPoint3DDbl w;
  if (!GeoProject(aPoint, aState, w) || !std::isfinite(w.X) || !std::isfinite(w.Y) || !std::isfinite(w.Z))
    return false;
  aScreen = RPoint3DDbl{w.X, w.Z, w.Y};
  return true;
}

TQsCubesSelector::TQsCubesSelector() = default;
TQsCubesSelector::~TQsCubesSelector() = default;

void TQsCubesSelector::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

// An empty raster makes PointInRaster reject every point.
void TQsCubesSelector::FreeData() {
  FRaster.clear();
  FRaster.shrink_to_fit();
  FRasterWidth = FRasterHeight = 0;
}

void TQsCubesSelector::SelectCubes(int32_t aScanNumber, TPointProcessorOptions aOptions) {
  using O = TPointProcessorOption;
  SetError(0);
  FUseSpecRange = aOptions.Has(O::ppoUseSpecRange);
  FUseSelectionRegion = aOptions.Has(O::ppoUseSelectionRegion);
  FIgnoreLimitBox = aOptions.Has(O::ppoIgnoreLimitBox);
  FIncludeHidden = aOptions.Has(O::ppoIncludeHidden);
  FScanNumber = aScanNumber;
  FreeData();
  // ListsByRange fails only on an exception, and its error code is already set by then.
  if (!ListsByRange(aScanNumber, aOptions.Has(O::ppoParsePoints)))
    return;
  const bool checkFull = aOptions.Has(O::ppoCheckFullIntersection);
  // One empty list per scan, at the same index as FCubes.
  if (checkFull)
    FCubesFull.assign(FCubes.size(), {});
  if (!FUseSelectionRegion)
    return;
  TQsGLState state;
  int32_t panelWidth = 0, panelHeight = 0;
  // When the callback is missing or fails, the range lists stand unrefined.
  if (!FActiveViewState || !FActiveViewState(state, panelWidth, panelHeight))
    return;
  // Kept so that RasterPos can subtract the view centre.
  FState = state;
  // Another window's viewport being current: the matrices are not the
  // view's, so nothing is refined and (the raster being empty) no point passes.
  if (state.Viewport[0] != 0 || state.Viewport[1] != 0 || state.Viewport[2] != panelWidth ||
      state.Viewport[3] != panelHeight)
    return;
  if (!MakeRaster(state))
    return;
  RefineByPolygon(state, checkFull);
}

bool TQsCubesSelector::ListsByRange(int32_t aScanNumber, bool aParsePoints) {
  SetError(0);
  try {
    FCubes.clear();
    FCubesFull.clear();
    const int32_t n = FPointsCatalogs ? FPointsCatalogs->Count() : 0;
    FCubes.assign(size_t(n), {});
    // With ppoUseSpecRange set, FRange stays as the caller set it.
    if (!FUseSpecRange) {
      if (FLimitBox && FLimitBox->Visible() && !FIgnoreLimitBox)
        FRange = FLimitBox->Range();
      else
        FRange = FPointsCatalogs ? FPointsCatalogs->Range() : RBox3DDbl{0, 0, 0, 0, 0, 0};
    }
    // -1 means every scan; otherwise only that scan is taken, and only if it exists: aScanNumber =
    // 5 with n = 3 gives first 5 and last 2, so the loop does not run.
    const int32_t first = aScanNumber == -1 ? 0 : aScanNumber;
    const int32_t last = aScanNumber == -1 ? n - 1 : std::min(aScanNumber, n - 1);
    for (int32_t s = std::max(first, 0); s <= last; ++s) {
      const TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(s);
      if ((!scan.Visible() && !FIncludeHidden) || !Overlaps(scan.Range(), FRange))
        continue;
      std::vector<int32_t> &list = FCubes[size_t(s)];
      // Cubes are listed one by one only when points are parsed and the scan's file is on disk;
      // otherwise the -1 entry takes the whole scan.
      if (aParsePoints && scan.FileOnDisk()) {
        RPoint3DDbl corners[8];
        const int32_t cubes = scan.CubeCount();
        for (int32_t c = 0; c < cubes; ++c) {
          PrefetchCube(scan, c);
          const TScanPointsCube &cube = *scan.GetCube(c);
          // Cubes with no layer, or with no visible points on layer 0, are never listed.
          if (cube.LayerCount() == 0 || cube.GetLayer(0)->CountVisible() <= 0)
            continue;
          CubeCorners(scan, cube, corners);
          // The axis-aligned box around transformed corners can be larger than the cube, so this
          // test may keep cubes that only nearly touch the range.
          if (Overlaps(BoxAround(corners), FRange))
            list.push_back(c);
        }
      } else {
        list.push_back(-1);
      }
    }
    return true;
  } catch (...) {
    SetError(kErrSelectCubes);
    return false;
  }
}

bool TQsCubesSelector::MakeRaster(const TQsGLState &aState) {
  try {
    const int32_t count = FSelectRegion ? FSelectRegion->VertexCount() : 0;
    std::vector<RPointDbl> win;
    win.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      RPoint3DDbl s;
      if (!GeoToScreen(aState, FSelectRegion->Vertexes()[i], s))
        throw std::runtime_error("vertex without a window position");
      // s.X is window x and s.Z is window y.
      win.push_back(RPointDbl{s.X, s.Z});
    }
    // A polygon without area selects nothing sensible and gives no scale.
    double area2 = 0;
    for (size_t i = 0; i < win.size(); ++i) {
      const RPointDbl &a = win[i], &b = win[(i + 1) % win.size()];
      area2 += a.X * b.Y - b.X * a.Y;
    }
    if (win.size() < 3 || !(std::fabs(area2) > 0) || !std::isfinite(area2))
      throw std::runtime_error("degenerate polygon");
    // FRangeBMP is the polygon's bounding rectangle in window pixels, with Bottom the smallest y
    // and Top the largest.
    FRangeBMP = RRectDbl{win[0].X, win[0].Y, win[0].X, win[0].Y};
    for (const RPointDbl &p : win) {
      FRangeBMP.Left = std::min(FRangeBMP.Left, p.X);
      FRangeBMP.Right = std::max(FRangeBMP.Right, p.X);
      FRangeBMP.Bottom = std::min(FRangeBMP.Bottom, p.Y);
      FRangeBMP.Top = std::max(FRangeBMP.Top, p.Y);
    }
    const double h = FRangeBMP.Top - FRangeBMP.Bottom, w = FRangeBMP.Right - FRangeBMP.Left;
    if (!(h > 0) || !(w > 0))
      throw std::runtime_error("flat polygon");
    // The larger side of the polygon maps to FSide pixels: w = 200 and h = 100 with FSide = 1000
    // give a scale of min(10, 5) = 5 and a raster of 1001 x 501.
    FScaleFactor = std::min(FSide / h, FSide / w);
    // window x = vx + vw (ndc / 2 + 1/2); raster column = (window x - Left) x scale.
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) {
        double v = 0;
        for (int k = 0; k < 4; ++k)
          v += aState.ProjMatrix[k * 4 + row] * aState.MoveMatrix[col * 4 + k];
        FClip[col * 4 + row] = v;
      }
    // Expanding the formula above gives column = FColumnA x ndc x + FColumnB, so RasterPos needs
    // only one multiply and one add per axis.
    FColumnA = aState.Viewport[2] * 0.5 * FScaleFactor;
    FColumnB = (aState.Viewport[0] + aState.Viewport[2] * 0.5 - FRangeBMP.Left) * FScaleFactor;
    FRowA = aState.Viewport[3] * 0.5 * FScaleFactor;
    FRowB = (aState.Viewport[1] + aState.Viewport[3] * 0.5 - FRangeBMP.Bottom) * FScaleFactor;
    int32_t rw = 0, rh = 0;
    if (!TryRound32(w * FScaleFactor, rw) || !TryRound32(h * FScaleFactor, rh))
      throw std::runtime_error("raster size");
    // The extra pixel gives the rounded maximum coordinate a valid index.
    FRasterWidth = rw + 1;
    FRasterHeight = rh + 1;
    FRaster.assign(size_t(FRasterWidth) * size_t(FRasterHeight), 0);
    // The vertices go through the very projection the points take, so a
    // point on the outline meets the outline's pixels.
    FVertexes.clear();
    for (int32_t i = 0; i < count; ++i) {
      double col = 0, row = 0;
      int32_t c = 0, r = 0;
      // Any vertex that fails to project or to round makes the whole raster fail.
      if (!RasterPos(FSelectRegion->Vertexes()[i], col, row) || !TryRound32(col, c) || !TryRound32(row, r))
        throw std::runtime_error("vertex outside the raster");
      FVertexes.push_back(RPixel{c, r});
    }
    DrawPolygon();
    return true;
  } catch (...) {
    FreeData();
    SetError(kErrSelectCubes);
    return false;
  }
}

// Fills the interior with 255 and then draws the outline over it with 127; PointInRaster accepts
// only 255.
void TQsCubesSelector::DrawPolygon() {
  const size_t n = FVertexes.size();
  // Interior (even-odd, pixel rows sampled at their centre line).
  std::vector<double> xs;
  for (int32_t row = 0; row < FRasterHeight; ++row) {
    xs.clear();
    for (size_t i = 0; i < n; ++i) {
      const RPixel &a = FVertexes[i], &b = FVertexes[(i + 1) % n];
      // Horizontal edges are skipped because they meet a row line everywhere or nowhere.
      if (a.Y == b.Y)
        continue;
      const int32_t lo = std::min(a.Y, b.Y), hi = std::max(a.Y, b.Y);
      // The half-open range [lo, hi) counts a vertex shared by two edges only once. For edges
      // spanning rows 0–5 and 5–10, row 5 counts only the second edge, so each row keeps an even
      // number of crossings.
      if (row < lo || row >= hi)
        continue;
      xs.push_back(a.X + double(row - a.Y) * double(b.X - a.X) / double(b.Y - a.Y));
    }
    std::sort(xs.begin(), xs.end());
    uint8_t *line = FRaster.data() + size_t(row) * size_t(FRasterWidth);
    // Crossings are filled in pairs; ceil and floor keep only the pixels that lie between the two
    // crossings, clamped to the raster.
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      const int32_t from = std::max(0, int32_t(std::ceil(xs[k])));
      const int32_t to = std::min(FRasterWidth - 1, int32_t(std::floor(xs[k + 1])));
      for (int32_t c = from; c <= to; ++c)
        line[c] = 255;
    }
  }
  // Outline of width 1 over the fill.
  for (size_t i = 0; i < n; ++i) {
    RPixel a = FVertexes[i];
    const RPixel b = FVertexes[(i + 1) % n];
    // Bresenham's line algorithm, with dy kept negative so that one error term serves every
    // octant.
    const int32_t dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
    const int32_t sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
      // Vertices come from the same projection as the raster, but they are still checked, because
      // rounding can put them one pixel outside.
      if (a.X >= 0 && a.X < FRasterWidth && a.Y >= 0 && a.Y < FRasterHeight)
        FRaster[size_t(a.Y) * size_t(FRasterWidth) + size_t(a.X)] = 127;
      if (a.X == b.X && a.Y == b.Y)
        break;
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        a.X += sx;
      }
      if (e2 <= dx) {
        err += dx;
        a.Y += sy;
      }
    }
  }
}

// Returns false only when w is exactly 0; points behind the eye still get a position.
bool TQsCubesSelector::RasterPos(const RPoint3DDbl &aPnt, double &aColumn, double &aRow) const {
  // The views put the world's Z axis on OpenGL's Y axis.
  const double x = aPnt.X - FState.Center.X, y = aPnt.Z - FState.Center.Z, z = aPnt.Y - FState.Center.Y;
  const double *c = FClip;
  const double w = c[3] * x + c[7] * y + c[11] * z + c[15];
  if (w == 0.0)
    return false;
  const double inv = 1.0 / w;
  aColumn = FColumnA * ((c[0] * x + c[4] * y + c[8] * z + c[12]) * inv) + FColumnB;
  aRow = FRowA * ((c[1] * x + c[5] * y + c[9] * z + c[13]) * inv) + FRowB;
  return true;
}

// A point counts only when its rounded pixel lies inside the raster and is a fill pixel.
bool TQsCubesSelector::PointInRaster(const RPoint3DDbl &aPnt) const {
  if (FRaster.empty())
    return false;
  double x, y;
  int32_t col, row;
  if (!RasterPos(aPnt, x, y) || !TryRound32(x, col) || !TryRound32(y, row))
    return false;
  if (col < 0 || row < 0 || col >= FRasterWidth || row >= FRasterHeight)
    return false;
  return FRaster[size_t(row) * size_t(FRasterWidth) + size_t(col)] == 255;
}

// Tests whether segment a–b crosses a side of the rectangle strictly between that side's ends, or
// lies on a side's line. For a = (0,0), b = (10,10) and the rectangle 2..8 by 0..4, the left side
// gives y = 2, which lies in (0, 4).
bool TQsCubesSelector::EdgeMeetsRect(const RPixel &a, const RPixel &b, int32_t aLeft, int32_t aBottom,
                                     int32_t aRight, int32_t aTop) const {
  // A vertical side x = X between aBottom and aTop.
  auto meetsVertical = [&](int32_t X) {
    if (X < std::min(a.X, b.X) || X > std::max(a.X, b.X))
      return false;
    if (a.X == b.X)
      return true; // the edge lies on the side's line
    const double y = a.Y + double(X - a.X) * double(b.Y - a.Y) / double(b.X - a.X);
    return aBottom < y && y < aTop;
  };
  auto meetsHorizontal = [&](int32_t Y) {
    if (Y < std::min(a.Y, b.Y) || Y > std::max(a.Y, b.Y))
      return false;
    if (a.Y == b.Y)
      return true;
    const double x = a.X + double(Y - a.Y) * double(b.X - a.X) / double(b.Y - a.Y);
    return aLeft < x && x < aRight;
  };
  return meetsVertical(aLeft) || meetsVertical(aRight) || meetsHorizontal(aBottom) || meetsHorizontal(aTop);
}

void TQsCubesSelector::RefineByPolygon(const TQsGLState &aState, bool aCheckFull) {
  try {
    const int32_t n = static_cast<int32_t>(FCubes.size());
    const int32_t first = FScanNumber == -1 ? 0 : FScanNumber;
    const int32_t last = FScanNumber == -1 ? n - 1 : std::min(FScanNumber, n - 1);
    RPoint3DDbl corners[8];
    for (int32_t s = std::max(first, 0); s <= last; ++s) {
      const TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(s);
      // Hidden scans are skipped here even when ListsByRange included them.
      if (!scan.Visible() || (FScanNumber != -1 && !scan.FileOnDisk()))
        continue;
      std::vector<int32_t> &list = FCubes[size_t(s)];
      for (size_t e = list.size(); e-- > 0;) {
        const int32_t c = list[e];
        if (c < 0)
          continue;
        CubeCorners(scan, *scan.GetCube(c), corners);
        // Window rectangle from the corners in front of the far plane;
        // raster rectangle from all eight.
        bool haveWin = false;
        RRectDbl win{};
        double rl = 0, rb = 0, rr = 0, rt = 0;
        bool haveRaster = false;
        for (const RPoint3DDbl &p : corners) {
          RPoint3DDbl sp;
          if (GeoToScreen(aState, p, sp) && sp.Y < 1) {
            if (!haveWin)
              win = RRectDbl{sp.X, sp.Z, sp.X, sp.Z};
            win.Left = std::min(win.Left, sp.X);
            win.Right = std::max(win.Right, sp.X);
            win.Bottom = std::min(win.Bottom, sp.Z);
            win.Top = std::max(win.Top, sp.Z);
            haveWin = true;
          }
          double x, y;
          // The raster rectangle takes every corner that has a finite position, including corners
          // behind the far plane.
          if (RasterPos(p, x, y) && std::isfinite(x) && std::isfinite(y)) {
            if (!haveRaster) {
              rl = rr = x;
              rb = rt = y;
            }
            rl = std::min(rl, x);
            rr = std::max(rr, x);
            rb = std::min(rb, y);
            rt = std::max(rt, y);
            haveRaster = true;
          }
        }
        double ow, oh;
        // A dropped cube is marked -1, the same value that stands for a whole scan; entries below
        // 0 are skipped by this loop.
        if (!haveWin || !RectOverlap(win, FRangeBMP, ow, oh)) {
          list[e] = -1;
          continue;
        }
        // A cube wholly inside the polygon keeps its place even where its
        // corners lie outside the range: cubes are whole cells and reach past
        // a scan's extent, and the range has already chosen the cube. Only a
        // cube whose eight corners pass both tests is whole.
        int32_t inPolygon = 0, inBoth = 0;
        // Without aCheckFull, one corner inside the polygon is enough to keep the cube, so
        // counting stops there.
        for (const RPoint3DDbl &p : corners) {
          if (PointInRaster(p)) {
            ++inPolygon;
            inBoth += PointInBox(p, FRange) ? 1 : 0;
            if (!aCheckFull)
              break;
          }
        }
        if (inPolygon > 0) {
          // All eight corners inside both the polygon and the range move the cube to FCubesFull
          // and take it out of the partial list.
          if (aCheckFull && inBoth == 8) {
            FCubesFull[size_t(s)].push_back(c);
            list[e] = -1;
          }
          continue;
        }
        // With no corner inside, the cube is still kept when a polygon edge crosses its raster
        // rectangle or a polygon vertex lies inside it, as when the polygon sits wholly within the
        // cube's projection.
        bool keep = false;
        int32_t L = 0, B = 0, R = 0, T = 0;
        if (haveRaster && TryRound32(rl, L) && TryRound32(rb, B) && TryRound32(rr, R) && TryRound32(rt, T)) {
          const size_t nv = FVertexes.size();
          for (size_t i = 0; i < nv && !keep; ++i)
            keep = EdgeMeetsRect(FVertexes[i], FVertexes[(i + 1) % nv], L, B, R, T) ||
                   PointInRect(FVertexes[i].X, FVertexes[i].Y, L, T, R, B);
        }
        if (!keep)
          list[e] = -1;
      }
    }
  } catch (...) {
    // An exception can leave some lists already refined and others not.
    SetError(kErrRefineCubes);
  }
}
