// The coverage unit's mask against a plain, slow statement of its rule,
// cell by cell. The unit bounds its work (blocks sealed whole, cells
// sealed by a distance along and across, the lower envelope of the
// columns' nearest points, empty stretches passed over many cells at once,
// rows that change no line skipped); the reference below does none of
// that, so any bound that cuts too deep shows as a cell the two judge
// differently.
//
// The rule, as the unit states it:
// 0. Given the points' depths, strays are no points. The spacing map is
//    read once with every point, by blocks of the unit's (Block()): over
//    the 3 x 3 blocks round a block, the side of the square per point, of
//    the blocks holding points where the points are as many as twice
//    those blocks, else of all; where those blocks hold fewer than 9
//    points, over a window grown 2, 4, 8 ... blocks each side (up to twice
//    the widest seal, or the whole raster) until it holds 9; kept between
//    a cell and 20 m. The spacing round a point Q is the map's at Q's
//    block where the 3 x 3 blocks round it hold 9 points or more (of the
//    points left so far), else the grown window's over the points left.
//    Each point asked (in a block with an empty block among the eight
//    round it, or at the raster's border) is judged against its nearest
//    other point Q among the rows within the widest seal, in two passes,
//    each over the points the one before left:
//    a. Under the ground: where the 3 x 3 blocks round it hold fewer than
//       18 points and Q lies within 3 spacings, the points within Q's
//       distance plus 2 spacings off its height (0.5 m) are at least 3,
//       more than those at its height, all above it, and it stands below
//       each by more than 4 times their spread in height and 3 spacings.
//    b. Alone, if Q lies more than 3 spacings off. Else in the air if Q is
//       not within 1.5 spacings (or a cell corner to corner) at its own
//       height, no point at its own height lies that near, at least 3
//       points lie within Q's distance plus 2 spacings off its height,
//       more than those at its height, and it stands off each of them by
//       more than 4 times their spread in height.
// 1. A cell holding a point is filled. An empty cell is sealed where it
//    lies within the seal of its nearest point (distance between cell
//    centres; the seal is that of the point's block, which the unit
//    reports; of points as near, the one in the leftmost column, the upper
//    of two in a column). The seals are taken from the unit: the reference
//    checks how the mask follows from them, not how they are read.
// 2. Along every row, column and both diagonals, a stretch of empty cells
//    left unsealed (a gap) that touches no end of its line is sealed across
//    where the cells either side of it seal, the gap and their seals
//    together lie within the widest seal, and on each side the ground up to
//    the next gap (or the line's end) is no wider than a row of points
//    (2.5 seals and 4 cells), beyond which lies a gap at least half as long
//    as this one, or the line's end on one side at most. Each direction
//    judges the gaps as the first step left them.
// 3. The empty cells left that the raster's border reaches through empty
//    cells (side by side or corner to corner: a channel crossed at a slant
//    is one) are open; the rest are holes the points enclose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StationScan.h"
#include "points/QsSectionsCoverage.h"

