#include "points/QsColorScanCreator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/Parallel.h"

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
// share of the distance, the depth a footprint of its own surface spans
// and the slope of that surface across the point's footprint.
constexpr double cHiddenAbs = 0.02;
constexpr double cHiddenRel = 0.01;
constexpr double cHiddenSpacing = 6.0;
constexpr double cHiddenSlope = 1.5;
// A point covers a square of this many spacings a side around it: a
// little more than its share, so that uneven sampling leaves no gaps.
constexpr double cFootprint = 1.5;
// The widest footprint drawn, in cells a side: a point a few centimetres
// from a photograph is not drawn over the whole buffer.
constexpr int32_t cMaxFootprintCells = 129;
constexpr float cFar = std::numeric_limits<float>::infinity();
// The widest gap between stripes of one surface that is closed, in cells,
// and how far apart (a share of the distance) the two sides may lie to be
// taken for one surface.
constexpr int32_t cGapCells = 16;
constexpr double cGapSameSurface = 0.05;
// A gap is closed only when the sampling of the surface on its sides
// explains it: at most this many of their footprints wide (plus a cell of
// rounding). A surface seen at a glancing angle has its points up to about
// sqrt(stretch) mean spacings apart the thin way; an opening in a surface
// (a doorway, a window) is many footprints wide and stays open.
constexpr double cGapFootprints = 3.0;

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
      b.S.assign(size_t(b.W) * size_t(b.H), 0.0f);
    }
    return true;
  } catch (...) {
    FDepth.clear();
    return false;
  }
}

void TQsColorScanCreator::AddDepth(const RPoint3DDbl *aPoints, const RDepthRun *aRuns, size_t aRunCount) {
  // First the footprints of the points, chunk by chunk side by side, then
  // the maps are drawn from them, each photograph's in bands of rows side
  // by side (a band takes the parts of the footprints inside it).
  const size_t photos = FDepth.size();
  std::vector<std::pair<size_t, size_t>> parts; // run, first point of a chunk
  for (size_t r = 0; r < aRunCount; ++r)
    for (size_t k = 0; k < aRuns[r].Count; k += cFootprintChunk)
      parts.emplace_back(r, k);
  std::vector<std::vector<RFootprint>> prints(parts.size() * photos);
  platform::ParallelFor(int32_t(parts.size()), [&](int32_t aPart, int32_t) {
    const RDepthRun &run = aRuns[parts[size_t(aPart)].first];
    const size_t first = parts[size_t(aPart)].second, count = std::min(cFootprintChunk, run.Count - first);
    for (size_t i = 0; i < photos; ++i)
      if (run.Active[i])
        Footprints(int32_t(i), aPoints + run.First + first, count, run.Spacing,
                   prints[size_t(aPart) * photos + i]);
  });
  if (photos == 0)
    return;
  const int32_t bands = std::max(1, (platform::ParallelThreads() + int32_t(photos) - 1) / int32_t(photos));
  platform::ParallelFor(int32_t(photos) * bands, [&](int32_t aTask, int32_t) {
    const size_t i = size_t(aTask / bands);
    const int32_t band = aTask % bands;
    RDepthBuffer &b = FDepth[i];
    const int32_t top = int32_t(int64_t(b.H) * band / bands), bottom = int32_t(int64_t(b.H) * (band + 1) / bands) - 1;
    for (size_t part = 0; part < parts.size(); ++part)
      for (const RFootprint &f : prints[part * photos + i]) {
        const int32_t y0 = std::max(f.Y0, top), y1 = std::min(f.Y1, bottom);
        for (int32_t y = y0; y <= y1; ++y) {
          float *row = &b.D[size_t(y) * size_t(b.W)];
          float *side = &b.S[size_t(y) * size_t(b.W)];
          for (int32_t x = f.X0; x <= f.X1; ++x)
            if (f.D < row[x]) {
              row[x] = f.D;
              side[x] = f.Side;
            }
        }
      }
  });
}

