#include "ortho/QsOrthoBlurer.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "foundation/vrxRound.h"
#include "platform/Parallel.h"
#include "platform/System.h"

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

// Columns smoothed together by the Gaussian: the row sums of a strip's whole
// window then stay in the core's cache while the column sums read them.
constexpr int32_t kStrip = 128;
// Rows smoothed strip after strip before the next rows.
constexpr int32_t kBand = 64;
// Outputs computed together by the tap loops (four vectors of four).
constexpr int32_t kLanes = 16;
// The narrowest column strip of the mean worth its own running sums.
constexpr int32_t kMinFlatStrip = 16;
// Column strips of the mean a run may give each thread.
constexpr int32_t kStripsPerThread = 4;

typedef double v4d __attribute__((vector_size(32), aligned(8), may_alias));

// Loads and stores go through references, so no vector crosses a call by
// value: the default clone, built without AVX, then has no calling
// convention for 32-byte vectors to disagree on. may_alias lets the vector
// read the doubles it overlays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline const v4d &Load(const double *p) { return *reinterpret_cast<const v4d *>(p); }
[[gnu::always_inline]] inline void Store(double *p, const v4d &v) { *reinterpret_cast<v4d *>(p) = v; }

// out[j] = g[0] in[j + R] + sum over d = 1 .. R of g[d] (in[j + R - d] +
// in[j + R + d]) for j = 0 .. aCount - 1 (a multiple of kLanes); in holds
// aCount + 2R values.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
RowTaps(const double *in, double *out, int32_t aCount, const double *g, int32_t R) {
  for (int32_t j = 0; j < aCount; j += kLanes) {
    const double *c = in + j + R;
    v4d a0 = g[0] * Load(c), a1 = g[0] * Load(c + 4), a2 = g[0] * Load(c + 8), a3 = g[0] * Load(c + 12);
    for (int32_t d = 1; d <= R; ++d) {
      const double t = g[d];
      a0 += t * (Load(c - d) + Load(c + d));
      a1 += t * (Load(c - d + 4) + Load(c + d + 4));
      a2 += t * (Load(c - d + 8) + Load(c + d + 8));
      a3 += t * (Load(c - d + 12) + Load(c + d + 12));
    }
    Store(out + j, a0);
    Store(out + j + 4, a1);
    Store(out + j + 8, a2);
    Store(out + j + 12, a3);
  }
}

// The same down a column: row[R + d] is the row d below the centre.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
ColumnTaps(const double *const *row, double *out, int32_t aCount, const double *g, int32_t R) {
  for (int32_t j = 0; j < aCount; j += kLanes) {
    const double *c = row[R] + j;
    v4d a0 = g[0] * Load(c), a1 = g[0] * Load(c + 4), a2 = g[0] * Load(c + 8), a3 = g[0] * Load(c + 12);
    for (int32_t d = 1; d <= R; ++d) {
      const double t = g[d];
      const double *u = row[R - d] + j, *v = row[R + d] + j;
      a0 += t * (Load(u) + Load(v));
      a1 += t * (Load(u + 4) + Load(v + 4));
      a2 += t * (Load(u + 8) + Load(v + 8));
      a3 += t * (Load(u + 12) + Load(v + 12));
    }
    Store(out + j, a0);
    Store(out + j + 4, a1);
    Store(out + j + 8, a2);
    Store(out + j + 12, a3);
  }
}

#pragma GCC diagnostic pop

