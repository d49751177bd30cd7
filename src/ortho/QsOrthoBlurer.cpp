#include "ortho/QsOrthoBlurer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/vrxRound.h"

namespace {

// The sums kept per cell: kernel weight of the filled cells, their three
// colour bytes and their depth.
enum : int { chW, chR, chG, chB, chZ, kChannels };

// Rows of window sums along the raster rows, kept for the 2h + 1 rows a
// column sum needs.
struct TRowSums {
  int32_t Width = 0;
  std::vector<double> Cells; // rows x channels x Width
  double *Row(int64_t aSeq, int32_t aRows, int k) {
    return &Cells[(size_t(aSeq % aRows) * kChannels + size_t(k)) * size_t(Width)];
  }
};

} // namespace

std::vector<double> TQsOrthoBlurer::KernelTaps(int32_t aHalf, bool aAverage, double aSigma) {
  std::vector<double> taps(size_t(2 * aHalf + 1), 1.0);
  if (aAverage)
    return taps;
  const double s2 = aSigma * aSigma;
  for (int32_t d = -aHalf; d <= aHalf; ++d) {
    double &t = taps[size_t(d + aHalf)];
    if (d == 0)
      t = 1.0;
    else if (s2 > 0) // an infinite sigma gives the flat kernel
      t = std::exp(-double(d) * d / (2 * s2));
    else
      t = 0.0;
  }
  return taps;
}

void TQsOrthoBlurer::Blur() {
  Report(kActBlur, 0);
  StartRun();
  std::unique_ptr<TBMP> mask;
  if (!FOrtho || !RasterizePolygonMask(*FOrtho, FUseRegion ? FRegion : nullptr, mask, FRange))
    return;
  const int32_t w = FRange.Right - FRange.Left + 1, h = FRange.Bottom - FRange.Top + 1;
  TQsOToolWork work;
  try {
    if (!FOrtho->ValueI() || !FOrtho->ValueZ())
      throw std::runtime_error("no raster");
    if (!work.Create(FTempDir, "~blur_", w, h, 8, int64_t(w) * h > kBlurFileCells))
      throw std::runtime_error("work array");
    if (Smooth(*mask, work.Array())) {
      TArray &ci = *FOrtho->ValueI();
      TArray &cz = *FOrtho->ValueZ();
      const int32_t rw = ci.Width(), rh = ci.Height();
      const int32_t x0 = std::max(0, -FRange.Left), x1 = std::min(w - 1, rw - 1 - FRange.Left);
      const double share = 2.0 / h;
      for (int32_t ym = 0; ym < h; ++ym) {
        const int32_t a = FRange.Top + ym;
        if (a >= 0 && a < rh) {
          const uint8_t *m = mask->GetScanLine(ym);
          uint32_t *colour = reinterpret_cast<uint32_t *>(ci.GetScanLine(a));
          uint32_t *depth = reinterpret_cast<uint32_t *>(cz.GetScanLine(a));
          const uint32_t *in = reinterpret_cast<const uint32_t *>(work.Array().GetScanLine(ym));
          if (!m || !colour || !depth || !in)
            throw std::runtime_error("row");
          for (int32_t xm = x0; xm <= x1; ++xm) {
            const int32_t b = FRange.Left + xm;
            if (m[xm] != 255 || colour[b] == 0)
              continue;
            if (FBlurIntensive)
              colour[b] = in[2 * xm];
            if (FBlurEquidistance)
              depth[b] = in[2 * xm + 1];
          }
        }
        if (!RowDone(share))
          break;
      }
    }
  } catch (const std::exception &) {
    DoError(kErrBlur);
  }
  work.Release();
  mask.reset();
  if (FErrorCode == 0)
    Report(kActBlur, 1);
}