void TQsColorScanCreator::Footprints(int32_t i, const RPoint3DDbl *aPoints, size_t aCount, double aSpacing,
                                     std::vector<RFootprint> &aOut) const {
  const RDepthBuffer &b = FDepth[size_t(i)];
  const RPixel &size = GetImageSize(i);
  const RPoint3DDbl c = ProjectionCentre(i);
  // Footprint half-side in pixels at unit distance.
  const double reach = 0.5 * cFootprint * aSpacing * 1000.0 * GetFocusM(i);
  for (size_t k = 0; k < aCount; ++k) {
    const RPoint3DDbl &p = aPoints[k];
    const RPoint3DDbl q = WorldToPhoto(p);
    RPixel px;
    if (!ProjectInFront(i, q.X, q.Y, q.Z, px))
      continue;
    const double dx = p.X - c.X, dy = p.Y - c.Y, dz = p.Z - c.Z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double r = std::min(reach / dist, double(cMaxFootprintCells / 2 * cDepthCell));
    const int32_t ri = std::isfinite(r) ? int32_t(r) : 0;
    if (px.X < -ri || px.Y < -ri || px.X >= size.X + ri || px.Y >= size.Y + ri)
      continue;
    aOut.push_back(RFootprint{std::max(0, (px.X - ri) / cDepthCell), std::max(0, (px.Y - ri) / cDepthCell),
                              std::min(b.W - 1, (px.X + ri) / cDepthCell), std::min(b.H - 1, (px.Y + ri) / cDepthCell),
                              float(dist), float(std::isfinite(r) ? 2 * r : 0.0)});
  }
}

namespace {

// Where the minimum of each run of aReach values on either side of every
// value of a line (aStride apart) lies, the value itself left out, -1 where
// there is none; in one pass each way. aWindow is scratch of at least
// aCount entries.
void SideMinima(const float *aLine, int32_t aCount, int32_t aStride, int32_t aReach, int32_t *aBefore,
                int32_t *aAfter, int32_t *aWindow) {
  for (int pass = 0; pass < 2; ++pass) {
    int32_t *out = pass == 0 ? aBefore : aAfter;
    size_t head = 0, tail = 0;
    for (int32_t k = 0; k < aCount; ++k) {
      const int32_t at = pass == 0 ? k : aCount - 1 - k;
      while (head < tail && std::abs(aWindow[head] - at) > aReach)
        ++head;
      out[at] = head < tail ? aWindow[head] : -1;
      const float v = aLine[size_t(at) * size_t(aStride)];
      while (head < tail && aLine[size_t(aWindow[tail - 1]) * size_t(aStride)] >= v)
        --tail;
      aWindow[tail++] = at;
    }
  }
}

// Scratch of one thread for closing the gaps of lines.
struct RLineScratch {
  std::vector<float> Line, Side;
  std::vector<int32_t> Before, After, Window;
  void Fit(int32_t aCount) {
    if (Line.size() < size_t(aCount)) {
      Before.resize(size_t(aCount));
      After.resize(size_t(aCount));
      Line.resize(size_t(aCount));
      Side.resize(size_t(aCount));
      Window.resize(size_t(aCount));
    }
  }
};

// Closes the gaps of one line of a depth map (aCount cells aStride apart,
// aSide the footprint sides, in pixels, of the points drawn there).
void CloseLineGaps(float *aFirst, float *aSide, int32_t aCount, int32_t aStride, RLineScratch &s) {
  s.Fit(aCount);
  SideMinima(aFirst, aCount, aStride, cGapCells, s.Before.data(), s.After.data(), s.Window.data());
  auto depth = [&](int32_t k) { return aFirst[size_t(k) * size_t(aStride)]; };
  auto side = [&](int32_t k) { return aSide[size_t(k) * size_t(aStride)]; };
  for (int32_t k = 0; k < aCount; ++k) {
    const float v = depth(k);
    s.Line[size_t(k)] = v;
    s.Side[size_t(k)] = side(k);
    const int32_t ia = s.Before[size_t(k)], ic = s.After[size_t(k)];
    if (ia < 0 || ic < 0)
      continue;
    const float a = depth(ia), c = depth(ic);
    if (a == cFar || c == cFar)
      continue;
    const double nearer = std::max(a, c);
    if (!(nearer + cHiddenAbs + cHiddenRel * nearer < v))
      continue;
    if (std::fabs(double(a) - double(c)) > cGapSameSurface * nearer)
      continue;
    // The gap's own edges: the nearest cells either way clearly nearer than
    // this one, and the gap between them against the footprints of the
    // points that drew them.
    auto clearlyNearer = [v](float d) { return double(d) + cHiddenAbs + cHiddenRel * double(d) < v; };
    int32_t ea = k - 1, ec = k + 1;
    while (!clearlyNearer(depth(ea)))
      --ea;
    while (!clearlyNearer(depth(ec)))
      ++ec;
    const double foot = std::min(side(ea), side(ec));
    if (double(ec - ea - 1) * TQsColorScanCreator::cDepthCell > cGapFootprints * foot + TQsColorScanCreator::cDepthCell)
      continue;
    s.Line[size_t(k)] = float(nearer);
    s.Side[size_t(k)] = float(foot);
  }
  for (int32_t k = 0; k < aCount; ++k) {
    aFirst[size_t(k) * size_t(aStride)] = s.Line[size_t(k)];
    aSide[size_t(k) * size_t(aStride)] = s.Side[size_t(k)];
  }
}

} // namespace

