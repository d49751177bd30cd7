#include "points/QsSectionsCoverage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "platform/Parallel.h"

namespace {

// Blocks of the spacing map at most: a raster of 10,000 x 10,000 cells of a
// metre gets blocks of a few cells.
constexpr int64_t kMaxBlocks = 4'000'000;
// The threads a pass over the raster's lines runs on at most (the pool's
// own limit), each with its own scratch.
constexpr size_t kThreadSlots = 8;
// The gaps sealed across: the fewest lines of a strip the columns and
// diagonals are followed down in, side by side; the cells of a batch of
// rows they are followed down at once.
constexpr int32_t kAcrossStripLines = 64;
// The rows ahead of a strip's row whose cells are fetched beforehand.
constexpr int32_t kAcrossAhead = 8;
constexpr int64_t kAcrossBatchCells = int64_t(1) << 22;
// The bridge: the cells of a batch of rows read side by side at once, and
// up to how many read on the caller alone; the fewest columns of a strip
// (or rows of a band) read by one thread.
constexpr int64_t kBridgeBatchCells = int64_t(1) << 22;
constexpr int64_t kBridgeAloneCells = int64_t(1) << 14;
constexpr int32_t kBridgeStripCells = 64;
// A row's scratch of the cover per column: the nearest points above and
// below, where each column's next one lies, the offsets, the envelope.
constexpr int64_t kCoverRowBytes = 6 * 4 + 4 * 8;
// A line of blocks' scratch of the cover's bounds per block: the seals of
// a row, a column, the window's padded line and its two running minima.
constexpr int64_t kWindowLineBytes = 5 * 4;
// The lines of a band a thread takes at once.
constexpr int32_t kBandRows = 64;
// The block rows of a band of the spacing map.
constexpr int32_t kBandBlockRows = 16;
// Points a window must hold before their spacing is read from it where
// blocks hold one point each or none; fewer within the widest window stand
// alone.
constexpr int64_t kWindowPoints = 9;
// The empty rings of blocks round a handful of points (a couple of metres)
// past which its gap to the points beyond is measured.
constexpr int32_t kHandfulRing = 2;
// Blocks of a handful of points judged on the caller alone up to this many.
constexpr int64_t kFewHandfuls = 64;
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
// A point in the air goes on at its own height where another lies this
// many of the ground's spacings from it or nearer (a wall's top, a pole's).
constexpr double kOwnSpacings = 1.5;
// The most lines either side of a section's own that tell where the
// points' edge crosses it.
constexpr int32_t kEdgeReach = 512;
// The fewest lines with points each side of it that tell the edge.
constexpr int32_t kEdgeLines = 6;
// How far past the hull of the outermost cells' middles a stretch ends,
// in the points' spacing: the TIN's edge joins the outermost points, and
// the hull of those within a few spacings of the line stands about a fifth
// of their spacing inside it.
constexpr double kEndSpacings = 0.2;
// The widest spacing of the points, in cells, at which a line grazing
// their edge ends at its own outermost point.
constexpr double kGrazeCells = 8;
// No point within this many cells along a raster column.
constexpr int16_t kFar = std::numeric_limits<int16_t>::min();

// aVector made aCount entries of aValue, its pages brought in at once from
// aFrom bytes on: a fresh page's fault costs more than filling it. On a
// virtual machine a page brought in by the call still costs about half of
// one faulted in by a write, so a few pages gain as well.
template <class V>
void AssignPrefaulted(V &aVector, size_t aCount, const typename V::value_type &aValue, size_t aFrom = size_t(64) << 10) {
  if (aVector.capacity() < aCount) {
    aVector.clear();
    aVector.reserve(aCount);
  }
  if (aCount * sizeof(aValue) >= aFrom)
    platform::PrefaultPages(aVector.data(), aCount * sizeof(aValue));
  aVector.assign(aCount, aValue);
}

// The index's and the spacing map's vectors are brought in at once from
// a few pages on: they are written whole straight after.
constexpr size_t kFewPagesFrom = size_t(16) << 10;

// Cells from a length in metres, rounded up and kept within a raster side.
int32_t CellsUp(double aLength, double aScale, int32_t aMax) {
  const double c = std::ceil(aLength / aScale - 1e-9);
  return c < 1 ? 1 : c > aMax ? aMax : int32_t(c);
}

// The memory the judgement's vectors take from the allocator: a small
// chunk its size and a header, rounded to 16 bytes; a large one (mapped
// by itself) its size and header in whole pages.
constexpr int64_t kLargeChunk = int64_t(128) << 10;
int64_t Chunk(int64_t aBytes) {
  return aBytes <= 0 ? 0 : aBytes < kLargeChunk ? aBytes + 32 : (aBytes + 16 + 4095) / 4096 * 4096;
}
// A vector on huge pages, from this size on, takes whole huge pages, and
// while it is mapped one huge page more for a moment (to align it).
constexpr int64_t kHugePageBytes = int64_t(2) << 20;
int64_t HugeChunk(int64_t aBytes) {
  return aBytes < kHugePageBytes ? Chunk(aBytes) : (aBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}
// A list grown by doubling, at most aMost entries of aEntry bytes: while
// it grows, the old entries beside twice as many.
int64_t Grown(int64_t aMost, int64_t aEntry) { return Chunk(aMost * aEntry) + Chunk(2 * aMost * aEntry); }
// The points sampled for how far apart most lie: fewer than twice 2,000,
// and no more than the points, in a list grown by doubling.
constexpr int64_t kNearestMost = 4096;
} // namespace

namespace {
// Rasters of up to this many cells are indexed on the caller alone.
constexpr int64_t kAloneCells = int64_t(1) << 14;
// The side of a block of the spacing map, in cells: a metre, before the
// map's limit coarsens it.
int32_t BlockSide(double aScale) {
  const double b = std::nearbyint(1.0 / aScale);
  return b >= 1 && b < 1e6 ? int32_t(b) : 1;
}
// The side of the map's blocks over aWidth x aHeight cells: a metre, or
// twice that and more where the map's limit needs it.
int32_t BlockOf(int64_t aWidth, int64_t aHeight, double aScale) {
  int32_t block = BlockSide(aScale);
  while ((aWidth + block - 1) / block * ((aHeight + block - 1) / block) > kMaxBlocks)
    block *= 2;
  return block;
}
// The maps of a fixed size lie in one block, kept, and the passes' scratch
// beside them or in another (RLayout), each part on a cache line of its own.
int64_t Lined(int64_t aBytes) { return (aBytes + 63) / 64 * 64; }
// Kept: the state per cell, then the band, seal and spacing per block.
int64_t MapsBytes(int64_t aCells, int64_t aBlocks) { return Lined(aCells) + 3 * Lined(4 * aBlocks); }
// The scratch: the counts per block and the summed counts of the blocks
// ((columns + 1) x (rows + 1) of them), then the cover's two seals per
// block and its marks, aLevels bytes per block.
int64_t ScratchBytes(int64_t aBlocks, int64_t aSummed, int64_t aLevels) {
  return std::max(Lined(4 * aBlocks) + Lined(4 * aSummed), 2 * Lined(4 * aBlocks) + Lined(aLevels * aBlocks));
}
// The cover's levels of marks at most, over blocks of aBlock cells.
int64_t MarkLevels(int32_t aBlock) { return aBlock >= 4 ? 4 : 0; }
// The blocks of the map over a raster of aWidth x aHeight cells of aScale
// metres, and the bytes of the maps and of the scratch: on one huge page
// together where they fit one, a fault for both.
struct RLayout {
  int32_t Block = 1;
  int64_t Cols = 0, Rows = 0, Maps = 0, Scratch = 0;
  bool Together = false;
};
RLayout LayoutOf(int64_t aWidth, int64_t aHeight, double aScale) {
  RLayout l;
  l.Block = BlockOf(aWidth, aHeight, aScale);
  l.Cols = (aWidth + l.Block - 1) / l.Block;
  l.Rows = (aHeight + l.Block - 1) / l.Block;
  l.Maps = MapsBytes(aWidth * aHeight, l.Cols * l.Rows);
  l.Scratch = ScratchBytes(l.Cols * l.Rows, (l.Cols + 1) * (l.Rows + 1), MarkLevels(l.Block));
  l.Together = platform::HugePlaceOf(l.Maps + l.Scratch) == platform::THugePlace::One;
  return l;
}
} // namespace

int32_t TQsSectionsCoverage::BandSize(int32_t aLines, int32_t aBand) {
  // Down to a quarter of aBand (a power of two, so the bands divide a
  // batch) where the lines are few, so the threads share them more evenly.
  const int64_t want = 16 * int64_t(platform::ParallelThreads());
  int32_t band = aBand;
  while (band > std::max(1, aBand / 4) && int64_t(aLines) / band < want)
    band /= 2;
  return band;
}

bool TQsSectionsCoverage::InBands(int32_t aLines, int32_t aBand, bool aAsk,
                                  const std::function<void(int32_t, int32_t, int32_t)> &aBody) {
  // A batch of four bands a thread, a whole number of 64 lines: GoOn is
  // asked at each 64th line as a pass line by line asks it, the batch's
  // first before it and the others once it is done.
  const int32_t batch =
      aAsk ? std::max(64, (4 * platform::ParallelThreads() * aBand + 63) / 64 * 64) : std::max(aLines, 1);
  for (int32_t b0 = 0; b0 < aLines; b0 += batch) {
    if (aAsk && !GoOn(b0))
      return false;
    const int32_t b1 = std::min(aLines, b0 + batch);
    platform::ParallelFor((b1 - b0 + aBand - 1) / aBand, [&](int32_t aIndex, int32_t aThread) {
      const int32_t first = b0 + aIndex * aBand;
      aBody(first, std::min(b1, first + aBand), aThread);
    });
    // The batch's other lines GoOn reports at, now that they are done.
    for (int32_t l = b0 + 64; aAsk && l < b1; l += 64)
      if (!GoOn(l))
        return false;
  }
  // The pass ends at its last line, so the next pass's first begins one.
  return !aAsk || aLines <= 0 || GoOn(aLines - 1);
}

int64_t TQsSectionsCoverage::Bytes(int64_t aWidth, int64_t aHeight, double aScale, int64_t aFilled) {
  if (aWidth <= 0 || aHeight <= 0)
    return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Far beyond any term's bytes a cell.
  if (aWidth > kMax / 256 / aHeight)
    return kMax;
  const int64_t w = aWidth, h = aHeight, cells = w * h, lines = w + h, side = std::max(w, h);
  const int64_t filled = aFilled >= 0 ? std::min(aFilled, cells) : cells;
  const int64_t blocks = Blocks(aWidth, aHeight, aScale);
  // Held from the first pass to the last: whether each line holds a point
  // and where its points begin, the points' lines both ways, the maps kept.
  const int64_t held = KeptBytes(aWidth, aHeight, aScale, aFilled);
  // Held until the cells are covered, unless beside the maps: the passes'
  // scratch of a fixed size (the blocks' counts and summed counts, then
  // the cover's bounds).
  const RLayout layout = LayoutOf(w, h, aScale);
  const int64_t scratch = layout.Together ? 0 : platform::TPageBuffer::PlacedBytes(layout.Scratch);
  // The passes, each's own freed before the next.
  // The index: where each column's next point goes.
  const int64_t index = Chunk(8 * w);
  // The spacing read: of the blocks that hold a point, the spacings, and
  // where each block row's begin among them.
  const int64_t spacing = Chunk(16 * std::min(blocks, filled)) + Chunk(8 * (h + 1));
  // The strays judged: the highest point of each block, the strays found
  // (a row and a column each, up to a quarter of the points, as a stray
  // has ground round it) and the columns' index made again. The bands of
  // block rows judged side by side gather their own lists first, joined
  // after (a band is at least a few block rows, a block row a row at least).
  const int64_t strays = Chunk(4 * blocks) + 2 * Grown(filled / 4 + 1, 8) + Chunk(8 * w) +
                         (h / (kBandBlockRows / 4) + 1) * (48 + 2 * 32);
  // The points that do not stand alone: how far apart they lie sampled.
  const int64_t alone = Grown(std::min(filled, kNearestMost), 8);
  // The cover: per line the nearest points along columns, the envelope
  // and the runs of a row, and the windows of blocks (their reach at most
  // the widest seal over the blocks' side, along and across).
  const double seal = aScale > 0 ? std::min(kWidestSeal / aScale * std::sqrt(2.0), double(side)) : double(side);
  const int64_t reach = std::min((int64_t(std::ceil(seal)) + 2) / BlockSide(aScale) + 1, side);
  const int64_t window = 3 * Chunk(4 * (side + 2 * reach + 2)) + 2 * Chunk(4 * side);
  // Each thread past the first judges its rows with a row's scratch and
  // reads the lines of blocks with a window's of its own.
  const int64_t row = 6 * Chunk(4 * w) + 2 * Chunk(8 * w) + 2 * Chunk(8 * (w + 1)) + Grown(w / 2 + 1, 8);
  const int64_t cover = 7 * Chunk(4 * w) +
                        3 * Chunk(8 * w) + Chunk(8 * h) + 2 * Chunk(8 * (w + 1)) + Grown(w / 2 + 1, 8) + window +
                        int64_t(kThreadSlots - 1) * (row + window);
  // The gaps sealed across: the blocks of the lines, a row's empty runs on
  // each thread, each strip's cells of its lines in two rows and each
  // line's last gaps.
  const int64_t across = Chunk(4 * w) + Chunk(4 * h) + int64_t(kThreadSlots) * Grown(w / 2 + 3, 12) +
                         2 * (Chunk(lines) + int64_t(kThreadSlots) * Chunk(64)) + Chunk(44 * lines) +
                         Chunk(int64_t(kThreadSlots) * 64);
  // The fill from the border: the border's cells seed its stack.
  const int64_t fill = Grown(2 * lines, 8);
  // A vector on huge pages maps one huge page more while it is placed.
  const int64_t placing = 4 * (filled + 1) >= kHugePageBytes ? kHugePageBytes : 0;
  return held + placing +
         std::max(scratch + std::max({index, spacing, strays, alone, cover}), std::max(across, fill));
}

int64_t TQsSectionsCoverage::KeptBytes(int64_t aWidth, int64_t aHeight, double aScale, int64_t aFilled) {
  if (aWidth <= 0 || aHeight <= 0)
    return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (aWidth > kMax / 256 / aHeight)
    return kMax;
  const int64_t cells = aWidth * aHeight;
  const int64_t filled = aFilled >= 0 ? std::min(aFilled, cells) : cells;
  // The maps (the state of each cell, the blocks' band, seal and
  // spacing, and the scratch beside them), the points' lines both ways and
  // where each line's begin and whether it holds one.
  const RLayout layout = LayoutOf(aWidth, aHeight, aScale);
  return platform::TPageBuffer::PlacedBytes(layout.Together ? layout.Maps + layout.Scratch : layout.Maps) +
         HugeChunk(4 * (filled + 1)) + HugeChunk(4 * filled) + Chunk(aWidth) + Chunk(aHeight) +
         Chunk(8 * (aWidth + 1)) + Chunk(8 * (aHeight + 1));
}

int64_t TQsSectionsCoverage::Blocks(int64_t aWidth, int64_t aHeight, double aScale) {
  // Blocks of a metre, no more than the map's limit (it coarsens them).
  const int64_t side = BlockSide(aScale);
  return std::min({(aWidth + side - 1) / side * ((aHeight + side - 1) / side), kMaxBlocks, aWidth * aHeight});
}

TQsSectionsCoverage::TQsSectionsCoverage(const TRow &aFilled, int32_t aWidth, int32_t aHeight, double aScale,
                                         double aStep, const TGoOn &aGoOn, const TQsDepthRow &aDepth)
    : FWidth(std::max(aWidth, 0)), FHeight(std::max(aHeight, 0)), FScale(aScale), FGoOn(aGoOn) {
  const RLayout layout = LayoutOf(FWidth, FHeight, aScale);
  FBlock = layout.Block;
  FCols = int32_t(layout.Cols);
  FRows = int32_t(layout.Rows);
  // Fresh pages are zero: every cell a hole, every block without points.
  static_assert(kHole == 0);
  const int64_t blocks = int64_t(FCols) * int64_t(FRows), cells = int64_t(FWidth) * int64_t(FHeight);
  if (!FMaps.AllocatePlaced(size_t(layout.Together ? layout.Maps + layout.Scratch : layout.Maps)))
    throw std::bad_alloc();
  uint8_t *maps = FMaps.Data();
  FScratchBytes = layout.Together ? 0 : size_t(layout.Scratch);
  FScratchAt = layout.Together ? maps + layout.Maps : nullptr;
  FState = {maps, size_t(cells)};
  FBand = {reinterpret_cast<int32_t *>(maps + Lined(cells)), size_t(blocks)};
  FSeal = {reinterpret_cast<float *>(maps + Lined(cells) + Lined(4 * blocks)), size_t(blocks)};
  FSpacing = {reinterpret_cast<float *>(maps + Lined(cells) + 2 * Lined(4 * blocks)), size_t(blocks)};
  const std::span<int32_t> count(reinterpret_cast<int32_t *>(Scratch()), size_t(blocks));
  FRowHolds.assign(size_t(FHeight), 0);
  FColumnHolds.assign(size_t(FWidth), 0);
  FRowStart.assign(size_t(FHeight) + 1, 0);
  FColumnStart.assign(size_t(FWidth) + 1, 0);
  // The filled cells counted first, so their lines are taken at their
  // size once: grown, they would be zeroed, moved and copied again, each
  // time on fresh pages. Rows are read in bands side by side, or in one
  // band on the caller where the cells are few: waking the workers costs
  // more than reading them.
  const int32_t rowBand = int64_t(FWidth) * int64_t(FHeight) <= kAloneCells ? std::max(FHeight, 1)
                                                                          : BandSize(FHeight, kBandRows);
  InBands(FHeight, rowBand, false, [&](int32_t aFirst, int32_t aEnd, int32_t) {
    for (int32_t r = aFirst; r < aEnd; ++r) {
      const uint32_t *ri = aFilled(r);
      int64_t k = 0;
      for (int32_t c = 0; c < FWidth; ++c)
        k += ri[c] != 0;
      FRowStart[size_t(r) + 1] = k;
    }
  });
  for (int32_t r = 0; r < FHeight; ++r)
    FRowStart[size_t(r) + 1] += FRowStart[size_t(r)];
  const size_t all = size_t(FRowStart[size_t(FHeight)]);
  // The pass below writes one entry past the last point.
  AssignPrefaulted(FRowPoints, all + 1, 0, kFewPagesFrom);
  int32_t *out = FRowPoints.data();
  // One pass over the cells: the filled cells of every row, then each
  // row's points counted into their blocks a run at a time. Empty
  // stretches are passed over sixteen cells at once, whatever the blocks'
  // side (often two cells); elsewhere every cell is written and the end
  // moved on where it holds a point, without a branch to mispredict. A
  // band's rows add to the blocks' counts of the block rows they share
  // with the next band at once.
  if (!InBands(FHeight, rowBand, true, [&](int32_t aFirst, int32_t aEnd, int32_t) {
        for (int32_t r = aFirst; r < aEnd; ++r) {
          const uint32_t *ri = aFilled(r);
          int32_t *row = count.data() + size_t(r / FBlock) * size_t(FCols);
          const size_t first = size_t(FRowStart[size_t(r)]);
          size_t n = first;
          // The row's first point, kept aside: its entry may be the one
          // past another band's last point, written by that band at any time.
          int32_t lead = 0;
          constexpr int32_t kGroup = 16;
          for (int32_t k0 = 0; k0 < FWidth; k0 += kGroup) {
            const int32_t k1 = std::min(FWidth, k0 + kGroup);
            uint32_t any = 0;
            for (int32_t k = k0; k < k1; ++k)
              any |= ri[k];
            if (any == 0)
              continue;
            if (n == first)
              for (lead = k0; ri[lead] == 0; ++lead) {
              }
            for (int32_t k = k0; k < k1; ++k) {
              out[n] = k;
              n += ri[k] != 0;
            }
          }
          for (size_t i = first; i < n;) {
            const int32_t b = (i == first ? lead : out[i]) / FBlock, end = (b + 1) * FBlock;
            size_t j = i + 1;
            while (j < n && out[j] < end)
              ++j;
            std::atomic_ref<int32_t>(row[b]).fetch_add(int32_t(j - i), std::memory_order_relaxed);
            i = j;
          }
        }
      }))
    return;
  // The entry past a band's last point is the first point of a row the
  // next bands wrote, perhaps before it: that row is written again.
  for (int32_t r0 = rowBand; r0 < FHeight; r0 += rowBand) {
    const int64_t slot = FRowStart[size_t(r0)];
    if (size_t(slot) >= all)
      break;
    const int32_t q = int32_t(std::upper_bound(FRowStart.begin(), FRowStart.end(), slot) - FRowStart.begin()) - 1;
    const uint32_t *ri = aFilled(q);
    size_t n = size_t(FRowStart[size_t(q)]);
    for (int32_t k = 0; k < FWidth; ++k)
      if (ri[k] != 0)
        out[n++] = k;
  }
  // The outermost rows and columns with points.
  for (int32_t r = 0; r < FHeight; ++r)
    if (FRowStart[size_t(r) + 1] > FRowStart[size_t(r)]) {
      FRowHolds[size_t(r)] = 1;
      if (FLastRow < FFirstRow)
        FFirstRow = r;
      FLastRow = r;
      const int32_t first = FRowPoints[size_t(FRowStart[size_t(r)])],
                    last = FRowPoints[size_t(FRowStart[size_t(r) + 1]) - 1];
      FFirstColumn = FLastColumn < FFirstColumn ? first : std::min(FFirstColumn, first);
      FLastColumn = std::max(FLastColumn, last);
    }
  const size_t n = all;
  FRowPoints.resize(n);
  ColumnsFromRows();
  ReadSpacing(count, aScale, aStep);
  // The strays are judged against the spacing of the points round them,
  // which is then read again without them.
  if (aDepth && DropStrays(aDepth, count) > 0 && !FStopped)
    ReadSpacing(count, aScale, aStep);
  if (FStopped)
    return;
  // The counts are read: their pages serve the cover's bounds.
  HoldNotAlone();
  Cover();
  if (FScratchBytes > 0) {
    FScratch.Release();
    FScratchAt = nullptr;
  }
  if (!FStopped)
    SealAcross(aScale);
  if (!FStopped)
    FillFromBorder();
}

uint8_t *TQsSectionsCoverage::Scratch() {
  if (!FScratchAt) {
    if (!FScratch.AllocatePlaced(FScratchBytes))
      throw std::bad_alloc();
    FScratchAt = FScratch.Data();
  }
  return FScratchAt;
}

void TQsSectionsCoverage::ColumnsFromRows() {
  // Row by row, so each column's come in ascending order.
  std::fill(FColumnStart.begin(), FColumnStart.end(), 0);
  for (const int32_t c : FRowPoints)
    ++FColumnStart[size_t(c) + 1];
  for (int32_t c = 0; c < FWidth; ++c) {
    FColumnHolds[size_t(c)] = FColumnStart[size_t(c) + 1] > 0;
    FColumnStart[size_t(c) + 1] += FColumnStart[size_t(c)];
  }
  AssignPrefaulted(FColumnPoints, FRowPoints.size(), 0, kFewPagesFrom);
  std::vector<int64_t> at(FColumnStart.begin(), FColumnStart.end() - 1);
  for (int32_t r = 0; r < FHeight; ++r)
    for (int64_t i = FRowStart[size_t(r)]; i < FRowStart[size_t(r) + 1]; ++i)
      FColumnPoints[size_t(at[size_t(FRowPoints[size_t(i)])]++)] = r;
}

namespace {
// std::lower_bound over a line's points without a branch a step: the
// searches in a point's neighbourhood land at random, so a branch a step
// is mispredicted half the time.
const int32_t *FirstNotBelow(const int32_t *aFirst, const int32_t *aLast, int32_t aValue) {
  size_t n = size_t(aLast - aFirst);
  if (n == 0)
    return aFirst;
  const int32_t *base = aFirst;
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half] < aValue ? base + half : base;
    n -= half;
  }
  return base + (*base < aValue);
}
} // namespace

