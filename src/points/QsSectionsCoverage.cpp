#include "points/QsSectionsCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Blocks of the spacing map at most: a raster of 10,000 x 10,000 cells of a
// metre gets blocks of a few cells.
constexpr int64_t kMaxBlocks = 4'000'000;
// Points a window must hold before their spacing is read from it where
// blocks hold one point each or none; fewer within the widest window stand
// alone.
constexpr int64_t kWindowPoints = 9;
// The widest spacing a band reaches across (twice the widest half band of
// a section).
constexpr double kWidestSpacing = 20;
// How far a point seals, in its spacing: the spacing from the points per
// area is the mean of their spacing along and across, and scan rings lie
// further apart across than their points along them.
constexpr double kSealSpacings = 2;
// Points this many cells apart or more are sparse to the raster: a point
// seldom has one across a section in the same cell line.
constexpr double kSparseCells = 4;
// No point within this many cells along a raster column.
constexpr int16_t kFar = std::numeric_limits<int16_t>::min();

// Cells from a length in metres, rounded up and kept within a raster side.
int32_t CellsUp(double aLength, double aScale, int32_t aMax) {
  const double c = std::ceil(aLength / aScale - 1e-9);
  return c < 1 ? 1 : c > aMax ? aMax : int32_t(c);
}

// The memory of one block of the spacing map while it is read: its count,
// band, seal and spacing, two summed counts and its place among the
// spacings.
constexpr int64_t kBlockBytes = 4 + 4 + 4 + 4 + 2 * 8 + 16;

} // namespace

namespace {
// The side of a block of the spacing map, in cells: a metre, before the
// map's limit coarsens it.
int32_t BlockSide(double aScale) {
  const double b = std::nearbyint(1.0 / aScale);
  return b >= 1 && b < 1e6 ? int32_t(b) : 1;
}
} // namespace

int64_t TQsSectionsCoverage::Bytes(int64_t aWidth, int64_t aHeight, double aScale) {
  if (aWidth <= 0 || aHeight <= 0)
    return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (aWidth > kMax / aHeight)
    return kMax;
  const int64_t cells = aWidth * aHeight;
  if (cells > kMax / (kBuildCellBytes + kBlockBytes))
    return kMax;
  // The blocks of a metre, no more than the map's limit; the fill's seeds
  // along the border; the rows' envelopes.
  const int64_t side = BlockSide(aScale);
  const int64_t blocks = std::min((aWidth + side - 1) / side * ((aHeight + side - 1) / side), kMaxBlocks);
  return cells * kBuildCellBytes + std::min(cells, 2 * blocks) * kBlockBytes + (aWidth + aHeight) * 2 * 8 +
         (aWidth + 1) * 12;
}

TQsSectionsCoverage::TQsSectionsCoverage(const TRow &aFilled, int32_t aWidth, int32_t aHeight, double aScale,
                                         double aStep)
    : FWidth(std::max(aWidth, 0)), FHeight(std::max(aHeight, 0)) {
  FBlock = BlockSide(aScale);
  while (int64_t((FWidth + FBlock - 1) / FBlock) * int64_t((FHeight + FBlock - 1) / FBlock) > kMaxBlocks)
    FBlock *= 2;
  FCols = (FWidth + FBlock - 1) / FBlock;
  FRows = (FHeight + FBlock - 1) / FBlock;
  std::vector<int32_t> count(size_t(FCols) * size_t(FRows), 0);
  FRowHolds.assign(size_t(FHeight), 0);
  FColumnHolds.assign(size_t(FWidth), 0);
  // One pass over the cells: the filled cells of every block, and the
  // outermost rows and columns with points.
  for (int32_t r = 0; r < FHeight; ++r) {
    const uint32_t *ri = aFilled(r);
    int32_t *row = count.data() + size_t(r / FBlock) * size_t(FCols);
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < FWidth; ++k) {
      if (ri[k] == 0)
        continue;
      ++row[k / FBlock];
      FColumnHolds[size_t(k)] = 1;
      if (first < 0)
        first = k;
      last = k;
    }
    if (first >= 0) {
      FRowHolds[size_t(r)] = 1;
      if (FLastRow < FFirstRow)
        FFirstRow = r;
      FLastRow = r;
      FFirstColumn = FLastColumn < FFirstColumn ? first : std::min(FFirstColumn, first);
      FLastColumn = std::max(FLastColumn, last);
    }
  }
  ReadSpacing(count, aScale, aStep);
  Cover(aFilled);
  FillFromBorder();
}

