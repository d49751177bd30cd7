#include "points/QsSectionsCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kNone = std::numeric_limits<int32_t>::max();
constexpr int32_t kNoneLast = std::numeric_limits<int32_t>::min();

// Blocks of the spacing map at most: a raster of 10,000 x 10,000 cells of a
// metre gets blocks of a few cells.
constexpr int64_t kMaxBlocks = 4'000'000;
// Points a window must hold before their spacing is read from it where
// blocks hold one point each or none.
constexpr int64_t kWindowPoints = 9;
// Points this many cells apart or more are sparse to the raster.
constexpr double kSparseCells = 4;
// The widest spacing a band reaches across (twice the widest half band of
// a section).
constexpr double kWidestSpacing = 20;

// Cells from a length in metres, rounded up and kept within a raster side.
int32_t CellsUp(double aLength, double aScale, int32_t aMax) {
  const double c = std::ceil(aLength / aScale - 1e-9);
  return c < 1 ? 1 : c > aMax ? aMax : int32_t(c);
}

} // namespace

void TQsSectionsCoverage::RExtents::Build() {
  const size_t n = First.size();
  Before.assign(n, -1);
  After.assign(n, int32_t(n));
  for (size_t i = 0; i < n; ++i)
    Before[i] = First[i] != kNone ? int32_t(i) : i > 0 ? Before[i - 1] : -1;
  for (size_t i = n; i-- > 0;)
    After[i] = First[i] != kNone ? int32_t(i) : i + 1 < n ? After[i + 1] : int32_t(n);
  MinFirst.assign(1, First);
  MaxLast.assign(1, Last);
  for (size_t w = 1; 2 * w <= n; w *= 2) {
    const std::vector<int32_t> &f = MinFirst.back(), &l = MaxLast.back();
    std::vector<int32_t> nf(n - 2 * w + 1), nl(n - 2 * w + 1);
    for (size_t i = 0; i < nf.size(); ++i) {
      nf[i] = std::min(f[i], f[i + w]);
      nl[i] = std::max(l[i], l[i + w]);
    }
    MinFirst.push_back(std::move(nf));
    MaxLast.push_back(std::move(nl));
  }
}

std::pair<int32_t, int32_t> TQsSectionsCoverage::RExtents::Over(int32_t a, int32_t b) const {
  a = std::max(a, 0);
  b = std::min(b, int32_t(First.size()) - 1);
  if (a > b)
    return {kNone, kNoneLast};
  const uint32_t len = uint32_t(b - a + 1);
  const int j = 31 - __builtin_clz(len);
  const int32_t b2 = b - (int32_t(1) << j) + 1;
  return {std::min(MinFirst[size_t(j)][size_t(a)], MinFirst[size_t(j)][size_t(b2)]),
          std::max(MaxLast[size_t(j)][size_t(a)], MaxLast[size_t(j)][size_t(b2)])};
}

std::pair<int32_t, int32_t> TQsSectionsCoverage::RExtents::Around(int32_t aLine, int32_t aReach) const {
  int32_t a = aLine - aReach, b = aLine + aReach;
  // Points sampled in lines further apart than their spacing across (scan
  // lines crossed at a slant, a strip sampled a metre apart one way and a
  // centimetre the other): a line between them is enclosed by the lines
  // beside it.
  const int32_t before = Before[size_t(aLine)], after = After[size_t(aLine)];
  if (before >= 0 && after < int32_t(First.size())) {
    a = std::min(a, before);
    b = std::max(b, after);
  }
  return Over(a, b);
}