namespace {

enum TCell : uint8_t { kHole, kFilled, kSealed, kOpen };

// The figures of the rule's second step.
constexpr double kLikeGaps = 2, kRowSeals = 2.5, kRowCells = 4;

struct TRaster {
  int32_t Width = 0, Height = 0;
  double Scale = 0.1, Step = 1;
  std::vector<uint32_t> Cells; // row by row, nonzero: a point
  // The depth code of each cell (a hundredth of a cell, deeper downwards);
  // empty: no depths, and no strays judged.
  std::vector<int32_t> Depth;
  TRaster() = default;
  TRaster(int32_t aWidth, int32_t aHeight, double aScale, double aStep = 1)
      : Width(aWidth), Height(aHeight), Scale(aScale), Step(aStep), Cells(size_t(aWidth) * size_t(aHeight), 0) {}
  bool Inside(int64_t c, int64_t r) const { return c >= 0 && r >= 0 && c < Width && r < Height; }
  size_t At(int32_t c, int32_t r) const { return size_t(r) * size_t(Width) + size_t(c); }
  void Set(int64_t c, int64_t r, bool aOn = true) {
    if (Inside(c, r))
      Cells[At(int32_t(c), int32_t(r))] = aOn ? 0x0A808080u : 0u;
  }
  bool Filled(int32_t c, int32_t r) const { return Cells[At(c, r)] != 0; }
};

TQsSectionsCoverage Judge(const TRaster &aRaster) {
  TQsDepthRow depth;
  if (!aRaster.Depth.empty())
    depth = [&](int32_t r) { return aRaster.Depth.data() + size_t(r) * size_t(aRaster.Width); };
  return TQsSectionsCoverage([&](int32_t r) { return aRaster.Cells.data() + size_t(r) * size_t(aRaster.Width); },
                             aRaster.Width, aRaster.Height, aRaster.Scale, aRaster.Step, nullptr, depth);
}

// The strays of step 0, as cells; Ties: points whose nearest others lie
// equally far and are judged differently.
struct TStrays {
  std::vector<size_t> Cells;
  int64_t Ties = 0;
};

// The points of a raster by blocks and by rows.
struct TBlocks {
  int32_t Side = 1, Cols = 0, Rows = 0;
  std::vector<int64_t> Count;
  std::vector<std::vector<int32_t>> Line; // each row's points, ascending
  TBlocks(const TRaster &aRaster, int32_t aSide)
      : Side(aSide), Cols((aRaster.Width + aSide - 1) / aSide), Rows((aRaster.Height + aSide - 1) / aSide),
        Count(size_t(Cols) * size_t(Rows), 0), Line(static_cast<size_t>(aRaster.Height)) {
    for (int32_t r = 0; r < aRaster.Height; ++r)
      for (int32_t c = 0; c < aRaster.Width; ++c)
        if (aRaster.Filled(c, r)) {
          ++Count[size_t(r / Side) * size_t(Cols) + size_t(c / Side)];
          Line[size_t(r)].push_back(c);
        }
  }
  int64_t At(int32_t x, int32_t y) const {
    return x < 0 || y < 0 || x >= Cols || y >= Rows ? 0 : Count[size_t(y) * size_t(Cols) + size_t(x)];
  }
  // Points and blocks holding points in the blocks within aHalf of
  // (bx, by), and how many blocks that is.
  std::array<int64_t, 3> Window(int32_t bx, int32_t by, int32_t aHalf) const {
    std::array<int64_t, 3> n{0, 0, 0};
    for (int32_t y = std::max(by - aHalf, 0); y <= std::min(by + aHalf, Rows - 1); ++y)
      for (int32_t x = std::max(bx - aHalf, 0); x <= std::min(bx + aHalf, Cols - 1); ++x)
        n[0] += At(x, y), n[1] += At(x, y) > 0, ++n[2];
    return n;
  }
  // The spacing over a window grown from the 3 x 3 blocks until it holds 9
  // points, in metres (unclamped).
  double Grown(int32_t bx, int32_t by, double aBlockSide) const {
    const int32_t widest = std::max(1, int32_t(std::ceil(2 * TQsSectionsCoverage::kWidestSeal / aBlockSide)));
    int32_t half = 1;
    std::array<int64_t, 3> n = Window(bx, by, half);
    while (n[0] < 9 && half < widest && n[2] < int64_t(Cols) * Rows)
      n = Window(bx, by, half = std::min(2 * half, widest));
    return aBlockSide * std::sqrt(double(n[2]) / double(std::max<int64_t>(n[0], 1)));
  }
};

TStrays ReferenceStrays(const TRaster &aRaster, int32_t aBlock) {
  TStrays out;
  if (aRaster.Depth.empty())
    return out;
  const int32_t w = aRaster.Width, h = aRaster.Height, b = aBlock;
  const double scale = aRaster.Scale, blockSide = b * scale;
  // The spacing map, read once with every point.
  const TBlocks all(aRaster, b);
  auto mapSpacing = [&](int32_t bx, int32_t by) {
    const std::array<int64_t, 3> n = all.Window(bx, by, 1);
    if (n[0] >= 9)
      return blockSide * std::sqrt(double(n[0] >= 2 * n[1] ? n[1] : n[2]) / double(n[0]));
    return all.Grown(bx, by, blockSide);
  };
  // The spacing round cell (c, r) in cells, with the points aNow holds.
  // The map's is kept in single precision, as the unit keeps it: 1.5 of
  // its spacings often come out at exactly a distance between cells (45
  // points in 4 blocks of a metre: 1.5 spacings are the root of a fifth of
  // a metre, of 20 cells of 0.1 m), and which side of it a point falls
  // must not turn on the rounding.
  auto spacingRound = [&](const TBlocks &aNow, int32_t c, int32_t r) {
    const int32_t bx = c / b, by = r / b;
    if (aNow.Window(bx, by, 1)[0] >= 9)
      return double(float(std::clamp(mapSpacing(bx, by), scale, std::max(scale, 20.0)) / scale));
    return std::clamp(aNow.Grown(bx, by, blockSide), scale, std::max(scale, 20.0)) / scale;
  };
  auto depth = [&](int32_t c, int32_t r) { return double(aRaster.Depth[aRaster.At(c, r)]); };
  const int32_t reach = int32_t(std::ceil(TQsSectionsCoverage::kWidestSeal / scale - 1e-9));
  const double airGap = 100 * TQsSectionsCoverage::kAirGap / scale;
  // The points within aRound of (c, r) among aNow's: at its height (and
  // whether one lies within aOwn), and off it (count, depths, nearest off,
  // every one above it).
  struct RRound {
    int32_t Same = 0, Found = 0;
    bool GoesOn = false, Above = true;
    double Lo = std::numeric_limits<double>::infinity(), Hi = -Lo, Gap = Lo;
  };
  auto about = [&](const TBlocks &aNow, int32_t c, int32_t r, double aRound, double aOwn) {
    RRound k;
    const double z = depth(c, r);
    for (int32_t y = 0; y < h; ++y)
      for (const int32_t x : aNow.Line[size_t(y)]) {
        const double dist = std::hypot(x - c, y - r);
        if ((x == c && y == r) || dist > aRound)
          continue;
        const double off = std::fabs(depth(x, y) - z);
        if (off <= airGap) {
          k.GoesOn = k.GoesOn || dist <= aOwn;
          ++k.Same;
          continue;
        }
        k.Lo = std::min(k.Lo, depth(x, y)), k.Hi = std::max(k.Hi, depth(x, y)), k.Gap = std::min(k.Gap, off);
        ++k.Found;
        k.Above = k.Above && depth(x, y) < z;
      }
    return k;
  };
  // Under the ground (the first pass), judged against nearest point q,
  // best cells off.
  auto under = [&](const TBlocks &aNow, int32_t c, int32_t r, std::pair<int32_t, int32_t> q, double best) {
    if (aNow.Window(c / b, r / b, 1)[0] >= 18)
      return false;
    const double spacing = spacingRound(aNow, q.first, q.second);
    if (best > TQsSectionsCoverage::kStrayGap * spacing)
      return false;
    const RRound k = about(aNow, c, r, best + 2 * spacing, 0);
    return k.Above && k.Found >= 3 && k.Same < k.Found && k.Gap > TQsSectionsCoverage::kAirRelief * (k.Hi - k.Lo) &&
           k.Gap > 100 * TQsSectionsCoverage::kStrayGap * spacing;
  };
  // Alone or in the air (the second pass).
  auto stray = [&](const TBlocks &aNow, int32_t c, int32_t r, std::pair<int32_t, int32_t> q, double best) {
    const double spacing = spacingRound(aNow, q.first, q.second);
    if (best > TQsSectionsCoverage::kStrayGap * spacing)
      return true;
    const double own = std::max(1.5 * spacing, std::sqrt(2.0));
    if (best <= own && std::fabs(depth(q.first, q.second) - depth(c, r)) <= airGap)
      return false;
    const RRound k = about(aNow, c, r, best + 2 * spacing, own);
    return !k.GoesOn && k.Found >= 3 && k.Same < k.Found && k.Gap > TQsSectionsCoverage::kAirRelief * (k.Hi - k.Lo);
  };
  // One pass: every point asked (in a block with an empty block among the
  // eight round it, or at the raster's border) judged against its nearest
  // other point among the rows within the widest seal.
  std::vector<std::pair<int32_t, int32_t>> nearest;
  auto pass = [&](const TBlocks &aNow,
                  const std::function<bool(const TBlocks &, int32_t, int32_t, std::pair<int32_t, int32_t>, double)>
                      &aJudge) {
    std::vector<size_t> cells;
    for (int32_t r = 0; r < h; ++r)
      for (const int32_t c : aNow.Line[size_t(r)]) {
        bool edge = false;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx)
            edge = edge || aNow.At(c / b + dx, r / b + dy) == 0;
        if (!edge)
          continue;
        // The nearest in a row are the points either side of the column.
        double best = std::numeric_limits<double>::infinity();
        nearest.clear();
        for (int32_t y = std::max(0, r - reach); y <= std::min(h - 1, r + reach); ++y) {
          const std::vector<int32_t> &l = aNow.Line[size_t(y)];
          const size_t i = size_t(std::lower_bound(l.begin(), l.end(), c) - l.begin());
          for (size_t k = i > 0 ? i - 1 : 0; k < std::min(l.size(), i + 2); ++k) {
            if (y == r && l[k] == c)
              continue;
            const double d = std::hypot(l[k] - c, y - r);
            if (d < best)
              best = d, nearest.clear();
            if (d <= best)
              nearest.emplace_back(l[k], y);
          }
        }
        if (nearest.empty())
          continue;
        bool every = true, any = false;
        for (const auto &q : nearest) {
          const bool s = aJudge(aNow, c, r, q, best);
          every = every && s, any = any || s;
        }
        if (every != any)
          ++out.Ties;
        else if (every)
          cells.push_back(aRaster.At(c, r));
      }
    return cells;
  };
  out.Cells = pass(all, under);
  TRaster rest = aRaster;
  for (const size_t at : out.Cells)
    rest.Cells[at] = 0;
  const std::vector<size_t> second = pass(TBlocks(rest, b), stray);
  out.Cells.insert(out.Cells.end(), second.begin(), second.end());
  return out;
}

