/*
 * Keeps a loft raster sparsely, as square tiles of cTileSide cells that are allocated only when a
 * point is first written into them; each tile is one block of intensity words followed by depth
 * words. Create sizes the tile table and splits the byte budget between that table and the tiles.
 * After that, Write may run from several threads at once, reserving budget and installing tiles
 * with atomics, while I, Z and CopyRow read cells and give 0 where no tile exists. ColumnPeriod
 * detects a loft that spans a full turn. LoftLevel and ResampleLoftTiles use it to build a coarser
 * level whose columns close on themselves, averaging source cells by area into fresh tiles.
 */
#include "registration/QsLoftTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

#include "foundation/vrxRound.h"

namespace {
constexpr int32_t cSide = TQsLoftTiles::cTileSide;
constexpr size_t cCells = size_t(cSide) * size_t(cSide);
} // namespace

// Tiles come from calloc, so their owner releases them with free.
void TQsLoftTiles::RFree::operator()(uint32_t *p) const { std::free(p); }

TQsLoftTiles::~TQsLoftTiles() { Clear(); }

void TQsLoftTiles::Clear() {
  // Frees every made tile and nulls its slot; no writer may be running, since Write would touch
  // the freed memory.
  if (FTiles)
    for (size_t k = 0; k < size_t(FTilesX) * size_t(FTilesY); ++k)
      std::free(FTiles[k].exchange(nullptr));
  FTiles.reset();
  FWidth = FHeight = FTilesX = FTilesY = 0;
  FTileCount = 0;
  FErrorCode = 0;
}

bool TQsLoftTiles::Create(int32_t aWidth, int32_t aHeight, int32_t aScale, int32_t aFileAccuracy,
                          const RPoint3DDbl &aScanerPos, int64_t aBudget) {
  Clear();
  if (aWidth <= 0 || aHeight <= 0)
    return false;
  // Rounded up, so a partial last tile still gets a slot: a width of cSide + 1 gives two tile
  // columns.
  const int64_t tx = (int64_t(aWidth) + cSide - 1) / cSide, ty = (int64_t(aHeight) + cSide - 1) / cSide;
  // The pointer table is charged to the budget first; only what is left, kept in FBudget, may go
  // to tiles.
  const int64_t tableBytes = tx * ty * int64_t(sizeof(std::atomic<uint32_t *>));
  if (tableBytes > aBudget) {
    FErrorCode = kErrLoftMemory;
    return false;
  }
  try {
    FTiles = std::make_unique<std::atomic<uint32_t *>[]>(size_t(tx * ty));
  } catch (const std::bad_alloc &) {
    FErrorCode = kErrLoftMemory;
    return false;
  }
  // Every slot starts empty; Write makes a tile on the first point that falls into it.
  for (int64_t k = 0; k < tx * ty; ++k)
    FTiles[size_t(k)].store(nullptr, std::memory_order_relaxed);
  FWidth = aWidth;
  FHeight = aHeight;
  FTilesX = int32_t(tx);
  FTilesY = int32_t(ty);
  FScale = aScale;
  FFileAccuracy = aFileAccuracy;
  FScanerPos = aScanerPos;
  FBudget = aBudget - tableBytes;
  return true;
}