TQsSectionsCoverage::TQsSectionsCoverage(const TRow &aFilled, int32_t aWidth, int32_t aHeight, double aScale,
                                         double aStep)
    : FWidth(std::max(aWidth, 0)), FHeight(std::max(aHeight, 0)) {
  const int32_t side = std::max(FWidth, FHeight);
  const double b = std::nearbyint(1.0 / aScale);
  FBlock = b >= 1 && b < 1e6 ? int32_t(b) : 1;
  while (int64_t((FWidth + FBlock - 1) / FBlock) * int64_t((FHeight + FBlock - 1) / FBlock) > kMaxBlocks)
    FBlock *= 2;
  FCols = (FWidth + FBlock - 1) / FBlock;
  FRows = (FHeight + FBlock - 1) / FBlock;
  const size_t blocks = size_t(FCols) * size_t(FRows);
  std::vector<int32_t> count(blocks, 0);
  FRowsExt.First.assign(size_t(FHeight), kNone);
  FRowsExt.Last.assign(size_t(FHeight), kNoneLast);
  FColsExt.First.assign(size_t(FWidth), kNone);
  FColsExt.Last.assign(size_t(FWidth), kNoneLast);
  // One pass over the cells: the extents of every row and column, and the
  // filled cells of every block.
  for (int32_t r = 0; r < FHeight; ++r) {
    const uint32_t *ri = aFilled(r);
    int32_t *row = count.data() + size_t(r / FBlock) * size_t(FCols);
    int32_t first = kNone, last = kNoneLast;
    for (int32_t k = 0; k < FWidth; ++k) {
      if (ri[k] == 0)
        continue;
      ++row[k / FBlock];
      first = std::min(first, k);
      last = k;
      if (FColsExt.First[size_t(k)] == kNone)
        FColsExt.First[size_t(k)] = r;
      FColsExt.Last[size_t(k)] = r;
    }
    FRowsExt.First[size_t(r)] = first;
    FRowsExt.Last[size_t(r)] = last;
    if (first != kNone) {
      if (FLastRow < FFirstRow)
        FFirstRow = r;
      FLastRow = r;
      FFirstColumn = FLastColumn < FFirstColumn ? first : std::min(FFirstColumn, first);
      FLastColumn = std::max(FLastColumn, last);
    }
  }
  FRowsExt.Build();
  FColsExt.Build();

  // Summed counts of filled cells and of blocks that hold any, so a window
  // of blocks is read at once.
  const size_t sw = size_t(FCols) + 1;
  std::vector<int64_t> cells(sw * (size_t(FRows) + 1), 0), held(cells.size(), 0);
  for (int32_t y = 0; y < FRows; ++y)
    for (int32_t x = 0; x < FCols; ++x) {
      const size_t at = size_t(y + 1) * sw + size_t(x + 1);
      const int32_t c = count[size_t(y) * size_t(FCols) + size_t(x)];
      cells[at] = c + cells[at - 1] + cells[at - sw] - cells[at - sw - 1];
      held[at] = (c > 0) + held[at - 1] + held[at - sw] - held[at - sw - 1];
    }
  auto window = [&](const std::vector<int64_t> &s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, FCols - 1), y1 = std::min(y1, FRows - 1);
    return s[size_t(y1 + 1) * sw + size_t(x1 + 1)] - s[size_t(y0) * sw + size_t(x1 + 1)] -
           s[size_t(y1 + 1) * sw + size_t(x0)] + s[size_t(y0) * sw + size_t(x0)];
  };
  const double blockSide = FBlock * aScale;
  const int32_t stepHalf = [&] {
    const double h = std::floor(aStep / (2 * aScale) + 1e-9);
    return h > 0 && h < side ? int32_t(h) : h >= side ? side : 0;
  }();
  FBand.assign(blocks, stepHalf);
  FReach.assign(blocks, 1);
  FSparse.assign(blocks, 0);
  std::vector<std::pair<double, int32_t>> spacings; // of blocks with points, and their cells
  for (int32_t by = 0; by < FRows; ++by)
    for (int32_t bx = 0; bx < FCols; ++bx) {
      int64_t pts = window(cells, bx - 1, by - 1, bx + 1, by + 1);
      const int64_t occupied = window(held, bx - 1, by - 1, bx + 1, by + 1);
      double spacing = 0;
      if (pts > 0 && pts >= 2 * occupied) {
        // Points spread over each block that holds any: the scan's edge,
        // where blocks beside stand empty, does not thin them.
        spacing = blockSide * std::sqrt(double(occupied) / double(pts));
      } else {
        // A point or none a block: a window grown until it holds several.
        int32_t r = 1;
        while (pts < kWindowPoints && (bx - r > 0 || by - r > 0 || bx + r < FCols - 1 || by + r < FRows - 1)) {
          r *= 2;
          pts = window(cells, bx - r, by - r, bx + r, by + r);
        }
        const int64_t area = int64_t(std::min(bx + r, FCols - 1) - std::max(bx - r, 0) + 1) *
                             int64_t(std::min(by + r, FRows - 1) - std::max(by - r, 0) + 1);
        spacing = pts > 0 ? blockSide * std::sqrt(double(area) / double(pts)) : side * aScale;
      }
      // Points further apart than the widest band sample no ground a step
      // can follow.
      spacing = std::clamp(spacing, aScale, std::max(aScale, kWidestSpacing));
      const size_t at = size_t(by) * size_t(FCols) + size_t(bx);
      FBand[at] = std::max(stepHalf, CellsUp(spacing / 2, aScale, side));
      // Scan rings lie further apart across than their points along them:
      // the spacing from the points per area is their mean.
      FReach[at] = CellsUp(2 * spacing, aScale, side);
      FSparse[at] = spacing >= kSparseCells * aScale;
      if (count[at] > 0)
        spacings.emplace_back(spacing, count[at]);
    }
  // Half of the points lie in blocks at most this sparse.
  std::sort(spacings.begin(), spacings.end());
  int64_t total = 0, seen = 0;
  for (const auto &s : spacings)
    total += s.second;
  for (const auto &s : spacings)
    if ((seen += s.second) * 2 >= total) {
      FTypical = s.first;
      break;
    }
}

