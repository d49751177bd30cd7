#pragma once
// Which ground of a top-view height raster the points enclose, and how far
// a section reaches for its vertices. A cell is enclosed where points lie
// beyond it in both directions along its row and along its column (each
// looked for within the local spacing of the points either side of the
// line): a pile's unseen top, a pond, a building's footprint inside scanned
// ground are bridged, as a surveyor's TIN bridges them; ground open towards
// the region's edge, or beyond the outermost points in any of the four
// directions (a bay open to the edge, an unscanned corner, the shadow
// behind a block that runs out of the scan, a region drawn larger than the
// scan) is not.
//
// The spacing of the points is read by blocks of about a metre: from the
// filled cells of the block and its neighbours where the points are dense,
// and over a window grown until it holds several points where blocks hold
// one point each or none, so the band reaches as far as the points are
// apart, however sparse.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TQsSectionsCoverage {
public:
  // The filled cells of a raster of aWidth x aHeight cells of aScale
  // metres, row by row (aFilled(row)[column] != 0: a point), for sections
  // aStep apart.
  using TRow = std::function<const uint32_t *(int32_t aRow)>;
  TQsSectionsCoverage(const TRow &aFilled, int32_t aWidth, int32_t aHeight, double aScale, double aStep);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The cells each side of a section's line at cell (aColumn, aRow) that it
  // takes vertices from: half the step, or half the spacing of the points
  // where they are sparser.
  int32_t Band(int32_t aColumn, int32_t aRow) const;
  // The points lie several cells apart there: a point seldom has one across
  // the section in the same cell line, so one beside it alone gives a
  // vertex.
  bool Sparse(int32_t aColumn, int32_t aRow) const;
  // How far across a line points are looked for to enclose the cell, in
  // cells: twice the spacing of the points there (scan rings lie further
  // apart across than their points along them), at least 1.
  int32_t Reach(int32_t aColumn, int32_t aRow) const { return FReach[BlockAt(aColumn, aRow)]; }
  // The points enclose the cell: points beyond it both ways along its row
  // and both ways along its column.
  bool Enclosed(int32_t aColumn, int32_t aRow) const;
  // Only the direction across a line is asked (aAlongRow: the cell's
  // column, else its row): for a section that found no points along
  // itself, whether the sections beside it hold points on both sides.
  bool EnclosedAcross(bool aAlongRow, int32_t aColumn, int32_t aRow) const;
  // The runs of enclosed cells along one raster line (aAlongRow: row
  // aLine, else column aLine) as pairs of first and last cell, the points
  // along the line looked for within one spacing of it; aAcross: only the
  // direction across the line is asked.
  void Runs(bool aAlongRow, int32_t aLine, bool aAcross, std::vector<std::pair<int32_t, int32_t>> &aRuns) const;
  // The first and last cell with a point along one raster line (aAlongRow:
  // row aLine, else column aLine); Last < First: none.
  std::pair<int32_t, int32_t> LineExtent(bool aAlongRow, int32_t aLine) const {
    const RExtents &e = aAlongRow ? FRowsExt : FColsExt;
    return {e.First[size_t(aLine)], e.Last[size_t(aLine)]};
  }
  // The first and last row, and column, that hold points (Last < First:
  // none).
  int32_t FirstRow() const { return FFirstRow; }
  int32_t LastRow() const { return FLastRow; }
  int32_t FirstColumn() const { return FFirstColumn; }
  int32_t LastColumn() const { return FLastColumn; }
  // The spacing of the points (metres) at most of them: half of them lie
  // in blocks as dense or denser. 0: no points.
  double TypicalSpacing() const { return FTypical; }

private:
  // Range minimum and maximum over a line's extents by a sparse table.
  struct RExtents {
    std::vector<int32_t> First, Last; // per line; First > Last: none
    // Per line, the nearest line at or before it, and at or after it,
    // that holds points (-1, or the count of lines: none).
    std::vector<int32_t> Before, After;
    std::vector<std::vector<int32_t>> MinFirst, MaxLast;
    void Build();
    // The smallest First and the largest Last over lines [a, b].
    std::pair<int32_t, int32_t> Over(int32_t a, int32_t b) const;
    // The same over lines within aReach of aLine, widened to the nearest
    // lines that hold points on both sides of it where it holds none.
    std::pair<int32_t, int32_t> Around(int32_t aLine, int32_t aReach) const;
  };
  // Points lie beyond the cell both ways along its row (aAlongRow) or its
  // column, within aReach lines either side.
  bool Beyond(bool aAlongRow, int32_t aColumn, int32_t aRow, int32_t aReach) const;
  size_t BlockAt(int32_t aColumn, int32_t aRow) const {
    return size_t(aRow / FBlock) * size_t(FCols) + size_t(aColumn / FBlock);
  }

  int32_t FWidth = 0, FHeight = 0;
  int32_t FBlock = 1, FCols = 0, FRows = 0;
  std::vector<int32_t> FBand, FReach; // per block: for vertices, and for enclosure
  std::vector<char> FSparse;
  RExtents FRowsExt, FColsExt; // rows: first and last column; columns: first and last row
  int32_t FFirstRow = 0, FLastRow = -1, FFirstColumn = 0, FLastColumn = -1;
  double FTypical = 0;
};

// The step the dialog offers that suits points aSpacing apart: the
// smallest of them no finer than the spacing (0: none does).
double StepForSpacing(double aSpacing);