std::vector<uint8_t> UnitMask(const TQsSectionsCoverage &aCov) {
  std::vector<uint8_t> m(size_t(aCov.Width()) * size_t(aCov.Height()));
  for (int32_t r = 0; r < aCov.Height(); ++r)
    for (int32_t c = 0; c < aCov.Width(); ++c)
      m[size_t(r) * size_t(aCov.Width()) + size_t(c)] = aCov.Filled(c, r) ? kFilled
                                                        : aCov.Hole(c, r)  ? kHole
                                                        : aCov.Counted(c, r) ? kSealed
                                                                             : kOpen;
  return m;
}

struct TReference {
  std::vector<uint8_t> Mask;
  std::vector<uint8_t> Across; // sealed by the second step
  // Cells whose nearest points lie equally far and seal differently.
  int64_t Ties = 0;
};

TReference ReferenceMask(const TRaster &aRaster, const TQsSectionsCoverage &aCov) {
  const int32_t w = aRaster.Width, h = aRaster.Height;
  TReference ref;
  std::vector<uint8_t> &mask = ref.Mask;
  mask.assign(size_t(w) * size_t(h), kHole);
  if (w == 0 || h == 0)
    return ref;
  double widest = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      widest = std::max(widest, aCov.Seal(c, r));
      if (aRaster.Filled(c, r))
        mask[aRaster.At(c, r)] = kFilled;
    }

  // 1. Each empty cell against its nearest points. In each row, the
  // nearest point to a column is the nearest at or before it or at or
  // after it; rows are taken outwards until they lie farther than the
  // nearest point found.
  constexpr int32_t kNone = -1;
  std::vector<int32_t> before(mask.size(), kNone), after(mask.size(), kNone);
  for (int32_t r = 0; r < h; ++r) {
    int32_t last = kNone;
    for (int32_t c = 0; c < w; ++c)
      before[aRaster.At(c, r)] = last = aRaster.Filled(c, r) ? c : last;
    last = kNone;
    for (int32_t c = w; c-- > 0;)
      after[aRaster.At(c, r)] = last = aRaster.Filled(c, r) ? c : last;
  }
  const double widest2 = widest * widest;
  std::vector<std::pair<int32_t, int32_t>> nearest;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      if (mask[aRaster.At(c, r)] == kFilled)
        continue;
      double best = std::numeric_limits<double>::infinity();
      nearest.clear();
      for (int32_t dy = 0; double(dy) * dy <= std::min(best, widest2) && dy < h; ++dy)
        for (int32_t sign = dy == 0 ? 1 : -1; sign <= 1; sign += 2) {
          const int32_t y = r + sign * dy;
          if (y < 0 || y >= h)
            continue;
          for (const int32_t x : {before[aRaster.At(c, y)], after[aRaster.At(c, y)]}) {
            if (x == kNone)
              continue;
            const double d2 = double(x - c) * (x - c) + double(dy) * dy;
            if (d2 > widest2 || d2 > best)
              continue;
            if (d2 < best)
              best = d2, nearest.clear();
            nearest.emplace_back(x, y);
          }
        }
      bool all = !nearest.empty(), any = false;
      for (const auto &[x, y] : nearest) {
        const double s = aCov.Seal(x, y);
        const bool seals = best <= s * s;
        all = all && seals;
        any = any || seals;
      }
      ref.Ties += all != any;
      // Of points as near, the one in the leftmost column, the upper of
      // two in a column.
      bool sealed = false;
      if (!nearest.empty()) {
        const auto [x, y] = *std::min_element(nearest.begin(), nearest.end());
        sealed = best <= aCov.Seal(x, y) * aCov.Seal(x, y);
      }
      mask[aRaster.At(c, r)] = sealed ? kSealed : kHole;
    }

  // 2. Gaps sealed across, every line of every direction judged on the
  // cells the first step left.
  ref.Across.assign(mask.size(), 0);
  const double widestSeal = TQsSectionsCoverage::kWidestSeal / aRaster.Scale;
  const std::array<std::pair<int32_t, int32_t>, 4> directions{{{1, 0}, {0, 1}, {1, 1}, {-1, 1}}};
  std::vector<size_t> line;
  struct RGap {
    int32_t A, B; // first and last position along the line
  };
  std::vector<RGap> gaps;
  for (const auto &[dx, dy] : directions) {
    const double ds = dx != 0 && dy != 0 ? std::numbers::sqrt2 : 1.0;
    for (int32_t r0 = 0; r0 < h; ++r0)
      for (int32_t c0 = 0; c0 < w; ++c0) {
        // Every line starts at the cell whose predecessor is off the raster.
        if (aRaster.Inside(int64_t(c0) - dx, int64_t(r0) - dy))
          continue;
        line.clear();
        for (int32_t c = c0, r = r0; aRaster.Inside(c, r); c += dx, r += dy)
          line.push_back(aRaster.At(c, r));
        const int32_t n = int32_t(line.size());
        gaps.clear();
        for (int32_t i = 0; i < n; ++i)
          if (mask[line[size_t(i)]] == kHole) {
            if (gaps.empty() || gaps.back().B != i - 1)
              gaps.push_back({i, i});
            else
              gaps.back().B = i;
          }
        auto seal = [&](int32_t i) {
          const size_t at = line[size_t(i)];
          return aCov.Seal(int32_t(at % size_t(w)), int32_t(at / size_t(w)));
        };
        for (size_t g = 0; g < gaps.size(); ++g) {
          const RGap m = gaps[g];
          if (m.A == 0 || m.B == n - 1)
            continue; // runs to the raster's border: nothing tells how far
          const double sa = seal(m.A - 1), sb = seal(m.B + 1), len = (m.B - m.A + 1) * ds;
          if (!(sa > 0 && sb > 0) || len + sa + sb > widestSeal)
            continue;
          // The ground on one side of the gap up to the next gap or the
          // line's end: 0 no row of points, 1 a row and the line's end
          // beyond it, 2 a row and a like gap beyond it.
          auto side = [&](int32_t aCovered, double aSeal, bool aEnd, int32_t aNextLength) {
            if (aCovered * ds > kRowSeals * aSeal + kRowCells)
              return 0;
            if (aEnd)
              return 1;
            return len <= kLikeGaps * aNextLength * ds ? 2 : 0;
          };
          const int before = g == 0 ? side(m.A, std::max(sa, seal(0)), true, 0)
                                    : side(m.A - gaps[g - 1].B - 1, std::max(sa, seal(gaps[g - 1].B + 1)),
                                           gaps[g - 1].A == 0, gaps[g - 1].B - gaps[g - 1].A + 1);
          const int after = g + 1 == gaps.size()
                                ? side(n - 1 - m.B, std::max(sb, seal(n - 1)), true, 0)
                                : side(gaps[g + 1].A - m.B - 1, std::max(sb, seal(gaps[g + 1].A - 1)),
                                       gaps[g + 1].B == n - 1, gaps[g + 1].B - gaps[g + 1].A + 1);
          if (before == 0 || after == 0 || before + after < 3)
            continue;
          for (int32_t i = m.A; i <= m.B; ++i)
            ref.Across[line[size_t(i)]] = 1;
        }
      }
  }
  for (size_t i = 0; i < mask.size(); ++i)
    if (ref.Across[i])
      mask[i] = kSealed;

  // 3. Open ground: the empty cells the border reaches.
  std::deque<std::pair<int32_t, int32_t>> queue;
  auto open = [&](int32_t c, int32_t r) {
    if (c >= 0 && r >= 0 && c < w && r < h && mask[aRaster.At(c, r)] == kHole) {
      mask[aRaster.At(c, r)] = kOpen;
      queue.emplace_back(c, r);
    }
  };
  for (int32_t c = 0; c < w; ++c)
    open(c, 0), open(c, h - 1);
  for (int32_t r = 0; r < h; ++r)
    open(0, r), open(w - 1, r);
  while (!queue.empty()) {
    const auto [c, r] = queue.front();
    queue.pop_front();
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dc = -1; dc <= 1; ++dc)
        open(c + dc, r + dr);
  }
  return ref;
}

