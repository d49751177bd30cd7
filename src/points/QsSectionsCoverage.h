#pragma once
// Which ground of a top-view height raster the points stand for: the
// ground they cover and the holes they enclose, judged in the plane, so the
// answer does not depend on how the scene is turned against the raster.
//
// A cell is covered where it lies within the sealing distance of its
// nearest point, that distance read from the spacing of the points around
// that point. A gap between points is therefore sealed only where the
// points on both its sides are that close together: a lone stray point, a
// handful of points or a far scan seals nothing towards the rest. The
// empty cells left are filled from the raster's border: what the fill
// reaches is open ground (a bay, the ground between separate scans, a
// shadow that runs out of the scan, a region drawn larger than the scan),
// what it does not reach is a hole the points enclose (a pile's unseen
// top, a pond, a courtyard), bridged as a surveyor's TIN bridges it.
//
// The spacing of the points is read by blocks of about a metre: from the
// filled cells of the block and its neighbours where the points are dense,
// and over a window grown until it holds several points where blocks hold
// one point each or none. Points that find too few others within the
// widest window stand alone and seal nothing. Everything is linear in the
// raster's cells.
//
// Given the points' depths, strays are left out before any of this: a
// point far further from the others than they lie apart, a point high
// above (or below) the ground round it with nothing at its own height
// beside it (birds, dust, mixed pixels off an edge), and a handful of
// points amid sparse ground many of its spacings under it (another scan's
// points beneath this one).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "platform/PageBuffer.h"

// The depth code of each cell of a row of the raster (a hundredth of a
// cell, as the ortho keeps it).
using TQsDepthRow = std::function<const int32_t *(int32_t aRow)>;

class TQsSectionsCoverage {
public:
  // The filled cells of a raster of aWidth x aHeight cells of aScale
  // metres, row by row (aFilled(row)[column] != 0: a point), for sections
  // aStep apart.
  using TRow = std::function<const uint32_t *(int32_t aRow)>;
  // Asked every so many lines whether to go on, with the fraction of the
  // work done (0 to 1, never less than at the call before): the run shows
  // its progress and waits out a pause there; false stops the judgement
  // (Stopped).
  using TGoOn = std::function<bool(double aDone)>;
  // Given aDepth, points the ground beside them does not stand for are no
  // points (Strays): a point whose nearest other point lies more than
  // kStrayGap times the spacing of the points round that one away (the
  // ground out to it is one gap, not the points' own; the spacing read
  // over enough points to tell it, so the edge of sparse ground at random,
  // or a gap in its spacing, is no stray), and a point in the
  // air, further above or below every point within two spacings of it than
  // kAirRelief times their own relief, with fewer points at its own height
  // there (a bird, dust, a mixed pixel off an edge; a wall's or a pole's
  // top has points at its own height beside it).
  // Before those, a handful of points under sparse ground (fewer than the
  // ground's points round them, below all of those by more than kAirRelief
  // times their relief and kStrayGap times their spacing), whatever lies
  // beside them at their height: the gap between two scans' grounds.
  TQsSectionsCoverage(const TRow &aFilled, int32_t aWidth, int32_t aHeight, double aScale, double aStep,
                      const TGoOn &aGoOn = nullptr, const TQsDepthRow &aDepth = nullptr);
  // The points taken for strays and left out.
  int64_t Strays() const { return FStrays; }
  static constexpr double kStrayGap = 3;
  static constexpr double kAirRelief = 4;
  // And at least this far off the points round it, in metres.
  static constexpr double kAirGap = 0.5;
  // The judgement was stopped: nothing it tells holds.
  bool Stopped() const { return FStopped; }