bool TQsColorScanCreator::DepthDone() {
  // A surface the scanner sampled thinly in one direction (seen at a
  // glancing angle) reaches the maps as stripes with gaps wider than its
  // mean spacing. A cell with a clearly nearer surface on both sides within
  // cGapCells, along a row or a column, at depths that belong to one
  // surface, no more than a few of its footprints apart, lies behind that
  // surface. Every row of every map first, then
  // every column, some lines a task, side by side.
  constexpr int32_t kLinesPerTask = 32;
  try {
    std::vector<RLineScratch> scratch(static_cast<size_t>(platform::ParallelThreads()));
    for (int dir = 0; dir < 2; ++dir) {
      std::vector<std::pair<int32_t, int32_t>> tasks; // photograph, first line
      for (size_t i = 0; i < FDepth.size(); ++i) {
        const int32_t lines = dir == 0 ? FDepth[i].H : FDepth[i].W;
        for (int32_t l = 0; l < lines; l += kLinesPerTask)
          tasks.emplace_back(int32_t(i), l);
      }
      platform::ParallelFor(int32_t(tasks.size()), [&](int32_t aTask, int32_t aThread) {
        RDepthBuffer &b = FDepth[size_t(tasks[size_t(aTask)].first)];
        const int32_t lines = dir == 0 ? b.H : b.W, count = dir == 0 ? b.W : b.H;
        const int32_t stride = dir == 0 ? 1 : b.W;
        const int32_t first = tasks[size_t(aTask)].second, last = std::min(lines, first + kLinesPerTask);
        for (int32_t l = first; l < last; ++l) {
          const size_t at = dir == 0 ? size_t(l) * size_t(b.W) : size_t(l);
          CloseLineGaps(&b.D[at], &b.S[at], count, stride, scratch[size_t(aThread)]);
        }
      });
    }
    return true;
  } catch (...) {
    FDepth.clear();
    return false;
  }
}

bool TQsColorScanCreator::Hidden(int32_t i, const RPixel &aPixel, double aDist, double aSpacing) const {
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
  // The slope of the nearest surface here, across the point's own
  // footprint: a neighbour's footprint drawn over this point lies that much
  // nearer on a surface seen at a glancing angle. The smaller step to either
  // side in each direction, so that a step across an outline is not taken
  // for a slope.
  const double reach = 0.5 * cFootprint * aSpacing * 1000.0 * GetFocusM(i) / aDist / cDepthCell;
  const int32_t k = std::isfinite(reach) ? std::clamp(int32_t(reach + 0.5), 1, cMaxFootprintCells / 2) : 1;
  auto slope = [m](float a, float c) {
    const double s = std::min(std::fabs(double(a) - m), std::fabs(double(c) - m));
    return std::isfinite(s) ? s : 0.0;
  };
  const double tol = cHiddenAbs + cHiddenRel * aDist + cHiddenSpacing * aSpacing +
                     cHiddenSlope * (slope(at(x - k, y), at(x + k, y)) + slope(at(x, y - k), at(x, y + k)));
  return aDist > m + tol;
}