const char *Name(uint8_t aCell) {
  switch (aCell) {
  case kHole:
    return "hole";
  case kFilled:
    return "filled";
  case kSealed:
    return "sealed";
  default:
    return "open";
  }
}

// How the unit's mask and the reference's compare: the cells they judge
// differently (the first few named in First), and what the rule met.
struct TComparison {
  int64_t Differ = 0, Ties = 0, Across = 0, Strays = 0;
  int32_t Block = 0; // the side of the unit's blocks, in cells
  std::string First;
};

TComparison Compare(const TRaster &aRaster) {
  TComparison out;
  const TQsSectionsCoverage cov = Judge(aRaster);
  const std::vector<uint8_t> unit = UnitMask(cov);
  std::ostringstream s;
  // The rule's steps after the first judge the points the strays leave.
  const TStrays strays = ReferenceStrays(aRaster, cov.Block());
  TRaster kept = aRaster;
  if (strays.Ties == 0) {
    for (const size_t at : strays.Cells)
      kept.Cells[at] = 0;
    if (cov.Strays() != int64_t(strays.Cells.size())) {
      ++out.Differ;
      s << " the unit leaves out " << cov.Strays() << " strays, the rule " << strays.Cells.size() << ";";
    }
  } else {
    // Points as near judged differently: the unit's choice stands.
    for (int32_t r = 0; r < aRaster.Height; ++r)
      for (int32_t c = 0; c < aRaster.Width; ++c)
        if (aRaster.Filled(c, r) && !cov.Filled(c, r))
          kept.Cells[aRaster.At(c, r)] = 0;
  }
  const TReference ref = ReferenceMask(kept, cov);
  out.Ties = ref.Ties + strays.Ties;
  out.Strays = int64_t(strays.Cells.size());
  out.Block = cov.Block();
  for (int32_t r = 0; r < aRaster.Height; ++r)
    for (int32_t c = 0; c < aRaster.Width; ++c) {
      const size_t at = aRaster.At(c, r);
      out.Across += ref.Across[at];
      if (unit[at] == ref.Mask[at])
        continue;
      if (++out.Differ <= 8)
        s << " (" << c << ", " << r << "): unit " << Name(unit[at]) << ", rule " << Name(ref.Mask[at])
          << (ref.Across[at] ? " across" : "") << " (seal " << cov.Seal(c, r) << ");";
    }
  out.First = s.str();
  return out;
}