int32_t TQsSectionsCoverage::Band(int32_t aColumn, int32_t aRow) const { return FBand[BlockAt(aColumn, aRow)]; }

bool TQsSectionsCoverage::Sparse(int32_t aColumn, int32_t aRow) const {
  return FSparse[BlockAt(aColumn, aRow)] != 0;
}

bool TQsSectionsCoverage::EnclosedAcross(bool aAlongRow, int32_t aColumn, int32_t aRow) const {
  return Beyond(!aAlongRow, aColumn, aRow, FReach[BlockAt(aColumn, aRow)]);
}

bool TQsSectionsCoverage::Beyond(bool aAlongRow, int32_t aColumn, int32_t aRow, int32_t aReach) const {
  if (aAlongRow) {
    const auto [first, last] = FRowsExt.Around(aRow, aReach);
    return first <= aColumn && aColumn <= last;
  }
  const auto [first, last] = FColsExt.Around(aColumn, aReach);
  return first <= aRow && aRow <= last;
}

bool TQsSectionsCoverage::Enclosed(int32_t aColumn, int32_t aRow) const {
  return EnclosedAcross(true, aColumn, aRow) && EnclosedAcross(false, aColumn, aRow);
}

void TQsSectionsCoverage::Runs(bool aAlongRow, int32_t aLine, bool aAcross,
                               std::vector<std::pair<int32_t, int32_t>> &aRuns) const {
  aRuns.clear();
  const int32_t len = aAlongRow ? FWidth : FHeight;
  if (aLine < 0 || aLine >= (aAlongRow ? FHeight : FWidth))
    return;
  int32_t start = -1;
  for (int32_t k = 0; k <= len; ++k) {
    const int32_t c = aAlongRow ? k : aLine, r = aAlongRow ? aLine : k;
    // Along the line within one spacing, so its ends stay at the points
    // near it where a curved edge reaches further a few lines away.
    const bool in = k < len && EnclosedAcross(aAlongRow, c, r) &&
                    (aAcross || Beyond(aAlongRow, c, r, std::max(1, FReach[BlockAt(c, r)] / 2)));
    if (in && start < 0)
      start = k;
    else if (!in && start >= 0) {
      aRuns.emplace_back(start, k - 1);
      start = -1;
    }
  }
}

double StepForSpacing(double aSpacing) {
  for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
    if (s >= aSpacing * (1 - 1e-9))
      return s;
  return 0;
}