void TQsColorScanCreator::Sight(const RPoint3DDbl &aPoint, double aSpacing, const uint8_t *aActive,
                                RPhotoSight *aSights) const {
  const RPoint3DDbl q = WorldToPhoto(aPoint);
  const int32_t n = OrientElementCount();
  for (int32_t i = 0; i < n; ++i) {
    RPhotoSight &s = aSights[i];
    s = RPhotoSight{};
    RPixel px;
    if (!aActive[i] || !ProjectInFront(i, q.X, q.Y, q.Z, px))
      continue;
    if (!InBorder(i, px)) {
      s.Scale = -1;
      continue;
    }
    const RPoint3DDbl &c = FCentreWorld[size_t(i)];
    const double dx = aPoint.X - c.X, dy = aPoint.Y - c.Y, dz = aPoint.Z - c.Z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(dist > 0))
      continue;
    const RPointDbl &centre = GetImageCenter(i);
    s.Scale = GetFocusM(i) / dist;
    s.CentreDist = (px.X - centre.X) * (px.X - centre.X) + (centre.Y - px.Y) * (centre.Y - px.Y);
    s.X = px.X;
    s.Y = px.Y;
  }
  // Only the photograph the choice falls on is asked whether something
  // hides the point in it; a hidden one leaves the choice, which is made
  // again among the rest.
  for (int32_t round = 0; round < n; ++round) {
    const int32_t best = ChooseBestPhoto(aSights, n);
    if (best < 0)
      return;
    RPhotoSight &s = aSights[best];
    if (!Hidden(best, RPixel{s.X, s.Y}, GetFocusM(best) / s.Scale, aSpacing))
      return;
    s = RPhotoSight{};
  }
}

void TQsColorScanCreator::Run() {
  try {
    FPhotoCount = 0;
    FNotOriented.clear();
    InitPhotoData();
    if (ErrorCode() == 0)
      ReadPhotoData();
    if (ErrorCode() == 0)
      FPhotoCount = OrientElementCount();
    if (ErrorCode() == 0 && NotOrientedPhoto() >= 0) {
      FNotOriented = ProjectFolder(FilesList()[size_t(NotOrientedPhoto())]);
      DoError(kErrPhotoNotOriented);
    }
    if (ErrorCode() == 0 && (!FProcessor || OrientElementCount() == 0))
      DoError(kErrMergeImage);
    if (ErrorCode() == 0) {
      CalculateRays();
      FCentreWorld.resize(size_t(OrientElementCount()));
      for (int32_t i = 0; i < OrientElementCount(); ++i)
        FCentreWorld[size_t(i)] = ProjectionCentre(i);
      // Reading, the depth pass, choosing, one step per photograph (at
      // most), colouring.
      SetProcFactor(1.0 / (4.0 + OrientElementCount()));
      RScanColorerPhotos photos;
      photos.Count = OrientElementCount();
      photos.Sight = [this](const RPoint3DDbl &p, double sp, const uint8_t *a, RPhotoSight *s) {
        Sight(p, sp, a, s);
      };
      // Sight only reads the photographs' data and depth maps.
      photos.SightInParallel = true;
      photos.MaySee = [this](int32_t i, const RPoint3DDbl *c) { return MaySee(i, c); };
      photos.Load = [this](int32_t i) { return PhotoImage(i); };
      // Photographs are taken from anywhere: what stands in front of a
      // point in a photograph must not give it its colour.
      if (!PrepareDepth()) {
        DoError(kErrMergeArray);
      } else {
        photos.Depth = [this](const RPoint3DDbl *p, const RDepthRun *r, size_t k) { AddDepth(p, r, k); };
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
  FCentreWorld.clear();
  ClearPhotoData();
  Fire(FOnHistoryActionEnd);
  // Closing the step lets the window's messages through: a Cancel pressed
  // then, after the last look at the stop flag, is still the user's Cancel,
  // and the page takes the whole colouring back for it.
  if (ErrorCode() == 0 && StopRequested())
    DoError(kErrStopped);
}