bool TQsLoftTiles::Write(int32_t aCol, int32_t aRow, uint32_t aWordI, uint32_t aWordZ) {
  if (aCol < 0 || aRow < 0 || aCol >= FWidth || aRow >= FHeight)
    return false;
  // Slots are row-major over tiles, FTilesX to a tile row.
  std::atomic<uint32_t *> &slot = FTiles[size_t(aRow / cSide) * size_t(FTilesX) + size_t(aCol / cSide)];
  uint32_t *tile = slot.load(std::memory_order_acquire);
  if (!tile) {
    // Counted before it is made, so that two writers cannot both pass the
    // budget with the last tile's room.
    if ((FTileCount.fetch_add(1) + 1) * cTileBytes > FBudget) {
      // Gives back the reservation, so the count stays that of tiles actually made.
      FTileCount.fetch_sub(1);
      FErrorCode = kErrLoftMemory;
      return false;
    }
    uint32_t *made = static_cast<uint32_t *>(std::calloc(2 * cCells, sizeof(uint32_t)));
    if (!made) {
      FTileCount.fetch_sub(1);
      FErrorCode = kErrLoftMemory;
      return false;
    }
    uint32_t *expected = nullptr;
    // acq_rel publishes the zeroed block, so a writer that loads the slot with acquire sees a
    // clean tile.
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      tile = made;
    } else {
      // Another writer made it first.
      std::free(made);
      FTileCount.fetch_sub(1);
      tile = expected;
    }
  }
  // Row-major within the tile; the depth word is at the same place, cCells words further on.
  const size_t at = size_t(aRow % cSide) * cSide + size_t(aCol % cSide);
  std::atomic_ref<uint32_t>(tile[at]).store(aWordI, std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(tile[cCells + at]).store(aWordZ, std::memory_order_relaxed);
  return true;
}

uint32_t TQsLoftTiles::I(int32_t aCol, int32_t aRow) const {
  if (aCol < 0 || aRow < 0 || aCol >= FWidth || aRow >= FHeight)
    return 0;
  const uint32_t *t = Tile(aCol / cSide, aRow / cSide);
  return t ? t[size_t(aRow % cSide) * cSide + size_t(aCol % cSide)] : 0;
}

uint32_t TQsLoftTiles::Z(int32_t aCol, int32_t aRow) const {
  if (aCol < 0 || aRow < 0 || aCol >= FWidth || aRow >= FHeight)
    return 0;
  const uint32_t *t = Tile(aCol / cSide, aRow / cSide);
  return t ? t[cCells + size_t(aRow % cSide) * cSide + size_t(aCol % cSide)] : 0;
}

void TQsLoftTiles::CopyRow(int32_t aRow, int32_t aCol, int32_t aCount, uint32_t *aI, uint32_t *aZ) const {
  std::fill_n(aI, aCount, 0u);
  std::fill_n(aZ, aCount, 0u);
  if (aRow < 0 || aRow >= FHeight)
    return;
  // Only the part inside the raster is read; the rest stays zero, and the output index is offset
  // by aCol, which may be negative.
  const int32_t from = std::max(aCol, 0), to = std::min(aCol + aCount, FWidth);
  for (int32_t x = from; x < to;) {
    // The run of this row inside one tile.
    const int32_t end = std::min(to, (x / cSide + 1) * cSide);
    // A missing tile leaves its run zero, which means empty cells.
    if (const uint32_t *t = Tile(x / cSide, aRow / cSide)) {
      const size_t at = size_t(aRow % cSide) * cSide + size_t(x % cSide);
      std::copy_n(t + at, end - x, aI + (x - aCol));
      std::copy_n(t + cCells + at, end - x, aZ + (x - aCol));
    }
    x = end;
  }
}

RPoint3DDbl TQsLoftTiles::OrthoToGeo(double aX, double aY, double aZ) const {
  // As a loft's: the column and row are the turns from straight up and from
  // the direction of column 0.
  const double halfPi = std::numbers::pi / 2;
  // Column 0 gives alpha = pi/2, so its points lie along +Y; row 0 gives beta = pi/2, straight up.
  // With Scale 1000, row 1571 is about horizontal.
  const double alpha = halfPi - aX / FScale;
  const double beta = halfPi - aY / FScale;
  return RPoint3DDbl{std::cos(alpha) * std::cos(beta) * aZ + FScanerPos.X,
                     std::sin(alpha) * std::cos(beta) * aZ + FScanerPos.Y, std::sin(beta) * aZ + FScanerPos.Z};
}

int32_t TQsLoftTiles::ColumnPeriod() const {
  if (FWidth < 2 || FScale <= 0)
    return 0;
  int64_t turn = 0;
  // A full turn is 2 pi Scale columns, rounded. With Scale 1000 that is 6283, so only a width of
  // 6284 has a period (6283), its last column repeating column 0.
  if (!TryRound64(2 * std::numbers::pi * FScale, turn) || turn != int64_t(FWidth) - 1)
    return 0;
  return FWidth - 1;
}

