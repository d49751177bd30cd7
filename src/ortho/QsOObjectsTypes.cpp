/*
 * Keeps a region polygon's vertices with their bounding range, and turns a region into a byte mask
 * over an ortho raster. Each vertex edit recomputes the range from scratch before firing the
 * change event, so handlers see the new range. RasterizePolygonMask clamps the region's range to
 * the raster plus a margin. It then shifts the rounded vertices into that rectangle's pixel
 * coordinates, makes a zeroed mask in memory or in a file, and passes it to FillPolygon.
 * FillPolygon sets the interior by an even-odd scanline pass, then the outline by a line walk.
 */
#include "ortho/QsOObjectsTypes.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <exception>

#include "foundation/vrxRound.h"

// ---------------------------------------------------------------- TQsOGraphObject

void TQsOGraphObject::UpdateRange() {
  // Right < Left marks the range as empty.
  if (FVertexes.empty()) {
    FRange = RRectDbl{0, 0, -1, 0};
    return;
  }
  // Seeded with the first vertex, so a single vertex gives a zero-size range at that point.
  FRange = RRectDbl{FVertexes[0].X, FVertexes[0].Y, FVertexes[0].X, FVertexes[0].Y};
  for (size_t i = 1; i < FVertexes.size(); ++i) {
    const RPointDbl &v = FVertexes[i];
    if (v.X < FRange.Left)
      FRange.Left = v.X;
    if (v.X > FRange.Right)
      FRange.Right = v.X;
    if (v.Y < FRange.Top)
      FRange.Top = v.Y;
    if (v.Y > FRange.Bottom)
      FRange.Bottom = v.Y;
  }
}

void TQsOGraphObject::AddVertex(const RPointDbl &aVertex) {
  FVertexes.push_back(aVertex);
  UpdateRange();
  Fire(FOnChange);
}

void TQsOGraphObject::SetVertex(int32_t aNumber, const RPointDbl &aValue) {
  // at() throws std::out_of_range on a bad index, unlike DeleteVertex, which ignores one; the
  // range and event are then untouched.
  FVertexes.at(size_t(aNumber)) = aValue;
  UpdateRange();
  Fire(FOnChange);
}

void TQsOGraphObject::DeleteVertex(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= CountVertexes())
    return;
  FVertexes.erase(FVertexes.begin() + aNumber);
  UpdateRange();
  Fire(FOnChange);
}

void TQsOGraphObject::Clear() {
  FVertexes.clear();
  UpdateRange();
  Fire(FOnChange);
}

// ---------------------------------------------------------------- mask

void FillPolygon(const std::vector<std::pair<int32_t, int32_t>> &aVertices, int32_t aWidth, int32_t aHeight,
                 const std::function<uint8_t *(int32_t)> &aRow) {
  const size_t n = aVertices.size();
  if (n == 0 || aWidth <= 0 || aHeight <= 0)
    return;
  auto set = [&](int64_t x, int64_t y) {
    // The outline may run outside the raster, so each of its pixels is clipped here.
    if (x < 0 || y < 0 || x >= aWidth || y >= aHeight)
      return;
    if (uint8_t *row = aRow(int32_t(y)))
      row[x] = 255;
  };
  // Interior: even-odd crossings of each row's pixel centres.
  std::vector<double> xs;
  for (int32_t y = 0; y < aHeight; ++y) {
    xs.clear();
    for (size_t i = 0; i < n; ++i) {
      const auto &a = aVertices[i];
      const auto &b = aVertices[(i + 1) % n];
      // An edge counts for row y only when one end has Y <= y and the other Y > y. Horizontal
      // edges never count, and a vertex where the path crosses the row is counted once.
      if ((a.second <= y) == (b.second <= y))
        continue;
      // e.g. edge (0,0)-(10,10) crosses row 4 at x = 4.0.
      xs.push_back(a.first + double(y - a.second) * double(b.first - a.first) / double(b.second - a.second));
    }
    // Fewer than two crossings fill nothing; an odd count leaves its last crossing unpaired.
    if (xs.size() < 2)
      continue;
    std::sort(xs.begin(), xs.end());
    uint8_t *row = aRow(y);
    if (!row)
      continue;
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Sorted crossings are paired (even-odd rule), and ceil/floor keep the pixels between them,
      // clipped to the row. e.g. crossings 2.3 and 7.8 fill x 3 .. 7.
      const int64_t x0 = std::max<int64_t>(0, int64_t(std::ceil(xs[k])));
      const int64_t x1 = std::min<int64_t>(aWidth - 1, int64_t(std::floor(xs[k + 1])));
      for (int64_t x = x0; x <= x1; ++x)
        row[x] = 255;
    }
  }
  // Outline: every pixel a one-pixel pen passes through.
  for (size_t i = 0; i < n; ++i) {
    // Walks from each vertex to the next, and from the last back to the first, so boundary pixels
    // the interior pass left out are set too.
    int64_t x0 = aVertices[i].first, y0 = aVertices[i].second;
    const int64_t x1 = aVertices[(i + 1) % n].first, y1 = aVertices[(i + 1) % n].second;
    // dy is kept negative, so err balances both axes: a step in x when 2 * err >= dy, a step in y
    // when 2 * err <= dx, and both on a diagonal.
    const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
      set(x0, y0);
      // set() runs before this test, so both ends of every edge are drawn.
      if (x0 == x1 && y0 == y1)
        break;
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
}