// The smallest raster found, by taking points away and trimming its sides,
// on which the two still differ, drawn for the report.
std::string Minimised(TRaster aRaster) {
  // A few thousand judgements at most.
  int32_t budget = 4000;
  auto differs = [&](const TRaster &r) { return --budget >= 0 && Compare(r).Differ > 0; };
  if (aRaster.Width > 400 || aRaster.Height > 400)
    return "(too large to minimise)";
  auto trimmed = [&](int32_t aLeft, int32_t aTop, int32_t aRight, int32_t aBottom) {
    TRaster t(aRaster.Width - aLeft - aRight, aRaster.Height - aTop - aBottom, aRaster.Scale, aRaster.Step);
    if (!aRaster.Depth.empty())
      t.Depth.assign(t.Cells.size(), 0);
    for (int32_t r = 0; r < t.Height; ++r)
      for (int32_t c = 0; c < t.Width; ++c) {
        t.Cells[t.At(c, r)] = aRaster.Cells[aRaster.At(c + aLeft, r + aTop)];
        if (!t.Depth.empty())
          t.Depth[t.At(c, r)] = aRaster.Depth[aRaster.At(c + aLeft, r + aTop)];
      }
    return t;
  };
  for (bool changed = true; changed && budget > 0;) {
    changed = false;
    constexpr std::array<std::array<int32_t, 4>, 4> kSides{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (const auto &[l, t, r, b] : kSides)
      while (aRaster.Width - l - r >= 1 && aRaster.Height - t - b >= 1) {
        TRaster s = trimmed(l, t, r, b);
        if (!differs(s))
          break;
        aRaster = std::move(s), changed = true;
      }
    // Points away, in chunks halving down to single points.
    std::vector<size_t> points;
    for (size_t i = 0; i < aRaster.Cells.size(); ++i)
      if (aRaster.Cells[i])
        points.push_back(i);
    for (size_t chunk = std::max<size_t>(1, points.size() / 2);; chunk /= 2) {
      for (size_t i = 0; i < points.size(); i += chunk) {
        TRaster s = aRaster;
        for (size_t k = i; k < std::min(points.size(), i + chunk); ++k)
          s.Cells[points[k]] = 0;
        if (differs(s))
          aRaster = std::move(s), changed = true;
      }
      if (chunk == 1)
        break;
    }
  }
  std::ostringstream s;
  s << aRaster.Width << " x " << aRaster.Height << " cells of " << aRaster.Scale << " m, step " << aRaster.Step
    << ":" << Compare(aRaster).First << "\n";
  // Row by row, the unit's mask and the rule's ('#' a point, 's' sealed,
  // 'a' sealed across, 'h' a hole, '.' open).
  if (aRaster.Width <= 120) {
    const TQsSectionsCoverage cov = Judge(aRaster);
    const std::vector<uint8_t> unit = UnitMask(cov);
    const TReference ref = ReferenceMask(aRaster, cov);
    auto mark = [](uint8_t aCell, bool aAcross) {
      return aCell == kFilled ? '#' : aCell == kHole ? 'h' : aCell == kOpen ? '.' : aAcross ? 'a' : 's';
    };
    for (int32_t r = 0; r < aRaster.Height; ++r) {
      for (int32_t c = 0; c < aRaster.Width; ++c)
        s << mark(unit[aRaster.At(c, r)], false);
      s << "  ";
      for (int32_t c = 0; c < aRaster.Width; ++c)
        s << mark(ref.Mask[aRaster.At(c, r)], ref.Across[aRaster.At(c, r)]);
      s << "  " << r << "\n";
    }
  }
  return s.str();
}

void ExpectAgree(const TRaster &aRaster, const std::string &aWhat, TComparison *aTotal = nullptr) {
  const TComparison k = Compare(aRaster);
  if (aTotal)
    aTotal->Ties += k.Ties, aTotal->Across += k.Across, aTotal->Differ += k.Differ, aTotal->Block = k.Block,
    aTotal->Strays += k.Strays;
  if (k.Differ == 0)
    return;
  ADD_FAILURE() << aWhat << ": " << k.Differ << " cells differ:" << k.First << "\nminimised: " << Minimised(aRaster);
}

// Random rasters of many shapes, seeded so every run judges the same ones.
enum class TKind { Scatter, Clusters, Rows, Rings, Carved, Special, Strays };

TRaster RandomRaster(TKind aKind, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  auto uniform = [&](int32_t a, int32_t b) { return std::uniform_int_distribution<int32_t>(a, b)(rng); };
  auto real = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto side = [&] {
    const int32_t band = uniform(0, 9);
    return band < 3 ? uniform(1, 16) : band < 7 ? uniform(17, 80) : uniform(81, 200);
  };
  constexpr std::array<double, 5> kScales{0.05, 0.1, 0.2, 0.5, 1.0};
  constexpr std::array<double, 4> kSteps{0.1, 0.5, 1, 5};
  const int32_t w = side(), h = side();
  TRaster t(w, h, kScales[size_t(uniform(0, 4))], kSteps[size_t(uniform(0, 3))]);
  auto chance = [&](double p) { return real(0, 1) < p; };
  switch (aKind) {
  case TKind::Scatter: {
    // Even points at densities from one in five hundred cells to nine in
    // ten, some on a jittered grid.
    const double density = std::exp(real(std::log(0.002), std::log(0.9)));
    if (chance(0.3)) {
      const int32_t every = std::max(1, int32_t(std::lround(1 / std::sqrt(density))));
      for (int32_t y = 0; y < h; y += every)
        for (int32_t x = 0; x < w; x += every)
          t.Set(x + uniform(0, every - 1), y + uniform(0, every - 1));
    } else
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
          t.Set(c, r, chance(density));
    break;
  }
  case TKind::Clusters: {
    // Blobs of points, some running off the raster, and a few strays.
    const int32_t blobs = uniform(1, 6);
    for (int32_t b = 0; b < blobs; ++b) {
      const double cx = real(-0.1, 1.1) * w, cy = real(-0.1, 1.1) * h;
      const double radius = real(1, std::max(2.0, std::max(w, h) / 3.0)), density = real(0.1, 1);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
          if (std::hypot(c - cx, r - cy) <= radius && chance(density))
            t.Set(c, r);
    }
    for (int32_t s = uniform(0, 5); s > 0; --s)
      t.Set(uniform(0, w - 1), uniform(0, h - 1));
    break;
  }
  case TKind::Rows: {
    // Rows of points far apart across and close along (a scan's rings,
    // straight), at a slant, some broken.
    const double angle = std::array<double, 5>{0, 90, 45, 135, real(0, 180)}[size_t(uniform(0, 4))] *
                         std::numbers::pi / 180;
    const double across = real(4, 40), along = real(0.7, 3), broken = chance(0.5) ? real(0, 0.3) : 0;
    const double ux = std::cos(angle), uy = std::sin(angle);
    const double reach = std::hypot(w, h);
    for (double o = -reach; o <= reach; o += across * real(0.85, 1.15))
      for (double a = -reach; a <= reach; a += along) {
        if (broken > 0 && chance(broken / along))
          a += real(2, 4 * across);
        const double x = w / 2.0 + a * ux - o * uy, y = h / 2.0 + a * uy + o * ux;
        t.Set(int64_t(std::floor(x)), int64_t(std::floor(y)));
      }
    break;
  }
  case TKind::Rings: {
    // One station's rings round a place on or off the raster: further
    // apart outwards, points close along each, a shadow or two cut out.
    const double cx = real(-0.2, 1.2) * w, cy = real(-0.2, 1.2) * h;
    const double first = real(1, 6), grow = real(1.05, 1.4), along = real(0.6, 2.5);
    const double s0 = real(0, 2 * std::numbers::pi), s1 = s0 + (chance(0.6) ? real(0.05, 0.8) : 0);
    for (double radius = first; radius < 2 * std::hypot(w, h); radius = radius * grow + 1) {
      const double step = along / radius;
      for (double az = 0; az < 2 * std::numbers::pi; az += step) {
        const double turn = std::fmod(az - s0 + 4 * std::numbers::pi, 2 * std::numbers::pi);
        if (turn < s1 - s0)
          continue;
        t.Set(int64_t(std::floor(cx + radius * std::cos(az))), int64_t(std::floor(cy + radius * std::sin(az))));
      }
    }
    break;
  }
  case TKind::Carved: {
    // Dense ground with holes, bays reaching the border and covered
    // stretches.
    const double density = real(0.05, 1);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c)
        t.Set(c, r, chance(density));
    for (int32_t k = uniform(1, 6); k > 0; --k) {
      const int32_t x0 = uniform(-w / 4, w - 1), y0 = uniform(-h / 4, h - 1);
      const int32_t x1 = x0 + uniform(0, std::max(1, w / 2)), y1 = y0 + uniform(0, std::max(1, h / 2));
      const bool disc = chance(0.5);
      for (int32_t r = std::max(0, y0); r <= std::min(h - 1, y1); ++r)
        for (int32_t c = std::max(0, x0); c <= std::min(w - 1, x1); ++c)
          if (!disc || std::hypot((c - (x0 + x1) / 2.0) / std::max(1, x1 - x0), (r - (y0 + y1) / 2.0) /
                                                                                  std::max(1, y1 - y0)) <= 0.5)
            t.Set(c, r, false);
    }
    break;
  }
  case TKind::Strays: {
    // Ground with depths, sloping and bumpy, dense or sparse, at random or
    // on a jittered grid, over part of the raster; and a few strays: in
    // the air over it or off it, on the ground off it, a cluster in the
    // air, a wall's top along its edge.
    t.Depth.assign(t.Cells.size(), 0);
    const double sx = real(-0.2, 0.2), sy = real(-0.2, 0.2), bump = real(0, 1), noise = real(0, 0.05);
    auto ground = [&](int32_t c, int32_t r) {
      const double x = c * t.Scale, y = r * t.Scale;
      return sx * x + sy * y + bump * std::sin(x / 3) * std::cos(y / 4) + noise * real(-1, 1);
    };
    auto put = [&](int64_t c, int64_t r, double z) {
      if (!t.Inside(c, r))
        return;
      t.Set(c, r);
      t.Depth[t.At(int32_t(c), int32_t(r))] = int32_t(std::lround(100 * (30 - z) / t.Scale));
    };
    const double density = std::exp(real(std::log(0.01), std::log(0.8)));
    const int32_t x1 = uniform(w / 2, w), y1 = uniform(h / 2, h);
    if (chance(0.4)) {
      const int32_t every = std::max(1, int32_t(std::lround(1 / std::sqrt(density))));
      for (int32_t y = 0; y < y1; y += every)
        for (int32_t x = 0; x < x1; x += every) {
          const int32_t c = x + uniform(0, every - 1), r = y + uniform(0, every - 1);
          put(c, r, ground(c, r));
        }
    } else
      for (int32_t r = 0; r < y1; ++r)
        for (int32_t c = 0; c < x1; ++c)
          if (chance(density))
            put(c, r, ground(c, r));
    for (int32_t k = uniform(1, 6); k > 0; --k) {
      const int32_t c = uniform(0, w - 1), r = uniform(0, h - 1);
      switch (uniform(0, 3)) {
      case 0: // in the air
        put(c, r, ground(c, r) + real(-8, 10));
        break;
      case 1: // on the ground, wherever
        put(c, r, ground(c, r));
        break;
      case 2: { // a cluster in the air, or under the ground
        const double z = ground(c, r) + (chance(0.5) ? real(2, 8) : -real(4, 14));
        for (int32_t n = uniform(2, 8); n > 0; --n)
          put(c + uniform(-4, 4), r + uniform(-4, 4), z + real(-0.1, 0.1));
        break;
      }
      default: { // a wall's top along the ground's edge
        const double z = ground(x1, r) + real(1, 4);
        for (int32_t y = r; y < std::min(h, r + uniform(3, 30)); y += uniform(1, 4))
          put(x1 + uniform(0, 2), y, z);
        break;
      }
      }
    }
    break;
  }
  case TKind::Special:
    switch (uniform(0, 5)) {
    case 0: // empty
      break;
    case 1: // one point, often in a corner or on the border
      t.Set(chance(0.5) ? uniform(0, w - 1) : (chance(0.5) ? 0 : w - 1),
            chance(0.5) ? uniform(0, h - 1) : (chance(0.5) ? 0 : h - 1));
      break;
    case 2: { // points on the border only
      const double p = real(0.2, 1);
      for (int32_t c = 0; c < w; ++c)
        t.Set(c, 0, chance(p)), t.Set(c, h - 1, chance(p));
      for (int32_t r = 0; r < h; ++r)
        t.Set(0, r, chance(p)), t.Set(w - 1, r, chance(p));
      break;
    }
    case 3: // every cell
      std::fill(t.Cells.begin(), t.Cells.end(), 1u);
      break;
    case 4: { // a few points far apart
      for (int32_t k = uniform(2, 9); k > 0; --k)
        t.Set(uniform(0, w - 1), uniform(0, h - 1));
      break;
    }
    default: { // one line of points across, and one down
      const int32_t r = uniform(0, h - 1), c = uniform(0, w - 1), every = uniform(1, 4);
      for (int32_t x = 0; x < w; x += every)
        t.Set(x, r);
      for (int32_t y = 0; y < h; y += every)
        t.Set(c, y);
      break;
    }
    }
    break;
  }
  return t;
}

