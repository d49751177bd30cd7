#include "points/QsColorScanCreator.h"

#include <algorithm>
#include <cmath>
#include <limits>

TQsColorScanCreator::TQsColorScanCreator() {
  // Points no photograph sees are deleted only when asked for.
  SetStayGrayScalePoints(true);
  FColorer.SetOnProcStart([this](int32_t aCode) { DoProcStart(aCode); });
  FColorer.SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
}

TQsColorScanCreator::~TQsColorScanCreator() = default;

void TQsColorScanCreator::StopProc() {
  TQsPhotoMerge::StopProc();
  FColorer.StopProc();
}

void TQsColorScanCreator::SetPause(bool aValue) {
  TQsPhotoMerge::SetPause(aValue);
  FColorer.SetPause(aValue);
}

bool TQsColorScanCreator::MaySee(int32_t i, const RPoint3DDbl *aCorners) const {
  // All corners in front: the hull is in front and projects inside the
  // hull of the corners' pixels, so a border line that has every corner's
  // pixel beyond it has every point's pixel beyond it (one pixel of
  // rounding spare).
  const TRect &b = GetImageBorder(i);
  bool left = true, right = true, top = true, bottom = true;
  for (int k = 0; k < 8; ++k) {
    const RPoint3DDbl q = WorldToPhoto(aCorners[k]);
    RPixel px;
    if (!IsPointInFront(i, q.X, q.Y, q.Z) || !GetImagePoint(i, q.X, q.Y, q.Z, px))
      return true;
    left = left && px.X < b.Left - 1;
    right = right && px.X > b.Right + 1;
    top = top && px.Y < b.Top - 1;
    bottom = bottom && px.Y > b.Bottom + 1;
  }
  return !(left || right || top || bottom);
}

namespace {

// The line of sight's tolerances: a point counts as hidden only when the
// nearest surface on its cell lies nearer by more than the scans' noise, a
// share of the distance, and the slope of that surface across one cell.
constexpr double cHiddenAbs = 0.02;
constexpr double cHiddenRel = 0.01;
constexpr double cHiddenSlope = 1.5;
constexpr float cFar = std::numeric_limits<float>::infinity();

} // namespace

bool TQsColorScanCreator::PrepareDepth() {
  try {
    const int32_t n = OrientElementCount();
    FDepth.assign(size_t(n), RDepthBuffer{});
    for (int32_t i = 0; i < n; ++i) {
      RDepthBuffer &b = FDepth[size_t(i)];
      b.W = GetImageSize(i).X / cDepthCell + 1;
      b.H = GetImageSize(i).Y / cDepthCell + 1;
      b.D.assign(size_t(b.W) * size_t(b.H), cFar);
    }
    return true;
  } catch (...) {
    FDepth.clear();
    return false;
  }
}

void TQsColorScanCreator::AddDepth(const RPoint3DDbl &aPoint, const uint8_t *aActive) {
  const RPoint3DDbl q = WorldToPhoto(aPoint);
  const int32_t n = int32_t(FDepth.size());
  for (int32_t i = 0; i < n; ++i) {
    RPixel px;
    if (!aActive[i] || !ProjectInFront(i, q.X, q.Y, q.Z, px))
      continue;
    const RPixel &size = GetImageSize(i);
    if (px.X < 0 || px.Y < 0 || px.X >= size.X || px.Y >= size.Y)
      continue;
    const RPoint3DDbl c = ProjectionCentre(i);
    const double dx = aPoint.X - c.X, dy = aPoint.Y - c.Y, dz = aPoint.Z - c.Z;
    const float d = float(std::sqrt(dx * dx + dy * dy + dz * dz));
    RDepthBuffer &b = FDepth[size_t(i)];
    float &cell = b.D[size_t(px.Y / cDepthCell) * size_t(b.W) + size_t(px.X / cDepthCell)];
    if (d < cell)
      cell = d;
  }
}

bool TQsColorScanCreator::DepthDone() {
  // A cell that no point of a nearer surface happened to fall into lets the
  // surface behind show through: a cell whose neighbours nearly all hold a
  // clearly nearer surface takes that surface (twice, for gaps two cells
  // wide). Along an outline at most five neighbours are nearer.
  try {
    for (RDepthBuffer &b : FDepth) {
      std::vector<float> next(b.D.size());
      for (int pass = 0; pass < 2; ++pass) {
        for (int32_t y = 0; y < b.H; ++y)
          for (int32_t x = 0; x < b.W; ++x) {
            const float v = b.D[size_t(y) * size_t(b.W) + size_t(x)];
            int32_t nearer = 0;
            float fill = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
              for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= b.W || ny >= b.H)
                  continue;
                const float w = b.D[size_t(ny) * size_t(b.W) + size_t(nx)];
                if (w != cFar && w + cHiddenAbs + cHiddenRel * w < v) {
                  ++nearer;
                  fill = std::max(fill, w);
                }
              }
            next[size_t(y) * size_t(b.W) + size_t(x)] = nearer >= 6 ? fill : v;
          }
        b.D.swap(next);
      }
    }
    return true;
  } catch (...) {
    FDepth.clear();
    return false;
  }
}