int64_t TQsLoftTiles::Bytes() const {
  // Counts the table and the tiles made so far; the count also includes reservations still in
  // flight.
  return int64_t(FTilesX) * FTilesY * int64_t(sizeof(std::atomic<uint32_t *>)) + FTileCount.load() * cTileBytes;
}

RLoftLevel LoftLevel(const TQsLoftTiles &aLoft, int32_t aTop, int32_t aRows, int32_t aRowStep, double aColumnStep) {
  RLoftLevel l;
  // Top is kept inside the raster and Rows is cut so that Top + Rows never passes Height.
  l.Top = std::clamp(aTop, 0, std::max(aLoft.Height(), 0));
  l.Rows = std::clamp(aRows, 0, std::max(aLoft.Height(), 0) - l.Top);
  l.RowStep = std::max(aRowStep, 1);
  l.ColumnStep = aColumnStep >= 1 ? aColumnStep : 1.0;
  // The step is rounded so a whole number of level columns fills the period. Period 6283 with a
  // step of 2.5 gives 2513 columns and a step of 6283 / 2513, about 2.5002.
  if (const int32_t p = aLoft.ColumnPeriod(); p > 0) {
    int64_t n = 0;
    if (!TryRound64(p / l.ColumnStep, n))
      n = 1;
    l.Period = int32_t(std::clamp<int64_t>(n, 1, p));
    l.ColumnStep = double(p) / l.Period;
  }
  return l;
}