struct TRandomCase {
  const char *Name;
  TKind Kind;
  int32_t Count;
};

void PrintTo(const TRandomCase &aCase, std::ostream *aOut) { *aOut << aCase.Name; }

class SectionsCoverageReference : public ::testing::TestWithParam<TRandomCase> {};

// CVX_COVERAGE_SWEEP="base times", run by hand: other seeds (base +
// 100000 per kind + i) and times the count of each kind.
std::pair<int64_t, int32_t> Sweep() {
  const char *v = std::getenv("CVX_COVERAGE_SWEEP");
  std::istringstream in(v ? v : "");
  int64_t base = -1;
  int32_t times = 1;
  if (!(in >> base))
    return {-1, 1};
  in >> times;
  return {base, std::max(times, 1)};
}

TEST_P(SectionsCoverageReference, RandomRastersAgreeWithTheRule) {
  const TRandomCase &k = GetParam();
  const auto [base, times] = Sweep();
  TComparison total;
  int32_t failed = 0, i = 0;
  for (; i < k.Count * times && failed < 3; ++i) {
    const uint32_t seed =
        uint32_t(base < 0 ? 1000 * int32_t(k.Kind) + i : base + 100000 * int64_t(k.Kind) + i);
    const TRaster t = RandomRaster(k.Kind, seed);
    const int64_t before = total.Differ;
    ExpectAgree(t, std::string(k.Name) + " seed " + std::to_string(seed), &total);
    failed += total.Differ > before;
  }
  RecordProperty("rasters", std::to_string(i));
  RecordProperty("failed", std::to_string(failed));
  RecordProperty("ties", std::to_string(total.Ties));
  RecordProperty("strays", std::to_string(total.Strays));
  if (k.Kind == TKind::Strays) {
    EXPECT_GT(total.Strays, k.Count / 4); // the rasters hold strays for the rule to find
  }
  RecordProperty("across", std::to_string(total.Across));
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsCoverageReference,
                         ::testing::Values(TRandomCase{"Scatter", TKind::Scatter, 700},
                                           TRandomCase{"Clusters", TKind::Clusters, 500},
                                           TRandomCase{"Rows", TKind::Rows, 700},
                                           TRandomCase{"Rings", TKind::Rings, 700},
                                           TRandomCase{"Carved", TKind::Carved, 500},
                                           TRandomCase{"Special", TKind::Special, 400},
                                           TRandomCase{"Strays", TKind::Strays, 600}),
                         [](const ::testing::TestParamInfo<TRandomCase> &i) { return std::string(i.param.Name); });

