#pragma once
// The whole-raster edits of an ortho that the ortho page offers as commands:
// crop to the region's rectangle, empty the cells inside the region, subtract
// a second ortho file, invert the colours, colour by depth, resample by a
// factor and swap the red and blue channels; and the area of the filled
// cells inside the region (plane and surface). Each run follows the tools'
// protocol: error 0 and a report at the start, progress per row, pause, stop
// where the edit allows it, a report at the end.
//
// A colour word of 0 is an empty cell, so an edit that computes a colour for
// a filled cell never writes 0: a result of 0 becomes kLeastFilledWord.
//
// Error codes: 1 stopped; 31108 area; 31109 pseudo-colouring; 31110 crop;
// 31111 cut; 31112 negative; 31113 the file to subtract is not equivalent to
// the ortho; 31114 difference; 31115 resize; 31116 shift channels; and the
// ortho file reader's codes 2007 to 2009 in a difference.
#include <cstdint>
#include <filesystem>

#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOToolWork.h"
#include "points/QsOrthoTool.h"

// The area shares its failure code with the blurer.
inline constexpr int32_t kErrSquare = kErrBlur;

// The colour word a filled cell keeps for a computed colour aWord.
constexpr uint32_t KeepFilled(uint32_t aWord) { return aWord != 0 ? aWord : kLeastFilledWord; }

// The chroma square the pseudo-colouring walks once per depth cycle.
inline constexpr int32_t kPseudoLowChroma = 87;
inline constexpr int32_t kPseudoHighChroma = 167;

class TQsOrthoTools : public TQsOrthoTool {
public:
  // The ortho becomes the rounded bounding rectangle of Region (cut to the
  // raster); the region's own shape is not used.
  void RunCrop();
  // The colour of every cell inside Region becomes 0; depths stay.
  void RunCut();
  // Every cell becomes the absolute difference to the same cell of the ortho
  // file aFileName (colour words as whole unsigned words, signed depths). The
  // file is only read.
  void RunDifference(const std::filesystem::path &aFileName);
  // Inverts the three colour bytes of every filled cell; the top byte (the
  // cell's tag) is kept.
  void RunNegative();
  // Colours every filled cell by its depth: one cycle of the chroma square
  // per 1 / aFactor units of depth, with the cell's own grey as lightness, or
  // aLightness (0..255) when aUseLightness.
  void RunPseudoColoration(double aFactor, bool aUseLightness, int32_t aLightness);
  // Resamples the ortho with cells aFactor times larger (above 1 the raster
  // gets smaller) into aNewOrtho, or, without aNewOrtho, into the ortho
  // itself once the whole raster is done.
  void RunResize(double aFactor, TQsOrtho *aNewOrtho);
  // Swaps the red and blue bytes of every filled cell.
  void RunShiftChannels();
  // Areas of the filled cells inside Region (with fewer than 3 vertices, the
  // whole ortho): aSqPlane the cells' plane area; aSqLat and aSqLong the
  // surface area of the cells' corner points cut into triangles along the
  // upper-right/lower-left and the upper-left/lower-right diagonals; their
  // mean.
  void CalculateSquare(double &aSqPlane, double &aSqLong, double &aSqLat, double &aSqAverage);
  // The cells the last CalculateSquare measured over (inside the region, or
  // the whole ortho) and how many of them were empty: the plane area counts
  // the filled ones.
  int64_t SquareCells() const { return FSquareCells; }
  int64_t SquareEmptyCells() const { return FSquareEmptyCells; }
  // What the last CalculateSquare's surface areas cover: the triangles each
  // method laid (all three corner cells filled) of those the region's cells
  // offer it (all three corner cells in the region's mask, filled or not).
  struct RSurfaceCover {
    int64_t LatTriangles = 0, LatSlots = 0;
    int64_t LongTriangles = 0, LongSlots = 0;
  };
  const RSurfaceCover &SquareSurfaceCover() const { return FSquareSurface; }
  // Smooths the depths of the filled cells (inside Region when aUseRegion):
  // the mean depth of every aFactor x aFactor block of the region's
  // rectangle, interpolated bilinearly between the block centres. Colours
  // stay. Stop ends the run after the current row; a failure (a factor
  // below 1, a region that cannot be rasterised) is 31108.
  void RunBlurEquidistance(int32_t aFactor, bool aUseRegion);

  // The region polygon of the active view; not owned.
  TQsOGraphObject *Region() const { return FRegion; }
  void SetRegion(TQsOGraphObject *aValue) { FRegion = aValue; }

private:
  // Progress after a row of a run that cannot be stopped; pause is served.
  void RowDoneNoStop(double aShare);
  // Runs aCell on the colour word and depth of every filled cell, row by
  // row, under the report aAction; a failure becomes aError.
  template <typename TCell> void EditFilledCells(int32_t aAction, int32_t aError, TCell aCell);

  TQsOGraphObject *FRegion = nullptr;
  int64_t FSquareCells = 0;
  int64_t FSquareEmptyCells = 0;
  RSurfaceCover FSquareSurface;
};