// Cells beyond the raster a mask may still cover as drawn.
constexpr int32_t kMaskMargin = 64;

bool RasterizePolygonMask(const TQsOrtho &aOrtho, const TQsOGraphObject *aRegion, std::unique_ptr<TBMP> &aMask,
                          TRect &aRect, uint8_t aPlatform) {
  // Reset first, so every failing return leaves aMask empty.
  aMask.reset();
  try {
    std::vector<std::pair<int32_t, int32_t>> poly;
    if (!aRegion || aRegion->CountVertexes() == 0) {
      const int32_t w = aOrtho.Width(), h = aOrtho.Height();
      aRect = TRect{0, 0, w - 1, h - 1};
      poly = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    } else {
      const RRectDbl &r = aRegion->Range();
      int32_t l = 0, t = 0, rr = 0, b = 0;
      // A range corner that TryRound32 refuses fails the whole call.
      if (!TryRound32(r.Left, l) || !TryRound32(r.Top, t) || !TryRound32(r.Right, rr) || !TryRound32(r.Bottom, b))
        return false;
      // The tools change only the raster's cells: a region reaching far
      // beyond the raster gets a mask cut to the raster and a margin around
      // it (a region beside the raster keeps a valid mask that covers no
      // cell), so a huge region costs no more than the raster. Vertices are
      // rounded against the region's own corner, then shifted.
      const int32_t w = aOrtho.Width(), h = aOrtho.Height();
      const int32_t x0 = -kMaskMargin, y0 = -kMaskMargin, x1 = w - 1 + kMaskMargin, y1 = h - 1 + kMaskMargin;
      // e.g. a 1000 x 800 raster and a region range of -500 .. 300 by 100 .. 900 give aRect -64 ..
      // 300 by 100 .. 863.
      aRect = TRect{std::clamp(l, x0, x1), std::clamp(t, y0, y1), std::clamp(rr, x0, x1), std::clamp(b, y0, y1)};
      for (int32_t i = 0; i < aRegion->CountVertexes(); ++i) {
        const RPointDbl v = aRegion->GetVertex(i);
        int32_t x = 0, y = 0;
        // Rounding v - l rather than v keeps each vertex's fraction relative to the region's
        // corner. The 64-bit shift then places it in mask pixels; vertices beyond the clamped
        // rectangle may fall outside 0 .. w - 1, where FillPolygon clips them.
        if (!TryRound32(v.X - l, x) || !TryRound32(v.Y - t, y))
          return false;
        const int64_t sx = int64_t(x) + l - aRect.Left, sy = int64_t(y) + t - aRect.Top;
        if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX)
          return false;
        poly.emplace_back(int32_t(sx), int32_t(sy));
      }
    }
    const int64_t w = int64_t(aRect.Right) - aRect.Left + 1, h = int64_t(aRect.Bottom) - aRect.Top + 1;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
      return false;
    std::unique_ptr<TBMP> mask;
    // e.g. 20000 x 10000 = 2e8 cells goes to a file unless aPlatform is 1, while 10000 x 10000 =
    // 1e8 stays in memory.
    if (w * h >= kMaskFileCells && aPlatform != 1)
      mask = std::make_unique<TBMPHardLine>();
    else
      mask = std::make_unique<TBMPMem>();
    mask->CreateBMP(aOrtho.TempDir() / ("~mask_" + UniqueTempStamp() + ".tmp"), int32_t(w), int32_t(h), 1000, 8);
    if (mask->ErrorCode() != 0)
      return false;
    // Every cell starts at 0 (outside) before the fill sets 255.
    mask->FillImage(0);
    TBMP *m = mask.get();
    // The raw pointer stays valid because mask lives until the move below.
    FillPolygon(poly, int32_t(w), int32_t(h), [m](int32_t y) { return m->GetScanLine(y); });
    aMask = std::move(mask);
    return true;
  } catch (const std::exception &) {
    // Any std::exception, such as a failed allocation, discards the partial mask.
    aMask.reset();
    return false;
  }
}