int64_t TQsSectionsCoverage::DropStrays(const TQsDepthRow &aDepth, std::span<int32_t> aCount) {
  // Only points in blocks beside an empty one (the points' edge, or points
  // on their own) are asked: within the points a stray that jumps out of
  // the surface and back is a shot the raster's noise pass has emptied.
  const int32_t reach = CellsUp(kWidestSeal, FScale, std::max(FWidth, FHeight));
  const double airGap = 100 * kAirGap / FScale;
  auto countAt = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= FCols || y >= FRows ? 0 : aCount[size_t(y) * size_t(FCols) + size_t(x)];
  };
  const double blockSide = FBlock * FScale;
  const int32_t widestWindow = std::max(1, int32_t(std::ceil(2 * kWidestSeal / blockSide)));
  // The points in the blocks within h blocks of (bx, by), from the summed
  // counts (made again whenever points are left out).
  auto pointsRound = [&](int32_t bx, int32_t by, int32_t h) { return CountIn(bx - h, by - h, bx + h, by + h); };
  // The spacing of the points in block (bx, by), in cells: the map's where
  // the blocks round its own hold enough points to tell it. Two or three
  // points of sparse ground that fall in one block read there as points a
  // block's side apart, and every neighbour of theirs a few metres off
  // would look alone: there it is read as the map reads sparse points,
  // over a window grown until it holds that many.
  auto spacingRound = [&](int32_t bx, int32_t by) -> double {
    int32_t h = 1;
    int64_t pts = pointsRound(bx, by, h);
    if (pts >= kWindowPoints)
      return FSpacing[size_t(by) * size_t(FCols) + size_t(bx)];
    while (pts < kWindowPoints && h < widestWindow &&
           (bx - h > 0 || by - h > 0 || bx + h < FCols - 1 || by + h < FRows - 1)) {
      h = std::min(2 * h, widestWindow);
      pts = pointsRound(bx, by, h);
    }
    const double area = double(std::min(bx + h, FCols - 1) - std::max(bx - h, 0) + 1) *
                        double(std::min(by + h, FRows - 1) - std::max(by - h, 0) + 1);
    const double spacing = blockSide * std::sqrt(area / double(std::max<int64_t>(pts, 1)));
    return std::clamp(spacing, FScale, std::max(FScale, kWidestSpacing)) / FScale;
  };
  // Read once a block: it is all the spacing depends on, both judgements
  // ask it round the same nearest point, and the counts change only as
  // points are left out. Each thread keeps its own, on a line of its own.
  struct alignas(64) RSpacingRead {
    int32_t X = -1, Y = -1;
    int64_t Left = -1;
    double Spacing = 0;
  };
  std::array<RSpacingRead, kThreadSlots> lastReads;
  // The points in the blocks round an asked point's own, read once a
  // block: its points are asked one after another.
  struct alignas(64) RRoundRead {
    int32_t X = -1, Y = -1;
    int64_t Left = -1, Points = 0;
  };
  std::array<RRoundRead, kThreadSlots> lastRounds;
  auto roundOnce = [&](int32_t c, int32_t r, int32_t t) {
    RRoundRead &lastRound = lastRounds[size_t(t)];
    const int64_t left = int64_t(FRowPoints.size());
    const int32_t bx = c / FBlock, by = r / FBlock;
    if (bx != lastRound.X || by != lastRound.Y || left != lastRound.Left)
      lastRound = {bx, by, left, pointsRound(bx, by, 1)};
    return lastRound.Points;
  };
  auto spacingOnce = [&](int32_t c, int32_t r, int32_t t) {
    RSpacingRead &lastRead = lastReads[size_t(t)];
    const int64_t left = int64_t(FRowPoints.size());
    const int32_t bx = c / FBlock, by = r / FBlock;
    if (bx != lastRead.X || by != lastRead.Y || left != lastRead.Left)
      lastRead = {bx, by, left, spacingRound(bx, by)};
    return lastRead.Spacing;
  };
  // The points round a point within aRound cells of it: those at its own
  // height (within aOwn cells: it goes on at its height), and the others'
  // count, depths and nearest height off its own. aStop: stop at the first
  // point that goes on at its height.
  struct RRound {
    int32_t Same = 0, Found = 0;
    bool GoesOn = false, Above = true; // every other one above it
    double Lo = std::numeric_limits<double>::infinity(), Hi = -Lo, Gap = Lo;
  };
  auto pointsAbout = [&](int32_t c, int32_t r, double aRound, double aOwn, bool aStop) {
    RRound k;
    const int32_t z = aDepth(r)[c];
    const int32_t rr = int32_t(std::ceil(aRound));
    for (int32_t y = std::max(0, r - rr); y <= std::min(FHeight - 1, r + rr); ++y) {
      const auto [s0, s1] = Points(true, y);
      const int32_t *depth = aDepth(y);
      for (const int32_t *q = FirstNotBelow(s0, s1, c - rr); q < s1 && *q <= c + rr; ++q) {
        const double dist = std::hypot(double(*q - c), double(y - r));
        if ((y == r && *q == c) || dist > aRound)
          continue;
        const double dz = double(depth[*q]), off = std::fabs(dz - double(z));
        if (off <= airGap) {
          // Further off at its height: another point in the air.
          k.GoesOn = k.GoesOn || dist <= aOwn;
          if (k.GoesOn && aStop)
            return k;
          ++k.Same;
          continue;
        }
        k.Lo = std::min(k.Lo, dz), k.Hi = std::max(k.Hi, dz);
        k.Gap = std::min(k.Gap, off);
        ++k.Found;
        k.Above = k.Above && dz < double(z); // depths grow downwards
      }
    }
    return k;
  };
  // Each point asked, with its nearest other point (row, column) and how
  // far that lies in cells, and the thread asking; the block rows in bands
  // side by side, each point's verdict read from the points as they were
  // before the walk. The points aJudge gives a list for (0: none), in row
  // order and column order within a row.
  using TFound = std::vector<std::pair<int32_t, int32_t>>;
  auto eachAsked = [&](const std::function<TFound *(int32_t, int32_t, double, int32_t, int32_t, int32_t, TFound *)> &aJudge,
                       TFound &aUnder, TFound &aDrop) {
    const int32_t band = BandSize(FRows, kBandBlockRows), bands = (FRows + band - 1) / band;
    std::vector<std::array<TFound, 2>> found(size_t(std::max(bands, 0)));
    const bool went = InBands(FRows, band, true, [&](int32_t aFirst, int32_t aEnd, int32_t t) {
    TFound *lists = found[size_t(aFirst / band)].data();
    for (int32_t by = aFirst; by < aEnd; ++by) {
      for (int32_t bx = 0; bx < FCols; ++bx) {
        if (countAt(bx, by) == 0)
          continue;
        bool edge = false;
        for (int32_t dy = -1; dy <= 1 && !edge; ++dy)
          for (int32_t dx = -1; dx <= 1 && !edge; ++dx)
            edge = countAt(bx + dx, by + dy) == 0;
        if (!edge)
          continue;
        const int32_t r0 = by * FBlock, r1 = std::min(FHeight, r0 + FBlock);
        const int32_t c0 = bx * FBlock, c1 = std::min(FWidth, c0 + FBlock);
        for (int32_t r = r0; r < r1; ++r) {
          const auto [q0, q1] = Points(true, r);
          for (const int32_t *p = FirstNotBelow(q0, q1, c0); p < q1 && *p < c1; ++p) {
            const int32_t c = *p;
            // The nearest other point, line by line outwards. A point whose
            // squared distance (exact in integers) exceeds the nearest's so
            // far lies further, by far more than hypot's rounding: passed
            // over without it. Points as far are weighed as before.
            double best = std::numeric_limits<double>::infinity();
            int64_t bestSquared = std::numeric_limits<int64_t>::max();
            int32_t bc = 0, br = 0;
            for (int32_t d = 0; d <= reach && double(d) < best; ++d)
              for (const int32_t y : {r - d, r + d}) {
                if (y >= 0 && y < FHeight) {
                  const auto [s0, s1] = Points(true, y);
                  const int32_t *at = FirstNotBelow(s0, s1, c);
                  for (const int32_t *q : {at - 1, at, at + 1})
                    if (q >= s0 && q < s1 && !(y == r && *q == c)) {
                      const int64_t dx = *q - c, squared = dx * dx + int64_t(d) * d;
                      if (squared > bestSquared)
                        continue;
                      const double dist = std::hypot(double(*q - c), double(d));
                      if (dist < best)
                        best = dist, bestSquared = squared, bc = *q, br = y;
                    }
                }
                if (d == 0)
                  break;
              }
            if (std::isfinite(best))
              if (TFound *list = aJudge(r, c, best, br, bc, t, lists))
                list->emplace_back(r, c);
          }
        }
      }
    }
    });
    if (!went)
      return false;
    for (auto &band : found) {
      aUnder.insert(aUnder.end(), band[0].begin(), band[0].end());
      aDrop.insert(aDrop.end(), band[1].begin(), band[1].end());
      TFound().swap(band[0]), TFound().swap(band[1]);
    }
    return true;
  };
  // Leaves the points of aDrop (row, column) out of the rows' points and
  // the blocks' counts.
  auto leaveOut = [&](std::vector<std::pair<int32_t, int32_t>> &aDrop) {
    // Found block by block: in row order, and column order within a row.
    std::sort(aDrop.begin(), aDrop.end());
    size_t out = 0, k = 0;
    int64_t begin = 0;
    for (int32_t r = 0; r < FHeight; ++r) {
      const int64_t end = FRowStart[size_t(r) + 1];
      for (int64_t i = begin; i < end; ++i) {
        const int32_t c = FRowPoints[size_t(i)];
        if (k < aDrop.size() && aDrop[k].first == r && aDrop[k].second == c) {
          ++k;
          --aCount[BlockAt(c, r)];
          continue;
        }
        FRowPoints[out++] = c;
      }
      begin = end;
      FRowStart[size_t(r) + 1] = int64_t(out);
    }
    FRowPoints.resize(out);
  };
  // The highest point of each block (its least depth; none: the largest
  // depth), read when first asked.
  // Threads that read a block at once each write the same.
  constexpr int32_t kUnread = std::numeric_limits<int32_t>::min();
  std::vector<int32_t> top;
  std::once_flag topMade, highestRead;
  int32_t highest = kUnread; // of the whole raster
  auto topOf = [&](int32_t bx, int32_t by) {
    std::call_once(topMade, [&] { top.assign(size_t(FCols) * size_t(FRows), kUnread); });
    std::atomic_ref<int32_t> read(top[size_t(by) * size_t(FCols) + size_t(bx)]);
    int32_t t = read.load(std::memory_order_relaxed);
    if (t == kUnread) {
      t = std::numeric_limits<int32_t>::max();
      const int32_t c0 = bx * FBlock, c1 = std::min(FWidth, c0 + FBlock);
      for (int32_t y = by * FBlock; y < std::min(FHeight, (by + 1) * FBlock); ++y) {
        const auto [s0, s1] = Points(true, y);
        const int32_t *depth = aDepth(y);
        for (const int32_t *q = FirstNotBelow(s0, s1, c0); q < s1 && *q < c1; ++q)
          t = std::min(t, depth[*q]);
      }
      read.store(t, std::memory_order_relaxed);
    }
    return t;
  };
  // First the points under the ground: a handful amid sparse ground (fewer
  // than about two points a square metre in the blocks round it), fewer
  // than the points of that ground round them, below every one of those
  // by far more than their relief and many times their spacing, lie under
  // that ground whatever lies beside them at their height: another scan's
  // points under this one, the gap between them one gap. They are judged
  // first, so the ground above them is judged without them. (A pit's
  // floor in dense ground is not asked; in sparse ground it lies less deep
  // than a few spacings, or is a gap as deep.)
  auto isUnder = [&](int32_t r, int32_t c, double best, int32_t br, int32_t bc, int32_t t) {
    if (roundOnce(c, r, t) >= 2 * kWindowPoints)
      return false;
    const double spacing = spacingOnce(bc, br, t);
    if (best > kStrayGap * spacing)
      return false;
    // Some point round it must stand that far above it: the raster's
    // highest, then the blocks', tell where none can.
    const double round = best + 2 * spacing, above = double(aDepth(r)[c]) - 100 * kStrayGap * spacing;
    std::call_once(highestRead, [&] {
      int32_t least = std::numeric_limits<int32_t>::max();
      for (int32_t y = 0; y < FHeight; ++y) {
        const auto [s0, s1] = Points(true, y);
        const int32_t *depth = s0 < s1 ? aDepth(y) : nullptr;
        for (const int32_t *q = s0; q < s1; ++q)
          least = std::min(least, depth[*q]);
      }
      highest = least;
    });
    if (!(double(highest) < above))
      return false;
    const int32_t rr = int32_t(std::ceil(round));
    bool any = false;
    for (int32_t by = std::max(0, r - rr) / FBlock; by <= std::min(FHeight - 1, r + rr) / FBlock && !any; ++by)
      for (int32_t bx = std::max(0, c - rr) / FBlock; bx <= std::min(FWidth - 1, c + rr) / FBlock && !any; ++bx)
        any = double(topOf(bx, by)) < above;
    if (!any)
      return false;
    const RRound k = pointsAbout(c, r, round, 0, false);
    return k.Above && k.Found >= 3 && k.Same < k.Found && k.Gap > kAirRelief * (k.Hi - k.Lo) &&
           k.Gap > 100 * kStrayGap * spacing;
  };
  // Then the points alone, and those in the air: far off their nearest
  // point, with no point at their own height about as near as the
  // ground's spacing (a wall's or a pole's top goes on beside it), and off
  // every other point within two spacings beyond that by far more than
  // their own relief, those points more than the ones at their height
  // there (a point of sparse ground beside a cluster in the air, its
  // nearest neighbours a little further than usual, as at the raster's
  // border, is the ground the cluster stands over).
  auto isStray = [&](int32_t r, int32_t c, double best, int32_t br, int32_t bc, int32_t t) {
    const double spacing = spacingOnce(bc, br, t);
    if (best > kStrayGap * spacing)
      return true;
    const double own = std::max(kOwnSpacings * spacing, std::sqrt(2.0));
    if (best <= own && !(std::fabs(double(aDepth(br)[bc]) - double(aDepth(r)[c])) > airGap))
      return false;
    const RRound k = pointsAbout(c, r, best + 2 * spacing, own, true);
    return !k.GoesOn && k.Found >= 3 && k.Same < k.Found && k.Gap > kAirRelief * (k.Hi - k.Lo);
  };
  // Both judged in one walk; where points under the ground are found, the
  // rest are judged again without them.
  TFound under, drop;
  if (!eachAsked(
          [&](int32_t r, int32_t c, double best, int32_t br, int32_t bc, int32_t t, TFound *aLists) -> TFound * {
            return isUnder(r, c, best, br, bc, t) ? &aLists[0] : isStray(r, c, best, br, bc, t) ? &aLists[1] : nullptr;
          },
          under, drop))
    return 0;
  if (!under.empty()) {
    leaveOut(under);
    SumCounts(aCount);
    drop.clear();
    TFound none;
    if (!eachAsked(
            [&](int32_t r, int32_t c, double best, int32_t br, int32_t bc, int32_t t, TFound *aLists) -> TFound * {
              return isStray(r, c, best, br, bc, t) ? &aLists[1] : nullptr;
            },
            none, drop))
      return 0;
  }
  if (!drop.empty())
    leaveOut(drop);
  FStrays = int64_t(under.size() + drop.size());
  if (FStrays > 0)
    ColumnsFromRows();
  return FStrays;
}