  // The memory the judgement of a raster of aWidth x aHeight cells of
  // aScale metres takes at most, with at most aFilled cells holding a point
  // (negative: any of them): what it holds throughout beside the most any
  // one of its passes adds.
  static int64_t Bytes(int64_t aWidth, int64_t aHeight, double aScale, int64_t aFilled = -1);
  // Of that, what it keeps once made, while the sections are cut: the
  // points' lines both ways per filled cell, the state per cell, the
  // spacing map.
  static int64_t KeptBytes(int64_t aWidth, int64_t aHeight, double aScale, int64_t aFilled = -1);
  // The farthest a point seals, in metres.
  static constexpr double kWidestSeal = 10;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The cells each side of a section's line at cell (aColumn, aRow) that it
  // takes vertices from: half the step, or half the spacing of the points
  // where they are sparser.
  int32_t Band(int32_t aColumn, int32_t aRow) const { return FBand[BlockAt(aColumn, aRow)]; }
  // The cell counts: the points cover it or enclose it.
  bool Counted(int32_t aColumn, int32_t aRow) const { return State(aColumn, aRow) != kOpen; }
  // The cell holds a point.
  bool Filled(int32_t aColumn, int32_t aRow) const { return State(aColumn, aRow) == kFilled; }
  // The cell is empty ground the points enclose and do not cover.
  bool Hole(int32_t aColumn, int32_t aRow) const { return State(aColumn, aRow) == kHole; }
  // The distance a point in the cell's block seals, in cells (0: it stands
  // alone).
  double Seal(int32_t aColumn, int32_t aRow) const { return FSeal[BlockAt(aColumn, aRow)]; }
  // The spacing of the points around the cell's block, in cells.
  double Spacing(int32_t aColumn, int32_t aRow) const { return FSpacing[BlockAt(aColumn, aRow)]; }
  // The side of the blocks in cells: the spacing and the band hold within
  // one.
  int32_t Block() const { return FBlock; }
  // The band and the spacing of each block, a row of blocks
  // (BlockColumns() of them) after another: read a line of blocks at a
  // time, without a division a cell.
  int32_t BlockColumns() const { return FCols; }
  std::span<const int32_t> BandMap() const { return FBand; }
  std::span<const float> SpacingMap() const { return FSpacing; }
  // The runs of open cells of row aRow (first and last column).
  void OpenRuns(int32_t aRow, std::vector<std::pair<int32_t, int32_t>> &aRuns) const;
  // Of those, the runs within columns aFrom to aEnd - 1 (clipped to them).
  void OpenRuns(int32_t aRow, int32_t aFrom, int32_t aEnd, std::vector<std::pair<int32_t, int32_t>> &aRuns) const;
  // The runs of counted cells along one raster line (aAlongRow: row aLine,
  // else column aLine) as pairs of first and last cell.
  void Runs(bool aAlongRow, int32_t aLine, std::vector<std::pair<int32_t, int32_t>> &aRuns) const;
  // The ground a section along the line stands for, given its vertices at
  // the cells aAt (ascending): each run from its first vertex to its last,
  // carried on by up to half the points' spacing where the run goes on (the
  // points' edge lies between the outermost point near the line and the
  // next line's), and no farther than where the points' edge crosses the
  // line (Edge), so vertices taken from points beside the line along an
  // edge at a slant add no ground; a run with fewer than two vertices is
  // dropped. With
  // fewer than two vertices along the whole line, its runs as they are.
  // The stretches' ends are in cells along the line (cell k's middle at
  // k), where the edge crosses the line between cells' middles.
  // aNear (ascending): cells with a point near the line that gave no
  // vertex; a kept run that reaches the raster's border reaches out to the
  // outermost of them too.
  void Ground(bool aAlongRow, int32_t aLine, const std::vector<int32_t> &aAt,
              std::vector<std::pair<double, double>> &aRuns, const std::vector<int32_t> &aNear = {}) const;
  // Where the points' edge crosses raster line aLine beyond cell aFrom,
  // going up (aUp) or down the line and no farther than aTo: the crossing
  // of the line with the hull of the points that are not alone on the
  // lines within aReach of it (at most 512), as their TIN ends there. Points on one side
  // of the line only: the outermost of them. No points: aTo. aSlope, if
  // given: how many cells along the line the hull moves a line there
  // (infinite: points on one side only). aGrazing: a line among the
  // outermost that hold points, which has too few lines with points on
  // one side, ends at its own outermost point (else: aTo).
  double Edge(bool aAlongRow, int32_t aLine, int32_t aFrom, int32_t aTo, bool aUp, int32_t aReach,
              double *aSlope = nullptr, bool aGrazing = false) const;
  // The cells along raster line aLine (aAlongRow: row aLine, their
  // columns; else column aLine, their rows) that hold a point, ascending.
  std::pair<const int32_t *, const int32_t *> Points(bool aAlongRow, int32_t aLine) const {
    const std::vector<int64_t> &start = aAlongRow ? FRowStart : FColumnStart;
    const int32_t *at = (aAlongRow ? FRowPoints : FColumnPoints).data();
    return {at + start[size_t(aLine)], at + start[size_t(aLine) + 1]};
  }
  // The raster line holds a point (aAlongRow: row aLine, else column).
  bool Holds(bool aAlongRow, int32_t aLine) const {
    return (aAlongRow ? FRowHolds : FColumnHolds)[size_t(aLine)] != 0;
  }
  // Some points stand alone (Seal() == 0 in their block).
  bool AnyAlone() const { return FAnyAlone; }
  // The first and last row, and column, that hold points (Last < First:
  // none).
  int32_t FirstRow() const { return FFirstRow; }
  int32_t LastRow() const { return FLastRow; }
  int32_t FirstColumn() const { return FFirstColumn; }
  int32_t LastColumn() const { return FLastColumn; }
  // The spacing of the points (metres) at most of them: half of them lie
  // in blocks as dense or denser. 0: no points.
  double TypicalSpacing() const { return FTypical; }
  // Where most of the points stand alone (further apart than the widest
  // seal, or strays), how far apart they lie in metres: the distance to
  // the nearest other point at most of them. 0: most points seal.
  double FarApart() const { return FFarApart; }

private:
  // The tests weigh SealAcross against a plain reading of its rule.
  friend struct TQsSectionsCoverageProbe;
  enum : uint8_t { kHole = 0, kFilled = 1, kSealed = 2, kOpen = 3 };
  // Asks whether to go on every 64 lines (aLine), and once stopped stays so.
  // A line before the last one asked about begins the next pass over the
  // raster: the work done is the passes done and the row within this one.
  bool GoOn(int64_t aLine) {
    if (FStopped)
      return false;
    if (aLine < FGoOnLine)
      ++FGoOnPass;
    FGoOnLine = aLine;
    if (!FGoOn || (aLine & 63) != 0)
      return true;
    const double row = std::min(double(aLine) / std::max(double(FHeight), 1.0), 1.0);
    FGoOnDone = std::max(FGoOnDone, std::min((double(FGoOnPass) + row) / kGoOnPasses, 1.0));
    FStopped = !FGoOn(FGoOnDone);
    return !FStopped;
  }
  // Lines 0 .. aLines - 1 in bands of aBand lines, the bands side by side
  // (aBody(first line, end, thread), thread below 8); given aAsk, GoOn is
  // asked on the caller between batches of bands (false: stopped).
  bool InBands(int32_t aLines, int32_t aBand, bool aAsk,
               const std::function<void(int32_t, int32_t, int32_t)> &aBody);
  // The lines of a band over aLines lines, at most aBand (a power of two
  // up to 64).
  static int32_t BandSize(int32_t aLines, int32_t aBand);
  // The passes over the raster's rows: the index, the cover, the seal along
  // rows, down columns and both diagonals, and the fill from the border.
  static constexpr int32_t kGoOnPasses = 7;
  uint8_t State(int32_t aColumn, int32_t aRow) const {
    return FState.data()[size_t(aRow) * size_t(FWidth) + size_t(aColumn)];
  }
  size_t BlockAt(int32_t aColumn, int32_t aRow) const {
    return size_t(aRow / FBlock) * size_t(FCols) + size_t(aColumn / FBlock);
  }
  // A cell of the raster lines strictly between aLine and aOther, at aAt
  // along them, is open ground.
  bool AcrossOpen(bool aAlongRow, int32_t aLine, int32_t aOther, int32_t aAt) const;
  // The blocks of the spacing map of such a raster at most.
  static int64_t Blocks(int64_t aWidth, int64_t aHeight, double aScale);
  // Leaves out the strays (see the constructor) from the points' lines and
  // from aCount; the count left out.
  int64_t DropStrays(const TQsDepthRow &aDepth, std::span<int32_t> aCount);
  // The passes' scratch (taken again if it was let go).
  uint8_t *Scratch();
  // The columns' points from the rows'.
  void ColumnsFromRows();
  // The summed counts of aCount (the filled cells per block) in the
  // scratch past the counts, then the filled cells in blocks x0..x1,
  // y0..y1 (clipped to the map) from them.
  void SumCounts(std::span<const int32_t> aCount);
  int64_t CountIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, FCols - 1), y1 = std::min(y1, FRows - 1);
    const size_t sw = size_t(FCols) + 1;
    const uint32_t *c = FSums;
    // Modulo 2^32: exact while a window holds fewer cells than that.
    return int64_t(uint32_t(c[size_t(y1 + 1) * sw + size_t(x1 + 1)] - c[size_t(y0) * sw + size_t(x1 + 1)] -
                            c[size_t(y1 + 1) * sw + size_t(x0)] + c[size_t(y0) * sw + size_t(x0)]));
  }
  // The spacing map from the filled cells (counts per block).
  void ReadSpacing(std::span<const int32_t> aCount, double aScale, double aStep);
  // The covered cells: each empty cell against the seal of its nearest
  // point (of points as near, the one in the leftmost column, the upper of
  // two in a column).
  void Cover();
  // The empty cells of a gap between rows of points (a scan's rings)
  // that the points on its far sides continue at a like spacing across,
  // in the direction it is crossed, within the widest seal.
  void SealAcross(double aScale);
  // The lines and the outermost lines with points that do not stand alone.
  void HoldNotAlone();
  // A handful of points (fewer than the spacing map reads a spacing from)
  // with a gap round it many times the spacing of the points beyond it, or
  // wider than two of the widest seals, stands alone: the ground out to it
  // is one gap, and the spacing the map reads over it is the gap's.
  // aWindow: the filled cells in blocks x0..x1, y0..y1 (clipped to the map).
  // aHandfuls: the blocks that seal with fewer points than the map reads
  // a spacing from (those it judges).
  void HandfulsAlone(std::span<const int32_t> aCount,
                     const std::function<int64_t(int32_t, int32_t, int32_t, int32_t)> &aWindow, int64_t aHandfuls);
  // The nearest point outside blocks aBlockX0..aBlockX1, aBlockY0..aBlockY1
  // to any point inside them lies further than kStrayGap times the spacing
  // of the points round it (none: false). aWindow as HandfulsAlone's.
  bool GapBeyond(int32_t aBlockX0, int32_t aBlockY0, int32_t aBlockX1, int32_t aBlockY1,
                 const std::function<int64_t(int32_t, int32_t, int32_t, int32_t)> &aWindow) const;
  // The distance to the nearest other point at most points, in metres.
  double NearestApart() const;
  // Every point of block (aBlockX, aBlockY) lies further than aCells from
  // any other (false: the block holds none).
  bool FartherApartThan(int32_t aBlockX, int32_t aBlockY, double aCells) const;
  // The empty cells the border reaches become open.
  void FillFromBorder();

  int32_t FWidth = 0, FHeight = 0;
  double FScale = 1;
  TGoOn FGoOn;
  int64_t FGoOnLine = 0;
  int32_t FGoOnPass = 0;
  double FGoOnDone = 0;
  bool FStopped = false;
  int32_t FBlock = 1, FCols = 0, FRows = 0;
  // The maps kept, of a size fixed by the raster's, in one block: a
  // quarter of a megabyte or more of them faults once on a huge page, not
  // a hundred times and more on small ones. The passes' scratch of a
  // fixed size (FScratchAt) beside them where both fit one huge page, else
  // in a block of its own, until the cells are covered.
  platform::TPageBuffer FMaps, FScratch;
  uint8_t *FScratchAt = nullptr;
  size_t FScratchBytes = 0; // of its own block (0: beside the maps)
  const uint32_t *FSums = nullptr; // SumCounts', while the scratch holds them
  std::span<int32_t> FBand;  // per block
  std::span<float> FSeal;    // per block, in cells
  std::span<float> FSpacing; // per block, in cells
  std::vector<char> FRowHolds, FColumnHolds;
  // The filled cells line by line both ways: where each row's (column's)
  // begin, and their columns (rows).
  std::vector<int64_t> FRowStart, FColumnStart;
  std::vector<int32_t, platform::THugeAllocator<int32_t>> FRowPoints, FColumnPoints;
  // Per cell, in FMaps: written at random, a raster of a hundred million
  // cells faults once every few megabytes.
  std::span<uint8_t> FState;
  int32_t FFirstRow = 0, FLastRow = -1, FFirstColumn = 0, FLastColumn = -1;
  double FTypical = 0, FFarApart = 0;
  int64_t FStrays = 0;
  bool FAnyAlone = false;
};

