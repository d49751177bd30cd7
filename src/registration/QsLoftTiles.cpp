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

void TQsLoftTiles::RFree::operator()(uint32_t *p) const { std::free(p); }

TQsLoftTiles::~TQsLoftTiles() { Clear(); }

void TQsLoftTiles::Clear() {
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
  const int64_t tx = (int64_t(aWidth) + cSide - 1) / cSide, ty = (int64_t(aHeight) + cSide - 1) / cSide;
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
  std::atomic<uint32_t *> &slot = FTiles[size_t(aRow / cSide) * size_t(FTilesX) + size_t(aCol / cSide)];
  uint32_t *tile = slot.load(std::memory_order_acquire);
  if (!tile) {
    // Counted before it is made, so that two writers cannot both pass the
    // budget with the last tile's room.
    if ((FTileCount.fetch_add(1) + 1) * cTileBytes > FBudget) {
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
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      tile = made;
    } else {
      // Another writer made it first.
      std::free(made);
      FTileCount.fetch_sub(1);
      tile = expected;
    }
  }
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
  const int32_t from = std::max(aCol, 0), to = std::min(aCol + aCount, FWidth);
  for (int32_t x = from; x < to;) {
    // The run of this row inside one tile.
    const int32_t end = std::min(to, (x / cSide + 1) * cSide);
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
  const double alpha = halfPi - aX / FScale;
  const double beta = halfPi - aY / FScale;
  return RPoint3DDbl{std::cos(alpha) * std::cos(beta) * aZ + FScanerPos.X,
                     std::sin(alpha) * std::cos(beta) * aZ + FScanerPos.Y, std::sin(beta) * aZ + FScanerPos.Z};
}

int32_t TQsLoftTiles::ColumnPeriod() const {
  if (FWidth < 2 || FScale <= 0)
    return 0;
  int64_t turn = 0;
  if (!TryRound64(2 * std::numbers::pi * FScale, turn) || turn != int64_t(FWidth) - 1)
    return 0;
  return FWidth - 1;
}

int64_t TQsLoftTiles::Bytes() const {
  return int64_t(FTilesX) * FTilesY * int64_t(sizeof(std::atomic<uint32_t *>)) + FTileCount.load() * cTileBytes;
}

bool CoarseLoftTiles(const TQsLoftTiles &aLoft, int32_t aFactor, int64_t aBudget, TQsLoftTiles &aOut) {
  if (aFactor < 1 || aLoft.Width() <= 0)
    return false;
  const int32_t w = (aLoft.Width() + aFactor - 1) / aFactor, h = (aLoft.Height() + aFactor - 1) / aFactor;
  if (!aOut.Create(w, h, aLoft.Scale(), aLoft.FileAccuracy(), aLoft.ScanerPos(), aBudget))
    return false;
  std::vector<uint32_t> sumG(cCells), count(cCells);
  std::vector<uint64_t> depth(cCells);
  for (int32_t ty = 0; ty < aOut.TilesY(); ++ty)
    for (int32_t tx = 0; tx < aOut.TilesX(); ++tx) {
      // The tiles of aLoft under this one: aFactor x aFactor of them.
      bool any = false;
      for (int32_t j = 0; j < aFactor && !any; ++j)
        for (int32_t k = 0; k < aFactor && !any; ++k) {
          const int32_t fx = tx * aFactor + k, fy = ty * aFactor + j;
          any = fx < aLoft.TilesX() && fy < aLoft.TilesY() && aLoft.HasTile(fx, fy);
        }
      if (!any)
        continue;
      std::fill(sumG.begin(), sumG.end(), 0u);
      std::fill(count.begin(), count.end(), 0u);
      std::fill(depth.begin(), depth.end(), uint64_t(0));
      const int32_t x0 = tx * cSide * aFactor, y0 = ty * cSide * aFactor;
      for (int32_t y = y0; y < std::min(aLoft.Height(), y0 + cSide * aFactor); ++y)
        for (int32_t x = x0; x < std::min(aLoft.Width(), x0 + cSide * aFactor); ++x) {
          const uint32_t g = aLoft.I(x, y) & 0xFF;
          if (g == 0)
            continue;
          const size_t c = size_t((y - y0) / aFactor) * cSide + size_t((x - x0) / aFactor);
          sumG[c] += g;
          depth[c] += aLoft.Z(x, y);
          ++count[c];
        }
      for (size_t c = 0; c < cCells; ++c) {
        if (count[c] == 0)
          continue;
        const uint32_t g = std::max<uint32_t>(1, (sumG[c] + count[c] / 2) / count[c]);
        const uint32_t z = uint32_t((depth[c] + count[c] / 2) / count[c]);
        if (!aOut.Write(tx * cSide + int32_t(c % cSide), ty * cSide + int32_t(c / cSide), g | g << 8 | g << 16, z))
          return false;
      }
    }
  return true;
}