void TQsSectionsCoverage::HandfulsAlone(std::span<const int32_t> aCount,
                                        const std::function<int64_t(int32_t, int32_t, int32_t, int32_t)> &aWindow,
                                        int64_t aHandfuls) {
  if (aHandfuls == 0)
    return;
  // Beyond twice the widest seal nothing seals across to them whatever
  // the spacing: fewer than a window's points there stand alone.
  const int32_t farthest = std::max(1, int32_t(std::ceil(2 * kWidestSeal / (FBlock * FScale)))) + 1;
  // Each block is judged from the counts and the spacing map alone and
  // changes only its own seal: the block rows go in bands side by side,
  // unless so few blocks are judged that waking the threads costs more.
  const int32_t band = aHandfuls < kFewHandfuls ? std::max(FRows, 1) : BandSize(FRows, kBandBlockRows);
  InBands(FRows, band, false, [&](int32_t aFirst, int32_t aEnd, int32_t) {
  for (int32_t by = aFirst; by < aEnd; ++by)
    for (int32_t bx = 0; bx < FCols; ++bx) {
      const size_t at = size_t(by) * size_t(FCols) + size_t(bx);
      if (aCount[at] == 0 || !(FSeal[at] > 0))
        continue;
      auto within = [&](int32_t r) { return aWindow(bx - r, by - r, bx + r, by + r); };
      // The windows about the block grown ring by ring while they hold a
      // handful: where rings of blocks round one stand empty, the
      // handful's gap to the nearest point beyond against the spacing
      // there.
      int32_t r = 0;
      int64_t n = within(0);
      bool alone = false;
      while (n < kWindowPoints && !alone) {
        int32_t k = r + 1;
        int64_t m = within(k);
        auto whole = [&](int32_t q) { return bx - q <= 0 && by - q <= 0 && bx + q >= FCols - 1 && by + q >= FRows - 1; };
        while (m == n && k < r + farthest && !whole(k))
          m = within(++k);
        // No other point at all: nothing to stand apart from.
        if (m == n) {
          alone = !whole(k);
          break;
        }
        if (k > r + kHandfulRing)
          alone = GapBeyond(bx - r, by - r, bx + r, by + r, aWindow);
        r = k, n = m;
      }
      if (alone)
        FSeal[at] = 0.0f;
    }
  });
}

bool TQsSectionsCoverage::GapBeyond(int32_t aBlockX0, int32_t aBlockY0, int32_t aBlockX1, int32_t aBlockY1,
                                    const std::function<int64_t(int32_t, int32_t, int32_t, int32_t)> &aWindow) const {
  const int32_t r0 = std::max(aBlockY0, 0) * FBlock, r1 = std::min(FHeight, (aBlockY1 + 1) * FBlock);
  const int32_t c0 = std::max(aBlockX0, 0) * FBlock, c1 = std::min(FWidth, (aBlockX1 + 1) * FBlock);
  // The nearest point outside the blocks to any inside them, row by row
  // outwards from each: inside the blocks' rows the nearest before and
  // after them, elsewhere the nearest to the point's column.
  double best = std::numeric_limits<double>::infinity();
  int32_t bc = 0, br = 0;
  for (int32_t r = r0; r < r1; ++r) {
    const auto [q0, q1] = Points(true, r);
    for (const int32_t *p = FirstNotBelow(q0, q1, c0); p < q1 && *p < c1; ++p)
      for (int32_t d = 0; d < std::max(FWidth, FHeight) && double(d) < best; ++d)
        for (int32_t side = 0; side < (d == 0 ? 1 : 2); ++side) {
          const int32_t y = side == 0 ? r - d : r + d;
          if (y < 0 || y >= FHeight)
            continue;
          const auto [s0, s1] = Points(true, y);
          auto consider = [&](const int32_t *q) {
            if (q < s0 || q >= s1)
              return;
            const double dist = std::hypot(double(*q - *p), double(d));
            if (dist < best)
              best = dist, bc = *q, br = y;
          };
          if (y >= r0 && y < r1) {
            const int32_t *first = FirstNotBelow(s0, s1, c0);
            consider(first - 1);
            consider(FirstNotBelow(first, s1, c1));
          } else {
            const int32_t *near = FirstNotBelow(s0, s1, *p);
            consider(near - 1);
            consider(near);
          }
        }
  }
  if (!std::isfinite(best))
    return false;
  // The spacing round the nearest point beyond: the map's where the blocks
  // round its own hold enough points to tell it; else (two or three points
  // of sparse ground in one block read as a block's side apart) over a
  // window grown until it holds that many, as the map reads sparse points.
  const int32_t bx = bc / FBlock, by = br / FBlock;
  int32_t h = 1;
  int64_t pts = aWindow(bx - h, by - h, bx + h, by + h);
  double spacing = FSpacing[BlockAt(bc, br)];
  if (pts < kWindowPoints) {
    const int32_t widest = std::max(1, int32_t(std::ceil(2 * kWidestSeal / (FBlock * FScale))));
    while (pts < kWindowPoints && h < widest &&
           (bx - h > 0 || by - h > 0 || bx + h < FCols - 1 || by + h < FRows - 1)) {
      h = std::min(2 * h, widest);
      pts = aWindow(bx - h, by - h, bx + h, by + h);
    }
    const double area = double(std::min(bx + h, FCols - 1) - std::max(bx - h, 0) + 1) *
                        double(std::min(by + h, FRows - 1) - std::max(by - h, 0) + 1);
    spacing = std::max(spacing, FBlock * std::sqrt(area / double(std::max<int64_t>(pts, 1))));
  }
  return best > kStrayGap * spacing;
}

bool TQsSectionsCoverage::FartherApartThan(int32_t aBlockX, int32_t aBlockY, double aCells) const {
  // Every point of the block against the lines within aCells of it.
  const int32_t r0 = aBlockY * FBlock, r1 = std::min(FHeight, r0 + FBlock);
  const int32_t c0 = aBlockX * FBlock, c1 = std::min(FWidth, c0 + FBlock);
  const int32_t reach = int32_t(std::min(std::ceil(aCells), double(std::max(FWidth, FHeight))));
  bool any = false;
  for (int32_t r = r0; r < r1; ++r) {
    const auto [q0, q1] = Points(true, r);
    for (const int32_t *p = FirstNotBelow(q0, q1, c0); p < q1 && *p < c1; ++p) {
      any = true;
      for (int32_t y = std::max(0, r - reach); y <= std::min(FHeight - 1, r + reach); ++y) {
        const auto [s0, s1] = Points(true, y);
        const int32_t *at = FirstNotBelow(s0, s1, *p);
        for (const int32_t *q : {at - 1, at, at + 1})
          if (q >= s0 && q < s1 && !(y == r && *q == *p) &&
              std::hypot(double(*q - *p), double(y - r)) <= aCells)
            return false;
      }
    }
  }
  return any;
}

double TQsSectionsCoverage::NearestApart() const {
  // Up to this many points, spread over the raster's rows, each against
  // every line within its nearest distance so far.
  constexpr size_t kSamples = 2000;
  const size_t all = FRowPoints.size();
  if (all < 2)
    return 0;
  const size_t every = std::max<size_t>(1, all / kSamples);
  std::vector<double> nearest;
  size_t i = 0;
  for (int32_t r = 0; r < FHeight; ++r)
    for (int64_t k = FRowStart[size_t(r)]; k < FRowStart[size_t(r) + 1]; ++k, ++i) {
      if (i % every != 0)
        continue;
      const int32_t c = FRowPoints[size_t(k)];
      double best = std::numeric_limits<double>::infinity();
      for (int32_t d = 0; d < std::max(FWidth, FHeight) && double(d) < best; ++d)
        for (const int32_t y : {r - d, r + d}) {
          if (y < 0 || y >= FHeight || (d == 0 && y != r) || (d > 0 && y == r))
            continue;
          const auto [p0, p1] = Points(true, y);
          const int32_t *at = FirstNotBelow(p0, p1, c);
          for (const int32_t *q : {at - 1, at, at + 1}) {
            if (q < p0 || q >= p1 || (y == r && *q == c))
              continue;
            best = std::min(best, std::hypot(double(*q - c), double(d)));
          }
        }
      if (std::isfinite(best))
        nearest.push_back(best);
    }
  if (nearest.empty())
    return 0;
  std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(nearest.size() / 2), nearest.end());
  return nearest[nearest.size() / 2] * FScale;
}

void TQsSectionsCoverage::HoldNotAlone() {
  // Points that stand alone tell nothing of where the ground ends: the
  // outermost lines with points are those of points that seal. One pass:
  // a row's points in ascending columns find their block's seal by a
  // division only where they enter a new block.
  int64_t alone = 0;
  std::fill(FRowHolds.begin(), FRowHolds.end(), 0);
  std::fill(FColumnHolds.begin(), FColumnHolds.end(), 0);
  FFirstRow = FFirstColumn = 0;
  FLastRow = FLastColumn = -1;
  for (int32_t r = 0; r < FHeight; ++r) {
    const auto [p0, p1] = Points(true, r);
    const float *rowSeal = FSeal.data() + size_t(r / FBlock) * size_t(FCols);
    int32_t blockEnd = 0;
    bool seals = false;
    for (const int32_t *p = p0; p < p1; ++p) {
      if (*p >= blockEnd) {
        const int32_t b = *p / FBlock;
        blockEnd = (b + 1) * FBlock;
        seals = rowSeal[b] > 0;
      }
      if (!seals) {
        ++alone;
        continue;
      }
      FRowHolds[size_t(r)] = 1;
      FColumnHolds[size_t(*p)] = 1;
      if (FLastRow < FFirstRow)
        FFirstRow = r, FFirstColumn = FLastColumn = *p;
      FLastRow = r;
      FFirstColumn = std::min(FFirstColumn, *p);
      FLastColumn = std::max(FLastColumn, *p);
    }
  }
  const int64_t all = int64_t(FRowPoints.size());
  FAnyAlone = alone > 0;
  if (all > 0 && 2 * alone > all)
    FFarApart = NearestApart();
}

void TQsSectionsCoverage::SumCounts(std::span<const int32_t> aCount) {
  const size_t sw = size_t(FCols) + 1;
  // Kept modulo 2^32: a window's count is exact while it holds fewer
  // cells than that (any raster below 65,536 cells a side), at half the
  // memory of 64 bits. In the scratch past the counts; the first row and
  // column zero.
  uint32_t *cells = reinterpret_cast<uint32_t *>(Scratch() + Lined(4 * int64_t(aCount.size())));
  std::fill_n(cells, sw, 0u);
  // The row's running sum kept apart, so no entry waits on the one just
  // stored.
  for (int32_t y = 0; y < FRows; ++y) {
    const int32_t *row = aCount.data() + size_t(y) * size_t(FCols);
    uint32_t *out = cells + size_t(y + 1) * sw + 1;
    const uint32_t *up = out - sw;
    out[-1] = 0;
    uint32_t run = 0;
    for (int32_t x = 0; x < FCols; ++x) {
      run += uint32_t(row[x]);
      out[x] = run + up[x];
    }
  }
  FSums = cells;
}

void TQsSectionsCoverage::ReadSpacing(std::span<const int32_t> aCount, double aScale, double aStep) {
  const int32_t side = std::max(FWidth, FHeight);
  // Summed counts of filled cells, so a window of blocks is read at once.
  SumCounts(aCount);
  // The blocks round (bx, by) that hold a point, the block's own included
  // (clipped to the map): nine counts read where a summed table of them
  // would take a word a block.
  auto heldRound = [&](int32_t bx, int32_t by) {
    int64_t n = 0;
    for (int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, FRows - 1); ++y) {
      const int32_t *row = aCount.data() + size_t(y) * size_t(FCols);
      for (int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, FCols - 1); ++x)
        n += row[x] > 0;
    }
    return n;
  };
  auto window = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return CountIn(x0, y0, x1, y1); };
  const double blockSide = FBlock * aScale;
  // The widest window, in blocks: its half side twice the farthest seal.
  const int32_t widestWindow = std::max(1, int32_t(std::ceil(2 * kWidestSeal / blockSide)));
  const int32_t stepHalf = [&] {
    const double h = std::floor(aStep / (2 * aScale) + 1e-9);
    return h > 0 && h < side ? int32_t(h) : h >= side ? side : 0;
  }();
  const double widestSeal = kWidestSeal / aScale;
  // The spacings of the blocks with points, and their points.
  std::vector<double> spacings;
  std::vector<int32_t> weights;
  // The block rows are read side by side, each into its own places among
  // the spacings, in the order of the blocks.
  std::vector<size_t> rowPlace(size_t(FRows) + 1, 0);
  for (int32_t by = 0; by < FRows; ++by) {
    const int32_t *row = aCount.data() + size_t(by) * size_t(FCols);
    rowPlace[size_t(by) + 1] = rowPlace[size_t(by)] + size_t(std::count_if(row, row + FCols, [](int32_t c) { return c > 0; }));
  }
  // Made once at its size: grown, it would hold up to three times that.
  AssignPrefaulted(spacings, rowPlace.back(), 0.0, kFewPagesFrom);
  AssignPrefaulted(weights, rowPlace.back(), 0, kFewPagesFrom);
  // The blocks of fewer points than a window's that seal, which
  // HandfulsAlone judges.
  std::atomic<int64_t> handfuls{0};
  InBands(FRows, BandSize(FRows, kBandBlockRows), false, [&](int32_t aFirst, int32_t aEnd, int32_t) {
  int64_t handfulsHere = 0;
  for (int32_t by = aFirst; by < aEnd; ++by) {
    size_t place = rowPlace[size_t(by)];
    for (int32_t bx = 0; bx < FCols; ++bx) {
      int64_t pts = window(bx - 1, by - 1, bx + 1, by + 1);
      if (pts == 0) {
        // No point round it: the step's band, no seal, the finest spacing.
        const size_t at = size_t(by) * size_t(FCols) + size_t(bx);
        FBand[at] = stepHalf, FSeal[at] = 0.0f, FSpacing[at] = 1.0f;
        continue;
      }
      const int64_t occupied = heldRound(bx, by);
      double spacing = 0, sealSpacing = -1;
      bool alone = false;
      if (pts >= 2 * occupied) {
        // Points spread over each block that holds any: the scan's edge,
        // where blocks beside stand empty, does not thin them.
        spacing = blockSide * std::sqrt(double(occupied) / double(pts));
        // Points denser than the cells fill most of them, and the cells
        // filled tell only the cell: the share left empty tells how dense
        // the points are (points at random leave a cell empty with a
        // chance of e to the minus the points a cell). So the seal is the
        // points' own at any cell, not a cell or two; at least the cells
        // beside a filled one, where its point may lie at the very edge.
        const double cellsIn = double(occupied) * double(FBlock) * double(FBlock);
        const double filled = std::min(double(pts) / cellsIn, 1 - 0.5 / cellsIn);
        sealSpacing = std::clamp(aScale / std::sqrt(-std::log1p(-filled)), aScale / kSealSpacings, spacing);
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
          pts = window(bx - r, by - r, bx + r, by + r);
        }
        spacing = blockSide * std::sqrt(double(area(r)) / double(pts));
        // At the points' edge and corner the window reaches out over open
        // ground: the quarters of it beside the block's row and column that
        // hold next to none of its points are left out of the seal's
        // spacing, so a gate's posts seal no wider than the ground between.
        {
          int64_t open = 0;
          const double few = std::max(1.0, double(pts) / 8);
          for (const int32_t sx : {-1, 1})
            for (const int32_t sy : {-1, 1}) {
              const int32_t x0 = sx < 0 ? bx - r : bx + 1, x1 = sx < 0 ? bx - 1 : bx + r;
              const int32_t y0 = sy < 0 ? by - r : by + 1, y1 = sy < 0 ? by - 1 : by + r;
              const int32_t cx0 = std::max(x0, 0), cx1 = std::min(x1, FCols - 1);
              const int32_t cy0 = std::max(y0, 0), cy1 = std::min(y1, FRows - 1);
              if (cx1 < cx0 || cy1 < cy0)
                continue;
              if (double(window(cx0, cy0, cx1, cy1)) < few)
                open += int64_t(cx1 - cx0 + 1) * int64_t(cy1 - cy0 + 1);
            }
          sealSpacing = blockSide * std::sqrt(double(std::max<int64_t>(area(r) - open, 1)) / double(pts));
          sealSpacing = std::min(sealSpacing, spacing);
        }
        // Too few points within the widest window, or the points found lie
        // far denser further out than around the block (a stray point off
        // a scan, a handful of points): they stand alone.
        // The raster's border cuts the window of the outermost points: as
        // dense points there find as many fewer.
        const double side = 2.0 * r + 1;
        const double need = std::max(2.0, double(kWindowPoints) * double(area(r)) / (side * side));
        alone = double(pts) < need ||
                (r > before && 4 * double(ptsBefore) * double(area(r)) < double(pts) * double(area(before)));
        // Points so far apart that the widest seal does not reach across a
        // square of them (the middle of four lies further than it from
        // each) stand alone however many a window holds.
        if (!alone && spacing > kWidestSeal / 2)
          alone = FartherApartThan(bx, by, std::sqrt(2.0) * widestSeal);
      }
      // Points further apart than the widest band sample no ground a step
      // can follow.
      spacing = std::clamp(spacing, aScale, std::max(aScale, kWidestSpacing));
      const size_t at = size_t(by) * size_t(FCols) + size_t(bx);
      FSpacing[at] = float(spacing / aScale);
      if (sealSpacing < 0)
        sealSpacing = spacing;
      sealSpacing = std::min(sealSpacing, spacing);
      FSeal[at] = alone ? 0.0f : float(std::min(kSealSpacings * sealSpacing / aScale, widestSeal));
      FBand[at] = std::max(stepHalf, CellsUp(spacing / 2, aScale, side));
      if (aCount[at] > 0)
        weights[place] = aCount[at], spacings[place++] = spacing;
      handfulsHere += aCount[at] > 0 && aCount[at] < kWindowPoints && FSeal[at] > 0;
    }
  }
  handfuls.fetch_add(handfulsHere, std::memory_order_relaxed);
  });
  HandfulsAlone(aCount, window, handfuls.load());
  // Half of the points lie in blocks at most this sparse.
  if (!spacings.empty())
    FTypical = WeightedMedian(spacings, weights);
}