// The five channels of aCount cells given by their columns in a raster row,
// each into its own run of aStride values: an empty cell is 0 in every one.
void Channels(const uint32_t *aColour, const uint32_t *aDepth, const int32_t *aCols, int32_t aCount, double *aOut,
              size_t aStride) {
  double *w = aOut + chW * aStride, *r = aOut + chR * aStride, *g = aOut + chG * aStride,
         *b = aOut + chB * aStride, *z = aOut + chZ * aStride;
  for (int32_t i = 0; i < aCount; ++i) {
    const int32_t col = aCols[i];
    const uint32_t word = aColour[col];
    // The bytes of an empty word are 0 already.
    w[i] = word != 0 ? 1.0 : 0.0;
    r[i] = double(word & 0xFFu);
    g[i] = double((word >> 8) & 0xFFu);
    b[i] = double((word >> 16) & 0xFFu);
    // Depth codes are signed: a plan view's depth is -Z.
    z[i] = word != 0 ? double(int32_t(aDepth[col])) : 0.0;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint64_t v4u __attribute__((vector_size(32)));
typedef uint32_t v4w __attribute__((vector_size(16)));

// aOut[j] = sum / weight rounded half to even, for aCount (a multiple of 4)
// cells; cells of weight 0 give 0. The ratios are means of colour bytes or of
// signed 32-bit depth codes: adding 1.5 * 2^52 to such a ratio rounds it to a
// whole number (ties to even, the default rounding) whose two's complement
// stands in the low 32 bits of the double.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
RoundedRatios(const double *aSum, const double *aWeight, uint32_t *aOut, int32_t aCount) {
  const v4d one = {1, 1, 1, 1}, shift = {0x1.8p52, 0x1.8p52, 0x1.8p52, 0x1.8p52};
  const v4u low = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  for (int32_t j = 0; j < aCount; j += 4) {
    const v4d w = Load(aWeight + j);
    const v4d x = Load(aSum + j) / (w > 0 ? w : one) + shift;
    const v4u bits = (v4u)x & low;
    const v4w out = __builtin_convertvector(bits, v4w);
    std::memcpy(aOut + j, &out, sizeof out);
  }
}
#pragma GCC diagnostic pop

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
  if (!FOrtho)
    return;
  // A mask that cannot be made is a failure the user hears of, not a run
  // that silently changed nothing.
  if (!RasterizePolygonMask(*FOrtho, FUseRegion ? FRegion : nullptr, mask, FRange)) {
    DoError(kErrBlur);
    return;
  }
  const int32_t w = FRange.Right - FRange.Left + 1, h = FRange.Bottom - FRange.Top + 1;
  TQsOToolWork work;
  try {
    if (!FOrtho->ValueI() || !FOrtho->ValueZ())
      throw std::runtime_error("no raster");
    if (!work.Create(FTempDir, "~blur_", w, h, 8, WorkInFile(int64_t(w) * h)))
      throw std::runtime_error("work array");
    if (Smooth(*mask, work)) {
      TArray &ci = *FOrtho->ValueI();
      TArray &cz = *FOrtho->ValueZ();
      const int32_t rw = ci.Width(), rh = ci.Height();
      const int32_t x0 = std::max(0, -FRange.Left), x1 = std::min(w - 1, rw - 1 - FRange.Left);
      auto takeRow = [&](int32_t ym) {
        const int32_t a = FRange.Top + ym;
        if (a < 0 || a >= rh)
          return;
        const uint8_t *m = mask->GetScanLine(ym);
        uint32_t *colour = reinterpret_cast<uint32_t *>(ci.GetScanLine(a));
        uint32_t *depth = reinterpret_cast<uint32_t *>(cz.GetScanLine(a));
        const uint32_t *in = reinterpret_cast<const uint32_t *>(work.Row(ym));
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
      };
      // The rows of a band side by side; a stop takes effect at the end of
      // a band, and the rows before it are smoothed.
      const double share = 2.0 / h;
      for (int32_t y0 = 0; y0 < h && FErrorCode == 0; y0 += kBand) {
        const int32_t y1 = std::min(h, y0 + kBand);
        platform::ParallelFor(y1 - y0, [&](int32_t i, int32_t) { takeRow(y0 + i); });
        for (int32_t ym = y0; ym < y1; ++ym)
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

bool TQsOrthoBlurer::WorkInFile(int64_t aCells) {
  // The file keeps a large work array from crowding out the memory the
  // ortho itself needs; where a quarter of the memory holds it, paging
  // it through a file only costs time.
  return aCells > kBlurFileCells && aCells * 8 > platform::PhysicalMemoryBytes() / 4;
}

int32_t TQsOrthoBlurer::KernelReach(const std::vector<double> &aTaps) {
  const int32_t half = int32_t(aTaps.size() / 2);
  double total = 0;
  for (double t : aTaps)
    total += t;
  // Taps leave from the outside in while everything left out, over the
  // whole square (the outer rows and columns together), stays below the
  // rounding error of a sum that holds at least the centre tap of 1.
  int32_t reach = half;
  double tail = 0;
  while (reach > 0) {
    const double next = tail + 2 * aTaps[size_t(half + reach)];
    if (2 * next * total > DBL_EPSILON / 2)
      break;
    tail = next;
    --reach;
  }
  return reach;
}

void TQsOrthoBlurer::CellResults(const uint32_t *const *aRounded, const uint8_t *aMask, const uint32_t *aColour,
                                 uint32_t *aOut, int32_t aCount) const {
  const bool colours = FBlurIntensive, depths = FBlurEquidistance;
  const uint32_t *r = aRounded[chR], *g = aRounded[chG], *b = aRounded[chB], *z = aRounded[chZ];
  for (int32_t j = 0; j < aCount; ++j) {
    const uint32_t word = aColour[j];
    if (aMask[j] != 255 || word == 0)
      continue;
    uint32_t smooth = word;
    if (colours) {
      // The means lie between the smallest and largest byte; min() only
      // guards the packing.
      smooth = (word & 0xFF000000u) | std::min(r[j], 255u) | std::min(g[j], 255u) << 8 | std::min(b[j], 255u) << 16;
      if (smooth == 0)
        smooth = kLeastFilledWord;
    }
    aOut[2 * j] = smooth;
    aOut[2 * j + 1] = depths ? z[j] : 0;
  }
}

bool TQsOrthoBlurer::Smooth(TBMP &aMask, TQsOToolWork &aWork) {
  FProgress = 0;
  TArray &ci = *FOrtho->ValueI();
  const int32_t rw = ci.Width();
  const int32_t w = FRange.Right - FRange.Left + 1;
  // Every index of the window and of its padded rows is a 32-bit number: a
  // window too wide for that cannot be allocated anyway.
  const int64_t half64 = int64_t(std::max(FCellSize, 0)) + 1;
  if (2 * half64 + int64_t(w) + kStrip + kLanes > INT32_MAX) {
    DoError(kErrInterpolation);
    return false;
  }
  const int32_t half = int32_t(half64);
  const std::vector<double> taps = KernelTaps(half, FAverageMatrix, FQFactor);
  const int32_t reach = KernelReach(taps);
  const bool flat = FAverageMatrix || reach == 0 ||
                    std::all_of(taps.begin(), taps.end(), [](double t) { return t == 1.0; });
  // Mask columns inside the raster; only they are smoothed.
  const int32_t x0 = std::max(0, -FRange.Left), x1 = std::min(w - 1, rw - 1 - FRange.Left);
  const int32_t n = std::max(x1 - x0 + 1, 0);
  // Only the sums a result needs.
  std::vector<int> active{chW};
  if (FBlurIntensive)
    active.insert(active.end(), {chR, chG, chB});
  if (FBlurEquidistance)
    active.push_back(chZ);
  if (flat)
    return SmoothFlat(aMask, aWork, reach, x0, n, active);
  // The taps from the centre outwards.
  const std::vector<double> g(taps.begin() + half, taps.begin() + half + reach + 1);
  return SmoothSeparable(aMask, aWork, g, x0, n, active);
}

bool TQsOrthoBlurer::SmoothFlat(TBMP &aMask, TQsOToolWork &aWork, int32_t aReach, int32_t x0, int32_t n,
                                const std::vector<int> &aActive) {
  TArray &ci = *FOrtho->ValueI();
  TArray &cz = *FOrtho->ValueZ();
  const int32_t rw = ci.Width(), rh = ci.Height();
  const int32_t h = FRange.Bottom - FRange.Top + 1;
  const int32_t reach = aReach;
  const int32_t rows = 2 * reach + 1;
  // Column strips, each with the running sums of its own columns. The sums
  // are whole numbers, exact in doubles, so the strips give the cells one
  // sweep over all columns would. A few strips per thread keep the threads
  // busy when one is slowed; a strip reads 2 reach columns beyond its own.
  const int32_t threads = platform::ParallelThreads();
  const int32_t minWidth = std::max(kMinFlatStrip, 4 * rows);
  const int32_t stripCount = n <= 0 ? 0 : threads == 1 ? 1 : std::clamp(n / minWidth, 1, kStripsPerThread * threads);
  struct TFlatStrip {
    int32_t J0 = 0, N = 0; // smoothed columns j0 .. j0 + N - 1
    size_t Stride = 0;     // whole groups of four for the rounding
    TRowSums Sums;
    std::vector<double> Values, Column;
    std::vector<uint32_t> Rounded;
    std::vector<int32_t> Cols;
  };
  std::vector<TFlatStrip> strips(static_cast<size_t>(stripCount));
  try {
    for (int32_t s = 0; s < stripCount; ++s) {
      TFlatStrip &st = strips[size_t(s)];
      st.J0 = int32_t(int64_t(n) * s / stripCount);
      st.N = int32_t(int64_t(n) * (s + 1) / stripCount) - st.J0;
      st.Stride = (size_t(st.N) + 3) / 4 * 4;
      const int32_t padded = st.N + 2 * reach;
      st.Sums.Width = st.N;
      st.Sums.Cells.assign(size_t(rows) * kChannels * size_t(st.N), 0.0);
      st.Values.assign(size_t(kChannels) * size_t(padded), 0.0);
      st.Column.assign(size_t(kChannels) * st.Stride, 0.0);
      st.Rounded.assign(size_t(kChannels) * st.Stride, 0);
      st.Cols.resize(size_t(padded));
      for (int32_t i = 0; i < padded; ++i)
        st.Cols[size_t(i)] = std::clamp(FRange.Left + x0 + st.J0 - reach + i, 0, rw - 1);
    }
  } catch (const std::bad_alloc &) {
    // The window's code, shared with the interpolator.
    DoError(kErrInterpolation);
    return false;
  }

  // The running sums along raster row aRow for the strip's columns, into
  // ring row aSeq, also added to the column sums. Whole numbers: exact.
  auto addRow = [&](TFlatStrip &st, int64_t aSeq, int32_t aRow) {
    const int32_t padded = st.N + 2 * reach;
    const int32_t r = std::clamp(aRow, 0, rh - 1);
    const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(r));
    const uint32_t *depth = reinterpret_cast<const uint32_t *>(cz.GetScanLine(r));
    if (!colour || !depth)
      throw std::runtime_error("raster row");
    Channels(colour, depth, st.Cols.data(), padded, st.Values.data(), size_t(padded));
    for (int k : aActive) {
      const double *in = &st.Values[size_t(k) * size_t(padded)];
      double *out = st.Sums.Row(aSeq, rows, k);
      double s = 0;
      for (int32_t i = 0; i < rows - 1; ++i)
        s += in[i];
      for (int32_t j = 0; j < st.N; ++j) {
        s += in[j + rows - 1];
        out[j] = s;
        s -= in[j];
      }
      double *col = &st.Column[size_t(k) * st.Stride];
      for (int32_t j = 0; j < st.N; ++j)
        col[j] += out[j];
    }
  };
  auto smoothStrip = [&](TFlatStrip &st, int32_t y0, int32_t y1) {
    if (y0 == 0)
      for (int32_t s = 0; s < rows - 1; ++s)
        addRow(st, s, FRange.Top - reach + s);
    const uint32_t *byChannel[kChannels];
    for (int k = 0; k < kChannels; ++k)
      byChannel[k] = &st.Rounded[size_t(k) * st.Stride];
    for (int32_t ym = y0; ym < y1; ++ym) {
      addRow(st, int64_t(ym) + rows - 1, FRange.Top + ym + reach);
      const int32_t a = FRange.Top + ym;
      if (a >= 0 && a < rh) {
        for (int k : aActive)
          if (k != chW)
            RoundedRatios(&st.Column[size_t(k) * st.Stride], &st.Column[0], &st.Rounded[size_t(k) * st.Stride],
                          int32_t(st.Stride));
        const uint8_t *m = aMask.GetScanLine(ym);
        const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(a));
        uint32_t *out = reinterpret_cast<uint32_t *>(aWork.Row(ym));
        if (!m || !colour || !out)
          throw std::runtime_error("row");
        const int32_t j0 = x0 + st.J0;
        CellResults(byChannel, m + j0, colour + FRange.Left + j0, out + 2 * j0, st.N);
      }
      // The row leaving the window.
      for (int k : aActive) {
        double *col = &st.Column[size_t(k) * st.Stride];
        const double *old = st.Sums.Row(ym, rows, k);
        for (int32_t j = 0; j < st.N; ++j)
          col[j] -= old[j];
      }
    }
  };
  // Bands of rows, the strips side by side; progress and stop follow each
  // band's rows here on the calling thread.
  const double share = 98.0 / h;
  for (int32_t y0 = 0; y0 < h; y0 += kBand) {
    const int32_t y1 = std::min(h, y0 + kBand);
    platform::ParallelFor(stripCount, [&](int32_t s, int32_t) { smoothStrip(strips[size_t(s)], y0, y1); });
    for (int32_t ym = y0; ym < y1; ++ym)
      if (!RowDone(share))
        return false;
  }
  return true;
}

bool TQsOrthoBlurer::SmoothSeparable(TBMP &aMask, TQsOToolWork &aWork, const std::vector<double> &g, int32_t x0,
                                     int32_t n, const std::vector<int> &aActive) {
  TArray &ci = *FOrtho->ValueI();
  TArray &cz = *FOrtho->ValueZ();
  const int32_t rw = ci.Width(), rh = ci.Height();
  const int32_t h = FRange.Bottom - FRange.Top + 1;
  const int32_t reach = int32_t(g.size()) - 1;
  const int32_t rows = 2 * reach + 1;
  const size_t K = aActive.size();
  const int32_t strips = n > 0 ? (n + kStrip - 1) / kStrip : 0;
  // Each strip keeps the ring of row sums of its window's rows; the values
  // of one raster row and the column sums of the current row belong to the
  // thread that smooths the strip, each channel's part padded to whole lane
  // groups.
  const size_t valuesLen = size_t(kStrip + 2 * reach + kLanes);
  struct TScratch {
    std::vector<double> Values, Column;
    std::vector<uint32_t> Rounded;
    std::vector<int32_t> Cols;
    std::vector<const double *> Window;
  };
  std::vector<TScratch> scratch;
  std::vector<double> ring;
  try {
    scratch.resize(size_t(platform::ParallelThreads()));
    for (TScratch &t : scratch) {
      t.Values.assign(kChannels * valuesLen, 0.0);
      t.Column.assign(kChannels * size_t(kStrip), 0.0);
      t.Rounded.assign(kChannels * size_t(kStrip), 0);
      t.Cols.resize(size_t(kStrip + 2 * reach));
      t.Window.resize(size_t(rows));
    }
    ring.assign(size_t(strips) * size_t(rows) * K * kStrip, 0.0);
  } catch (const std::bad_alloc &) {
    // The window's code, shared with the interpolator.
    DoError(kErrInterpolation);
    return false;
  }
  auto ringRow = [&](int32_t aStrip, int64_t aSeq, size_t aQ) {
    return &ring[((size_t(aStrip) * size_t(rows) + size_t(aSeq % rows)) * K + aQ) * kStrip];
  };
  // The sums along raster row aRow for the columns of strip aStrip, into its
  // ring row aSeq.
  auto addRow = [&](TScratch &t, int32_t aStrip, int64_t aSeq, int32_t aRow) {
    const int32_t j0 = aStrip * kStrip, sw = std::min(kStrip, n - j0);
    const int32_t lanes = (sw + kLanes - 1) / kLanes * kLanes;
    for (int32_t i = 0; i < sw + 2 * reach; ++i)
      t.Cols[size_t(i)] = std::clamp(FRange.Left + x0 + j0 - reach + i, 0, rw - 1);
    const int32_t r = std::clamp(aRow, 0, rh - 1);
    const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(r));
    const uint32_t *depth = reinterpret_cast<const uint32_t *>(cz.GetScanLine(r));
    if (!colour || !depth)
      throw std::runtime_error("raster row");
    Channels(colour, depth, t.Cols.data(), sw + 2 * reach, t.Values.data(), valuesLen);
    for (size_t q = 0; q < K; ++q)
      RowTaps(&t.Values[size_t(aActive[q]) * valuesLen], ringRow(aStrip, aSeq, q), lanes, g.data(), reach);
  };
  // Rows y0 .. y1 - 1 of strip s; the strips of a band run side by side.
  auto smoothStrip = [&](TScratch &t, int32_t s, int32_t y0, int32_t y1) {
    if (y0 == 0)
      for (int32_t r = 0; r < rows - 1; ++r)
        addRow(t, s, r, FRange.Top - reach + r);
    const uint32_t *byChannel[kChannels];
    for (int k = 0; k < kChannels; ++k)
      byChannel[k] = &t.Rounded[size_t(k) * kStrip];
    const int32_t j0 = s * kStrip, sw = std::min(kStrip, n - j0);
    const int32_t lanes = (sw + kLanes - 1) / kLanes * kLanes;
    for (int32_t ym = y0; ym < y1; ++ym) {
      addRow(t, s, int64_t(ym) + rows - 1, FRange.Top + ym + reach);
      const int32_t a = FRange.Top + ym;
      if (a < 0 || a >= rh)
        continue;
      for (size_t q = 0; q < K; ++q) {
        for (int32_t r = 0; r < rows; ++r)
          t.Window[size_t(r)] = ringRow(s, int64_t(ym) + r, q);
        ColumnTaps(t.Window.data(), &t.Column[size_t(aActive[q]) * kStrip], lanes, g.data(), reach);
      }
      for (int k : aActive)
        if (k != chW)
          RoundedRatios(&t.Column[size_t(k) * kStrip], &t.Column[0], &t.Rounded[size_t(k) * kStrip], lanes);
      const uint8_t *m = aMask.GetScanLine(ym);
      const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(a));
      uint32_t *out = reinterpret_cast<uint32_t *>(aWork.Row(ym));
      if (!m || !colour || !out)
        throw std::runtime_error("row");
      CellResults(byChannel, m + x0 + j0, colour + FRange.Left + x0 + j0, out + 2 * (x0 + j0), sw);
    }
  };
  // Bands of rows, the strips of a band side by side, so the work rows of a
  // band are written while they are at hand; progress and stop follow each
  // band's rows here on the calling thread.
  const double share = 98.0 / h;
  for (int32_t y0 = 0; y0 < h; y0 += kBand) {
    const int32_t y1 = std::min(h, y0 + kBand);
    platform::ParallelFor(strips, [&](int32_t s, int32_t aThread) {
      smoothStrip(scratch[size_t(aThread)], s, y0, y1);
    });
    for (int32_t ym = y0; ym < y1; ++ym)
      if (!RowDone(share))
        return false;
  }
  return true;
}