bool TQsOrthoBlurer::Smooth(TBMP &aMask, TArray &aWork) {
  FProgress = 0;
  TArray &ci = *FOrtho->ValueI();
  TArray &cz = *FOrtho->ValueZ();
  const int32_t rw = ci.Width(), rh = ci.Height();
  const int32_t w = FRange.Right - FRange.Left + 1, h = FRange.Bottom - FRange.Top + 1;
  const int32_t half = std::max(FCellSize, 0) + 1;
  std::vector<double> taps = KernelTaps(half, FAverageMatrix, FQFactor);
  // The reach of the taps that matter.
  int32_t reach = half;
  while (reach > 0 && taps[size_t(half + reach)] < kNegligibleTap)
    --reach;
  const bool flat = FAverageMatrix || reach == 0 ||
                    std::all_of(taps.begin(), taps.end(), [](double t) { return t == 1.0; });
  // Mask columns inside the raster; only they are smoothed.
  const int32_t x0 = std::max(0, -FRange.Left), x1 = std::min(w - 1, rw - 1 - FRange.Left);
  const int32_t n = std::max(x1 - x0 + 1, 0);
  const int32_t rows = 2 * reach + 1;
  TRowSums sums;
  std::vector<double> values, column;
  std::vector<int32_t> cols;
  try {
    sums.Width = n;
    sums.Cells.assign(size_t(rows) * kChannels * size_t(n), 0.0);
    values.assign(size_t(kChannels) * size_t(n + 2 * reach), 0.0);
    column.assign(size_t(kChannels) * size_t(n), 0.0);
    cols.resize(size_t(n + 2 * reach));
  } catch (const std::bad_alloc &) {
    // The window's code, shared with the interpolator.
    DoError(kErrInterpolation);
    return false;
  }
  const int32_t padded = n + 2 * reach;
  for (int32_t i = 0; i < padded; ++i)
    cols[size_t(i)] = std::clamp(FRange.Left + x0 - reach + i, 0, rw - 1);
  const std::vector<double> used(taps.begin() + (half - reach), taps.begin() + (half + reach + 1));

  // The sums along raster row aRow for every smoothed column, into ring row
  // aSeq; the flat kernel also adds them to the column sums.
  auto addRow = [&](int64_t aSeq, int32_t aRow) {
    if (n == 0)
      return; // the region lies beside the raster
    const int32_t r = std::clamp(aRow, 0, rh - 1);
    const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(r));
    const uint32_t *depth = reinterpret_cast<const uint32_t *>(cz.GetScanLine(r));
    if (!colour || !depth)
      throw std::runtime_error("raster row");
    double *v[kChannels];
    for (int k = 0; k < kChannels; ++k)
      v[k] = &values[size_t(k) * size_t(padded)];
    for (int32_t i = 0; i < padded; ++i) {
      const uint32_t word = colour[cols[size_t(i)]];
      const bool filled = word != 0;
      v[chW][i] = filled ? 1.0 : 0.0;
      v[chR][i] = filled ? double(word & 0xFFu) : 0.0;
      v[chG][i] = filled ? double((word >> 8) & 0xFFu) : 0.0;
      v[chB][i] = filled ? double((word >> 16) & 0xFFu) : 0.0;
      v[chZ][i] = filled ? double(depth[cols[size_t(i)]]) : 0.0;
    }
    for (int k = 0; k < kChannels; ++k) {
      double *out = sums.Row(aSeq, rows, k);
      const double *in = v[k];
      if (flat) {
        // Whole numbers: the running sum is exact.
        double s = 0;
        for (int32_t i = 0; i < rows - 1; ++i)
          s += in[i];
        for (int32_t j = 0; j < n; ++j) {
          s += in[j + rows - 1];
          out[j] = s;
          s -= in[j];
        }
        double *col = &column[size_t(k) * size_t(n)];
        for (int32_t j = 0; j < n; ++j)
          col[j] += out[j];
      } else {
        // Tap by tap along the whole row, so the loop runs over neighbouring
        // cells.
        std::fill(out, out + n, 0.0);
        for (int32_t t = 0; t < rows; ++t) {
          const double g = used[size_t(t)];
          const double *src = in + t;
          for (int32_t j = 0; j < n; ++j)
            out[j] += g * src[j];
        }
      }
    }
  };

  for (int32_t s = 0; s < rows - 1; ++s)
    addRow(s, FRange.Top - reach + s);
  const double share = 98.0 / h;
  double total[kChannels];
  for (int32_t ym = 0; ym < h; ++ym) {
    addRow(int64_t(ym) + rows - 1, FRange.Top + ym + reach);
    if (!flat && n > 0) {
      // The column sums of this row's window, row by row of the window.
      std::fill(column.begin(), column.end(), 0.0);
      for (int32_t t = 0; t < rows; ++t) {
        const double g = used[size_t(t)];
        for (int k = 0; k < kChannels; ++k) {
          const double *src = sums.Row(int64_t(ym) + t, rows, k);
          double *col = &column[size_t(k) * size_t(n)];
          for (int32_t j = 0; j < n; ++j)
            col[j] += g * src[j];
        }
      }
    }
    const int32_t a = FRange.Top + ym;
    if (a >= 0 && a < rh && n > 0) {
      const uint8_t *m = aMask.GetScanLine(ym);
      const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(a));
      uint32_t *out = reinterpret_cast<uint32_t *>(aWork.GetScanLine(ym));
      if (!m || !colour || !out)
        throw std::runtime_error("row");
      for (int32_t j = 0; j < n; ++j) {
        const int32_t xm = x0 + j;
        const uint32_t word = colour[FRange.Left + xm];
        if (m[xm] != 255 || word == 0)
          continue;
        for (int k = 0; k < kChannels; ++k)
          total[k] = column[size_t(k) * size_t(n) + size_t(j)];
        const double wt = total[chW]; // at least the cell's own tap
        uint32_t smooth = (word >> kTagShift) << kTagShift;
        for (int k = chR; k <= chB; ++k) {
          const double v = RoundHalfEven(total[k] / wt);
          smooth |= uint32_t(std::clamp(v, 0.0, 255.0)) << (8 * (k - chR));
        }
        if (smooth == 0)
          smooth = kLeastFilledWord;
        out[2 * xm] = smooth;
        out[2 * xm + 1] = uint32_t(std::clamp(RoundHalfEven(total[chZ] / wt), 0.0, double(UINT32_MAX)));
      }
    }
    if (flat && n > 0) {
      // The row leaving the window.
      for (int k = 0; k < kChannels; ++k) {
        double *col = &column[size_t(k) * size_t(n)];
        const double *old = sums.Row(ym, rows, k);
        for (int32_t j = 0; j < n; ++j)
          col[j] -= old[j];
      }
    }
    if (!RowDone(share))
      return false;
  }
  return true;
}
