#include "points/QsOrthoTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"

// ---------------------------------------------------------------- TQsOrthoTool

void TQsOrthoTool::StartRun() {
  FPause = false;
  FStopProc = false;
  FProgress = 0;
  DoError(0);
}

bool TQsOrthoTool::RowDone(double aShare) {
  FProgress += aShare;
  Fire(FOnProcChange, Round32(FProgress));
  if (WaitWhilePaused(FPause, FStopProc)) {
    DoError(kErrToolStopped);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- TQsRowWindow

void TQsRowWindow::CopyRow(int32_t aRasterRow, std::vector<uint8_t> &aTarget) {
  const int32_t r = std::clamp(aRasterRow, 0, FRaster->Height() - 1);
  const uint8_t *src = FRaster->GetScanLine(r);
  if (src)
    std::memcpy(aTarget.data(), src, size_t(FRowBytes));
  else
    std::fill(aTarget.begin(), aTarget.end(), uint8_t(0));
}

bool TQsRowWindow::Init(TArray &aRaster, int32_t aHalf, int32_t aFirst) {
  try {
    FRaster = &aRaster;
    FHalf = std::max(aHalf, 0);
    FRowBytes = int64_t(aRaster.Width()) * aRaster.BytePerCell();
    FRows.assign(size_t(2 * FHalf + 1), std::vector<uint8_t>(size_t(FRowBytes)));
    for (int32_t j = 0; j <= 2 * FHalf; ++j)
      CopyRow(aFirst - FHalf + j, FRows[size_t(j)]);
    return true;
  } catch (const std::exception &) {
    FRows.clear();
    return false;
  }
}

void TQsRowWindow::Advance(int32_t aRow) {
  std::rotate(FRows.begin(), FRows.begin() + 1, FRows.end());
  CopyRow(aRow + FHalf, FRows.back());
}

// ------------------------------------------------------ TQsOrthoNoiseCorrector

void TQsOrthoNoiseCorrector::RunNoiseCorrection() {
  Report(kActNoiseCorrection, 0);
  bool go = true;
  if (FCorrectSelfPoints)
    go = SelfPointsStep();
  if (go && FCorrectShotPoints)
    ShotStep();
  Report(kActNoiseCorrection, 1);
}

bool TQsOrthoNoiseCorrector::SelfPointsStep() {
  StartRun();
  Fire(FOnProcChange, 0);
  try {
    if (!FOrtho || !FOrtho->ValueI())
      throw std::runtime_error("no raster");
    TArray &ci = *FOrtho->ValueI();
    const int32_t r = std::max(FSelfPointsRadius, 0);
    const int32_t w = ci.Width(), h = ci.Height();
    const int64_t firstRow = r, lastRow = int64_t(h) - 2 * int64_t(r) - 1;
    // The last column is w - 2r, but never past the row (a radius of 0).
    const int64_t firstCol = r, lastCol = std::min(int64_t(w) - 2 * int64_t(r), int64_t(w) - 1);
    // A radius that leaves no row to process needs no window.
    if (firstRow > lastRow || firstCol > lastCol || w <= 0)
      return true;
    if (!FBufferI.Init(ci, r, int32_t(firstRow))) {
      DoError(kErrNoiseCorrection);
      return false;
    }
    // Filled cells of each raster column over the window's rows, kept as the
    // window moves, so a cell's square costs the same whatever the radius.
    std::vector<int64_t> inColumn(size_t(w), 0);
    auto addWindowRow = [&](int32_t j, int64_t aSign) {
      const uint32_t *wr = reinterpret_cast<const uint32_t *>(FBufferI.Row(j));
      for (int32_t c = 0; c < w; ++c)
        inColumn[size_t(c)] += aSign * (wr[c] != 0);
    };
    for (int32_t j = 0; j <= 2 * r; ++j)
      addWindowRow(j, 1);
    auto column = [&](int64_t c) { return inColumn[size_t(std::clamp<int64_t>(c, 0, w - 1))]; };
    const double share = 100.0 / double(int64_t(h) - 2 * int64_t(r));
    for (int64_t a = firstRow; a <= lastRow; ++a) {
      if (a != firstRow) {
        addWindowRow(0, -1);
        FBufferI.Advance(int32_t(a));
        addWindowRow(2 * r, 1);
      }
      uint32_t *row = reinterpret_cast<uint32_t *>(ci.GetScanLine(int32_t(a)));
      if (!row)
        throw std::runtime_error("row");
      // The square's count slides along the row.
      int64_t count = 0;
      for (int64_t c = firstCol - r; c <= firstCol + r; ++c)
        count += column(c);
      for (int64_t b = firstCol; b <= lastCol; ++b) {
        if (b != firstCol)
          count += column(b + r) - column(b - r - 1);
        if (row[b] != 0 && count < FCountPointsInZone)
          row[b] = 0;
      }
      if (!RowDone(share))
        return false;
    }
    return true;
  } catch (const std::exception &) {
    DoError(kErrNoiseCorrection);
    return false;
  }
}

namespace {

// Columns the shot step walks together down the raster, so each raster row
// is read once per strip rather than once per column.
constexpr int32_t kShotStrip = 64;

// The last n + 2 filled cells of a line and the shot test on them.
class TShotList {
public:
  explicit TShotList(int32_t n) : FN(n), FS(size_t(n) + 2), FBuf(2 * FS) {}
  void Clear() { FCount = FPos = 0; }
  // The next filled cell of the line, at position aP with depth aZ (stored
  // units); aEmpty(p) is called for every cell of a shot.
  template <class F> void Add(int32_t aZ, int32_t aP, F &&aEmpty) {
    const REntry e{double(aZ) / 100.0, aP};
    // A ring kept twice over, so the last n + 2 lie side by side from the
    // oldest on, whatever the ring's start.
    if (FCount < FS) {
      FBuf[FCount] = FBuf[FCount + FS] = e;
      ++FCount;
      return;
    }
    FBuf[FPos] = FBuf[FPos + FS] = e;
    FPos = FPos + 1 == FS ? 0 : FPos + 1;
    const REntry *FE = FBuf.data() + FPos;
    const double d0 = std::fabs(FE[0].D - FE[1].D);
    double m = -1;
    int32_t k = 1;
    for (int32_t i = 0; i < FN; ++i) {
      const double b = std::fabs(FE[size_t(i) + 2].D - FE[size_t(i) + 1].D);
      if (b > m) {
        m = b;
        k = i + 1;
      }
    }
    const bool shot = m > d0 * (1 - 0.1) && d0 > m * (1 - 0.1) &&
                      d0 + m > 20.0 * double(FE[size_t(k) + 1].P - FE[0].P);
    if (shot)
      for (int32_t j = 1; j <= k; ++j)
        aEmpty(FE[size_t(j)].P);
  }

private:
  struct REntry {
    double D;
    int32_t P;
  };
  int32_t FN;
  size_t FS, FCount = 0, FPos = 0;
  std::vector<REntry> FBuf;
};

// The first aCount (at most 64) bits.
uint64_t AllCells(int32_t aCount) { return aCount >= 64 ? ~uint64_t(0) : (uint64_t(1) << aCount) - 1; }
// Bit i set where aCells[i] is filled, for i < aCount <= 64: the filled
// cells are then visited without a branch per cell, which in a sparse
// raster mostly guesses wrong.
uint64_t FilledMask(const uint32_t *aCells, int32_t aCount) {
  uint64_t empty = 0;
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= aCount; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(aCells + i));
    empty |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero)))) << i;
  }