bool TQsColorScanCreator::Hidden(int32_t i, const RPixel &aPixel, double aDist) const {
  if (size_t(i) >= FDepth.size())
    return false;
  const RDepthBuffer &b = FDepth[size_t(i)];
  const int32_t x = aPixel.X / cDepthCell, y = aPixel.Y / cDepthCell;
  if (aPixel.X < 0 || aPixel.Y < 0 || x >= b.W || y >= b.H)
    return false;
  auto at = [&b](int32_t cx, int32_t cy) {
    return cx < 0 || cy < 0 || cx >= b.W || cy >= b.H ? cFar : b.D[size_t(cy) * size_t(b.W) + size_t(cx)];
  };
  const double m = at(x, y);
  if (!(m < aDist))
    return false;
  // The slope of the nearest surface here: the smaller step to either side
  // in each direction, so that a step across an outline is not taken for a
  // slope.
  auto slope = [m](float a, float c) {
    const double s = std::min(std::fabs(double(a) - m), std::fabs(double(c) - m));
    return std::isfinite(s) ? s : 0.0;
  };
  const double tol = cHiddenAbs + cHiddenRel * aDist + cHiddenSlope * (slope(at(x - 1, y), at(x + 1, y)) +
                                                                      slope(at(x, y - 1), at(x, y + 1)));
  return aDist > m + tol;
}

void TQsColorScanCreator::Sight(const RPoint3DDbl &aPoint, const uint8_t *aActive, RPhotoSight *aSights) const {
  const RPoint3DDbl q = WorldToPhoto(aPoint);
  const int32_t n = OrientElementCount();
  for (int32_t i = 0; i < n; ++i) {
    RPhotoSight &s = aSights[i];
    s = RPhotoSight{};
    if (!aActive[i] || !IsPointInFront(i, q.X, q.Y, q.Z))
      continue;
    RPixel px;
    if (!GetImagePoint(i, q.X, q.Y, q.Z, px))
      continue;
    if (!InBorder(i, px)) {
      s.Scale = -1;
      continue;
    }
    const RPoint3DDbl c = ProjectionCentre(i);
    const double dx = aPoint.X - c.X, dy = aPoint.Y - c.Y, dz = aPoint.Z - c.Z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(dist > 0))
      continue;
    if (Hidden(i, px, dist))
      continue;
    const RPointDbl &centre = GetImageCenter(i);
    s.Scale = GetFocusM(i) / dist;
    s.CentreDist = (px.X - centre.X) * (px.X - centre.X) + (centre.Y - px.Y) * (centre.Y - px.Y);
    s.X = px.X;
    s.Y = px.Y;
  }
}

void TQsColorScanCreator::Run() {
  try {
    FPhotoCount = 0;
    InitPhotoData();
    if (ErrorCode() == 0)
      ReadPhotoData();
    if (ErrorCode() == 0)
      FPhotoCount = OrientElementCount();
    if (ErrorCode() == 0 && (!FProcessor || OrientElementCount() == 0))
      DoError(kErrMergeImage);
    if (ErrorCode() == 0) {
      CalculateRays();
      // Reading, the depth pass, choosing, one step per photograph (at
      // most), colouring.
      SetProcFactor(1.0 / (4.0 + OrientElementCount()));
      RScanColorerPhotos photos;
      photos.Count = OrientElementCount();
      photos.Sight = [this](const RPoint3DDbl &p, const uint8_t *a, RPhotoSight *s) { Sight(p, a, s); };
      photos.MaySee = [this](int32_t i, const RPoint3DDbl *c) { return MaySee(i, c); };
      photos.Load = [this](int32_t i) { return PhotoImage(i); };
      // Photographs are taken from anywhere: what stands in front of a
      // point in a photograph must not give it its colour.
      if (!PrepareDepth()) {
        DoError(kErrMergeArray);
      } else {
        photos.Depth = [this](const RPoint3DDbl &p, const uint8_t *a) { AddDepth(p, a); };
        photos.DepthDone = [this] { return DepthDone(); };
      }
      const std::filesystem::path dir = TempDir().empty() ? std::filesystem::temp_directory_path() : TempDir();
      const int32_t code = ErrorCode() != 0 ? 0
                                            : FColorer.Run(*FProcessor, FViewScanNumber, dir, photos,
                                                           UseScanChannel(), StayGrayScalePoints());
      if (code != 0)
        DoError(code);
    }
  } catch (...) {
    DoError(kErrMergeImage);
  }
  FDepth.clear();
  ClearPhotoData();
  Fire(FOnHistoryActionEnd);
}