// One section's vertices along raster line aLine (aAlongRow: a row, else a
// column), from the points that do not stand alone: at each cell along it,
// the depth of its own point, else the
// depths of the nearest points within the cell's band on both sides
// interpolated onto the line, else the nearest on one side where the band
// on the other side holds no point in any of its lines (a section on the
// points' edge, not beyond it) or the points are sparse. The cells along the line and
// their depths, in order; in aNear, if given, the cells with a point within
// the band on one side only that gave no vertex (the points reach there).
// Without aDepth, the cells alone (depths 0).
void SectionLineVertexes(const TQsDepthRow &aDepth, const TQsSectionsCoverage &aCoverage, bool aAlongRow, int32_t aLine,
                         std::vector<std::pair<int32_t, double>> &aVertexes, std::vector<int32_t> *aNear = nullptr);

// The points across a family's sections where a section's own vertices
// leave a gap. A section that runs lengthwise through a hole (the unseen
// top of a pile seen from two sides, between them) or between scan rings
// that lie further apart than its band meets points only far apart along
// itself; a TIN bridges such a gap across, the short way. The nearest
// points before and after each empty cell of such a gap or of a hole,
// across the family and within half the points' spacing along it, are
// found by one pass over the raster's lines each way, reading only the
// lines' points, so the work grows with the points and the gaps' cells
// however wide the gap.
class TQsHoleBridge {
public:
  // At most this many vertices bridge the gaps along one section.
  static constexpr int32_t kVertexes = 32;
  // Gaps between a section's vertices up to this many cells are its own.
  static constexpr int32_t kMinGap = 8;
  // The memory an empty cell of a section's line takes until the section
  // is made, at most (cells beside each other that see points across in
  // the same lines share it).
  static constexpr int64_t kCellBytes = 16;
  // The memory per cell of the longer side of the raster while it is made
  // (the nearest points along a line, its runs and its cells gathered) or
  // while its family's sections are cut beside it (a section's vertices
  // gathered and bridged), and per line of a section (its cells' lists).
  static constexpr int64_t kLineBytes = 160;
  static constexpr int64_t kSectionLineBytes = 128;
  // While it is made, the lines are read side by side: each thread past
  // the first gathers a line's vertices in its own list, then keeps its
  // state of the rows it reads (or its strip's), per cell of the longer
  // side (up to 7 such threads); and each section's line keeps its cells
  // in a list a part (up to kParts strips or bands) until they are joined.
  static constexpr int32_t kParts = 8;
  static constexpr int64_t kThreadsLineBytes = 7 * 48 + kParts * 24;
  // aLines: the raster lines of the family's sections (aAlongRow: rows,
  // else columns), in the order they are made.
  // aGoOn as the coverage's: false stops the work (Stopped).
  TQsHoleBridge(const TQsDepthRow &aDepth, const TQsSectionsCoverage &aCoverage, bool aAlongRow,
                const std::vector<int32_t> &aLines, const TQsSectionsCoverage::TGoOn &aGoOn = nullptr);
  bool Stopped() const { return FStopped; }
  // Section aIndex of aLines: its vertices (cells along it and depths,
  // ascending) get, in the gaps between them wider than its band (and over
  // its hole cells) where the points across stand closer than the gap (or
  // the hole) is long, the depth of the points either side across
  // interpolated onto the line.
  void Bridge(size_t aIndex, std::vector<std::pair<int32_t, double>> &aVertexes) const;

private:
  // Empty counted cells At to Last of a section's line whose nearest
  // points before and after them across lie in the same raster lines.
  struct RAcross {
    int32_t At, Last, Before, After;
  };
  // The depth of the point raster line aAcross holds nearest to cell k
  // along the section within reach (the earlier where two are as near).
  double DepthAcross(int32_t aAcross, int32_t k) const;
  TQsDepthRow FDepth;
  const TQsSectionsCoverage &FCoverage;
  bool FAlongRow;
  int32_t FLen = 0;
  std::vector<int32_t> FLines, FUnique; // the sections' lines; the distinct ones, ascending
  std::vector<std::vector<RAcross>> FCells; // per distinct line, ascending along it
  bool FStopped = false;
};

// Of values with positive weights (aWeights[i] that of aValues[i]), the
// first in ascending order at which the weights up to it reach half of
// them all (0: none). Reorders both alike.
double WeightedMedian(std::vector<double> &aValues, std::vector<int32_t> &aWeights);

// The step the dialog offers that suits points aSpacing apart: the
// smallest of them no finer than the spacing (0: none does).
double StepForSpacing(double aSpacing);