#endif
  for (; i < aCount; ++i)
    empty |= uint64_t(aCells[i] == 0) << i;
  return ~empty & AllCells(aCount);
}
// Cells mostly filled, aFilled their mask: walked as they lie, where a
// branch a cell guesses right.
bool MostlyFilled(uint64_t aFilled, int32_t aCount) { return __builtin_popcountll(aFilled) * 4 >= aCount * 3; }
// Cells looked at together: most of a sparse raster is empty.
constexpr int32_t kEmptyGroup = 16;

} // namespace

bool TQsOrthoNoiseCorrector::ShotStep() {
  StartRun();
  Fire(FOnProcChange, 0);
  try {
    if (!FOrtho || !FOrtho->ValueI() || !FOrtho->ValueZ())
      throw std::runtime_error("no raster");
    TArray &ci = *FOrtho->ValueI();
    TArray &cz = *FOrtho->ValueZ();
    const int32_t w = FOrtho->Width(), h = FOrtho->Height();
    const int32_t n = std::max(FCountShotPoints, 1);
    const double share = w + h > 0 ? 100.0 / double(int64_t(w) + h) : 100.0;
    auto rowOf = [](TArray &aRaster, int32_t aRow) {
      uint32_t *r = reinterpret_cast<uint32_t *>(aRaster.GetScanLine(aRow));
      if (!r)
        throw std::runtime_error("row");
      return r;
    };
    // The strips of columns each row holds filled cells in, so the column
    // pass reads only those (a row pass only empties cells).
    static_assert(kShotStrip % kEmptyGroup == 0, "a group lies in one strip");
    static_assert(kShotStrip <= 64, "a strip's row fits one mask");
    const size_t strips = size_t((w + kShotStrip - 1) / kShotStrip);
    std::vector<uint8_t> held(strips * size_t(h), 0);
    TShotList list(n);
    for (int32_t row = 0; row < h; ++row) {
      uint32_t *colour = rowOf(ci, row);
      const int32_t *depth = reinterpret_cast<const int32_t *>(rowOf(cz, row));
      list.Clear();
      for (int32_t p0 = 0; p0 < w; p0 += kEmptyGroup) {
        const int32_t p1 = std::min(w, p0 + kEmptyGroup);
        const uint64_t filled = FilledMask(colour + p0, p1 - p0);
        if (filled == 0)
          continue;
        held[size_t(p0 / kShotStrip) * size_t(h) + size_t(row)] = 1;
        // A shot only empties cells before the one added, so the mask taken
        // before the group still tells which of the rest are filled.
        if (MostlyFilled(filled, p1 - p0)) {
          for (int32_t p = p0; p < p1; ++p)
            if (colour[p] != 0)
              list.Add(depth[p], p, [colour](int32_t q) { colour[q] = 0; });
        } else {
          for (uint64_t f = filled; f != 0; f &= f - 1) {
            const int32_t p = p0 + __builtin_ctzll(f);
            list.Add(depth[p], p, [colour](int32_t q) { colour[q] = 0; });
          }
        }
      }
      if (!RowDone(share))
        return false;
    }
    // A column only reads and empties its own cells, always before the cell
    // it has reached, so a strip of columns can be walked together; each
    // column's cells are emptied in turn before its progress and stop check,
    // as if the columns ran one by one.
    std::vector<TShotList> lists(static_cast<size_t>(kShotStrip), TShotList(n));
    std::vector<std::vector<int32_t>> shots(static_cast<size_t>(kShotStrip));
    for (int32_t c0 = 0; c0 < w; c0 += kShotStrip) {
      const int32_t cw = std::min(kShotStrip, w - c0);
      for (int32_t j = 0; j < cw; ++j) {
        lists[size_t(j)].Clear();
        shots[size_t(j)].clear();
      }
      for (int32_t p = 0; p < h; ++p) {
        if (!held[size_t(c0 / kShotStrip) * size_t(h) + size_t(p)])
          continue;
        const uint32_t *colour = rowOf(ci, p) + c0;
        const int32_t *depth = reinterpret_cast<const int32_t *>(rowOf(cz, p)) + c0;
        const uint64_t filled = FilledMask(colour, cw);
        if (MostlyFilled(filled, cw)) {
          for (int32_t j = 0; j < cw; ++j)
            if (colour[j] != 0)
              lists[size_t(j)].Add(depth[j], p, [&shots, j](int32_t q) { shots[size_t(j)].push_back(q); });
        } else {
          for (uint64_t f = filled; f != 0; f &= f - 1) {
            const int32_t j = __builtin_ctzll(f);
            lists[size_t(j)].Add(depth[j], p, [&shots, j](int32_t q) { shots[size_t(j)].push_back(q); });
          }
        }
      }
      for (int32_t j = 0; j < cw; ++j) {
        for (int32_t q : shots[size_t(j)])
          rowOf(ci, q)[c0 + j] = 0;
        if (!RowDone(share))
          return false;
      }
    }
    return true;
  } catch (const std::exception &) {
    DoError(kErrNoiseCorrection);
    return false;
  }
}
