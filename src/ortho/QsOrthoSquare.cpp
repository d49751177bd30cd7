#include "ortho/QsOrthoSquare.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "ortho/QsOrthoTools.h"
#include "points/QsOrthoTool.h"

namespace {

// A matrix entry this close to 0 or 1 counts as exact: a plan view's matrix
// holds only 0 and ±1.
constexpr double kPlanTolerance = 1e-9;

double Distance(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

// Heron's formula on the three side lengths.
double TriangleArea(const RPoint3DDbl &a, const RPoint3DDbl &b, const RPoint3DDbl &c) {
  const double l1 = Distance(a, b), l2 = Distance(b, c), l3 = Distance(c, a);
  const double s = (l1 + l2 + l3) / 2;
  const double q = s * (s - l1) * (s - l2) * (s - l3);
  // Rounding can make a degenerate triangle's product slightly negative.
  return q > 0 ? std::sqrt(q) : 0.0;
}

} // namespace

bool IsPlanView(const TQsViewerTransformMatrix &aMatrix) {
  // OrthoToGeo: world Z = column * m[3] + row * m[4] + depth * m[5].
  return std::fabs(aMatrix[3]) < kPlanTolerance && std::fabs(aMatrix[4]) < kPlanTolerance &&
         std::fabs(std::fabs(aMatrix[5]) - 1.0) < kPlanTolerance;
}

void TQsOrthoVolumeCalculator::Calculate(bool aAbove) {
  FResultCommon = 0;
  DoError(0);
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ() || FOrtho->Scale() <= 0 || FOrtho->FileAccuracy() <= 0)
      throw std::runtime_error("no raster");
    if (!IsPlanView(FOrtho->Matrix())) {
      DoError(kErrVolumeNotPlanView);
      return;
    }
    const double side = double(FOrtho->Scale()) / double(FOrtho->FileAccuracy());
    const double cellArea = side * side;
    double sum = 0;
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    for (int32_t r = 0; r < h; ++r) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(FOrtho->ValueI()->GetScanLine(r));
      const int32_t *cz = reinterpret_cast<const int32_t *>(FOrtho->ValueZ()->GetScanLine(r));
      if (!ci || !cz)
        throw std::runtime_error("row");
      for (int32_t c = 0; c < w; ++c) {
        if (ci[c] == 0)
          continue;
        const double z = FOrtho->OrthoToGeo(c, cz[c], r).Z;
        if (aAbove ? z > FLevel : z < FLevel)
          sum += std::fabs(z - FLevel) * cellArea;
      }
    }
    if (!std::isfinite(sum))
      throw std::runtime_error("volume");
    FResultCommon = sum;
  } catch (const std::exception &) {
    FResultCommon = 0;
    DoError(kErrVolume);
  }
}