namespace {
// Lines of blocks read on the caller alone up to this many blocks: a
// worker's wake-up costs more than a pass over them.
constexpr int64_t kAloneBlocks = int64_t(1) << 13;
// The columns of blocks read at once on the caller alone, side by side in
// the scratch, so each step of the windows reads and writes them together.
constexpr int32_t kColumnGroup = 8;

// aOut[x] = the least of aA[x] and aB[x], eight at a time: read and
// compared together, then written, so the compiler takes them as one.
inline void LeastOf(const float *aA, const float *aB, float *aOut, size_t aCount) {
  size_t x = 0;
  for (; x + 8 <= aCount; x += 8) {
    float t[8];
    for (int j = 0; j < 8; ++j)
      t[j] = std::min(aA[x + j], aB[x + j]);
    std::memcpy(aOut + x, t, sizeof t);
  }
  for (; x < aCount; ++x)
    aOut[x] = std::min(aA[x], aB[x]);
}

// aYes where aIf, else aNo, picked by a mask: the blocks' tests fall at
// random, and a branch on them would be guessed wrong half the time.
inline float Pick(bool aIf, float aYes, float aNo) {
  const uint32_t mask = 0u - uint32_t(aIf);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(aYes) & mask) | (std::bit_cast<uint32_t>(aNo) & ~mask));
}

// For G lines of aCount entries (aLoad(i, g): line g's i-th), each entry's
// least of aCeil and of its line's entries within aReach of it, at
// [i * G + g] of the span returned (in aPad or aSpare). The lines are
// padded with aCeil by aReach either side; windows of 2, 4, ... entries,
// each the least of two halves, until two windows as wide as a power of
// two overlap across the whole reach. A least is exact in any order.
template <int G, class Load>
const float *LeastWithin(int32_t aCount, int32_t aReach, float aCeil, std::vector<float> &aPad,
                         std::vector<float> &aSpare, const Load &aLoad) {
  const size_t n = size_t(aCount), k = size_t(aReach), len = n + 2 * k;
  aPad.resize(len * G);
  aSpare.resize(len * G);
  float *a = aPad.data(), *b = aSpare.data();
  std::fill(a, a + k * G, aCeil);
  std::fill(a + (k + n) * G, a + len * G, aCeil);
  for (size_t i = 0; i < n; ++i)
    for (int g = 0; g < G; ++g)
      a[(k + i) * G + size_t(g)] = std::min(aCeil, aLoad(i, g));
  // The widest window, a power of two: no narrower than half the reach's
  // 2 aReach + 1 entries, rounded up.
  size_t wide = 1;
  while (wide < k + 1)
    wide *= 2;
  // a[j] the least of the `half` entries from j on, for j up to len - half.
  for (size_t half = 1; half < wide; half *= 2) {
    LeastOf(a, a + half * G, b, (len - 2 * half + 1) * G);
    std::swap(a, b);
  }
  LeastOf(a, a + (2 * k + 1 - wide) * G, b, n * G);
  return b;
}
} // namespace

namespace {
// A row's scratch of the cover, one per thread that judges rows.
struct RCoverRows {
  std::vector<int32_t> Above, Below, D, V, Rest, L1;
  std::vector<int64_t> Next;
  std::vector<std::pair<int32_t, int32_t>> Stretches;
  std::vector<double> F, ZNum, ZDen;
  void Size(size_t aWidth) {
    if (Next.size() == aWidth)
      return;
    Above.resize(aWidth), Below.resize(aWidth), D.resize(aWidth), V.resize(aWidth), L1.resize(aWidth);
    Next.resize(aWidth);
    F.resize(aWidth), ZNum.resize(aWidth + 1), ZDen.resize(aWidth + 1);
    Rest.reserve(aWidth);
  }
};
} // namespace

namespace {
// A line of blocks' scratch of the cover's bounds, one per thread.
struct RWindowLine {
  std::vector<float> Pad, Spare;
};
} // namespace

// The rule: an empty cell is covered where the nearest filled cell (the
// distance between the cells' middles) lies within the seal of that
// cell's block; of points as near, the one above in its column, and
// between columns the one the row's lower envelope keeps. Every pass
// below that skips cells decides them as the rule would; the cells it
// cannot decide get the rule itself.
void TQsSectionsCoverage::Cover() {
  // Its bounds take the scratch of the summed counts.
  FSums = nullptr;
  const size_t w = size_t(FWidth);
  for (int32_t r = 0; r < FHeight; ++r) {
    uint8_t *st = FState.data() + size_t(r) * w;
    const auto [p0, p1] = Points(true, r);
    for (const int32_t *p = p0; p < p1; ++p)
      st[*p] = kFilled;
  }
  // Eight running maxima side by side, not one waiting on the last.
  float lanes[8] = {};
  size_t b8 = 0;
  for (; b8 + 8 <= FSeal.size(); b8 += 8)
    for (int j = 0; j < 8; ++j)
      lanes[j] = std::max(lanes[j], FSeal[b8 + size_t(j)]);
  for (; b8 < FSeal.size(); ++b8)
    lanes[0] = std::max(lanes[0], FSeal[b8]);
  float widest = 0;
  for (float s : lanes)
    widest = std::max(widest, s);
  if (widest <= 0)
    return;
  const int32_t reach = int32_t(std::min<double>(std::ceil(widest), 1e9));
  constexpr int32_t kNone = std::numeric_limits<int32_t>::max() / 4;
  // The blocks' first entries by row, and the block of each column.
  std::vector<size_t> rowBlock(static_cast<size_t>(FHeight));
  for (int32_t r = 0; r < FHeight; ++r)
    rowBlock[size_t(r)] = size_t(r / FBlock) * size_t(FCols);
  std::vector<int32_t> columnBlock(w);
  for (size_t c = 0; c < w; ++c)
    columnBlock[c] = int32_t(c / size_t(FBlock));
  // Bound 1: nearSeal, the least seal of the blocks with points within
  // kRound blocks of the cell's block, no more than kRound blocks' side.
  // A cell with a point within nearSeal has its nearest point in one of
  // those blocks, so that point's seal is at least nearSeal: covered.
  const int32_t kRound = std::clamp(int32_t(std::ceil(widest / float(FBlock))), 1, 16);
  const float kNoSeal = float(kRound) * float(FBlock);
  // In the scratch, where the spacing's counts were.
  const size_t blocks = FSeal.size();
  uint8_t *bounds = Scratch();
  const std::span<float> nearSeal(reinterpret_cast<float *>(bounds), blocks),
      along(reinterpret_cast<float *>(bounds + Lined(4 * int64_t(blocks))), blocks);
  std::fill(nearSeal.begin(), nearSeal.end(), kNoSeal);
  std::fill(along.begin(), along.end(), kNoSeal);
  for (int32_t r = 0; r < FHeight; ++r) {
    const auto [p0, p1] = Points(true, r);
    for (const int32_t *p = p0; p < p1; ++p)
      nearSeal[rowBlock[size_t(r)] + size_t(columnBlock[size_t(*p)])] = 0;
  }
  // Bound 1 nearer in: the same over k blocks (k = 1, 2, 4, 8 below
  // kRound), no more than k blocks' side, floored to whole cells and kept
  // in a byte (at most 255: a smaller bound holds as well). The nearest
  // point to a cell lies within h of it, h its distance along and across
  // together to some point (below), so within ceil(h / block) blocks of
  // the cell's block: where that is at most k and h at most the level's
  // bound, its seal is at least h: covered. Ring gaps beside denser rings
  // are decided here rather than by the envelope. Over blocks of a few
  // cells the levels cost more than the envelope they spare.
  std::array<int32_t, 4> levelK{};
  int32_t levels = 0;
  for (int32_t k = 1; FBlock >= 4 && k < kRound && levels < int32_t(levelK.size()); k *= 2)
    levelK[size_t(levels++)] = k;
  const std::span<uint8_t> nearLevel(bounds + 2 * Lined(4 * int64_t(blocks)), blocks * size_t(levels));
  std::fill(nearLevel.begin(), nearLevel.end(), uint8_t(0));
  // The rows of blocks, then their columns: few blocks on the caller alone,
  // a handful of columns at once; else side by side, a line at a time,
  // each thread with its own scratch. aLoad(b) gives block b's entry,
  // aStore(b, least) takes its least within aReach.
  const bool alone = int64_t(FCols) * int64_t(FRows) <= kAloneBlocks;
  std::array<RWindowLine, kThreadSlots> windows;
  auto eachLine = [&](int32_t aLines, const std::function<void(int32_t, int32_t, RWindowLine &)> &aBody) {
    constexpr int32_t kChunk = 32;
    if (alone) {
      aBody(0, aLines, windows[0]);
      return;
    }
    platform::ParallelFor((aLines + kChunk - 1) / kChunk, [&](int32_t aIndex, int32_t aThread) {
      aBody(aIndex * kChunk, std::min(aLines, (aIndex + 1) * kChunk), windows[size_t(aThread)]);
    });
  };
  const size_t cols = size_t(FCols);
  auto alongRows = [&](int32_t aReach, float aCeil, const auto &aLoad, const auto &aStore) {
    eachLine(FRows, [&](int32_t aFirst, int32_t aEnd, RWindowLine &s) {
      for (int32_t by = aFirst; by < aEnd; ++by) {
        const size_t row = size_t(by) * cols;
        const float *m =
            LeastWithin<1>(FCols, aReach, aCeil, s.Pad, s.Spare, [&](size_t i, int) { return aLoad(row + i); });
        for (size_t bx = 0; bx < cols; ++bx)
          aStore(row + bx, m[bx]);
      }
    });
  };
  auto alongColumns = [&](int32_t aReach, float aCeil, const auto &aLoad, const auto &aStore) {
    eachLine(FCols, [&](int32_t aFirst, int32_t aEnd, RWindowLine &s) {
      int32_t bx = aFirst;
      for (; alone && bx + kColumnGroup <= aEnd; bx += kColumnGroup) {
        const float *m = LeastWithin<kColumnGroup>(FRows, aReach, aCeil, s.Pad, s.Spare,
                                                   [&](size_t i, int g) { return aLoad(i * cols + size_t(bx + g)); });
        for (size_t by = 0; by < size_t(FRows); ++by)
          for (int g = 0; g < kColumnGroup; ++g)
            aStore(by * cols + size_t(bx + g), m[by * kColumnGroup + size_t(g)]);
      }
      for (; bx < aEnd; ++bx) {
        const float *m = LeastWithin<1>(FRows, aReach, aCeil, s.Pad, s.Spare,
                                        [&](size_t i, int) { return aLoad(i * cols + size_t(bx)); });
        for (size_t by = 0; by < size_t(FRows); ++by)
          aStore(by * cols + size_t(bx), m[by]);
      }
    });
  };
  // The least seal of each row's blocks within aReach (aNone: a block
  // without its own), into along.
  auto sealsAlong = [&](int32_t aReach, float aNone) {
    alongRows(
        aReach, aNone, [&](size_t b) { return Pick(nearSeal[b] == 0, FSeal[b], aNone); },
        [&](size_t b, float v) { along[b] = v; });
  };
  const auto fromAlong = [&](size_t b) { return along[b]; };
  for (int32_t level = 0; level < levels; ++level) {
    const int32_t k = levelK[size_t(level)];
    const float none = float(k) * float(FBlock);
    sealsAlong(k, none);
    alongColumns(k, none, fromAlong, [&](size_t b, float v) {
      nearLevel[b * size_t(levels) + size_t(level)] = uint8_t(std::min(std::floor(v), 255.0f));
    });
  }
  // The least of each row's blocks within kRound, then of the columns'.
  sealsAlong(kRound, kNoSeal);
  alongColumns(kRound, kNoSeal, fromAlong, [&](size_t b, float v) { nearSeal[b] = v; });
  // Bound 2: each block's distance (in blocks, between middles, by steps
  // to the eight blocks round: no shorter than the straight one) to the
  // nearest block with a point. Every cell of the block lies within
  // (that + a diagonal) x block + 1 cells of a point: where that is at most
  // nearSeal, bound 1 covers all its empty cells, unread.
  constexpr float kDiagonal = 1.41421356f;
  const float kFarBlocks = std::numeric_limits<float>::max() / 4;
  const std::span<float> blockFar = along;
  std::fill(blockFar.begin(), blockFar.end(), kFarBlocks);
  for (int32_t r = 0; r < FHeight; ++r) {
    const auto [p0, p1] = Points(true, r);
    for (const int32_t *p = p0; p < p1; ++p)
      blockFar[rowBlock[size_t(r)] + size_t(columnBlock[size_t(*p)])] = 0;
  }
  // Forward, then back: rows in order, each block the least of itself and
  // of the steps from the block before it along its row and from the three
  // beside it in the row before. Rows go two at a time, the second a block
  // behind the first, so each step waits on its own row's last one only.
  // Each block takes the least of the same sums as one row at a time.
  const size_t rows = size_t(FRows);
  auto sweep = [&](bool aForward, const auto &aDone) {
    const ptrdiff_t s = aForward ? 1 : -1;
    auto line = [&](size_t aRow) { return blockFar.data() + (aForward ? aRow : rows - 1 - aRow) * cols +
                                          (aForward ? 0 : cols - 1); };
    // Block i of row aRow (aBefore: the row before, or null), after m.
    auto step = [&](float *aRow, const float *aBefore, size_t i, float &m) {
      const ptrdiff_t at = ptrdiff_t(i) * s;
      float v = aRow[at];
      if (aBefore) {
        v = std::min(v, aBefore[at] + 1);
        if (i > 0)
          v = std::min(v, aBefore[at - s] + kDiagonal);
        if (i + 1 < cols)
          v = std::min(v, aBefore[at + s] + kDiagonal);
      }
      m = i == 0 ? v : std::min(v, m + 1);
      aRow[at] = m;
    };
    for (size_t r = 0; r < rows; r += 2) {
      float *first = line(r), *second = r + 1 < rows ? line(r + 1) : nullptr;
      const float *before = r > 0 ? line(r - 1) : nullptr;
      float m0 = 0, m1 = 0;
      if (second) {
        step(first, before, 0, m0);
        for (size_t i = 1; i < cols; ++i) {
          step(first, before, i, m0);
          step(second, first, i - 1, m1);
        }
        step(second, first, cols - 1, m1);
      } else
        for (size_t i = 0; i < cols; ++i)
          step(first, before, i, m0);
      aDone(r);
      if (second)
        aDone(r + 1);
    }
  };
  sweep(true, [](size_t) {});
  // A block sealed whole is marked by a negative nearSeal (seals are not
  // negative): its cells are sealed before any is judged, so its bound is
  // never read. Each row is marked once its distances are final.
  sweep(false, [&](size_t aRow) {
    const size_t row = (rows - 1 - aRow) * cols;
    const double side = FBlock;
    for (size_t bx = 0; bx < cols; ++bx) {
      const float seal = nearSeal[row + bx];
      nearSeal[row + bx] = Pick(double(blockFar[row + bx] + kDiagonal) * side + 1 <= double(seal), -1.0f, seal);
    }
  });
  // Bound 3: farther than this along and across together (the distance
  // at least that over the root of two), no point seals the cell, as no
  // seal exceeds the widest.
  const int32_t far = int32_t(std::ceil(double(widest) * std::sqrt(2.0))) + 1;
  // Bound 4: farSeal, the largest seal of the blocks within kFarRound
  // blocks of the cell's block (blocks that hold no point seal 0 or more:
  // an upper bound still). Every point within bound 3 of the cell lies in
  // those blocks, and the nearest point lies no further than h: where h
  // over the root of two is beyond farSeal (2 farSeal^2 < h^2, exact in
  // doubles), the nearest point's seal falls short of its distance: not
  // covered, without the envelope.
  const int32_t kFarRound = far / FBlock + 1;
  const std::span<float> farSeal = along;
  // The least of the seals' negatives: the largest seal.
  alongRows(
      kFarRound, 0.0f, [&](size_t b) { return -FSeal[b]; }, [&](size_t b, float v) { farSeal[b] = v; });
  alongColumns(
      kFarRound, 0.0f, [&](size_t b) { return farSeal[b]; }, [&](size_t b, float v) { farSeal[b] = v; });
  // Along each row, the row offset to each column's nearest point (none
  // beyond the widest seal: such a point seals no cell of the row; the one
  // above where both are as near), and h, the least distance along and
  // across together to a point: the distance to the nearest point lies
  // between h over the root of two and h. h at most nearSeal: covered by
  // bound 1; h beyond bound 3: not. The cells left get the rule itself:
  // the nearest point of all (the lower envelope of the parabolas of the
  // columns within reach of them), covered where they lie within its
  // seal. The parabolas' crossings are kept as fractions, compared by
  // products: exact, and no division in the loop.
  // Rows are judged in bands side by side, each band with its own row
  // scratch: a row's cells depend only on the points and the bounds.
  // Sized on the caller: memory taken on a helper thread comes from a heap
  // of its own, whose growth holds up every thread's page faults.
  std::array<RCoverRows, kThreadSlots> scratch;
  for (RCoverRows &s : scratch)
    s.Size(w);
  auto band = [&](int32_t aFirst, int32_t aEnd, int32_t aThread) {
    RCoverRows &s = scratch[size_t(aThread)];
    std::vector<int32_t> &above = s.Above, &below = s.Below, &d = s.D, &v = s.V, &rest = s.Rest, &l1 = s.L1;
    std::vector<int64_t> &next = s.Next;
    std::vector<std::pair<int32_t, int32_t>> &stretches = s.Stretches;
    std::vector<double> &f = s.F, &zNum = s.ZNum, &zDen = s.ZDen;
    // Each column's nearest point above a row (the last one at or before
    // it) and below it (the next one after it), from the band's first row
    // on, followed down the band.
    for (size_t c = 0; c < w; ++c) {
      const int32_t *c0 = FColumnPoints.data() + FColumnStart[c], *c1 = FColumnPoints.data() + FColumnStart[c + 1];
      const int32_t *at = std::lower_bound(c0, c1, aFirst);
      next[c] = int64_t(at - FColumnPoints.data());
      above[c] = at > c0 ? at[-1] : -kNone;
      below[c] = at < c1 ? *at : kNone;
    }
  for (int32_t r = aFirst; r < aEnd; ++r) {
    uint8_t *st = FState.data() + size_t(r) * w;
    const auto [p0, p1] = Points(true, r);
    for (const int32_t *p = p0; p < p1; ++p) {
      const size_t c = size_t(*p);
      above[c] = r;
      const int64_t n = ++next[c];
      below[c] = n < FColumnStart[c + 1] ? FColumnPoints[size_t(n)] : kNone;
    }
    // The holes of the blocks sealed whole; the stretches of the others
    // are judged, each from the columns as far round it as a point can
    // seal.
    const float *sealed = nearSeal.data() + rowBlock[size_t(r)];
    stretches.clear();
    for (int32_t b = 0; b < FCols; ++b) {
      const int32_t x0 = b * FBlock, x1 = std::min(FWidth, x0 + FBlock);
      if (sealed[b] < 0) {
        for (int32_t x = x0; x < x1; ++x)
          st[x] = st[x] == kHole ? uint8_t(kSealed) : st[x];
      } else if (!stretches.empty() && stretches.back().second + 1 == x0)
        stretches.back().second = x1 - 1;
      else
        stretches.emplace_back(x0, x1 - 1);
    }
    rest.clear();
    const float *ns = nearSeal.data() + rowBlock[size_t(r)];
    const float *fs = farSeal.data() + rowBlock[size_t(r)];
    const uint8_t *nl = nearLevel.data() + rowBlock[size_t(r)] * size_t(levels);
    // Bound 1 at the nearest level that holds h.
    auto nearLevelSeals = [&](int32_t h, int32_t b) {
      const int32_t k = (h + FBlock - 1) / FBlock;
      const int32_t level = k <= 1 ? 0 : k <= 2 ? 1 : k <= 4 ? 2 : k <= 8 ? 3 : int32_t(levelK.size());
      return level < levels && h <= int32_t(nl[size_t(b) * size_t(levels) + size_t(level)]);
    };
    // Each stretch is judged from the columns within bound 3 of it: where
    // those overlap, the stretches are read at once. A cell then sees
    // columns further off too, and those lie beyond bound 3 of it, so its
    // decision is the stretch's own.
    for (size_t s = 0; s < stretches.size();) {
      const int32_t lo = std::max(0, stretches[s].first - far);
      int32_t hi = std::min(FWidth - 1, stretches[s].second + far);
      for (++s; s < stretches.size() && stretches[s].first - far <= hi + 1; ++s)
        hi = std::min(FWidth - 1, stretches[s].second + far);
      // Forward: the distance along and across to the nearest point before
      // or at each cell; backward: after it too, and the cells judged (the
      // whole blocks' hold no hole now).
      int32_t h = kNone;
      for (int32_t c = lo; c <= hi; ++c) {
        const int32_t m = std::min(r - above[size_t(c)], below[size_t(c)] - r);
        h = std::min(m > reach ? kNone : m, h + 1);
        l1[size_t(c)] = h;
      }
      const size_t first = rest.size();
      h = kNone;
      for (int32_t c = hi; c >= lo; --c) {
        h = std::min(l1[size_t(c)], h + 1);
        if (st[c] != kHole || h > far)
          continue;
        const int32_t b = columnBlock[size_t(c)];
        if (float(h) <= ns[b] || nearLevelSeals(h, b))
          st[c] = kSealed;
        else if (const double s = -double(fs[b]); !(2 * s * s < double(h) * double(h)))
          rest.push_back(c);
      }
      std::reverse(rest.begin() + std::ptrdiff_t(first), rest.end());
    }
    // The cells left, in stretches whose columns within reach overlap.
    for (size_t i = 0; i < rest.size();) {
      size_t e = i + 1;
      while (e < rest.size() && rest[e] - rest[e - 1] <= 2 * reach + 1)
        ++e;
      const int32_t q0 = std::max(0, rest[i] - reach), q1 = std::min(FWidth - 1, rest[e - 1] + reach);
      // The row offset to each column's nearest point, only where a cell
      // left can see it.
      for (int32_t q = q0; q <= q1; ++q) {
        const int32_t up = r - above[size_t(q)], down = below[size_t(q)] - r;
        d[size_t(q)] = std::min(up, down) > reach ? kNone : up <= down ? -up : down;
      }
      // k + 1 parabolas in the envelope; entry i rules from the crossing
      // zNum[i] / zDen[i] on (entry 0 from the stretch's start).
      int32_t k = -1;
      for (int32_t q = q0; q <= q1; ++q) {
        if (d[size_t(q)] == kNone)
          continue;
        const double fq = double(d[size_t(q)]) * double(d[size_t(q)]) + double(q) * double(q);
        f[size_t(q)] = fq;
        double num = 0, den = 1;
        while (k >= 0) {
          const int32_t p = v[size_t(k)];
          num = fq - f[size_t(p)], den = 2.0 * (q - p);
          if (k == 0 || num * zDen[size_t(k)] > zNum[size_t(k)] * den)
            break;
          --k;
        }
        ++k;
        v[size_t(k)] = q;
        zNum[size_t(k)] = num, zDen[size_t(k)] = den;
      }
      if (k >= 0) {
        int32_t j = 0;
        for (size_t t = i; t < e; ++t) {
          const int32_t x = rest[t];
          while (j < k && zNum[size_t(j) + 1] < double(x) * zDen[size_t(j) + 1])
            ++j;
          const int32_t q = v[size_t(j)];
          const double dx = x - q, dy = d[size_t(q)];
          const float seal = FSeal[rowBlock[size_t(r + d[size_t(q)])] + size_t(columnBlock[size_t(q)])];
          if (dx * dx + dy * dy <= double(seal) * double(seal))
            st[x] = kSealed;
        }
      }
      i = e;
    }
  }
  };
  InBands(FHeight, BandSize(FHeight, kBandRows), true, band);
}

