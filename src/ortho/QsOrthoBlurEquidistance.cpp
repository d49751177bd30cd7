// Block smoothing of an ortho's depths, a member of the raster edits.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "foundation/vrxRound.h"
#include "ortho/QsOrthoTools.h"
#include "platform/System.h"

namespace {

// The depth sums of the blocks, then their means. Sums and counts are
// 64-bit: a block of f x f cells of large depths overflows 32 bits.
struct TDepthBlocks {
  int64_t Columns = 0, Rows = 0;
  std::vector<int64_t> Value;
  std::vector<uint64_t> Count; // after Means: 0 = no value

  void Create(int64_t aColumns, int64_t aRows) {
    const int64_t n = aColumns * aRows;
    if (aColumns <= 0 || aRows <= 0 || n / aColumns != aRows ||
        n > platform::PhysicalMemoryBytes() / int64_t(sizeof(int64_t) + sizeof(uint64_t)))
      throw std::bad_alloc();
    Columns = aColumns;
    Rows = aRows;
    Value.assign(size_t(n), 0);
    Count.assign(size_t(n), 0);
  }
  size_t At(int64_t aRow, int64_t aColumn) const { return size_t(aRow * Columns + aColumn); }
  // Every block with a count becomes its rounded mean depth.
  void Means() {
    for (size_t i = 0; i < Value.size(); ++i)
      if (Count[i] > 0)
        Value[i] = Round64(double(Value[i]) / double(Count[i]));
  }
};

// Floor division of a (possibly negative) aNum by a positive aDen.
int64_t FloorDiv(int64_t aNum, int64_t aDen) {
  const int64_t q = aNum / aDen;
  return (aNum % aDen != 0 && aNum < 0) ? q - 1 : q;
}

// The four corner values in the cyclic order q00, q01, q11, q10; a corner
// without value takes the rounded mean of its neighbours that have one,
// until all four have one.
void FillCorners(double (&q)[4], bool (&has)[4]) {
  for (int round = 0; round < 3; ++round) {
    if (has[0] && has[1] && has[2] && has[3])
      return;
    double sum[4] = {};
    int got[4] = {};
    for (int k = 0; k < 4; ++k) {
      if (!has[k])
        continue;
      for (int n : {(k + 1) % 4, (k + 3) % 4})
        if (!has[n]) {
          sum[n] += q[k];
          ++got[n];
        }
    }
    for (int k = 0; k < 4; ++k)
      if (!has[k] && got[k] > 0) {
        q[k] = RoundHalfEven(sum[k] / got[k]);
        has[k] = true;
      }
  }
  // The cell's own block is always a corner and has a value.
  throw std::logic_error("corners without value");
}

} // namespace

void TQsOrthoTools::RunBlurEquidistance(int32_t aFactor, bool aUseRegion) {
  Report(kActBlur, 0);
  StartRun();
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ() || aFactor < 1)
      throw std::invalid_argument("ortho or factor");
    std::unique_ptr<TBMP> mask;
    TRect rect;
    // Without a mask nothing can be smoothed: refused, not passed over.
    if (!RasterizePolygonMask(*FOrtho, aUseRegion ? FRegion : nullptr, mask, rect))
      throw std::runtime_error("mask");
    const int64_t f = aFactor;
    const int32_t rw = FOrtho->Width(), rh = FOrtho->Height();
    TArray &ci = *FOrtho->ValueI();
    TArray &cz = *FOrtho->ValueZ();
    TDepthBlocks blocks;
    blocks.Create((int64_t(rect.Right) - rect.Left) / f + 1, (int64_t(rect.Bottom) - rect.Top) / f + 1);
    // The rectangle's cells that lie on the raster.
    const int32_t x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, rw - 1);
    const int32_t y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, rh - 1);
    const double share = y1 >= y0 ? 50.0 / (int64_t(y1) - y0 + 1) : 50.0;

    // Sums of the filled cells' depths per block; the region's shape does
    // not matter here, only its rectangle.
    for (int32_t row = y0; row <= y1; ++row) {
      const auto *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(row));
      const auto *depth = reinterpret_cast<const int32_t *>(cz.GetScanLine(row));
      if (!colour || !depth)
        throw std::runtime_error("row");
      const int64_t br = (int64_t(row) - rect.Top) / f;
      for (int32_t col = x0; col <= x1; ++col)
        if (colour[col] != 0) {
          const size_t b = blocks.At(br, (int64_t(col) - rect.Left) / f);
          blocks.Value[b] += depth[col];
          ++blocks.Count[b];
        }
      if (!RowDone(share)) {
        Report(kActBlur, 1);
        return;
      }
    }
    blocks.Means();

    // Each filled cell inside the region takes the bilinear blend of the
    // four block centres around it.
    const int64_t half = f / 2;
    const int64_t lastRow = blocks.Rows - 1, lastColumn = blocks.Columns - 1;
    for (int32_t row = y0; row <= y1; ++row) {
      const int64_t y = int64_t(row) - rect.Top;
      int64_t i0 = FloorDiv(y - half, f), i1 = i0 + 1;
      const double ty = double(y - (i0 * f + half)) / double(f);
      i0 = std::max<int64_t>(i0, 0);
      i1 = std::min(i1, lastRow);
      const uint8_t *m = mask->GetScanLine(row - rect.Top);
      const auto *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(row));
      auto *depth = reinterpret_cast<int32_t *>(cz.GetScanLine(row));
      if (!m || !colour || !depth)
        throw std::runtime_error("row");
      for (int32_t col = x0; col <= x1; ++col) {
        const int64_t x = int64_t(col) - rect.Left;
        if (colour[col] == 0 || m[x] != 255)
          continue;
        int64_t j0 = FloorDiv(x - half, f), j1 = j0 + 1;
        const double tx = double(x - (j0 * f + half)) / double(f);
        j0 = std::max<int64_t>(j0, 0);
        j1 = std::min(j1, lastColumn);
        const size_t at[4] = {blocks.At(i0, j0), blocks.At(i0, j1), blocks.At(i1, j1), blocks.At(i1, j0)};
        double q[4];
        bool has[4];
        for (int k = 0; k < 4; ++k) {
          has[k] = blocks.Count[at[k]] > 0;
          q[k] = has[k] ? double(blocks.Value[at[k]]) : 0.0;
        }
        FillCorners(q, has);
        const double z = q[0] * (1 - tx) * (1 - ty) + q[1] * tx * (1 - ty) + q[3] * (1 - tx) * ty + q[2] * tx * ty;
        int32_t v = 0;
        if (!TryRound32(z, v))
          throw std::range_error("depth");
        depth[col] = v;
      }
      if (!RowDone(share))
        break;
    }
    Report(kActBlur, 1);
  } catch (const std::exception &) {
    DoError(kErrBlur);
  }
}