void TQsOrthoTools::CalculateSquare(double &aSqPlane, double &aSqLong, double &aSqLat, double &aSqAverage) {
  StartRun();
  Report(kActSquare, 0);
  FSquareCells = FSquareEmptyCells = 0;
  FSquareSurface = RSurfaceCover{};
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ() || !(FOrtho->FileAccuracyFactor() > 0))
      throw std::runtime_error("no raster");
    std::unique_ptr<TBMP> mask;
    TRect rect;
    const TQsOGraphObject *region = FRegion && FRegion->CountVertexes() >= 3 ? FRegion : nullptr;
    if (!RasterizePolygonMask(*FOrtho, region, mask, rect))
      throw std::runtime_error("mask");
    aSqPlane = aSqLong = aSqLat = 0;
    const double side = 1.0 / FOrtho->FileAccuracyFactor();
    const double cellArea = side * side;
    // The region's cells on the raster.
    const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int32_t right = std::min(rect.Right, FOrtho->Width() - 1);
    const int32_t bottom = std::min(rect.Bottom, FOrtho->Height() - 1);
    const int64_t width = int64_t(right) - left + 1;
    // Row p + 1 of the sweep: whether each cell counts, and its corner point.
    std::vector<uint8_t> filledNext(size_t(std::max<int64_t>(width, 0))), filledCur(filledNext.size());
    std::vector<uint8_t> maskNext(filledNext.size()), maskCur(filledNext.size());
    std::vector<RPoint3DDbl> pointNext(filledNext.size()), pointCur(filledNext.size());
    auto readRow = [&](int32_t p, std::vector<uint8_t> &aFilled, std::vector<uint8_t> &aMask,
                       std::vector<RPoint3DDbl> &aPoints) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(FOrtho->ValueI()->GetScanLine(p));
      const int32_t *cz = reinterpret_cast<const int32_t *>(FOrtho->ValueZ()->GetScanLine(p));
      const uint8_t *m = mask->GetScanLine(p - rect.Top);
      if (!ci || !cz || !m)
        throw std::runtime_error("row");
      for (int64_t i = 0; i < width; ++i) {
        const int32_t u = left + int32_t(i);
        aMask[size_t(i)] = m[u - rect.Left] == 255;
        aFilled[size_t(i)] = ci[u] != 0 && aMask[size_t(i)];
        if (aFilled[size_t(i)])
          aPoints[size_t(i)] = FOrtho->OrthoToGeo(u, cz[u], p);
      }
    };
    // With a region, a cell's plane area counts when its point lies inside
    // the region as drawn (the left and upper edges in, the right and lower
    // ones out), so the cells' squares tile the region: the mask also holds
    // every cell its outline passes through, half a cell beyond the edges.
    std::vector<RPointDbl> outline;
    if (region)
      for (int32_t i = 0; i < region->CountVertexes(); ++i)
        outline.push_back(region->GetVertex(i));
    std::vector<double> xs;
    auto insideRow = [&](int32_t p, std::vector<uint8_t> &aInside) {
      std::fill(aInside.begin(), aInside.end(), uint8_t(0));
      xs.clear();
      for (size_t i = 0; i < outline.size(); ++i) {
        const RPointDbl &a = outline[i], &b = outline[(i + 1) % outline.size()];
        if ((a.Y <= p) == (b.Y <= p))
          continue;
        xs.push_back(a.X + (p - a.Y) * (b.X - a.X) / (b.Y - a.Y));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t k = 0; k + 1 < xs.size(); k += 2) {
        const double from = std::max(std::ceil(xs[k]), double(left));
        const double to = std::min(std::ceil(xs[k + 1]) - 1, double(left + width - 1));
        for (double u = from; u <= to; ++u)
          aInside[size_t(u - left)] = 1;
      }
    };
    std::vector<uint8_t> inside(filledNext.size());
    auto planeOfRow = [&](int32_t p) {
      const uint32_t *ci = reinterpret_cast<const uint32_t *>(FOrtho->ValueI()->GetScanLine(p));
      if (!ci)
        throw std::runtime_error("row");
      insideRow(p, inside);
      for (int64_t i = 0; i < width; ++i) {
        if (!inside[size_t(i)])
          continue;
        ++FSquareCells;
        if (ci[left + int32_t(i)] != 0)
          aSqPlane += cellArea;
        else
          ++FSquareEmptyCells;
      }
    };
    if (width > 0 && top <= bottom) {
      const double share = 100.0 / double(int64_t(bottom) - top + 1);
      readRow(top, filledNext, maskNext, pointNext);
      for (int32_t p = top; p <= bottom; ++p) {
        std::swap(filledCur, filledNext);
        std::swap(maskCur, maskNext);
        std::swap(pointCur, pointNext);
        // A filled cell counts for the plane area as the upper-left corner
        // of its square, as the surfaces measure squares: the last row and
        // column open no square, so a flat ortho gives three equal areas.
        if (region) {
          planeOfRow(p);
        } else {
          // The whole ortho: every cell of the row counts, filled or not.
          FSquareCells += width;
          FSquareEmptyCells += std::count(filledCur.begin(), filledCur.end(), uint8_t(0));
        }
        if (p < bottom) {
          readRow(p + 1, filledNext, maskNext, pointNext);
          for (int64_t i = 0; i + 1 < width; ++i) {
            const size_t j = size_t(i), k = j + 1;
            const bool a = filledCur[j], b = filledCur[k], c = filledNext[j], d = filledNext[k];
            if (a && !region)
              aSqPlane += cellArea;
            const RPoint3DDbl &pa = pointCur[j], &pb = pointCur[k], &pc = pointNext[j], &pd = pointNext[k];
            if (a && b && c)
              aSqLat += TriangleArea(pa, pb, pc);
            if (b && c && d)
              aSqLat += TriangleArea(pb, pc, pd);
            if (a && c && d)
              aSqLong += TriangleArea(pa, pc, pd);
            if (a && b && d)
              aSqLong += TriangleArea(pa, pb, pd);
            // What each method laid of what the region's cells offer it.
            const bool ma = maskCur[j], mb = maskCur[k], mc = maskNext[j], md = maskNext[k];
            RSurfaceCover &cover = FSquareSurface;
            cover.LatTriangles += int64_t(a && b && c) + int64_t(b && c && d);
            cover.LatSlots += int64_t(ma && mb && mc) + int64_t(mb && mc && md);
            cover.LongTriangles += int64_t(a && c && d) + int64_t(a && b && d);
            cover.LongSlots += int64_t(ma && mc && md) + int64_t(ma && mb && md);
          }
        }
        if (!RowDone(share))
          break;
      }
    }
    aSqAverage = (aSqLat + aSqLong) / 2;
    Report(kActSquare, 1);
  } catch (const std::exception &) {
    DoError(kErrSquare);
  }
}