namespace {
// A stretch of empty cells along a raster line that no point seals:
// positions along the line; Border: it runs to the raster's border, so
// nothing tells how far it reaches.
struct REmptyRun {
  int32_t A = 0, B = -1;
  bool Border = false;
};
// A gap no longer than this many times the gaps beside it along the same
// line is the points' own.
constexpr double kLikeGaps = 2;
// The ground covered between two such gaps is one row of points (a
// scan's ring) with the ground it seals either side, crossed up to a
// little aslant: no wider than this many seals, and a few cells.
constexpr double kRowSeals = 2.5;
constexpr double kRowCells = 4;

// Eight cells of the state at once, read as a word: a byte 1 where the
// cell is empty (its low two bits clear: a hole, or a hole a gap's
// judgement marked), else 0. A state's bytes hold 0 to 4.
constexpr uint64_t kLowBits = 0x0101010101010101ull;
inline uint64_t EmptyBytes(uint64_t aCells) { return ~(aCells | (aCells >> 1)) & kLowBits; }
inline uint64_t Word(const uint8_t *aAt) {
  uint64_t x;
  std::memcpy(&x, aAt, 8);
  return x;
}
// The first cell from aAt to aEnd that is empty (aEmpty) or not; aEnd if none.
int32_t NextCell(const uint8_t *aCells, int32_t aAt, int32_t aEnd, bool aEmpty) {
  const uint64_t flip = aEmpty ? 0 : kLowBits;
  for (; aAt + 8 <= aEnd; aAt += 8)
    if (const uint64_t e = EmptyBytes(Word(aCells + aAt)) ^ flip; e != 0)
      return aAt + __builtin_ctzll(e) / 8;
  while (aAt < aEnd && ((aCells[aAt] & 3) == 0) != aEmpty)
    ++aAt;
  return aAt;
}
} // namespace

void TQsSectionsCoverage::SealAcross(double aScale) {
  // The gaps' cells stand as holes while every direction judges them, so
  // the order of the directions changes nothing; kAcross marks them.
  constexpr uint8_t kAcross = 4;
  auto empty = [](uint8_t v) { return (v & 3) == kHole; };
  const size_t w = size_t(FWidth);
  if (FWidth == 0 || FHeight == 0 || !std::memchr(FState.data(), kHole, FState.size()))
    return;
  const double widest = kWidestSeal / aScale;
  // The block of each column and row, read without a division.
  std::vector<int32_t> columnBlock(w), rowBlock(static_cast<size_t>(FHeight));
  for (size_t c = 0; c < w; ++c)
    columnBlock[c] = int32_t(c / size_t(FBlock));
  for (int32_t r = 0; r < FHeight; ++r)
    rowBlock[size_t(r)] = r / FBlock * FCols;
  // Whether any gap's cells were marked kAcross. Each line's gaps are
  // judged by one thread, which marks only that line's cells.
  std::atomic<bool> marked{false};
  // A gap along a line of direction (aDx, 1) (a row: aDx 2) judged with
  // the gaps before and after it: m, its cells sealed where it is the
  // points' own.
  auto judge = [&](int32_t aDx, int32_t aLine, const REmptyRun &p, const REmptyRun &m, const REmptyRun &n) {
    if (m.Border || m.B < m.A)
      return;
    // The cell of position aAt along the line.
    auto cell = [&](int32_t aAt) -> std::pair<int32_t, int32_t> {
      switch (aDx) {
      case 2:
        return {aAt, aLine};
      case 0:
        return {aLine, aAt};
      case 1:
        return {aLine - (FHeight - 1) + aAt, aAt};
      default:
        return {aLine - aAt, aAt};
      }
    };
    const double ds = aDx == 1 || aDx == -1 ? std::sqrt(2.0) : 1.0;
    auto seal = [&](int32_t aAt) {
      const auto [c, r] = cell(aAt);
      return double(FSeal[size_t(rowBlock[size_t(r)] + columnBlock[size_t(c)])]);
    };
    // A gap wider than the widest seal alone is no ring's (seals are not
    // negative), read without the seals either side.
    const double len = double(m.B - m.A + 1) * ds;
    if (len > widest)
      return;
    const double sa = seal(m.A - 1), sb = seal(m.B + 1);
    // The points either side of the gap lie about a seal beyond its empty
    // cells: the gap between them within the widest seal.
    if (!(sa > 0 && sb > 0) || len + sa + sb > widest)
      return;
    // 0: the ground beyond is no row of points with a gap like this one
    // beyond it; 1: a row of points, and beyond it ground running to the
    // border (the last ring's outside); 2: a row and a like gap.
    auto alike = [&](const REmptyRun &o, int32_t aCovered, double aSeal) {
      if (o.B < o.A || double(aCovered) * ds > kRowSeals * aSeal + kRowCells)
        return 0;
      if (o.Border)
        return 1;
      return len <= kLikeGaps * double(o.B - o.A + 1) * ds ? 2 : 0;
    };
    const int before = alike(p, m.A - p.B - 1, std::max(sa, seal(p.B + 1)));
    const int after = alike(n, n.A - m.B - 1, std::max(sb, seal(n.A - 1)));
    // A like gap on one side at least: a strip of points between two
    // stretches of open ground (a bank's edge) seals nothing across.
    if (before == 0 || after == 0 || before + after < 3)
      return;
    // Written once: a line written by every thread at each gap would pass
    // between their caches all the time.
    if (!marked.load(std::memory_order_relaxed))
      marked.store(true, std::memory_order_relaxed);
    for (int32_t at = m.A; at <= m.B; ++at) {
      const auto [c, r] = cell(at);
      FState[size_t(r) * w + size_t(c)] = kAcross;
    }
  };
  // Along rows, in bands of rows side by side: a row's gaps are its own.
  {
    std::array<std::vector<REmptyRun>, kThreadSlots> rowRuns;
    if (!InBands(FHeight, BandSize(FHeight, kBandRows), true, [&](int32_t aFirst, int32_t aEnd, int32_t aThread) {
          std::vector<REmptyRun> &runs = rowRuns[size_t(aThread)];
          for (int32_t r = aFirst; r < aEnd; ++r) {
            const uint8_t *st = FState.data() + size_t(r) * w;
            if (!std::memchr(st, kHole, w))
              continue;
            runs.clear();
            for (int32_t c = NextCell(st, 0, FWidth, true); c < FWidth; c = NextCell(st, c, FWidth, true)) {
              REmptyRun e;
              e.A = c;
              c = NextCell(st, c, FWidth, false);
              e.B = c - 1;
              e.Border = e.A == 0 || c == FWidth;
              if (runs.empty() && e.A > 0)
                runs.push_back({-1, -1, true});
              runs.push_back(e);
            }
            // Points at the raster's border: the border beyond them.
            if (!runs.empty() && runs.back().B < FWidth - 1)
              runs.push_back({FWidth, FWidth, true});
            for (size_t i = 1; i + 1 < runs.size(); ++i)
              judge(2, r, runs[i - 1], runs[i], runs[i + 1]);
          }
        }))
      return;
  }
  // Down the columns and the two diagonals, a row at a time: each line's
  // last three gaps, the middle one judged once the last ends. The lines
  // go in strips side by side, each strip's lines followed down a batch of
  // rows at a time by one thread, with the cells of its lines in the row
  // and the row before (by line) of its own.
  const int32_t hgt = FHeight, wid = FWidth;
  struct RLine {
    REmptyRun Runs[3];
    int32_t Count = 0, Start = -1;
  };
  // The lines' runs, made once for the longest family of lines.
  std::vector<RLine> line;
  line.reserve(w + size_t(FHeight) - 1);
  struct RStrip {
    int32_t First = 0, End = 0; // its lines
    std::vector<uint8_t> Now, Before;
    bool AnyBefore = false;
  };
  const int32_t allLines = FWidth + FHeight - 1;
  // A strip a thread, of about as many cells each.
  const int32_t stripCount =
      std::clamp(std::min(platform::ParallelThreads(), allLines / kAcrossStripLines), 1, int32_t(kThreadSlots));
  std::vector<RStrip> strips(static_cast<size_t>(stripCount));
  for (int32_t dx : {0, 1, -1}) {
    const int32_t lines = dx == 0 ? wid : allLines;
    line.assign(size_t(lines), RLine{});
    // The cells of line aLine: a diagonal's grow from the raster's corner,
    // run at the shorter side's length, then shrink to the other corner.
    auto cellsOf = [&](int32_t aLine) -> int64_t {
      return dx == 0 ? hgt : std::min({aLine + 1, allLines - aLine, wid, hgt});
    };
    const int64_t total = int64_t(wid) * hgt;
    int64_t passed = 0;
    for (int32_t i = 0, at = 0; i < stripCount; ++i) {
      RStrip &s = strips[size_t(i)];
      s.First = at;
      const int64_t upTo = total * (i + 1) / stripCount;
      while (at < lines && (i + 1 == stripCount || passed < upTo))
        passed += cellsOf(at++);
      s.End = at;
      // Before the first row no cell of a line is empty.
      s.Now.assign(size_t(s.End - s.First), 0);
      s.Before.assign(size_t(s.End - s.First), 0);
      s.AnyBefore = false;
    }
    // The column of line aLine in row r.
    auto columnOf = [&](int32_t aLine, int32_t r) { return dx == 0 ? aLine : dx == 1 ? aLine + r - (hgt - 1) : aLine - r; };
    auto first = [&](int32_t aLine) {
      return dx == 0 ? 0 : dx == 1 ? std::max(0, hgt - 1 - aLine) : std::max(0, aLine - (wid - 1));
    };
    auto push = [&](int32_t aLine, const REmptyRun &e) {
      RLine &l = line[size_t(aLine)];
      if (l.Count == 3) {
        l.Runs[0] = l.Runs[1];
        l.Runs[1] = l.Runs[2];
        l.Runs[2] = e;
      } else
        l.Runs[l.Count++] = e;
      if (l.Count == 3)
        judge(dx, aLine, l.Runs[0], l.Runs[1], l.Runs[2]);
    };
    auto close = [&](int32_t aLine, int32_t aEnd, bool aBorder) {
      RLine &l = line[size_t(aLine)];
      REmptyRun e;
      e.A = l.Start;
      e.B = aEnd;
      e.Border = aBorder || l.Start == first(aLine);
      l.Start = -1;
      // Points at the line's start: the border before them.
      if (l.Count == 0 && !e.Border)
        push(aLine, {first(aLine) - 1, first(aLine) - 1, true});
      push(aLine, e);
    };
    auto sweep = [&](RStrip &s, int32_t r) {
      const uint8_t *st = FState.data() + size_t(r) * w;
      const int32_t n = s.End - s.First;
      uint8_t *now = s.Now.data();
      const uint8_t *before = s.Before.data();
      // The strip's lines that cross the row: its cells from cLo to cHi,
      // lines aLo on (the column grows with the line in every family).
      const int32_t cLo = std::max(0, columnOf(s.First, r)), cHi = std::min(wid - 1, columnOf(s.End - 1, r));
      // The strip's cells a few rows on, asked for now: read a strip
      // down the rows, they lie too far apart for the caches to foresee.
      if (r + kAcrossAhead < hgt) {
        const int32_t aLo = std::max(0, columnOf(s.First, r + kAcrossAhead)),
                      aHi = std::min(wid - 1, columnOf(s.End - 1, r + kAcrossAhead));
        const uint8_t *ahead = FState.data() + size_t(r + kAcrossAhead) * w;
        for (int32_t c = aLo; c <= aHi; c += 64)
          __builtin_prefetch(ahead + c);
        if (aLo <= aHi)
          __builtin_prefetch(ahead + aHi);
      }
      uint64_t any = 0;
      std::fill(now, now + n, uint8_t(0));
      if (cLo <= cHi) {
        uint8_t *out = now + (cLo - columnOf(s.First, r));
        const int32_t cells = cHi - cLo + 1;
        int32_t i = 0;
        for (; i + 8 <= cells; i += 8) {
          const uint64_t e = EmptyBytes(Word(st + cLo + i));
          std::memcpy(out + i, &e, 8);
          any |= e;
        }
        for (; i < cells; ++i)
          any |= out[i] = empty(st[cLo + i]);
      }
      // Lines that end at this cell with a run open: it reaches the border.
      auto ends = [&](int32_t aLine) {
        if (now[aLine - s.First])
          close(aLine, r, true);
        else if (line[size_t(aLine)].Count > 0)
          push(aLine, {r + 1, r + 1, true}); // points at the line's end: the border beyond them
      };
      auto endLines = [&] {
        int32_t at = -1;
        if (r == hgt - 1) {
          for (int32_t c = cLo; c <= cHi; ++c)
            ends(c - columnOf(s.First, r) + s.First);
        } else if (dx == 1)
          at = (wid - 1) - r + (hgt - 1);
        else if (dx == -1)
          at = r;
        if (at >= s.First && at < s.End)
          ends(at);
      };
      // Rows of covered ground, and the row after them, change no line but
      // end those that end there.
      if (!any && !s.AnyBefore) {
        endLines();
        std::swap(s.Now, s.Before);
        return;
      }
      s.AnyBefore = any != 0;
      // The cell before (r, c) along the line is the line's in the row
      // before: an empty run begins where it is not empty (or off the
      // raster), ends where the cell is not empty and the one before was.
      for (int32_t i = 0; i < n; ++i) {
        // Passed eight lines at once to the next that changes (the cells
        // of a wide hole, or of covered ground, change none).
        for (; i + 8 <= n; i += 8)
          if (const uint64_t x = Word(now + i) ^ Word(before + i); x != 0) {
            i += __builtin_ctzll(x) / 8;
            break;
          }
        if (i >= n)
          break;
        const bool is = now[i] != 0, was = before[i] != 0;
        if (is == was)
          continue;
        const int32_t id = s.First + i;
        if (is)
          line[size_t(id)].Start = r;
        else
          close(id, r - 1, false);
      }
      endLines();
      std::swap(s.Now, s.Before);
    };
    // A batch of rows holds a few million cells, each strip's lines
    // followed down it on one thread; asked between batches on the caller.
    const int32_t batch =
        int32_t(std::max<int64_t>(64, (kAcrossBatchCells / std::max<int64_t>(wid, 1) + 63) / 64 * 64));
    for (int32_t r0 = 0; r0 < hgt; r0 += batch) {
      if (!GoOn(r0))
        return;
      const int32_t r1 = std::min(hgt, r0 + batch);
      auto body = [&](int32_t aStrip, int32_t) {
        RStrip &s = strips[size_t(aStrip)];
        if (s.End > s.First)
          for (int32_t r = r0; r < r1; ++r)
            sweep(s, r);
      };
      if (int64_t(r1 - r0) * wid <= kAloneCells)
        for (int32_t i = 0; i < stripCount; ++i)
          body(i, 0);
      else
        platform::ParallelFor(stripCount, body);
      for (int32_t l = r0 + 64; l < r1; l += 64)
        if (!GoOn(l))
          return;
    }
    if (!GoOn(hgt - 1))
      return;
  }
  // kAcross (4) to kSealed (2), eight cells at once, where any was marked.
  if (!marked.load())
    return;
  static_assert(kAcross == 4 && kSealed == 2);
  constexpr uint64_t kAcrossBits = kLowBits * kAcross;
  uint8_t *cells = FState.data();
  size_t i = 0;
  for (; i + 8 <= FState.size(); i += 8) {
    const uint64_t x = Word(cells + i), a = x & kAcrossBits;
    if (a != 0) {
      const uint64_t y = x ^ (a | (a >> 1));
      std::memcpy(cells + i, &y, 8);
    }
  }
  for (; i < FState.size(); ++i)
    if (cells[i] == kAcross)
      cells[i] = kSealed;
}

