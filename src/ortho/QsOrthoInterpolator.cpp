#include "ortho/QsOrthoInterpolator.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/PageBuffer.h"
#include "platform/Parallel.h"

namespace {

// The sums kept per grid cell. The byte channels are 32-bit: filled count,
// the three colour bytes, tag, and tag squared split into its high and low
// byte (tag and tag squared tell whether the neighbours share a tag). Depth
// codes are signed and need 64 bits: they are added sign-extended into
// unsigned 64-bit sums, which wrap to the bits of the signed sums. One cell is 40 bytes, so a window corner is one read.
enum : int { chN, chR, chG, chB, chT, chTH, chTL, kLanes = 8 };
struct TCellSums {
  uint32_t L[kLanes]; // the last lane stays 0
  uint64_t Z;
};
static_assert(sizeof(TCellSums) == 40);

// Four lanes side by side (one SSE register).
typedef uint32_t TLanes __attribute__((vector_size(16)));
inline TLanes Lanes(const uint32_t *p) {
  TLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void SetLanes(uint32_t *p, TLanes v) { std::memcpy(p, &v, sizeof v); }

// A window's sums, exact.
struct TWindowTotal {
  uint32_t L[kLanes];
  uint64_t Z;
};

constexpr int64_t kMaxByte = 255;

// Rows a pass sweeps between two looks at progress and stop.
constexpr int32_t kInterpolationBand = 64;
// The narrowest column strip worth its own window sums.
constexpr int32_t kMinStripColumns = 16;
// Strips a pass may give each thread.
constexpr int32_t kStripsPerThread = 4;

// The weight of a full window of half size c: the sum of c - r + 1 over the
// 8r cells of each ring r.
int64_t WindowWeight(int64_t c) { return 4 * c * (c + 1) * (c + 2) / 3; }

// Running sums over the grid of window reads around the mask rectangle: grid
// column X and row Y read raster column Left - c + X and row Top - c + Y,
// both clamped into the raster, as the window does. P is the prefix sum over
// the grid, A(X, Y) = P(X, Y) + A(X - 1, Y - 1) its running sum down the
// diagonal and B(X, Y) = P(X, Y) + B(X + 1, Y - 1) down the anti-diagonal.
// Only the 2c + 3 rows a window needs are kept.
//
// All sums wrap: the running sums themselves overflow, but a window sum is
// a signed combination of them, so it comes out exact as long as the true
// value fits the lane. Every 32-bit lane adds at most 255 per cell (count 1,
// bytes, tag, tag squared >> 8 at most 254, its low byte), and the weights of
// a window add up to WindowWeight(c), so a window sum is at most
// 255 * WindowWeight(c), below 2^31 for every c up to MaxCellSize(). A depth
// is a full 32-bit word and keeps 64 bits. The quadrant counts are at most
// (c + 1)^2.
class TWindowSums {
public:
  TWindowSums(TArray &aColours, TArray &aDepths, const TRect &aRange, int32_t c)
      : FI(aColours), FZ(aDepths), FC(c), FTop(aRange.Top) {
    const int64_t w = int64_t(aRange.Right) - aRange.Left + 1;
    FGridWidth = w + 2 * int64_t(c);
    FStride = size_t(FGridWidth) + 3; // X = -2 .. width
    FRing = size_t(2 * int64_t(c) + 3);
    // Fresh zeroed pages on huge pages: rows before the grid read as 0, and
    // the ring costs few page faults though it is new every pass.
    const size_t cells = FRing * FStride;
    const size_t bytes = (2 * cells + FStride) * sizeof(TCellSums) + cells * sizeof(uint32_t);
    if (!FMem.Allocate(bytes, false))
      throw std::bad_alloc();
    FA = reinterpret_cast<TCellSums *>(FMem.Data());
    FB = FA + cells;
    FP = FB + cells;
    FPn = reinterpret_cast<uint32_t *>(FP + FStride);
    FCols.resize(size_t(FGridWidth));
    const int32_t rw = FI.Width();
    for (int64_t x = 0; x < FGridWidth; ++x)
      FCols[size_t(x)] = int32_t(std::clamp<int64_t>(aRange.Left - int64_t(c) + x, 0, rw - 1));
  }

  // Adds grid row aY (rows come in order from 0).
  void AddRow(int64_t aY) {
    const int32_t r = int32_t(std::clamp<int64_t>(FTop - int64_t(FC) + aY, 0, FI.Height() - 1));
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(FI.GetScanLine(r));
    const uint32_t *cz = reinterpret_cast<const uint32_t *>(FZ.GetScanLine(r));
    if (!ci || !cz)
      throw std::runtime_error("raster row");
    TCellSums *p = FP + 2;
    TCellSums *a = Row(FA, aY), *b = Row(FB, aY);
    const TCellSums *pa = Row(FA, aY - 1), *pb = Row(FB, aY - 1);
    uint32_t *pn = FPn + Slot(aY) * FStride + 2;
    // The row's running sums stay in two registers of four lanes each.
    TLanes rs0 = {}, rs1 = {};
    uint64_t rz = 0;
    const int64_t n = FGridWidth;
    for (int64_t x = 0; x < n; ++x) {
      const int32_t col = FCols[size_t(x)];
      const uint32_t word = ci[col];
      if (word != 0) {
        const uint32_t tag = word >> kTagShift;
        rs0 += TLanes{1, word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu};
        rs1 += TLanes{tag, (tag * tag) >> 8, (tag * tag) & 0xFFu, 0};
        rz += uint64_t(int64_t(int32_t(cz[col])));
      }
      TCellSums &px = p[x], &ax = a[x], &bx = b[x];
      const TCellSums &pax = pa[x - 1], &pbx = pb[x + 1];
      const TLanes p0 = Lanes(px.L) + rs0, p1 = Lanes(px.L + 4) + rs1;
      const TLanes pa0 = Lanes(pax.L), pa1 = Lanes(pax.L + 4), pb0 = Lanes(pbx.L), pb1 = Lanes(pbx.L + 4);
      const uint64_t pz = px.Z + rz, paz = pax.Z, pbz = pbx.Z;
      SetLanes(px.L, p0);
      SetLanes(px.L + 4, p1);
      SetLanes(ax.L, p0 + pa0);
      SetLanes(ax.L + 4, p1 + pa1);
      SetLanes(bx.L, p0 + pb0);
      SetLanes(bx.L + 4, p1 + pb1);
      px.Z = pz;
      ax.Z = pz + paz;
      bx.Z = pz + pbz;
      pn[x] = p0[0];
    }
    a[-2] = a[-1] = a[n] = TCellSums{};
    b[-2] = pb[-1];
    b[-1] = pb[0];
    b[n] = TCellSums{};
  }

  // The rows the windows centred on grid row y read, found once a row.
  class TAround {
  public:
    TAround(const TWindowSums &s, int64_t y)
        : FC(s.FC), FTop(s.PnRow(y - s.FC - 1)), FAbove(s.PnRow(y - 1)), FHere(s.PnRow(y)),
          FBottom(s.PnRow(y + s.FC)), FANew(s.FA + s.Slot(y + s.FC) * s.FStride + 2),
          FBNew(s.FB + s.Slot(y + s.FC) * s.FStride + 2), FAOld(s.FA + s.Slot(y - s.FC - 2) * s.FStride + 2),
          FBOld(s.FB + s.Slot(y - s.FC - 2) * s.FStride + 2) {}

    // Filled cells in each of the four quadrants turning around grid
    // column x: rows y - c .. y - 1 by columns x - c .. x, rows y - c .. y
    // by x + 1 .. x + c, rows y .. y + c by x - c .. x - 1, rows y + 1 ..
    // y + c by x .. x + c.
    bool AllQuadrants(int64_t x) const {
      const int64_t c = FC;
      return FAbove[x] - FAbove[x - c - 1] - FTop[x] + FTop[x - c - 1] != 0 &&
             FHere[x + c] - FHere[x] - FTop[x + c] + FTop[x] != 0 &&
             FBottom[x - 1] - FBottom[x - c - 1] - FAbove[x - 1] + FAbove[x - c - 1] != 0 &&
             FBottom[x + c] - FBottom[x - 1] - FHere[x + c] + FHere[x - 1] != 0;
    }
    // The sums of every channel over the window of grid column x, each
    // cell weighted by the number of squares of half size 1 .. c that reach
    // it. The weighted sum is A(x + c, y + c) - A(x, y) - B(x - c - 1, y + c)
    // + B(x - 1, y) - B(x + 1, y - 2) + B(x + c + 1, y - c - 2) + A(x - 2,
    // y - 2) - A(x - c - 2, y - c - 2); the four middle terms add up to
    // minus cell (x, y) itself, which is empty (0 in every channel), so they
    // are left out: the window reads the newest row and the oldest alone.
    void WeightedAroundEmpty(int64_t x, TWindowTotal &aSum) const {
      const int64_t c = FC;
      const TCellSums &a1 = FANew[x + c], &b1 = FBNew[x - c - 1];
      const TCellSums &b4 = FBOld[x + c + 1], &a4 = FAOld[x - c - 2];
      for (int k = 0; k < kLanes; ++k)
        aSum.L[k] = (a1.L[k] - b1.L[k]) + (b4.L[k] - a4.L[k]);
      aSum.Z = (a1.Z - b1.Z) + (b4.Z - a4.Z);
    }

  private:
    int64_t FC;
    const uint32_t *FTop, *FAbove, *FHere, *FBottom; // counts of rows y - c - 1, y - 1, y, y + c
    const TCellSums *FANew, *FBNew, *FAOld, *FBOld;  // rows y + c and y - c - 2
  };

private:
  size_t Slot(int64_t aY) const { return size_t(aY + 2) % FRing; }
  // Grid column 0 of row aY.
  TCellSums *Row(TCellSums *v, int64_t aY) const { return v + Slot(aY) * FStride + 2; }
  // Grid column 0 of the filled counts of row aY.
  const uint32_t *PnRow(int64_t aY) const { return FPn + Slot(aY) * FStride + 2; }

  TArray &FI;
  TArray &FZ;
  int32_t FC;
  int32_t FTop;
  int64_t FGridWidth = 0;
  size_t FStride = 0;
  size_t FRing = 0;
  platform::TPageBuffer FMem;
  TCellSums *FA = nullptr, *FB = nullptr, *FP = nullptr; // FP has one row
  uint32_t *FPn = nullptr;
  std::vector<int32_t> FCols;
};

// Where the filled neighbours of raster cell (aRow, aCol) carry different
// tags: the most common tag of the nearest ring that holds filled cells,
// ties to the smaller tag; the reads are clamped like the window's.
uint32_t NearestTag(TArray &aColours, int32_t aRow, int32_t aCol, int32_t c) {
  const int32_t w = aColours.Width(), h = aColours.Height();
  std::array<int32_t, 256> count{};
  auto at = [&](int32_t dy, int32_t dx) {
    const uint32_t *row =
        reinterpret_cast<const uint32_t *>(aColours.GetScanLine(std::clamp(aRow + dy, 0, h - 1)));
    const uint32_t word = row ? row[std::clamp(aCol + dx, 0, w - 1)] : 0;
    if (word != 0)
      ++count[word >> kTagShift];
    return word != 0;
  };
  for (int32_t r = 1; r <= c; ++r) {
    bool any = false;
    for (int32_t d = -r; d <= r; ++d) {
      any |= at(-r, d);
      any |= at(r, d);
    }
    for (int32_t d = -r + 1; d <= r - 1; ++d) {
      any |= at(d, -r);
      any |= at(d, r);
    }
    if (any)
      return uint32_t(std::max_element(count.begin(), count.end()) - count.begin());
  }
  return 0;
}

} // namespace

int32_t TQsOrthoInterpolator::MaxCellSize() {
  int32_t c = 1;
  while (WindowWeight(c + 1) * kMaxByte <= INT32_MAX)
    ++c;
  return c;
}

void TQsOrthoInterpolator::Interpolation() {
  Report(kActInterpolation, 0);
  StartRun();
  FFilled = 0;
  FEmpty = 0;
  std::unique_ptr<TBMP> mask;
  if (!FOrtho)
    return;
  // The whole ortho needs no mask: every cell is in, and a mask of the size
  // of the ortho would cost a raster's worth of writes on every run.
  const TQsOGraphObject *region = FUseRegion ? FRegion : nullptr;
  if (!region || region->CountVertexes() == 0) {
    if (FOrtho->Width() <= 0 || FOrtho->Height() <= 0)
      return;
    FRange = TRect{0, 0, FOrtho->Width() - 1, FOrtho->Height() - 1};
  } else if (!RasterizePolygonMask(*FOrtho, region, mask, FRange)) {
    // Not a silent run that changed nothing: the user hears of it.
    DoError(kErrInterpolation);
    return;
  }
  const int64_t cells = (int64_t(FRange.Right) - FRange.Left + 1) * (int64_t(FRange.Bottom) - FRange.Top + 1);
  const bool mapped = cells >= kInterpolationFileCells && ApplicationPlatform != 1;
  TQsOToolWork work;
  try {
    int32_t atLimit = 0;
    while (true) {
      if (!work.Create(FTempDir, "~interpolation_", FRange.Right - FRange.Left + 1, FRange.Bottom - FRange.Top + 1,
                       4, mapped))
        throw std::runtime_error("work raster");
      const int32_t c = std::max(FCellSize, 0);
      Fire(FOnProcStart);
      while (true) {
        Pass(c, mask.get(), work);
        if (FErrorCode != 0)
          break;
        int64_t m = 0;
        if (FMultiProcess) {
          m = FFilled;
          Fire(FOnIterationEnd);
        }
        if (m == 0 || FEmpty == 0)
          break;
        if (FFullProcess && m * 100 < kInterpolationMinFilledPercent * cells)
          break;
      }
      if (FErrorCode != 0 || FEmpty == 0 || !FFullProcess)
        break;
      if (c >= FLimitCellSize) {
        if (++atLimit >= kInterpolationLimitPasses)
          break;
      } else {
        atLimit = 0;
        FCellSize = c + 1;
      }
    }
  } catch (const std::exception &) {
    DoError(kErrInterpolation);
  }
  work.Release();
  mask.reset();
  if (FErrorCode == 0)
    Report(kActInterpolation, 1);
}

void TQsOrthoInterpolator::Pass(int32_t c, TBMP *aMask, TQsOToolWork &aWork) {
  FFilled = 0;
  FEmpty = 0;
  FProgress = 0;
  // The stored byte sums are 32-bit: a window that could leave that range
  // fails before it changes anything.
  if (c > MaxCellSize()) {
    DoError(kErrInterpolation);
    return;
  }
  if (!FOrtho->ValueI() || !FOrtho->ValueZ())
    throw std::runtime_error("no raster");
  TArray &ci = *FOrtho->ValueI();
  TArray &cz = *FOrtho->ValueZ();
  const int32_t rw = ci.Width(), rh = ci.Height();
  const int32_t h = FRange.Bottom - FRange.Top + 1;
  // Mask cells outside the raster have no cell to fill.
  const int32_t w = FRange.Right - FRange.Left + 1;
  const int32_t x0 = std::max(0, -FRange.Left), x1 = std::min(w - 1, rw - 1 - FRange.Left);
  if (x1 < x0) {
    // The region lies beside the raster: nothing to fill, the rows still count.
    for (int32_t ym = 0; ym < h; ++ym)
      if (!RowDone(100.0 / h))
        return;
    return;
  }
  // Column strips, each with the window sums of its own columns: every sum
  // is exact, so the strips give the cells the single sweep would. A few
  // strips per thread keep the threads busy when one is slowed; a strip
  // reads 2c columns beyond its own, so strips stay wide against the window.
  const int32_t cols = x1 - x0 + 1;
  const int32_t threads = platform::ParallelThreads();
  const int64_t minWidth = std::max<int64_t>(kMinStripColumns, 4 * (2 * int64_t(c) + 1));
  const int32_t stripCount =
      threads == 1 ? 1 : int32_t(std::clamp<int64_t>(cols / minWidth, 1, kStripsPerThread * threads));
  struct TStrip {
    int32_t X0 = 0, X1 = 0; // mask columns
    std::unique_ptr<TWindowSums> Sums;
    int64_t Filled = 0, Empty = 0;
  };
  std::vector<TStrip> strips(static_cast<size_t>(stripCount));
  try {
    for (int32_t s = 0; s < stripCount; ++s) {
      TStrip &st = strips[size_t(s)];
      st.X0 = x0 + int32_t(int64_t(cols) * s / stripCount);
      st.X1 = x0 + int32_t(int64_t(cols) * (s + 1) / stripCount) - 1;
      TRect range = FRange;
      range.Left = FRange.Left + st.X0;
      range.Right = FRange.Left + st.X1;
      st.Sums = std::make_unique<TWindowSums>(ci, cz, range, c);
    }
  } catch (const std::bad_alloc &) {
    DoError(kErrInterpolation);
    return;
  }
  // Without a mask every row reads as this one.
  std::vector<uint8_t> allIn(aMask ? 0 : size_t(w), 255);
  // The work raster is clear: new, or emptied by the last second sweep.
  auto sweepRows = [&](TStrip &st, int32_t y0, int32_t y1) {
    TWindowSums &sums = *st.Sums;
    // Counted here, not in the strip: strips side by side share cache lines.
    int64_t filled = 0, empty = 0;
    if (y0 == 0)
      for (int64_t y = 0; y < 2 * int64_t(c); ++y)
        sums.AddRow(y);
    for (int32_t ym = y0; ym < y1; ++ym) {
      sums.AddRow(int64_t(ym) + 2 * c);
      const int32_t a = FRange.Top + ym;
      if (a < 0 || a >= rh)
        continue;
      const uint8_t *m = aMask ? aMask->GetScanLine(ym) : allIn.data();
      const uint32_t *colour = reinterpret_cast<const uint32_t *>(ci.GetScanLine(a));
      uint32_t *depth = reinterpret_cast<uint32_t *>(cz.GetScanLine(a));
      uint32_t *out = reinterpret_cast<uint32_t *>(aWork.Row(ym));
      if (!m || !colour || !depth || !out)
        throw std::runtime_error("row");
      const int64_t y = int64_t(ym) + c;
      const TWindowSums::TAround around(sums, y);
      for (int32_t xm = st.X0; xm <= st.X1; ++xm) {
        const int32_t b = FRange.Left + xm;
        if (m[xm] != 255 || colour[b] != 0)
          continue;
        ++empty;
        const int64_t x = int64_t(xm - st.X0) + c;
        if (!around.AllQuadrants(x))
          continue;
        TWindowTotal sum;
        around.WeightedAroundEmpty(x, sum);
        const uint32_t n = sum.L[chN];
        const uint64_t t = sum.L[chT];
        const uint64_t t2 = (uint64_t(sum.L[chTH]) << 8) + sum.L[chTL];
        const unsigned __int128 lhs = (unsigned __int128)t * t;
        const unsigned __int128 rhs = (unsigned __int128)n * t2;
        const uint32_t tag = lhs == rhs ? uint32_t(t / n) : NearestTag(ci, a, b, c);
        uint32_t word = sum.L[chR] / n | (sum.L[chG] / n) << 8 | (sum.L[chB] / n) << 16 | tag << kTagShift;
        if (word == 0)
          word = kLeastFilledWord;
        // Only empty cells get a depth, and the window reads the depths of
        // filled cells alone: the strips never touch what another reads.
        out[xm] = word;
        // A signed mean, truncated toward zero.
        depth[b] = uint32_t(int32_t(int64_t(sum.Z) / int64_t(n)));
        ++filled;
      }
    }
    st.Filled += filled;
    st.Empty += empty;
  };
  auto tally = [&] {
    FFilled = 0;
    FEmpty = 0;
    for (const TStrip &st : strips) {
      FFilled += st.Filled;
      FEmpty += st.Empty;
    }
  };
  // Bands of rows: the strips run side by side on a band, then progress and
  // stop follow the band's rows here on the calling thread.
  const double share = 98.0 / h;
  for (int32_t y0 = 0; y0 < h; y0 += kInterpolationBand) {
    const int32_t y1 = std::min(h, y0 + kInterpolationBand);
    platform::ParallelFor(stripCount, [&](int32_t s, int32_t) { sweepRows(strips[size_t(s)], y0, y1); });
    tally();
    for (int32_t ym = y0; ym < y1; ++ym)
      if (!RowDone(share))
        return;
  }
  strips.clear();
  // Only now do the new colours count as filled.
  const double share2 = 2.0 / h;
  auto takeRow = [&](int32_t ym) {
    const int32_t a = FRange.Top + ym;
    if (a < 0 || a >= rh)
      return;
    uint32_t *colour = reinterpret_cast<uint32_t *>(ci.GetScanLine(a));
    uint32_t *in = reinterpret_cast<uint32_t *>(aWork.Row(ym));
    if (!colour || !in)
      throw std::runtime_error("row");
    // Only cells that were empty hold a word, and each is read here once:
    // clearing it as it is taken leaves the work raster clear for the next
    // pass.
    for (int32_t xm = x0; xm <= x1; ++xm)
      if (colour[FRange.Left + xm] == 0) {
        colour[FRange.Left + xm] = in[xm];
        in[xm] = 0;
      }
  };
  // A band of rows at a time, side by side. The band's rows are counted
  // before they are copied, so a stop at a row leaves exactly the rows up to
  // it filled, as a copy row by row would.
  for (int32_t y0 = 0; y0 < h; y0 += kInterpolationBand) {
    const int32_t y1 = std::min(h, y0 + kInterpolationBand);
    for (int32_t ym = y0; ym < y1; ++ym)
      if (!RowDone(share2)) {
        for (int32_t k = y0; k <= ym; ++k)
          takeRow(k);
        return;
      }
    platform::ParallelFor(y1 - y0, [&](int32_t k, int32_t) { takeRow(y0 + k); });
  }
}