// Rasters once found judged differently, by kind and seed.
TEST(SectionsCoverageReferenceFound, FoundRastersAgreeWithTheRule) {
  for (const auto &[kind, seed] : std::vector<std::pair<TKind, uint32_t>>{{TKind::Strays, 7601779}, {TKind::Strays, 20608512}, {TKind::Strays, 40600515},
                                                                    {TKind::Strays, 40602438}, {TKind::Strays, 40604008}})
    ExpectAgree(RandomRaster(kind, seed), "kind " + std::to_string(int(kind)) + " seed " + std::to_string(seed));
}

// Named scenes, each compared whole: one station's scan turned as a
// survey may lie, and large rasters where the unit passes over work.
struct TScene {
  std::string Name;
  std::function<TRaster()> Make;
  // The rings' gaps are there to seal across: the second step is at work.
  bool SealsAcross = false;
  int32_t Block = 0; // the side of the unit's blocks in cells, if it matters
};

// One station's scan rasterised at 0.1 m, turned aDegrees.
TRaster Station(const stationscan::TStation &aStation, double aDegrees) {
  constexpr double kHalf = 66, kScale = 0.1;
  const int32_t n = int32_t(std::lround(2 * kHalf / kScale));
  const double c = std::cos(aDegrees * std::numbers::pi / 180), s = std::sin(aDegrees * std::numbers::pi / 180);
  TRaster t(n, n, kScale);
  auto cellOf = [&](double v) { return int64_t(std::floor((v + kHalf) / kScale)); };
  stationscan::StationScan(aStation)([&](double x, double y) { t.Set(cellOf(c * x - s * y), cellOf(s * x + c * y)); });
  return t;
}

