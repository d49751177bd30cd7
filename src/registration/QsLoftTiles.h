#pragma once
// The loft of a scan as the target search holds it: the cells of a TQsLoft
// (a grey word and a depth word each, 0 = empty), kept in square tiles that
// are made when a point first falls into them. Memory follows the points of
// the scan, not its step: a scan of a few walls at a fine step fills a few
// thousand tiles of a loft of billions of cells.
//
// Concurrency: several threads may write cells at once (the loft builder's
// workers); a tile is made by whichever writer comes first. Reading while
// nobody writes is safe from any number of threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrx3DTypes.h"

// The tiles of the search's loft would not fit into the memory left.
inline constexpr int32_t kErrLoftMemory = 30409;

class TQsLoftTiles {
public:
  static constexpr int32_t cTileSide = 64;
  static constexpr int64_t cTileBytes = int64_t(cTileSide) * cTileSide * 8;

  TQsLoftTiles() = default;
  ~TQsLoftTiles();
  TQsLoftTiles(const TQsLoftTiles &) = delete;
  TQsLoftTiles &operator=(const TQsLoftTiles &) = delete;

  // An empty loft of aWidth x aHeight cells, aScale cells a radian, depth
  // words in 1 / aFileAccuracy metres around aScanerPos. Its tiles may take
  // at most aBudget bytes. False (kErrLoftMemory) when not even the table of
  // tiles fits.
  bool Create(int32_t aWidth, int32_t aHeight, int32_t aScale, int32_t aFileAccuracy, const RPoint3DDbl &aScanerPos,
              int64_t aBudget);
  // No cells, no tiles; error code 0.
  void Clear();

  // Writes a cell, making its tile first; false (and ErrorCode
  // kErrLoftMemory) when the tile would exceed the budget or cannot be had.
  bool Write(int32_t aCol, int32_t aRow, uint32_t aWordI, uint32_t aWordZ);
  // The words of a cell; 0 outside the loft and in tiles never written.
  uint32_t I(int32_t aCol, int32_t aRow) const;
  uint32_t Z(int32_t aCol, int32_t aRow) const;
  // Copies aCount cells of row aRow from column aCol on into aI and aZ (0
  // outside the loft and in tiles never written).
  void CopyRow(int32_t aRow, int32_t aCol, int32_t aCount, uint32_t *aI, uint32_t *aZ) const;
  // Tile (aTileX, aTileY) holds cells, or null.
  bool HasTile(int32_t aTileX, int32_t aTileY) const { return Tile(aTileX, aTileY) != nullptr; }

  // (column, row, distance in metres) to the point in that direction.
  RPoint3DDbl OrthoToGeo(double aX, double aY, double aZ) const;
  // The number of columns of a full turn when the last column is the
  // direction of column 0 again (a loft's columns go round once); else 0.
  int32_t ColumnPeriod() const;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t TilesX() const { return FTilesX; }
  int32_t TilesY() const { return FTilesY; }
  int32_t Scale() const { return FScale; }
  int32_t FileAccuracy() const { return FFileAccuracy; }
  const RPoint3DDbl &ScanerPos() const { return FScanerPos; }
  // Bytes held: the table and the tiles made.
  int64_t Bytes() const;
  int32_t ErrorCode() const { return FErrorCode.load(std::memory_order_relaxed); }

private:
  struct RFree {
    void operator()(uint32_t *p) const;
  };
  // A tile's grey words (row by row), then its depth words.
  uint32_t *Tile(int32_t aTileX, int32_t aTileY) const {
    return FTiles[size_t(aTileY) * size_t(FTilesX) + size_t(aTileX)].load(std::memory_order_acquire);
  }

  int32_t FWidth = 0, FHeight = 0, FTilesX = 0, FTilesY = 0;
  int32_t FScale = 0, FFileAccuracy = 0;
  RPoint3DDbl FScanerPos;
  int64_t FBudget = 0;
  std::unique_ptr<std::atomic<uint32_t *>[]> FTiles;
  std::atomic<int64_t> FTileCount{0};
  std::atomic<int32_t> FErrorCode{0};
};

// Where the cells of a level of a loft lie on the loft. Level cell (u, v)
// covers the loft's rows Top + v x RowStep .. + RowStep - 1 and, of each, the
// span [u x ColumnStep, (u + 1) x ColumnStep) of columns counted from the
// left edge of column 0; it is the centre (loft column, row)
// ((u + 1/2) x ColumnStep - 1/2, Top + (v + 1/2) x RowStep - 1/2). Round a
// full turn the level closes too: Period level columns make the turn.
struct RLoftLevel {
  int32_t Top = 0;
  // The loft rows the level covers, from Top.
  int32_t Rows = 0;
  int32_t RowStep = 1;
  // At least 1: a level never has more columns than the loft.
  double ColumnStep = 1;
  int32_t Period = 0;
  bool operator==(const RLoftLevel &) const = default;
};

// The level of the whole of aLoft whose cells are the means of about
// aRowStep x aColumnStep of its cells. Round a full turn the column step is
// trimmed so that a whole number of level columns makes the turn.
RLoftLevel LoftLevel(const TQsLoftTiles &aLoft, int32_t aTop, int32_t aRows, int32_t aRowStep, double aColumnStep);
// The loft's column of a level's column, and its row of a level's row.
inline double LevelToLoftColumn(const RLoftLevel &aLevel, double aU) {
  return (aU + 0.5) * aLevel.ColumnStep - 0.5;
}
inline double LevelToLoftRow(const RLoftLevel &aLevel, double aV) {
  return aLevel.Top + (aV + 0.5) * aLevel.RowStep - 0.5;
}

// Makes aOut the level aLevel of aLoft: each cell holds the grey and depth of
// the non-empty loft cells it covers, each weighed by the share of it the
// cell covers, so that a boundary spread over several cells of aLoft (a beam
// wider than the scanner's step) is sharp again, a return missing here and
// there leaves no hole, and columns stretched far from the horizon are
// squeezed back. Its scale is left as aLoft's: its cells are addressed in
// aLoft's terms by the search. False when aOut cannot be made (aBudget).
bool ResampleLoftTiles(const TQsLoftTiles &aLoft, const RLoftLevel &aLevel, int64_t aBudget, TQsLoftTiles &aOut);