void TQsSectionsCoverage::ReadSpacing(const std::vector<int32_t> &aCount, double aScale, double aStep) {
  const int32_t side = std::max(FWidth, FHeight);
  const size_t blocks = aCount.size();
  // Summed counts of filled cells and of blocks that hold any, so a window
  // of blocks is read at once.
  const size_t sw = size_t(FCols) + 1;
  std::vector<int64_t> cells(sw * (size_t(FRows) + 1), 0), held(cells.size(), 0);
  for (int32_t y = 0; y < FRows; ++y)
    for (int32_t x = 0; x < FCols; ++x) {
      const size_t at = size_t(y + 1) * sw + size_t(x + 1);
      const int32_t c = aCount[size_t(y) * size_t(FCols) + size_t(x)];
      cells[at] = c + cells[at - 1] + cells[at - sw] - cells[at - sw - 1];
      held[at] = (c > 0) + held[at - 1] + held[at - sw] - held[at - sw - 1];
    }
  auto window = [&](const std::vector<int64_t> &s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, FCols - 1), y1 = std::min(y1, FRows - 1);
    return s[size_t(y1 + 1) * sw + size_t(x1 + 1)] - s[size_t(y0) * sw + size_t(x1 + 1)] -
           s[size_t(y1 + 1) * sw + size_t(x0)] + s[size_t(y0) * sw + size_t(x0)];
  };
  const double blockSide = FBlock * aScale;
  // The widest window, in blocks: its half side twice the farthest seal.
  const int32_t widestWindow = std::max(1, int32_t(std::ceil(2 * kWidestSeal / blockSide)));
  const int32_t stepHalf = [&] {
    const double h = std::floor(aStep / (2 * aScale) + 1e-9);
    return h > 0 && h < side ? int32_t(h) : h >= side ? side : 0;
  }();
  FBand.assign(blocks, stepHalf);
  FSeal.assign(blocks, 0.0f);
  FSpacing.assign(blocks, 1.0f);
  const double widestSeal = kWidestSeal / aScale;
  std::vector<std::pair<double, int32_t>> spacings; // of blocks with points, and their cells
  for (int32_t by = 0; by < FRows; ++by)
    for (int32_t bx = 0; bx < FCols; ++bx) {
      int64_t pts = window(cells, bx - 1, by - 1, bx + 1, by + 1);
      if (pts == 0)
        continue;
      const int64_t occupied = window(held, bx - 1, by - 1, bx + 1, by + 1);
      double spacing = 0;
      bool alone = false;
      if (pts >= 2 * occupied) {
        // Points spread over each block that holds any: the scan's edge,
        // where blocks beside stand empty, does not thin them.
        spacing = blockSide * std::sqrt(double(occupied) / double(pts));
      } else {
        // A point or none a block: a window grown until it holds several,
        // up to the widest.
        auto area = [&](int32_t r) {
          return int64_t(std::min(bx + r, FCols - 1) - std::max(bx - r, 0) + 1) *
                 int64_t(std::min(by + r, FRows - 1) - std::max(by - r, 0) + 1);
        };
        int32_t r = 1, before = 1;
        int64_t ptsBefore = pts;
        while (pts < kWindowPoints && r < widestWindow &&
               (bx - r > 0 || by - r > 0 || bx + r < FCols - 1 || by + r < FRows - 1)) {
          before = r, ptsBefore = pts;
          r = std::min(2 * r, widestWindow);
          pts = window(cells, bx - r, by - r, bx + r, by + r);
        }
        spacing = blockSide * std::sqrt(double(area(r)) / double(pts));
        // Too few points within the widest window, or the points found lie
        // far denser further out than around the block (a stray point off
        // a scan, a handful of points): they stand alone.
        alone = pts < kWindowPoints ||
                (r > before && 4 * double(ptsBefore) * double(area(r)) < double(pts) * double(area(before)));
      }
      // Points further apart than the widest band sample no ground a step
      // can follow.
      spacing = std::clamp(spacing, aScale, std::max(aScale, kWidestSpacing));
      const size_t at = size_t(by) * size_t(FCols) + size_t(bx);
      FSpacing[at] = float(spacing / aScale);
      FSeal[at] = alone ? 0.0f : float(std::min(kSealSpacings * spacing / aScale, widestSeal));
      FBand[at] = std::max(stepHalf, CellsUp(spacing / 2, aScale, side));
      if (aCount[at] > 0)
        spacings.emplace_back(spacing, aCount[at]);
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

void TQsSectionsCoverage::Cover(const TRow &aFilled) {
  const size_t w = size_t(FWidth);
  FState.assign(w * size_t(FHeight), kHole);
  float widest = 0;
  for (float s : FSeal)
    widest = std::max(widest, s);
  if (widest <= 0 && FLastRow < FFirstRow)
    return;
  const int32_t reach = int32_t(std::min<double>(std::ceil(widest), 32000));
  // Along each column, the row offset to the nearest point within reach
  // (kFar: none): down the raster, then up it.
  std::vector<int16_t> dv(w * size_t(FHeight), kFar);
  std::vector<int32_t> last(w, -1 - reach - 1);
  for (int32_t r = 0; r < FHeight; ++r) {
    const uint32_t *ri = aFilled(r);
    int16_t *d = dv.data() + size_t(r) * w;
    uint8_t *st = FState.data() + size_t(r) * w;
    for (size_t c = 0; c < w; ++c) {
      if (ri[c] != 0) {
        last[c] = r;
        d[c] = 0;
        st[c] = kFilled;
      } else if (r - last[c] <= reach)
        d[c] = int16_t(last[c] - r);
    }
  }
  std::fill(last.begin(), last.end(), FHeight + reach + 1);
  for (int32_t r = FHeight; r-- > 0;) {
    int16_t *d = dv.data() + size_t(r) * w;
    for (size_t c = 0; c < w; ++c) {
      if (d[c] == 0)
        last[c] = r;
      else if (last[c] - r <= reach && (d[c] == kFar || last[c] - r < -d[c]))
        d[c] = int16_t(last[c] - r);
    }
  }
  // Along each row, the nearest point of all (the lower envelope of the
  // columns' parabolas): the cell is covered where it lies within that
  // point's seal.
  std::vector<int32_t> v(w);
  std::vector<double> z(w + 1);
  for (int32_t r = 0; r < FHeight; ++r) {
    const int16_t *d = dv.data() + size_t(r) * w;
    uint8_t *st = FState.data() + size_t(r) * w;
    auto f = [&](int32_t q) { return double(d[q]) * double(d[q]) + double(q) * double(q); };
    int32_t k = -1;
    for (int32_t q = 0; q < FWidth; ++q) {
      if (d[q] == kFar)
        continue;
      double s = -std::numeric_limits<double>::infinity();
      while (k >= 0) {
        s = (f(q) - f(v[size_t(k)])) / (2.0 * (q - v[size_t(k)]));
        if (s > z[size_t(k)])
          break;
        --k;
      }
      ++k;
      v[size_t(k)] = q;
      z[size_t(k)] = k == 0 ? -std::numeric_limits<double>::infinity() : s;
      z[size_t(k) + 1] = std::numeric_limits<double>::infinity();
    }
    if (k < 0)
      continue;
    int32_t j = 0;
    for (int32_t x = 0; x < FWidth; ++x) {
      while (z[size_t(j) + 1] < x)
        ++j;
      if (st[x] != kHole)
        continue;
      const int32_t q = v[size_t(j)];
      const double dx = x - q, dy = d[q];
      const float seal = FSeal[BlockAt(q, r + d[q])];
      if (dx * dx + dy * dy <= double(seal) * double(seal))
        st[x] = kSealed;
    }
  }
}

void TQsSectionsCoverage::FillFromBorder() {
  if (FWidth == 0 || FHeight == 0)
    return;
  const size_t w = size_t(FWidth);
  auto at = [&](int32_t c, int32_t r) -> uint8_t & { return FState[size_t(r) * w + size_t(c)]; };
  // Runs of empty cells, each opened whole and the runs it touches in the
  // rows beside it put on the stack.
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (int32_t c = 0; c < FWidth; ++c)
    stack.emplace_back(c, 0), stack.emplace_back(c, FHeight - 1);
  for (int32_t r = 0; r < FHeight; ++r)
    stack.emplace_back(0, r), stack.emplace_back(FWidth - 1, r);
  while (!stack.empty()) {
    const auto [c, r] = stack.back();
    stack.pop_back();
    if (at(c, r) != kHole)
      continue;
    int32_t a = c, b = c;
    while (a > 0 && at(a - 1, r) == kHole)
      --a;
    while (b + 1 < FWidth && at(b + 1, r) == kHole)
      ++b;
    for (int32_t x = a; x <= b; ++x)
      at(x, r) = kOpen;
    for (int32_t nr : {r - 1, r + 1}) {
      if (nr < 0 || nr >= FHeight)
        continue;
      for (int32_t x = a; x <= b; ++x)
        if (at(x, nr) == kHole && (x == a || at(x - 1, nr) != kHole))
          stack.emplace_back(x, nr);
    }
  }
}

void TQsSectionsCoverage::Runs(bool aAlongRow, int32_t aLine, std::vector<std::pair<int32_t, int32_t>> &aRuns) const {
  aRuns.clear();
  const int32_t len = aAlongRow ? FWidth : FHeight;
  if (aLine < 0 || aLine >= (aAlongRow ? FHeight : FWidth))
    return;
  int32_t start = -1;
  for (int32_t k = 0; k <= len; ++k) {
    const bool in = k < len && (aAlongRow ? Counted(k, aLine) : Counted(aLine, k));
    if (in && start < 0)
      start = k;
    else if (!in && start >= 0) {
      aRuns.emplace_back(start, k - 1);
      start = -1;
    }
  }
}

void SectionLineVertexes(const TQsSectionsCoverage::TRow &aFilled, const TQsDepthRow &aDepth,
                         const TQsSectionsCoverage &aCoverage, bool aAlongRow, int32_t aLine,
                         std::vector<std::pair<int32_t, double>> &aVertexes, std::vector<int32_t> *aNear) {
  aVertexes.clear();
  if (aNear)
    aNear->clear();
  const int32_t w = aCoverage.Width(), h = aCoverage.Height();
  const int32_t len = aAlongRow ? w : h, lines = aAlongRow ? h : w;
  if (aLine < 0 || aLine >= lines)
    return;
  auto interpolated = [](int32_t d0, double z0, int32_t d1, double z1) {
    return z0 + (z1 - z0) * d0 / (d0 + d1);
  };
  // The lines without points each side of the line (0: before it, 1:
  // after it), up to the widest band: where the band on one side holds
  // none, the points end there, and the points on the other side alone
  // give the vertex; elsewhere a point on one side only is the edge of a
  // hole or of a bay crossed at a slant, which the section meets at its
  // own line.
  int32_t clear[2] = {0, 0};
  for (int32_t side = 0; side < 2; ++side)
    for (int32_t d = 1;; ++d) {
      const int32_t l = side == 0 ? aLine - d : aLine + d;
      if (l < 0 || l >= lines || aCoverage.Holds(aAlongRow, l) || d > std::max(w, h))
        break;
      clear[side] = d;
    }
  // No point within the band on side aSide of the line at cell k (its
  // band aBand): the points' edge, or sparse points that seldom have one
  // across in the same cell line.
  // A line beyond the outermost line with points takes none from one side.
  const bool within = aAlongRow ? aLine >= aCoverage.FirstRow() && aLine <= aCoverage.LastRow()
                                : aLine >= aCoverage.FirstColumn() && aLine <= aCoverage.LastColumn();
  auto oneSided = [&](int32_t aSide, int32_t aBand, int32_t aAt, int32_t k) {
    if (!within)
      return false;
    const int32_t room = aSide == 0 ? aAt : lines - 1 - aAt;
    const int32_t c = aAlongRow ? k : aAt, r = aAlongRow ? aAt : k;
    return clear[aSide] >= std::min(aBand, room) || aCoverage.Spacing(c, r) >= kSparseCells;
  };
  // Where the points are sparser than the cells a line misses most of
  // them: one this close across stands for the line's own ground (half
  // their spacing, however wide the step's band); where they are denser,
  // the line holds its own.
  auto closeBy = [&](int32_t c, int32_t r) {
    const double spacing = aCoverage.Spacing(c, r);
    return spacing < 2 ? 0 : int32_t(std::ceil(spacing / 2));
  };
  if (!aAlongRow) {
    // A row holds the band's cells side by side.
    for (int32_t k = 0; k < len; ++k) {
      // A row without points gives the line nothing.
      if (!aCoverage.Holds(true, k))
        continue;
      const uint32_t *ri = aFilled(k);
      const int32_t *rz = aDepth(k);
      if (ri[aLine] != 0) {
        aVertexes.emplace_back(k, rz[aLine]);
        continue;
      }
      const int32_t band = aCoverage.Band(aLine, k);
      const int32_t below = std::min(band, aLine), above = std::min(band, lines - 1 - aLine);
      int32_t d0 = 1, d1 = 1;
      while (d0 <= below && ri[aLine - d0] == 0)
        ++d0;
      while (d1 <= above && ri[aLine + d1] == 0)
        ++d1;
      const bool has0 = d0 <= below, has1 = d1 <= above;
      if (has0 && has1)
        aVertexes.emplace_back(k, interpolated(d0, rz[aLine - d0], d1, rz[aLine + d1]));
      else if ((has0 && oneSided(1, band, aLine, k)) || (has1 && oneSided(0, band, aLine, k)))
        aVertexes.emplace_back(k, has0 ? rz[aLine - d0] : rz[aLine + d1]);
      else if (aNear && within && ((has0 && d0 <= closeBy(aLine, k)) || (has1 && d1 <= closeBy(aLine, k))))
        aNear->push_back(k);
    }
    return;
  }
  // Row by row through the band, so each row is read in order once: the
  // nearest point each side of every empty cell (rows away, 0: none).
  const uint32_t *own = aFilled(aLine);
  const int32_t *ownZ = aDepth(aLine);
  const size_t n = static_cast<size_t>(len);
  std::vector<int32_t> band(n), near0(n, 0), near1(n, 0);
  std::vector<double> depth0(n, 0), depth1(n, 0);
  int32_t widest = 0;
  int64_t empty = 0;
  // The band holds within a block: read once a block.
  for (int32_t k0 = 0; k0 < len; k0 += aCoverage.Block()) {
    const int32_t b = aCoverage.Band(k0, aLine);
    std::fill(band.begin() + k0, band.begin() + std::min(len, k0 + aCoverage.Block()), b);
    widest = std::max(widest, b);
  }
  for (int32_t k = 0; k < len; ++k)
    empty += own[k] == 0;
  for (int32_t side = 0; side < 2; ++side) {
    std::vector<int32_t> &nd = side == 0 ? near0 : near1;
    std::vector<double> &nz = side == 0 ? depth0 : depth1;
    int64_t open = empty;
    const int32_t reach = side == 0 ? std::min(widest, aLine) : std::min(widest, lines - 1 - aLine);
    for (int32_t d = 1; d <= reach && open > 0; ++d) {
      const int32_t r = side == 0 ? aLine - d : aLine + d;
      if (!aCoverage.Holds(true, r))
        continue;
      const uint32_t *ri = aFilled(r);
      const int32_t *rz = aDepth(r);
      for (int32_t k = 0; k < len; ++k)
        if (own[k] == 0 && nd[size_t(k)] == 0 && ri[k] != 0 && d <= band[size_t(k)]) {
          nd[size_t(k)] = d;
          nz[size_t(k)] = rz[k];
          --open;
        }
    }
  }
  for (int32_t k = 0; k < len; ++k) {
    const size_t q = size_t(k);
    if (own[k] != 0)
      aVertexes.emplace_back(k, ownZ[k]);
    else if (near0[q] > 0 && near1[q] > 0)
      aVertexes.emplace_back(k, interpolated(near0[q], depth0[q], near1[q], depth1[q]));
    else if ((near0[q] > 0 && oneSided(1, band[q], aLine, k)) || (near1[q] > 0 && oneSided(0, band[q], aLine, k)))
      aVertexes.emplace_back(k, near0[q] > 0 ? depth0[q] : depth1[q]);
    else if (aNear && within && ((near0[q] > 0 && near0[q] <= closeBy(k, aLine)) || (near1[q] > 0 && near1[q] <= closeBy(k, aLine))))
      aNear->push_back(k);
  }
}

void TQsSectionsCoverage::Ground(bool aAlongRow, int32_t aLine, const std::vector<int32_t> &aAt,
                                 std::vector<std::pair<int32_t, int32_t>> &aRuns,
                                 const std::vector<int32_t> &aNear) const {
  Runs(aAlongRow, aLine, aRuns);
  if (aAt.size() < 2)
    return;
  auto half = [&](int32_t k) {
    return int32_t(std::floor((aAlongRow ? Spacing(k, aLine) : Spacing(aLine, k)) / 2));
  };
  size_t kept = 0;
  for (const auto &[a, b] : aRuns) {
    const auto first = std::lower_bound(aAt.begin(), aAt.end(), a);
    const auto past = std::upper_bound(first, aAt.end(), b);
    if (past - first < 2)
      continue;
    int32_t f = *first, l = *(past - 1);
    const auto nearFirst = std::lower_bound(aNear.begin(), aNear.end(), a);
    const auto nearPast = std::upper_bound(nearFirst, aNear.end(), b);
    // Towards the raster's border nothing beyond tells where the points
    // end: the outermost point near the line does. Towards open ground
    // inside the raster, the vertices and the spacing do.
    if (nearFirst != nearPast && a == 0)
      f = std::min(f, *nearFirst);
    if (nearFirst != nearPast && b == (aAlongRow ? FWidth : FHeight) - 1)
      l = std::max(l, *(nearPast - 1));
    aRuns[kept++] = {std::max(a, f - half(f)), std::min(b, l + half(l))};
  }
  aRuns.resize(kept);
}

TQsHoleBridge::TQsHoleBridge(const TQsSectionsCoverage::TRow &aFilled, const TQsDepthRow &aDepth,
                             const TQsSectionsCoverage &aCoverage, bool aAlongRow, const std::vector<int32_t> &aLines)
    : FCoverage(aCoverage), FAlongRow(aAlongRow), FLines(aLines) {
  const int32_t w = aCoverage.Width(), h = aCoverage.Height();
  FLen = aAlongRow ? w : h;
  FUnique = FLines;
  std::sort(FUnique.begin(), FUnique.end());
  FUnique.erase(std::unique(FUnique.begin(), FUnique.end()), FUnique.end());
  const size_t n = FUnique.size();
  std::vector<std::vector<RAcross>> per(n);
  // Points sparser than the cells seldom lie in the cell's own line
  // across: a point within half their local spacing along the line counts.
  auto reachAt = [&](int32_t c, int32_t r) {
    return std::max(1, int32_t(std::min(aCoverage.Spacing(c, r) / 2, double(FLen))));
  };
  // Row r's reach of every cell, read once a block.
  const int32_t block = aCoverage.Block();
  std::vector<int32_t> reach(static_cast<size_t>(w));
  auto reachRow = [&](int32_t r) {
    for (int32_t c0 = 0; c0 < w; c0 += block)
      std::fill(reach.begin() + c0, reach.begin() + std::min(w, c0 + block), reachAt(c0, r));
  };
  // Points within the band on both sides give the cell its vertex of the
  // section's own: nothing to bridge there.
  auto ownBand = [&](int32_t c, int32_t r, int32_t d0, int32_t d1) {
    const int32_t b = aCoverage.Band(c, r);
    return d0 <= b && d1 <= b;
  };
  if (aAlongRow) {
    // Sections along rows: down the raster, then up it, a row at a time;
    // the nearest point above and below each cell of each section's row.
    // A section's row is read before its own points join.
    std::vector<int32_t> line(size_t(w), -1), depth(size_t(w), 0), near(size_t(w), -1);
    auto join = [&](int32_t r) {
      if (!aCoverage.Holds(true, r))
        return;
      const uint32_t *ri = aFilled(r);
      const int32_t *rz = aDepth(r);
      reachRow(r);
      // The nearest filled cell within reach along the row: the last one
      // before each cell, then the first one after it where nearer.
      int32_t last = -1;
      for (int32_t k = 0; k < w; ++k) {
        if (ri[k] != 0)
          last = k;
        near[size_t(k)] = last >= 0 && k - last <= reach[size_t(k)] ? last : -1;
      }
      last = -1;
      for (int32_t k = w; k-- > 0;) {
        if (ri[k] != 0)
          last = k;
        if (last >= 0 && last - k <= reach[size_t(k)] && (near[size_t(k)] < 0 || last - k < k - near[size_t(k)]))
          near[size_t(k)] = last;
        if (near[size_t(k)] >= 0)
          line[size_t(k)] = r, depth[size_t(k)] = rz[near[size_t(k)]];
      }
    };
    // A bridge crosses only ground the points cover or enclose: open
    // ground (a river, a bay) between ends it.
    auto cut = [&](int32_t r) {
      for (int32_t k = 0; k < w; ++k)
        if (!aCoverage.Counted(k, r))
          line[size_t(k)] = -1;
    };
    size_t u = 0;
    for (int32_t r = 0; r < h; ++r) {
      if (u < n && FUnique[u] == r) {
        const uint32_t *ri = aFilled(r);
        auto crossing = [&](int32_t k) { return ri[k] == 0 && line[size_t(k)] >= 0 && aCoverage.Counted(k, r); };
        // Counted first: grown cell by cell, the row's cells would be
        // copied over and over.
        size_t cells = 0;
        for (int32_t k = 0; k < w; ++k)
          cells += crossing(k);
        per[u].reserve(cells);
        for (int32_t k = 0; k < w; ++k)
          if (crossing(k))
            per[u].push_back({k, line[size_t(k)], depth[size_t(k)], -1, 0});
        ++u;
      }
      cut(r);
      join(r);
    }
    std::fill(line.begin(), line.end(), -1);
    u = n;
    for (int32_t r = h; r-- > 0;) {
      if (u > 0 && FUnique[u - 1] == r) {
        --u;
        size_t kept = 0;
        for (RAcross &c : per[u]) {
          c.After = line[size_t(c.At)], c.AfterDepth = depth[size_t(c.At)];
          if (c.After >= 0 && !ownBand(c.At, r, r - c.Before, c.After - r))
            per[u][kept++] = c;
        }
        per[u].resize(kept);
        per[u].shrink_to_fit();
      }
      cut(r);
      join(r);
    }
  } else {
    // Sections along columns: each row swept left and right once; the
    // nearest column each side of each section's column that holds a
    // point within reach along it: the last row read so far with a point
    // in the column, or the first read ahead of the row, whichever is
    // nearer.
    int32_t ahead = 1;
    for (const int32_t c : FUnique)
      for (int32_t r = 0; r < h; ++r)
        ahead = std::max(ahead, reachAt(c, r));
    constexpr int32_t kNone = std::numeric_limits<int32_t>::min() / 2;
    std::vector<int32_t> lastRow(size_t(w), kNone), lastDepth(size_t(w), 0);
    std::vector<int32_t> nextRow(size_t(w), kNone), nextDepth(size_t(w), 0);
    auto read = [&](int32_t r, std::vector<int32_t> &aRow, std::vector<int32_t> &aZ, int32_t aBefore) {
      if (r < 0 || r >= h || !aCoverage.Holds(true, r))
        return;
      const uint32_t *ri = aFilled(r);
      const int32_t *rz = aDepth(r);
      for (int32_t c = 0; c < w; ++c)
        if (ri[c] != 0 && aRow[size_t(c)] <= aBefore)
          aRow[size_t(c)] = r, aZ[size_t(c)] = rz[c];
    };
    for (int32_t r = 1; r < ahead && r < h; ++r)
      read(r, nextRow, nextDepth, 0);
    std::vector<int32_t> before(n), beforeDepth(n), after(n), afterDepth(n);
    for (int32_t r = 0; r < h; ++r) {
      read(r + ahead, nextRow, nextDepth, r);
      read(r, lastRow, lastDepth, std::numeric_limits<int32_t>::max());
      reachRow(r);
      // The depth of the nearest point within reach along column c.
      int32_t found = 0;
      auto holds = [&](int32_t c) {
        const int32_t b = reach[size_t(c)], d0 = r - lastRow[size_t(c)], d1 = nextRow[size_t(c)] - r;
        const bool has0 = d0 <= b, has1 = d1 > 0 && d1 <= b;
        if (!has0 && !has1)
          return false;
        found = has0 && (!has1 || d0 <= d1) ? lastDepth[size_t(c)] : nextDepth[size_t(c)];
        return true;
      };
      int32_t last = -1, lastZ = 0;
      size_t u = 0;
      for (int32_t c = 0; c < w && u < n; ++c) {
        for (; u < n && FUnique[u] == c; ++u)
          before[u] = last, beforeDepth[u] = lastZ;
        if (!aCoverage.Counted(c, r))
          last = -1;
        if (holds(c))
          last = c, lastZ = found;
      }
      last = -1;
      u = n;
      for (int32_t c = w; c-- > 0 && u > 0;) {
        for (; u > 0 && FUnique[u - 1] == c; --u)
          after[u - 1] = last, afterDepth[u - 1] = lastZ;
        if (!aCoverage.Counted(c, r))
          last = -1;
        if (holds(c))
          last = c, lastZ = found;
      }
      const uint32_t *ri = aFilled(r);
      for (size_t v = 0; v < n; ++v)
        if (before[v] >= 0 && after[v] >= 0 && ri[FUnique[v]] == 0 && aCoverage.Counted(FUnique[v], r) &&
            !ownBand(FUnique[v], r, FUnique[v] - before[v], after[v] - FUnique[v]))
          per[v].push_back({r, before[v], beforeDepth[v], after[v], afterDepth[v]});
    }
  }
  // Each line's cells stay where they were gathered: joined, they would
  // be copied once more at the height of the memory.
  for (std::vector<RAcross> &c : per)
    c.shrink_to_fit();
  FCells.swap(per);
}

void TQsHoleBridge::Bridge(size_t aIndex, std::vector<std::pair<int32_t, double>> &aVertexes) const {
  if (aIndex >= FLines.size())
    return;
  const int32_t line = FLines[aIndex];
  const size_t v = size_t(std::lower_bound(FUnique.begin(), FUnique.end(), line) - FUnique.begin());
  const RAcross *a = FCells[v].data(), *b = a + FCells[v].size();
  if (a == b)
    return;
  auto hole = [&](int32_t x) { return FAlongRow ? FCoverage.Hole(x, line) : FCoverage.Hole(line, x); };
  auto band = [&](int32_t x) { return FAlongRow ? FCoverage.Band(x, line) : FCoverage.Band(line, x); };
  std::vector<std::pair<int32_t, double>> bridged;
  // A gap that crosses open ground (a river, a bay) is no ground the
  // points cover; each gap is read once.
  auto counted = [&](int32_t x) { return FAlongRow ? FCoverage.Counted(x, line) : FCoverage.Counted(line, x); };
  int32_t judged = -1;
  bool closed = false;
  // The hole's length along the line: the run of hole cells that holds
  // the cell; the gap's: between the vertices either side of it.
  int32_t run0 = 1, run1 = 0;
  size_t next = 0;
  for (const RAcross *r = a; r < b; ++r) {
    const int32_t k = r->At;
    if (r->After < 0)
      continue;
    while (next < aVertexes.size() && aVertexes[next].first <= k)
      ++next;
    if (next > 0 && aVertexes[next - 1].first == k)
      continue;
    int32_t along = 0;
    if (next > 0 && next < aVertexes.size()) {
      const int32_t k0 = aVertexes[next - 1].first, gap = aVertexes[next].first - k0;
      if (gap > std::max(kMinGap, 2 * band(k0) + 2)) {
        if (judged != k0) {
          judged = k0;
          closed = true;
          for (int32_t x = k0 + 1; x < k0 + gap && closed; ++x)
            closed = counted(x);
        }
        if (closed)
          along = gap;
      }
    }
    if (hole(k)) {
      if (k > run1) {
        run0 = run1 = k;
        while (run0 > 0 && hole(run0 - 1))
          --run0;
        while (run1 + 1 < FLen && hole(run1 + 1))
          ++run1;
      }
      along = std::max(along, run1 - run0 + 1);
    }
    const int32_t d0 = std::abs(line - r->Before), d1 = std::abs(r->After - line);
    if (d0 + d1 >= along)
      continue;
    bridged.emplace_back(k, r->BeforeDepth + double(r->AfterDepth - r->BeforeDepth) * d0 / (d0 + d1));
  }
  if (bridged.empty())
    return;
  // Spread over the gaps, at most kVertexes of them.
  const size_t every = (bridged.size() + kVertexes - 1) / kVertexes;
  std::vector<std::pair<int32_t, double>> merged;
  merged.reserve(aVertexes.size() + kVertexes);
  size_t i = 0;
  for (size_t j = 0; j < bridged.size(); j += every) {
    while (i < aVertexes.size() && aVertexes[i].first < bridged[j].first)
      merged.push_back(aVertexes[i++]);
    merged.push_back(bridged[j]);
  }
  merged.insert(merged.end(), aVertexes.begin() + std::ptrdiff_t(i), aVertexes.end());
  aVertexes.swap(merged);
}

double StepForSpacing(double aSpacing) {
  for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
    if (s >= aSpacing * (1 - 1e-9))
      return s;
  return 0;
}