// Points about aEvery cells apart, each moved at random within its square,
// where aKeep holds.
void Jittered(TRaster &t, int32_t aEvery, uint32_t aSeed, const std::function<bool(int32_t, int32_t)> &aKeep) {
  std::mt19937 rng(aSeed);
  std::uniform_int_distribution<int32_t> at(0, aEvery - 1);
  for (int32_t y = 0; y + aEvery <= t.Height; y += aEvery)
    for (int32_t x = 0; x + aEvery <= t.Width; x += aEvery) {
      const int32_t c = x + at(rng), r = y + at(rng);
      if (aKeep(c, r))
        t.Set(c, r);
    }
}

std::vector<TScene> Scenes() {
  std::vector<TScene> out;
  for (const double deg : {0.0, 20.0, 45.0}) {
    const std::string at = " at " + std::to_string(int(deg)) + " deg";
    out.push_back({"one station with a pole and a car" + at, [=] { return Station({}, deg); }, true});
    out.push_back({"one station cut by the raster's border" + at,
                   [=] { return Station({.X = 30, .Obstacles = false, .Keep = {}}, deg); }, true});
  }
  // Points 2 m apart at 0.1 m cells over the left 60 %, a pond and a
  // stray: blocks sealed whole, empty stretches of the index passed over.
  out.push_back({"points 2 m apart beside empty ground", [] {
                   TRaster t(900, 700, 0.1);
                   Jittered(t, 20, 1,
                            [](int32_t c, int32_t r) { return c < 540 && std::hypot(c - 300, r - 350) > 60; });
                   t.Set(800, 100);
                   return t;
                 }});
  // A point a cell in nine at 1 m cells, wide holes and a bay: blocks of
  // one cell sealed whole.
  out.push_back({"dense ground at 1 m with wide holes", [] {
                   TRaster t(800, 600, 1.0);
                   Jittered(t, 3, 2, [](int32_t c, int32_t r) {
                     return !(c > 100 && c < 300 && r > 100 && r < 250) && !(c > 500 && r > 200 && r < 260) &&
                            std::hypot(c - 600, r - 450) > 70;
                   });
                   return t;
                 }});
  // Every cell filled but for straight gaps and a wide hole: rows covered
  // whole, and long stretches alike from row to row.
  out.push_back({"covered rows between straight gaps", [] {
                   TRaster t(1000, 500, 0.1);
                   for (int32_t r = 0; r < t.Height; ++r)
                     for (int32_t c = 0; c < t.Width; ++c)
                       t.Set(c, r, ((r % 60) < 45 || (c % 300) < 3) && !(c >= 600 && c < 900 && r >= 200 && r < 300));
                   return t;
                 }});
  // Concentric rings 0.5 to 4 m apart at 0.1 m, a shadow cut out, most of
  // them beyond the raster's border.
  out.push_back({"rings beyond the raster's border",
                 [] {
                   TRaster t(1000, 1000, 0.1);
                   for (double radius = 30; radius < 900; radius = radius * 1.08 + 4)
                     for (double az = 0; az < 2 * std::numbers::pi; az += 1.5 / radius)
                       if (std::fabs(az - 1) > 0.1)
                         t.Set(int64_t(200 + radius * std::cos(az)), int64_t(300 + radius * std::sin(az)));
                   return t;
                 },
                 true});
  // More than four million blocks of a metre: they coarsen to two cells.
  out.push_back({"blocks coarsened past a metre", [] {
                   TRaster t(2010, 2000, 1.0);
                   std::mt19937 rng(3);
                   Jittered(t, 4, 4, [&](int32_t c, int32_t r) {
                     return std::hypot(c - 1000, r - 1000) > 300 && std::uniform_int_distribution<int>(0, 9)(rng) > 0;
                   });
                   return t;
                 },
                 false, 2});
  // A column's last gap before ground covered down to the raster's border,
  // the last two rows covered whole: the gap is judged with the border
  // beyond the row of points.
  out.push_back({"a column's last gap before ground covered to the border",
                 [] {
                   TRaster t(6, 56, 0.2, 0.5);
                   for (const int32_t r : {38, 45, 47, 49, 55})
                     t.Set(5, r);
                   return t;
                 },
                 true});
  return out;
}

void PrintTo(const TScene &aScene, std::ostream *aOut) { *aOut << aScene.Name; }

class SectionsCoverageReferenceScene : public ::testing::TestWithParam<TScene> {};

TEST_P(SectionsCoverageReferenceScene, AgreesWithTheRule) {
  const TScene &k = GetParam();
  TComparison total;
  ExpectAgree(k.Make(), k.Name, &total);
  if (k.SealsAcross) {
    EXPECT_GT(total.Across, 0);
  }
  if (k.Block > 0) {
    EXPECT_EQ(total.Block, k.Block);
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, SectionsCoverageReferenceScene, ::testing::ValuesIn(Scenes()),
                         [](const ::testing::TestParamInfo<TScene> &i) {
                           std::string n;
                           for (const char c : i.param.Name)
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               n += c;
                           return n;
                         });

} // namespace