bool ResampleLoftTiles(const TQsLoftTiles &aLoft, const RLoftLevel &aLevel, int64_t aBudget, TQsLoftTiles &aOut) {
  aOut.Clear();
  const double cs = aLevel.ColumnStep;
  if (aLoft.Width() <= 0 || aLevel.Rows <= 0 || aLevel.RowStep < 1 || !(cs >= 1) || aLevel.Top < 0 ||
      aLevel.Top + int64_t(aLevel.Rows) > aLoft.Height())
    return false;
  // Round a full turn the last column is column 0 again: the distinct
  // columns are those of the period, and the level closes with Period of its own.
  const int32_t period = aLoft.ColumnPeriod();
  // Only a level whose Period times its step matches the loft's period to a millionth is accepted,
  // such as one made by LoftLevel.
  if (period > 0 && (aLevel.Period <= 0 || std::fabs(aLevel.Period * cs - period) > 1e-6 * period))
    return false;
  const int32_t span = period > 0 ? period : aLoft.Width();
  const int64_t width = period > 0 ? aLevel.Period : int64_t(std::ceil(span / cs));
  // Each level row averages RowStep source rows, the last group possibly shorter.
  const int32_t height = (aLevel.Rows + aLevel.RowStep - 1) / aLevel.RowStep;
  if (width <= 0 || width > span ||
      !aOut.Create(int32_t(width), height, aLoft.Scale(), aLoft.FileAccuracy(), aLoft.ScanerPos(), aBudget))
    return false;
  const int32_t w = int32_t(width);
  const int32_t bottom = aLevel.Top + aLevel.Rows;
  std::vector<double> sumG(cCells), sumZ(cCells), weight(cCells);
  std::vector<uint32_t> rowI, rowZ;
  // Per loft column of a tile: the level column its left part falls into,
  // and the share of it there (the rest falls into the next).
  std::vector<int32_t> colU;
  std::vector<double> colShare;
  for (int32_t ty = 0; ty < aOut.TilesY(); ++ty)
    for (int32_t tx = 0; tx < aOut.TilesX(); ++tx) {
      const int32_t u0 = tx * cSide, u1 = std::min(w, u0 + cSide);
      const int32_t v0 = ty * cSide, v1 = std::min(height, v0 + cSide);
      // The source columns under this output tile; span stops them before the seam column, which
      // is read only through column 0.
      const int32_t x0 = int32_t(std::floor(u0 * cs)), x1 = std::min(span, int32_t(std::ceil(u1 * cs)));
      const int32_t y0 = aLevel.Top + v0 * aLevel.RowStep, y1 = std::min(bottom, aLevel.Top + v1 * aLevel.RowStep);
      if (x1 <= x0 || y1 <= y0)
        continue;
      bool any = false;
      // If no source tile lies under the output tile, all its cells would be empty: it is skipped
      // and costs no budget.
      for (int32_t fy = y0 / cSide; fy <= (y1 - 1) / cSide && !any; ++fy) {
        for (int32_t fx = x0 / cSide; fx <= (x1 - 1) / cSide && !any; ++fx)
          any = aLoft.HasTile(fx, fy);
        any = any || (x0 == 0 && period > 0 && aLoft.HasTile(period / cSide, fy));
      }
      if (!any)
        continue;
      std::fill(sumG.begin(), sumG.end(), 0.0);
      std::fill(sumZ.begin(), sumZ.end(), 0.0);
      std::fill(weight.begin(), weight.end(), 0.0);
      const int32_t n = x1 - x0;
      rowI.resize(size_t(n));
      rowZ.resize(size_t(n));
      colU.resize(size_t(n));
      colShare.resize(size_t(n));
      for (int32_t x = x0; x < x1; ++x) {
        // Column x spans [x, x + 1); level column u spans [u cs, (u + 1) cs).
        int32_t u = int32_t(std::floor(x / cs));
        // Guards against floor landing one column low through rounding.
        if ((u + 1) * cs <= x)
          ++u;
        colU[size_t(x - x0)] = u;
        // With step 2.5, column 2 gives u = 0 with a share of 0.5; the other half goes to u = 1.
        // Column 0 gives u = 0 with a share of 1.
        colShare[size_t(x - x0)] = std::min(1.0, (u + 1) * cs - x);
      }
      for (int32_t y = y0; y < y1; ++y) {
        aLoft.CopyRow(y, x0, n, rowI.data(), rowZ.data());
        // Only an empty column 0 takes the seam cell, so a point already in column 0 is kept.
        if (x0 == 0 && period > 0 && (rowI[0] & 0xFF) == 0) {
          // The points rounded up onto the seam belong to column 0.
          rowI[0] = aLoft.I(period, y);
          rowZ[0] = aLoft.Z(period, y);
        }
        // The output tile's row for source row y: each group of RowStep rows maps to one level
        // row.
        const size_t crow = size_t((y - aLevel.Top) / aLevel.RowStep - v0) * cSide;
        for (int32_t k = 0; k < n; ++k) {
          // Only the low byte is averaged; colour words therefore come out as grey.
          const uint32_t g = rowI[size_t(k)] & 0xFF;
          if (g == 0)
            continue;
          const double z = rowZ[size_t(k)];
          const int32_t u = colU[size_t(k)];
          const double a = colShare[size_t(k)];
          if (u >= u0 && u < u1 && a > 1e-9) {
            const size_t c = crow + size_t(u - u0);
            sumG[c] += a * g;
            sumZ[c] += a * z;
            weight[c] += a;
          }
          if (a < 1 - 1e-9 && u + 1 >= u0 && u + 1 < u1) {
            const size_t c = crow + size_t(u + 1 - u0);
            sumG[c] += (1 - a) * g;
            sumZ[c] += (1 - a) * z;
            weight[c] += 1 - a;
          }
        }
      }
      for (size_t c = 0; c < cCells; ++c) {
        if (weight[c] < 1e-6)
          continue;
        // Clamped to at least 1, since a grey of 0 would read as an empty cell.
        const uint32_t g = uint32_t(std::clamp<int64_t>(Round64(sumG[c] / weight[c]), 1, 255));
        const uint32_t z = uint32_t(std::clamp<int64_t>(Round64(sumZ[c] / weight[c]), 0, UINT32_MAX));
        // A refused write means aOut's budget ran out; aOut keeps its error code and the tiles
        // made so far.
        if (!aOut.Write(u0 + int32_t(c % cSide), v0 + int32_t(c / cSide), g | g << 8 | g << 16, z))
          return false;
      }
    }
  return true;
}