void TQsSectionsCoverage::FillFromBorder() {
  if (FWidth == 0 || FHeight == 0)
    return;
  const size_t w = size_t(FWidth);
  auto at = [&](int32_t c, int32_t r) -> uint8_t & { return FState.data()[size_t(r) * w + size_t(c)]; };
  // Runs of empty cells, each opened whole and the runs it touches in the
  // rows beside it, corners too, put on the stack: the seals are round, so
  // open ground crossed at a slant between them stays one however the
  // cells fall (a gate at 33 degrees, not only square to the raster).
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (int32_t c = 0; c < FWidth; ++c)
    stack.emplace_back(c, 0), stack.emplace_back(c, FHeight - 1);
  for (int32_t r = 0; r < FHeight; ++r)
    stack.emplace_back(0, r), stack.emplace_back(FWidth - 1, r);
  for (int64_t taken = 0; !stack.empty(); ++taken) {
    if ((taken & 0xFFFF) == 0 && !GoOn(0))
      return;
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
      const int32_t x0 = std::max(a - 1, 0), x1 = std::min(b + 1, FWidth - 1);
      for (int32_t x = x0; x <= x1; ++x)
        if (at(x, nr) == kHole && (x == x0 || at(x - 1, nr) != kHole))
          stack.emplace_back(x, nr);
    }
  }
}

void TQsSectionsCoverage::OpenRuns(int32_t aRow, std::vector<std::pair<int32_t, int32_t>> &aRuns) const {
  OpenRuns(aRow, 0, FWidth, aRuns);
}

void TQsSectionsCoverage::OpenRuns(int32_t aRow, int32_t aFrom, int32_t aEnd,
                                   std::vector<std::pair<int32_t, int32_t>> &aRuns) const {
  aRuns.clear();
  aFrom = std::max(aFrom, 0);
  aEnd = std::min(aEnd, FWidth);
  if (aRow < 0 || aRow >= FHeight)
    return;
  const uint8_t *row = FState.data() + size_t(aRow) * size_t(FWidth);
  // Most rows hold no open cell, or a few long runs of them.
  for (int32_t at = aFrom; at < aEnd;) {
    const void *p = std::memchr(row + at, kOpen, size_t(aEnd - at));
    if (!p)
      break;
    const int32_t a = int32_t(static_cast<const uint8_t *>(p) - row);
    int32_t b = a;
    while (b + 1 < aEnd && row[b + 1] == kOpen)
      ++b;
    aRuns.emplace_back(a, b);
    at = b + 1;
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

void SectionLineVertexes(const TQsDepthRow &aDepth, const TQsSectionsCoverage &aCoverage, bool aAlongRow, int32_t aLine,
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
  // The raster's rows of depths last reached, a few by their row: each is
  // reached through a call, and the vertices read the same few rows over
  // and over (along a row) or one row twice (along a column).
  struct RDepthRow {
    int32_t At = -1;
    const int32_t *Depths = nullptr;
  };
  std::array<RDepthRow, 8> depthRows{};
  auto depthRow = [&](int32_t r) {
    RDepthRow &c = depthRows[size_t(r) & 7];
    if (c.At != r) {
      c.At = r;
      c.Depths = aDepth(r);
    }
    return c.Depths;
  };
  // The depth of the point in raster line aAcross at cell k along.
  auto depthAt = [&](int32_t aAcross, int32_t k) {
    return !aDepth ? 0 : aAlongRow ? depthRow(aAcross)[k] : depthRow(k)[aAcross];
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
  // The band and the spacing hold within a block: read once a block along
  // the line.
  const int32_t block = aCoverage.Block();
  std::vector<int32_t> bands(size_t((len + block - 1) / block));
  std::vector<double> spacings(bands.size());
  int32_t widest = 0;
  {
    // The line's blocks: a row of the maps, or a column of them.
    const size_t cols = size_t(aCoverage.BlockColumns()), at = size_t(aLine / block);
    const size_t first = aAlongRow ? at * cols : at, every = aAlongRow ? 1 : cols;
    const int32_t *bandMap = aCoverage.BandMap().data();
    const float *spacingMap = aCoverage.SpacingMap().data();
    for (size_t i = 0; i < bands.size(); ++i) {
      bands[i] = bandMap[first + i * every];
      spacings[i] = spacingMap[first + i * every];
      widest = std::max(widest, bands[i]);
    }
  }
  auto bandAt = [&](int32_t k) { return bands[size_t(k / block)]; };
  auto spacingAt = [&](int32_t k) { return spacings[size_t(k / block)]; };
  // A line beyond the outermost line with points takes none from one side.
  const bool within = aAlongRow ? aLine >= aCoverage.FirstRow() && aLine <= aCoverage.LastRow()
                                : aLine >= aCoverage.FirstColumn() && aLine <= aCoverage.LastColumn();
  auto oneSided = [&](int32_t aSide, int32_t aBand, int32_t k) {
    if (!within)
      return false;
    const int32_t room = aSide == 0 ? aLine : lines - 1 - aLine;
    return clear[aSide] >= std::min(aBand, room) || spacingAt(k) >= kSparseCells;
  };
  // Where the points are sparser than the cells a line misses most of
  // them: one this close across stands for the line's own ground (half
  // their spacing, however wide the step's band); where they are denser,
  // the line holds its own.
  auto closeBy = [&](int32_t k) {
    const double spacing = spacingAt(k);
    return spacing < 2 ? 0 : int32_t(std::ceil(spacing / 2));
  };
  // The nearest point each side of every cell of the line without one of
  // its own (lines away, 0: none), line by line outwards through the band:
  // only the lines' points are read.
  const auto [own0, own1] = aCoverage.Points(aAlongRow, aLine);
  const size_t n = size_t(len);
  std::vector<int32_t> near[2] = {std::vector<int32_t>(n, 0), std::vector<int32_t>(n, 0)};
  std::vector<char> own(n, 0);
  // Points that stand alone give no vertex: the ground ends before them.
  const bool anyAlone = aCoverage.AnyAlone();
  auto alone = [&](int32_t aAcross, int32_t k) {
    return anyAlone && !((aAlongRow ? aCoverage.Seal(k, aAcross) : aCoverage.Seal(aAcross, k)) > 0);
  };
  int64_t empty = int64_t(n);
  for (const int32_t *p = own0; p < own1; ++p)
    if (!alone(aLine, *p)) {
      own[size_t(*p)] = 1;
      --empty;
    }
  for (int32_t side = 0; side < 2; ++side) {
    std::vector<int32_t> &nd = near[side];
    int64_t open = empty;
    const int32_t reach = side == 0 ? std::min(widest, aLine) : std::min(widest, lines - 1 - aLine);
    for (int32_t d = 1; d <= reach && open > 0; ++d) {
      const auto [p0, p1] = aCoverage.Points(aAlongRow, side == 0 ? aLine - d : aLine + d);
      const int32_t across = side == 0 ? aLine - d : aLine + d;
      for (const int32_t *p = p0; p < p1; ++p)
        if (const size_t k = size_t(*p); !own[k] && nd[k] == 0 && d <= bandAt(*p) && !alone(across, *p)) {
          nd[k] = d;
          --open;
        }
    }
  }
  const std::vector<int32_t> &near0 = near[0], &near1 = near[1];
  for (int32_t k = 0; k < len; ++k) {
    const size_t q = size_t(k);
    if (own[q])
      aVertexes.emplace_back(k, depthAt(aLine, k));
    else if (near0[q] == 0 && near1[q] == 0)
      continue;
    else if (near0[q] > 0 && near1[q] > 0)
      aVertexes.emplace_back(k, interpolated(near0[q], depthAt(aLine - near0[q], k), near1[q],
                                             depthAt(aLine + near1[q], k)));
    else if ((near0[q] > 0 && oneSided(1, bandAt(k), k)) || (near1[q] > 0 && oneSided(0, bandAt(k), k)))
      aVertexes.emplace_back(k, near0[q] > 0 ? depthAt(aLine - near0[q], k) : depthAt(aLine + near1[q], k));
    else if (aNear && within && std::max(near0[q], near1[q]) <= closeBy(k))
      aNear->push_back(k);
  }
}

void TQsSectionsCoverage::Ground(bool aAlongRow, int32_t aLine, const std::vector<int32_t> &aAt,
                                 std::vector<std::pair<double, double>> &aRuns,
                                 const std::vector<int32_t> &aNear) const {
  std::vector<std::pair<int32_t, int32_t>> runs;
  Runs(aAlongRow, aLine, runs);
  aRuns.clear();
  if (aAt.size() < 2) {
    for (const auto &[a, b] : runs)
      aRuns.emplace_back(a, b);
    return;
  }
  auto half = [&](int32_t k) {
    return int32_t(std::floor((aAlongRow ? Spacing(k, aLine) : Spacing(aLine, k)) / 2));
  };
  for (const auto &[a, b] : runs) {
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
    const int32_t lo = std::max(a, f - half(f)), hi = std::min(b, l + half(l));
    // The vertices near the ends come from points beside the line too,
    // which along an edge at a slant reach past where the edge crosses it:
    // the stretch ends at that crossing (Edge), where it lies between the
    // cells' middles; the counted cells bound it. Too few lines to hold a
    // few spacings (points far sparser than the cells) leave the end at
    // the outermost vertex's cell.
    auto end = [&](bool aUp) {
      const int32_t k = aUp ? hi : lo;
      const double spacing = aAlongRow ? Spacing(k, aLine) : Spacing(aLine, k);
      const int32_t band = aAlongRow ? Band(k, aLine) : Band(aLine, k);
      // Points far sparser than the cells: as many lines as Edge reads.
      const int32_t reach = std::min(std::max(band, int32_t(std::ceil(8 * spacing))), kEdgeReach);
      // Where the points lie two cells apart or more, the points beside
      // the line count out to a spacing past the end its own vertices
      // give: its outermost vertex may stand a spacing or more short of
      // the edge, and the lines beside it still reach the edge. Not out
      // to the end of the counted run: across open ground at a slant (a
      // ditch) the lines beside it find its far side there.
      const int32_t slack = spacing >= 2 ? int32_t(std::ceil(spacing)) : 0;
      const int32_t to = aUp ? std::min(b, hi + slack) : std::max(a, lo - slack);
      double slope = 0;
      // A line grazing the points' edge ends at its own outermost point
      // where the points lie a few cells apart; sparser, it meets few of
      // them and the vertices beside it stand for it.
      const double e = Edge(aAlongRow, aLine, aUp ? lo : hi, to, aUp, reach, &slope, spacing <= kGrazeCells);
      if (e == double(to))
        return double(k);
      // Past the hull of the outermost cells' middles (Edge allows half a
      // cell): where the points are as sparse as the cells or sparser, a
      // line's outermost point stands anywhere in its cell, and the hull
      // of the points within a few spacings of the line stands a fifth of
      // their spacing inside the edge their TIN has: about a quarter of a
      // cell and that fifth. Where a cell holds several (their spacing,
      // which the seal reads from the share of cells left empty, half a
      // cell or less), the outermost filled cell of a line is any the
      // edge passes through over the cell's width across the line, up to
      // half the edge's slope beyond where it crosses the line itself.
      const double seal = aAlongRow ? Seal(k, aLine) : Seal(aLine, k);
      const double apart = seal > 0 ? seal / kSealSpacings : 1.0;
      const double sparse = std::clamp(2 * apart - 1, 0.0, 1.0);
      auto slant = [&](double aSlope) {
        return (kEndSpacings * spacing + 0.25) * sparse - 0.5 * std::min(aSlope, 2.0) * (1 - sparse) - 0.5;
      };
      // An edge square to the line (its crossing moves less than half a
      // cell a line): the lines' outermost points stand side by side, and
      // the outermost cell's middle stands for them, rounded to the cell
      // the edge leaves. Tilted, the lines' outermost cells step out along
      // the edge and that rounding carries the end out further: the end
      // comes in with the tilt, to meet the slant's at half a cell a line
      // (across the banks of a ditch at a slant four ends along a line
      // would each add a share of the ground).
      const double tilt = std::fabs(slope);
      if (tilt < 0.5) {
        const double past = (1 - 2 * tilt) * (kEndSpacings * spacing + 0.5) + 2 * tilt * slant(0.5);
        return aUp ? double(std::min(hi, int32_t(std::floor(e + past))))
                   : double(std::max(lo, int32_t(std::ceil(e - past))));
      }
      const double past = slant(tilt);
      return aUp ? std::min(e + past, b + 0.5) : std::max(e - past, a - 0.5);
    };
    const double from = end(false), to = end(true);
    if (to > from)
      aRuns.emplace_back(from, to);
  }
}

bool TQsSectionsCoverage::AcrossOpen(bool aAlongRow, int32_t aLine, int32_t aOther, int32_t aAt) const {
  auto open = [&](int32_t l) { return (aAlongRow ? State(aAt, l) : State(l, aAt)) == kOpen; };
  if (open(aLine))
    return false;
  // Open ground between points is at least about their spacing wide (the
  // cover seals narrower gaps): lines half a spacing apart find it.
  const int32_t every = std::max(1, int32_t(Spacing(aAlongRow ? aAt : aOther, aAlongRow ? aOther : aAt) / 2));
  const int32_t step = aOther > aLine ? every : -every;
  for (int32_t l = aLine + step; l * step < aOther * step; l += step)
    if (open(l))
      return true;
  return false;
}

double TQsSectionsCoverage::Edge(bool aAlongRow, int32_t aLine, int32_t aFrom, int32_t aTo, bool aUp,
                                 int32_t aReach, double *aSlope, bool aGrazing) const {
  if (aSlope)
    *aSlope = 0;
  const int32_t lines = aAlongRow ? FHeight : FWidth;
  const int32_t lo = std::min(aFrom, aTo), hi = std::max(aFrom, aTo);
  // The outermost point that is not alone on each line within reach, in
  // cells past aFrom (-1: none), by lines away: [0] on the line, then
  // alternately before and after it.
  const int32_t reach = std::clamp(aReach, 0, kEdgeReach);
  std::array<double, 2 * kEdgeReach + 1> out;
  out.fill(-1);
  for (int32_t d = -reach; d <= reach; ++d) {
    const int32_t l = aLine + d;
    if (l < 0 || l >= lines)
      continue;
    const auto [p0, p1] = Points(aAlongRow, l);
    const int32_t *first = std::lower_bound(p0, p1, lo), *past = std::upper_bound(first, p1, hi);
    // A few alone at the very end are passed over.
    for (int32_t i = 0; i < 8 && first < past; ++i) {
      const int32_t k = aUp ? *(past - 1) : *first;
      if ((aAlongRow ? Seal(k, l) : Seal(l, k)) > 0) {
        out[size_t(d + reach)] = aUp ? k - aFrom : aFrom - k;
        break;
      }
      aUp ? --past : ++first;
    }
  }
  // The upper hull of the outermost points over the lines (one a line,
  // in order), and where it passes the line itself.
  // Too few lines with points on either side tell no edge, unless asked
  // (aGrazing) and the line is among the outermost that hold points and
  // holds some itself: a line that grazes the points' edge ends at its
  // own outermost point, not where the edge runs a band away from it.
  std::array<int32_t, 2 * kEdgeReach + 1> hull;
  size_t n = 0;
  auto makeHull = [&] {
    n = 0;
    for (int32_t i = 0; i <= 2 * reach; ++i) {
      if (out[size_t(i)] < 0)
        continue;
      while (n >= 2) {
        const int32_t p = hull[n - 2], q = hull[n - 1];
        // q lies on or under the chord from p to i: not on the hull.
        if ((out[size_t(q)] - out[size_t(p)]) * (i - p) <= (out[size_t(i)] - out[size_t(p)]) * (q - p))
          --n;
        else
          break;
      }
      hull[n++] = i;
    }
  };
  // A line's outermost point across open ground from this line's own
  // counted cell beside it (the far side of a ditch or a bay the lines
  // cross at a slant) is no edge of this line's ground. Only the hull's
  // points can move it: each is asked once, and the hull made again
  // without those across.
  std::array<char, 2 * kEdgeReach + 1> asked;
  std::fill_n(asked.begin(), 2 * reach + 1, 0);
  for (bool again = true; again;) {
    again = false;
    makeHull();
    for (size_t j = 0; j < n; ++j) {
      const int32_t i = hull[j];
      if (asked[size_t(i)] || i == reach)
        continue;
      asked[size_t(i)] = 1;
      const int32_t k = aUp ? aFrom + int32_t(out[size_t(i)]) : aFrom - int32_t(out[size_t(i)]);
      if (AcrossOpen(aAlongRow, aLine, aLine + i - reach, k)) {
        out[size_t(i)] = -1;
        again = true;
      }
    }
  }
  int32_t held[2] = {0, 0};
  for (int32_t d = 1; d <= reach; ++d) {
    held[0] += out[size_t(reach - d)] >= 0;
    held[1] += out[size_t(reach + d)] >= 0;
  }
  if (std::min(held[0], held[1]) < kEdgeLines &&
      (!aGrazing || std::max(held[0], held[1]) < kEdgeLines || out[size_t(reach)] < 0))
    return aTo;
  if (n == 0)
    return aTo;
  // The hull at line index x (within its first and last line).
  auto along = [&](double x) {
    size_t j = 0;
    while (j + 2 < n && hull[j + 1] <= x)
      ++j;
    if (n == 1)
      return out[size_t(hull[0])];
    const int32_t p = hull[j], q = hull[j + 1];
    return out[size_t(p)] + (out[size_t(q)] - out[size_t(p)]) * (x - p) / (q - p);
  };
  double best = -1, slope = 0;
  for (size_t j = 0; j < n; ++j)
    if (hull[j] == reach)
      best = out[size_t(reach)];
    else if (j + 1 < n && hull[j] < reach && hull[j + 1] > reach) {
      const int32_t p = hull[j], q = hull[j + 1];
      best = out[size_t(p)] + (out[size_t(q)] - out[size_t(p)]) * (reach - p) / (q - p);
    }
  // The hull's slope over half the lines within reach each side: a
  // single piece of it tilts with the points' jitter.
  if (best >= 0) {
    const double h = std::max(1.0, reach / 2.0);
    const double x0 = std::max(double(hull[0]), reach - h), x1 = std::min(double(hull[n - 1]), reach + h);
    if (x1 > x0)
      slope = (along(x1) - along(x0)) / (x1 - x0);
  }
  // Points on one side only: the outermost of them, the edge along the
  // line.
  if (best < 0) {
    for (size_t j = 0; j < n; ++j)
      best = std::max(best, out[size_t(hull[j])]);
    slope = std::numeric_limits<double>::infinity();
  }
  if (aSlope)
    *aSlope = slope;
  // A point stands anywhere in its cell: the edge lies half a cell past
  // the cell's middle.
  best += 0.5;
  return aUp ? aFrom + best : aFrom - best;
}

TQsHoleBridge::TQsHoleBridge(const TQsDepthRow &aDepth, const TQsSectionsCoverage &aCoverage, bool aAlongRow,
                             const std::vector<int32_t> &aLines, const TQsSectionsCoverage::TGoOn &aGoOn)
    : FDepth(aDepth), FCoverage(aCoverage), FAlongRow(aAlongRow), FLines(aLines) {
  // Asked every 64 lines. The work done: the lines passed of the sections'
  // one pass and the raster's three (all set once they are known).
  double passed = 0, all = 1;
  auto goOn = [&](int64_t aLine) {
    passed += 1;
    if (!FStopped && aGoOn && (aLine & 63) == 0)
      FStopped = !aGoOn(std::min(passed / all, 1.0));
    return !FStopped;
  };
  const int32_t w = aCoverage.Width(), h = aCoverage.Height();
  FLen = aAlongRow ? w : h;
  FUnique = FLines;
  std::sort(FUnique.begin(), FUnique.end());
  FUnique.erase(std::unique(FUnique.begin(), FUnique.end()), FUnique.end());
  const size_t n = FUnique.size();
  all = std::max(double(n) + 3.0 * double(h), 1.0);
  std::vector<std::vector<RAcross>> per(n);
  // The cells of each line a bridge can reach: the gaps between its own
  // vertices wider than its band, and its hole cells; elsewhere the
  // section's own vertices stand for the ground.
  std::vector<std::vector<std::pair<int32_t, int32_t>>> wanted(n);
  // The lines side by side, a batch at a time, each thread with its own
  // vertices' scratch; asked at the lines as a pass line by line asks.
  {
    std::array<std::vector<std::pair<int32_t, double>>, kThreadSlots> owns;
    auto wantedOf = [&](size_t u, std::vector<std::pair<int32_t, double>> &own) {
      const int32_t line = FUnique[u];
      std::vector<std::pair<int32_t, int32_t>> &to = wanted[u];
      SectionLineVertexes(nullptr, aCoverage, aAlongRow, line, own);
      for (size_t i = 1; i < own.size(); ++i) {
        const int32_t k0 = own[i - 1].first, k1 = own[i].first;
        if (k1 - k0 > std::max(kMinGap, 2 * (aAlongRow ? aCoverage.Band(k0, line) : aCoverage.Band(line, k0)) + 2))
          to.emplace_back(k0 + 1, k1 - 1);
      }
      for (int32_t k = 0, start = -1; k <= FLen; ++k) {
        const bool hole = k < FLen && (aAlongRow ? aCoverage.Hole(k, line) : aCoverage.Hole(line, k));
        if (hole && start < 0)
          start = k;
        else if (!hole && start >= 0) {
          to.emplace_back(start, k - 1);
          start = -1;
        }
      }
      std::sort(to.begin(), to.end());
      size_t kept = 0;
      for (const auto &iv : to)
        if (kept > 0 && iv.first <= to[kept - 1].second + 1)
          to[kept - 1].second = std::max(to[kept - 1].second, iv.second);
        else
          to[kept++] = iv;
      to.resize(kept);
      to.shrink_to_fit();
    };
    constexpr size_t kChunk = 8;
    const size_t batch = 64 * size_t(std::max(1, platform::ParallelThreads()));
    for (size_t u0 = 0; u0 < n; u0 += batch) {
      if (!goOn(int64_t(u0)))
        return;
      const size_t u1 = std::min(n, u0 + batch);
      platform::ParallelFor(int32_t((u1 - u0 + kChunk - 1) / kChunk), [&](int32_t aIndex, int32_t aThread) {
        const size_t first = u0 + size_t(aIndex) * kChunk;
        for (size_t u = first; u < std::min(u1, first + kChunk); ++u)
          wantedOf(u, owns[size_t(aThread)]);
      });
      for (size_t u = u0 + 1; u < u1; ++u)
        if (!goOn(int64_t(u)))
          return;
    }
  }
  // Cells beside each other that see the same points across share one
  // entry. A line holds at most one entry a cell, so its list never takes
  // more room than that: the lines of the column family all grow at once,
  // and doubling could hold twice what they need at the height of the
  // memory.
  // A list that holds at most aMost entries (a line's cells, or the cells
  // of a strip or band of it) never takes more room than that.
  auto addUpTo = [](std::vector<RAcross> &aTo, int32_t k, int32_t aBefore, int32_t aAfter, size_t aMost) {
    if (!aTo.empty()) {
      RAcross &l = aTo.back();
      if (l.Last + 1 == k && l.Before == aBefore && l.After == aAfter) {
        l.Last = k;
        return;
      }
    }
    if (aTo.size() == aTo.capacity())
      aTo.reserve(std::min(std::max<size_t>(2 * aTo.capacity(), 4), std::max<size_t>(aMost, aTo.size() + 1)));
    aTo.push_back({k, k, aBefore, aAfter});
  };
  // Line u's list takes on its parts (of the strips or bands it was read
  // in, in order along it) as one list would have grown: an entry that the
  // next part's first goes on joins it. The list grows to exactly its
  // entries, and each part is let go once joined.
  auto joinParts = [&](size_t u, const std::function<std::vector<RAcross> &(int32_t)> &aPart, int32_t aParts) {
    std::vector<RAcross> &to = per[u];
    size_t more = 0;
    for (int32_t i = 0; i < aParts; ++i)
      more += aPart(i).size();
    if (more == 0)
      return;
    to.reserve(to.size() + more);
    for (int32_t i = 0; i < aParts; ++i) {
      std::vector<RAcross> &part = aPart(i);
      for (const RAcross &c : part)
        if (!to.empty() && to.back().Last + 1 == c.At && to.back().Before == c.Before && to.back().After == c.After)
          to.back().Last = c.Last;
        else
          to.push_back(c);
      std::vector<RAcross>().swap(part);
    }
  };
  // The reach and the band of row r's blocks, read once a row of blocks.
  // Points sparser than the cells seldom lie in the cell's own line
  // across: a point within half their local spacing along the line counts.
  // Each thread reads its own.
  const int32_t block = aCoverage.Block();
  const int32_t cols = (w + block - 1) / block;
  std::vector<int32_t> columnBlock(static_cast<size_t>(w));
  for (int32_t c = 0; c < w; ++c)
    columnBlock[size_t(c)] = c / block;
  const double len = double(FLen);
  struct RBlocks {
    std::vector<int32_t> ReachOf, BandOf;
    int32_t BlockRow = -1, WidestReach = 1;
  };
  // Only the blocks of columns aFirst to aEnd - 1 (all by default): a
  // strip reads its own, and its widest reach is theirs, as only the
  // reach of a cell's own block tells which points hold it.
  auto readBlocks = [&](RBlocks &aBlocks, int32_t r, int32_t aFirst = 0, int32_t aEnd = -1) {
    if (r / block == aBlocks.BlockRow)
      return;
    aBlocks.ReachOf.resize(size_t(cols));
    aBlocks.BandOf.resize(size_t(cols));
    aBlocks.BlockRow = r / block;
    int32_t widestReach = 1;
    const int32_t firstBlock = aFirst / block, endBlock = aEnd < 0 ? cols : std::min(cols, (aEnd + block - 1) / block);
    const size_t row = size_t(r / block) * size_t(cols);
    const int32_t *bandMap = aCoverage.BandMap().data() + row;
    const float *spacingMap = aCoverage.SpacingMap().data() + row;
    for (int32_t b = firstBlock; b < endBlock; ++b) {
      const int32_t reach = std::max(1, int32_t(std::min(double(spacingMap[b]) / 2, len)));
      aBlocks.ReachOf[size_t(b)] = reach;
      aBlocks.BandOf[size_t(b)] = bandMap[b];
      widestReach = std::max(widestReach, reach);
    }
    aBlocks.WidestReach = widestReach;
  };
  auto reach = [&](const RBlocks &aBlocks, int32_t c) { return aBlocks.ReachOf[size_t(columnBlock[size_t(c)])]; };
  // Points within the band on both sides give the cell its vertex of the
  // section's own: nothing to bridge there.
  auto ownBand = [&](const RBlocks &aBlocks, int32_t c, int32_t d0, int32_t d1) {
    const int32_t b = aBlocks.BandOf[size_t(columnBlock[size_t(c)])];
    return d0 <= b && d1 <= b;
  };
  // The raster's rows in batches of a few million cells, each read side by
  // side in parts (aBody(part, first row, end, thread)); asked on the
  // caller before and after each batch, as a pass row by row asks.
  const int32_t threads = std::max(1, platform::ParallelThreads());
  const int32_t rowBatch =
      int32_t(std::min<int64_t>(std::max(h, 1), std::max<int64_t>(64, kBridgeBatchCells / std::max(w, 1))));
  auto inBatches = [&](bool aDown, int32_t aParts, const std::function<void(int32_t, int32_t, int32_t, int32_t)> &aBody) {
    for (int32_t b0 = 0; b0 < h; b0 += rowBatch) {
      const int32_t b1 = std::min(h, b0 + rowBatch);
      if (!goOn(aDown ? b0 : h - 1 - b0))
        return false;
      auto body = [&](int32_t aPart, int32_t aThread) { aBody(aPart, b0, b1, aThread); };
      if (int64_t(b1 - b0) * w <= kBridgeAloneCells || aParts == 1)
        for (int32_t i = 0; i < aParts; ++i)
          body(i, 0);
      else
        platform::ParallelFor(aParts, body);
      for (int32_t r = b0 + 1; r < b1; ++r)
        if (!goOn(aDown ? r : h - 1 - r))
          return false;
    }
    return true;
  };
  if (aAlongRow) {
    // Sections along rows: down the raster, then up it, a row at a time;
    // the nearest row above and below each cell of each section's row
    // with a point within reach along it. A section's row is read before
    // its own points join. Each cell's nearest rows depend on its column
    // alone: the columns go in strips side by side, each strip's cells of
    // a section's row listed apart and the lists joined at the end.
    std::vector<int32_t> line(size_t(w), -1);
    const int32_t strips = std::clamp(std::min(threads, w / kBridgeStripCells), 1, TQsHoleBridge::kParts);
    struct RStrip {
      int32_t First = 0, End = 0; // its columns
      RBlocks Blocks;
      std::vector<std::pair<int32_t, int32_t>> Open;
      std::vector<std::vector<RAcross>> Per; // per distinct line
      size_t U = 0;                          // the next section's line
    };
    std::vector<RStrip> strip(static_cast<size_t>(strips));
    for (int32_t i = 0; i < strips; ++i) {
      strip[size_t(i)].First = int32_t(int64_t(w) * i / strips);
      strip[size_t(i)].End = int32_t(int64_t(w) * (i + 1) / strips);
      strip[size_t(i)].Per.resize(n);
    }
    auto join = [&](RStrip &s, int32_t r) {
      const auto [p0, p1] = aCoverage.Points(true, r);
      if (p0 == p1)
        return;
      readBlocks(s.Blocks, r, s.First, s.End);
      const int32_t widestReach = s.Blocks.WidestReach;
      for (const int32_t *p = FirstNotBelow(p0, p1, s.First - widestReach); p < p1 && *p - widestReach < s.End; ++p) {
        // Each cell once, from the point before it.
        const int32_t from = p == p0 ? std::max(0, *p - widestReach) : std::max(p[-1] + 1, *p - widestReach);
        const int32_t to = p + 1 == p1 ? std::min(w - 1, *p + widestReach) : std::min(p[1] - 1, *p + widestReach);
        // The cells within their block's reach of the point, a block at a
        // time: the reach holds across a block.
        for (int32_t k = std::max(from, s.First), last = std::min(to, s.End - 1); k <= last;) {
          const int32_t b = columnBlock[size_t(k)], blockEnd = std::min(last, (b + 1) * block - 1);
          const int32_t within = s.Blocks.ReachOf[size_t(b)];
          const int32_t lo = std::max(k, *p - within), hi = std::min(blockEnd, *p + within);
          if (lo <= hi)
            std::fill(line.begin() + lo, line.begin() + hi + 1, r);
          k = blockEnd + 1;
        }
      }
    };
    // A bridge crosses only ground the points cover or enclose: open
    // ground (a river, a bay) between ends it.
    auto cut = [&](RStrip &s, int32_t r) {
      aCoverage.OpenRuns(r, s.First, s.End, s.Open);
      for (const auto &[a, b] : s.Open)
        std::fill(line.begin() + a, line.begin() + b + 1, -1);
    };
    if (!inBatches(true, strips, [&](int32_t aStrip, int32_t aFirst, int32_t aEnd, int32_t) {
          RStrip &s = strip[size_t(aStrip)];
          for (int32_t r = aFirst; r < aEnd; ++r) {
            if (s.U < n && FUnique[s.U] == r) {
              std::vector<RAcross> &to = s.Per[s.U];
              for (const auto &[k0, k1] : wanted[s.U])
                for (int32_t k = std::max(k0, s.First); k <= std::min(k1, s.End - 1); ++k)
                  if (line[size_t(k)] >= 0 && aCoverage.Counted(k, r) && !aCoverage.Filled(k, r))
                    addUpTo(to, k, line[size_t(k)], -1, size_t(s.End - s.First));
              ++s.U;
            }
            cut(s, r);
            join(s, r);
          }
        }))
      return;
    std::fill(line.begin(), line.end(), -1);
    for (RStrip &s : strip)
      s.U = n;
    std::vector<std::vector<RAcross>> kept(static_cast<size_t>(threads));
    if (!inBatches(false, strips, [&](int32_t aStrip, int32_t aFirst, int32_t aEnd, int32_t aThread) {
          RStrip &s = strip[size_t(aStrip)];
          std::vector<RAcross> &keep = kept[size_t(aThread)];
          for (int32_t r = h - 1 - aFirst; r > h - 1 - aEnd; --r) {
            if (s.U > 0 && FUnique[s.U - 1] == r) {
              --s.U;
              readBlocks(s.Blocks, r, s.First, s.End);
              keep.clear();
              for (const RAcross &c : s.Per[s.U])
                for (int32_t k = c.At; k <= c.Last; ++k) {
                  const int32_t after = line[size_t(k)];
                  if (after >= 0 && !ownBand(s.Blocks, k, r - c.Before, after - r))
                    addUpTo(keep, k, c.Before, after, size_t(s.End - s.First));
                }
              s.Per[s.U].assign(keep.begin(), keep.end());
            }
            cut(s, r);
            join(s, r);
          }
        }))
      return;
    for (size_t u = 0; u < n; ++u)
      joinParts(u, [&](int32_t i) -> std::vector<RAcross> & { return strip[size_t(i)].Per[u]; }, strips);
  } else {
    // Sections along columns, row by row: the nearest column each side of
    // each section's column that holds a point within reach along it, with
    // no open ground between. Each column's nearest point above the row
    // (at or before it) and below it are followed down the raster; the
    // columns are looked at from the sections outwards, only as far as
    // the nearest one holding a point, or the next section. A row's cells
    // depend on the points alone: the rows go in bands side by side, each
    // band's state read from the columns' points at its first row, its
    // cells of each section listed apart and the lists joined at the end.
    constexpr int32_t kNone = std::numeric_limits<int32_t>::max() / 4;
    // The columns with a point within the widest reach of the row, a bit
    // each: the only ones that can hold, found 64 at a time.
    int32_t widest = 1;
    for (int32_t y = 0; y < h; y += block)
      for (int32_t x = 0; x < w; x += block)
        widest = std::max(widest, int32_t(std::min(aCoverage.Spacing(x, y) / 2, double(FLen))));
    struct RRows {
      std::vector<int32_t> AboveRow, BelowRow, Next, Within, Before, After;
      std::vector<uint32_t> At, Need;
      std::vector<uint64_t> Bits;
      std::vector<std::pair<int32_t, int32_t>> Open;
      RBlocks Blocks;
    };
    std::vector<RRows> rowsOf(static_cast<size_t>(threads));
    // A band's cells of each section, per band of a batch (reused).
    const int32_t bands = std::clamp(std::min(threads, rowBatch / kBridgeStripCells), 1, TQsHoleBridge::kParts);
    std::vector<std::vector<std::vector<RAcross>>> bandPer(static_cast<size_t>(bands));
    for (auto &b : bandPer)
      b.resize(n);
    auto readBand = [&](int32_t aFirst, int32_t aEnd, RRows &s, std::vector<std::vector<RAcross>> &aPer) {
      s.AboveRow.resize(size_t(w));
      s.BelowRow.resize(size_t(w));
      s.Next.resize(size_t(w));
      s.Within.resize(size_t(w));
      s.Bits.assign((size_t(w) + 63) / 64, 0);
      s.Before.resize(n);
      s.After.resize(n);
      s.At.resize(n);
      s.Blocks.BlockRow = -1;
      const int32_t *column = aCoverage.Points(false, 0).first;
      // At the band's first row: each column's points above it, from it on,
      // and within the widest reach of the row before it.
      for (int32_t c = 0; c < w; ++c) {
        const auto [c0, c1] = aCoverage.Points(false, c);
        const int32_t *from = std::lower_bound(c0, c1, aFirst);
        s.Next[size_t(c)] = int32_t(from - column);
        s.AboveRow[size_t(c)] = from > c0 ? from[-1] : -kNone;
        s.BelowRow[size_t(c)] = from < c1 ? *from : kNone;
        const int32_t in = int32_t(std::lower_bound(from, c1, aFirst + widest) -
                                   std::lower_bound(c0, from, aFirst - widest - 1));
        s.Within[size_t(c)] = in;
        if (in > 0)
          s.Bits[size_t(c) / 64] |= uint64_t(1) << (c % 64);
      }
      for (size_t v = 0; v < n; ++v) {
        const std::vector<std::pair<int32_t, int32_t>> &iv = wanted[v];
        s.At[v] = uint32_t(std::partition_point(iv.begin(), iv.end(), [&](const auto &x) { return x.second < aFirst; }) -
                           iv.begin());
      }
      std::vector<int32_t> &aboveRow = s.AboveRow, &belowRow = s.BelowRow, &within = s.Within;
      std::vector<int32_t> &before = s.Before, &after = s.After;
      std::vector<uint64_t> &bits = s.Bits;
      auto count = [&](int32_t aRow, int32_t aBy) {
        if (aRow < 0 || aRow >= h)
          return;
        const auto [q0, q1] = aCoverage.Points(true, aRow);
        for (const int32_t *q = q0; q < q1; ++q) {
          int32_t &k = within[size_t(*q)];
          if ((k += aBy) == 0)
            bits[size_t(*q) / 64] &= ~(uint64_t(1) << (*q % 64));
          else if (k == aBy && aBy > 0)
            bits[size_t(*q) / 64] |= uint64_t(1) << (*q % 64);
        }
      };
      // The last (first) such column in [aFrom, aTo], -1 if none.
      auto lastBit = [&](int32_t aFrom, int32_t aTo) {
        for (int32_t c = aTo; c >= aFrom;) {
          const uint64_t word = bits[size_t(c) / 64] & (~uint64_t(0) >> (63 - c % 64));
          if (word != 0) {
            const int32_t at = c / 64 * 64 + 63 - __builtin_clzll(word);
            return at >= aFrom ? at : -1;
          }
          c = c / 64 * 64 - 1;
        }
        return -1;
      };
      auto firstBit = [&](int32_t aFrom, int32_t aTo) {
        for (int32_t c = aFrom; c <= aTo;) {
          const uint64_t word = bits[size_t(c) / 64] & (~uint64_t(0) << (c % 64));
          if (word != 0) {
            const int32_t at = c / 64 * 64 + __builtin_ctzll(word);
            return at <= aTo ? at : -1;
          }
          c = c / 64 * 64 + 64;
        }
        return -1;
      };
      const size_t bandRows = size_t(aEnd - aFirst);
      for (int32_t r = aFirst; r < aEnd; ++r) {
        count(r + widest, 1);
        count(r - widest - 1, -1);
        const auto [p0, p1] = aCoverage.Points(true, r);
        for (const int32_t *p = p0; p < p1; ++p) {
          const size_t c = size_t(*p);
          aboveRow[c] = r;
          belowRow[c] = ++s.Next[c] < int32_t(aCoverage.Points(false, *p).second - column) ? column[s.Next[c]] : kNone;
        }
        // The sections whose cell in this row a bridge can reach and that is
        // empty ground the points cover or enclose.
        s.Need.clear();
        for (size_t v = 0; v < n; ++v) {
          const std::vector<std::pair<int32_t, int32_t>> &iv = wanted[v];
          while (s.At[v] < iv.size() && iv[s.At[v]].second < r)
            ++s.At[v];
          const int32_t c = FUnique[v];
          if (s.At[v] < iv.size() && iv[s.At[v]].first <= r && aCoverage.Counted(c, r) && !aCoverage.Filled(c, r))
            s.Need.push_back(uint32_t(v));
        }
        if (s.Need.empty())
          continue;
        readBlocks(s.Blocks, r);
        aCoverage.OpenRuns(r, s.Open);
        const std::vector<std::pair<int32_t, int32_t>> &open = s.Open;
        const std::vector<uint32_t> &need = s.Need;
        auto held = [&](int32_t c) {
          const int32_t b = reach(s.Blocks, c);
          return r - aboveRow[size_t(c)] <= b || belowRow[size_t(c)] - r <= b;
        };
        // Left to right: the last column that holds before each section, cut
        // by open ground after it (a column both open and holding holds).
        int32_t last = -1;
        size_t o = 0;
        for (size_t i = 0; i < need.size(); ++i) {
          const size_t v = need[i];
          const int32_t from = i == 0 ? 0 : FUnique[need[i - 1]], to = FUnique[v] - 1;
          int32_t lastHeld = -1, lastOpen = -1;
          for (int32_t c = lastBit(from, to); c >= 0 && lastHeld < 0; c = c > from ? lastBit(from, c - 1) : -1)
            if (held(c))
              lastHeld = c;
          while (o < open.size() && open[o].second < from)
            ++o;
          for (size_t q = o; q < open.size() && open[q].first <= to; ++q)
            lastOpen = std::min(open[q].second, to);
          if (lastHeld >= 0 && lastHeld >= lastOpen)
            last = lastHeld;
          else if (lastOpen >= 0)
            last = -1;
          before[v] = last;
        }
        // Right to left: the first that holds after each section.
        last = -1;
        o = open.size();
        for (size_t i = need.size(); i-- > 0;) {
          const size_t v = need[i];
          const int32_t from = FUnique[v] + 1, to = i + 1 == need.size() ? w - 1 : FUnique[need[i + 1]];
          int32_t firstHeld = -1, firstOpen = -1;
          for (int32_t c = firstBit(from, to); c >= 0 && firstHeld < 0; c = c < to ? firstBit(c + 1, to) : -1)
            if (held(c))
              firstHeld = c;
          while (o > 0 && open[o - 1].first > to)
            --o;
          for (size_t q = o; q-- > 0 && open[q].second >= from;)
            firstOpen = std::max(open[q].first, from);
          if (firstHeld >= 0 && (firstOpen < 0 || firstHeld <= firstOpen))
            last = firstHeld;
          else if (firstOpen >= 0)
            last = -1;
          after[v] = last;
        }
        for (const size_t v : need) {
          const int32_t c = FUnique[v];
          if (before[v] >= 0 && after[v] >= 0 && !ownBand(s.Blocks, c, c - before[v], after[v] - c))
            addUpTo(aPer[v], r, before[v], after[v], bandRows);
        }
      }
    };
    if (!inBatches(true, 1, [&](int32_t, int32_t aFirst, int32_t aEnd, int32_t) {
          // The batch's rows in bands, side by side; each band's lists are
          // then joined onto the sections' (a band's first entry goes on
          // the last one's where it continues it).
          const int32_t count = std::max(1, std::min(bands, (aEnd - aFirst) / kBridgeStripCells));
          auto band = [&](int32_t aBand, int32_t aThread) {
            const int32_t first = aFirst + int32_t(int64_t(aEnd - aFirst) * aBand / count);
            const int32_t end = aFirst + int32_t(int64_t(aEnd - aFirst) * (aBand + 1) / count);
            readBand(first, end, rowsOf[size_t(aThread)], bandPer[size_t(aBand)]);
          };
          if (count == 1)
            band(0, 0);
          else
            platform::ParallelFor(count, band);
          // Each line's list takes the batch's entries at their count: a
          // line holds no more than a cell's entry for each of its rows.
          for (size_t v = 0; v < n; ++v)
            joinParts(v, [&](int32_t b) -> std::vector<RAcross> & { return bandPer[size_t(b)][v]; }, count);
        }))
      return;
  }
  // Each line's cells stay where they were gathered: joined, they would
  // be copied once more at the height of the memory.
  for (std::vector<RAcross> &c : per)
    c.shrink_to_fit();
  FCells.swap(per);
}

double TQsHoleBridge::DepthAcross(int32_t aAcross, int32_t k) const {
  const auto [p0, p1] = FCoverage.Points(FAlongRow, aAcross);
  const int32_t c = FAlongRow ? k : aAcross, r = FAlongRow ? aAcross : k;
  const int32_t reach = std::max(1, int32_t(std::min(FCoverage.Spacing(c, r) / 2, double(FLen))));
  // The last point at or before the cell, and the first after it.
  const int32_t *after = std::upper_bound(p0, p1, k);
  int32_t at = after > p0 ? after[-1] : -1;
  if (after < p1 && *after - k <= reach && (at < 0 || k - at > reach || *after - k < k - at))
    at = *after;
  return FAlongRow ? FDepth(aAcross)[at] : FDepth(at)[aAcross];
}

void TQsHoleBridge::Bridge(size_t aIndex, std::vector<std::pair<int32_t, double>> &aVertexes) const {
  if (aIndex >= FLines.size() || FCells.size() != FUnique.size())
    return;
  const int32_t line = FLines[aIndex];
  const size_t v = size_t(std::lower_bound(FUnique.begin(), FUnique.end(), line) - FUnique.begin());
  const RAcross *a = FCells[v].data(), *b = a + FCells[v].size();
  if (a == b)
    return;
  // The line's cells read once: hole (2), counted (1) or open (0).
  std::vector<uint8_t> state(static_cast<size_t>(FLen));
  for (int32_t x = 0; x < FLen; ++x) {
    const int32_t c = FAlongRow ? x : line, r = FAlongRow ? line : x;
    state[size_t(x)] = FCoverage.Hole(c, r) ? 2 : FCoverage.Counted(c, r) ? 1 : 0;
  }
  auto hole = [&](int32_t x) { return state[size_t(x)] == 2; };
  auto band = [&](int32_t x) { return FAlongRow ? FCoverage.Band(x, line) : FCoverage.Band(line, x); };
  // The cells bridged and the cells across they are bridged from.
  std::vector<std::pair<int32_t, const RAcross *>> bridged;
  // A gap that crosses open ground (a river, a bay) is no ground the
  // points cover; each gap is read once.
  int32_t judged = -1;
  bool closed = false;
  // The hole's length along the line: the run of hole cells that holds
  // the cell; the gap's: between the vertices either side of it.
  int32_t run0 = 1, run1 = 0;
  size_t next = 0;
  for (const RAcross *r = a; r < b; ++r) {
    if (r->After < 0)
      continue;
    const int32_t d0 = std::abs(line - r->Before), d1 = std::abs(r->After - line);
    for (int32_t k = r->At; k <= r->Last; ++k) {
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
              closed = state[size_t(x)] != 0;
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
      if (d0 + d1 < along)
        bridged.emplace_back(k, r);
    }
  }
  if (bridged.empty())
    return;
  // Spread over the gaps, at most kVertexes of them; the depths across
  // interpolated onto the line.
  const size_t every = (bridged.size() + kVertexes - 1) / kVertexes;
  std::vector<std::pair<int32_t, double>> merged;
  merged.reserve(aVertexes.size() + kVertexes);
  size_t i = 0;
  for (size_t j = 0; j < bridged.size(); j += every) {
    const auto [k, r] = bridged[j];
    while (i < aVertexes.size() && aVertexes[i].first < k)
      merged.push_back(aVertexes[i++]);
    const int32_t d0 = std::abs(line - r->Before), d1 = std::abs(r->After - line);
    const double z0 = DepthAcross(r->Before, k), z1 = DepthAcross(r->After, k);
    merged.emplace_back(k, z0 + (z1 - z0) * d0 / (d0 + d1));
  }
  merged.insert(merged.end(), aVertexes.begin() + std::ptrdiff_t(i), aVertexes.end());
  aVertexes.swap(merged);
}

double WeightedMedian(std::vector<double> &aValues, std::vector<int32_t> &aWeights) {
  double *v = aValues.data();
  int32_t *w = aWeights.data();
  int64_t total = 0;
  for (size_t i = 0; i < aValues.size(); ++i)
    total += w[i];
  // Selected, not sorted: the range left always holds the answer, and the
  // weight before it stays under half of all. Each round splits the range
  // into values below, at and above a pivot, the weights moved alongside.
  size_t lo = 0, hi = aValues.size();
  int64_t below = 0;
  auto swap = [&](size_t i, size_t j) { std::swap(v[i], v[j]), std::swap(w[i], w[j]); };
  while (hi - lo > 16) {
    const double x = v[lo], y = v[lo + (hi - lo) / 2], z = v[hi - 1];
    const double pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    size_t less = lo, i = lo, more = hi;
    int64_t wLess = 0, wSame = 0;
    while (i < more)
      if (v[i] < pivot)
        wLess += w[i], swap(i++, less++);
      else if (pivot < v[i])
        swap(i, --more);
      else
        wSame += w[i++];
    if (2 * (below + wLess) >= total)
      hi = less;
    else if (2 * (below + wLess + wSame) >= total)
      return pivot;
    else
      below += wLess + wSame, lo = more;
  }
  for (size_t i = lo + 1; i < hi; ++i)
    for (size_t j = i; j > lo && v[j] < v[j - 1]; --j)
      swap(j, j - 1);
  for (size_t i = lo; i < hi; ++i)
    if ((below += w[i]) * 2 >= total)
      return v[i];
  return 0;
}

double StepForSpacing(double aSpacing) {
  for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
    if (s >= aSpacing * (1 - 1e-9))
      return s;
  return 0;
}
