#pragma once
// Fills empty cells of an ortho (colour word 0) from the filled cells around
// them, inside the region or on the whole ortho. A cell is filled only when
// filled neighbours lie in all four quadrants of its (2c + 1) x (2c + 1)
// window; it then takes their mean weighted by ring (ring r of c weighs
// c - r + 1). Passes can repeat at one window size and the window can grow,
// so larger holes close step by step.
//
// The weight of a ring equals the number of squares of half size 1 .. c that
// reach it, so the weighted sums are sums of c box sums, and those come from
// diagonal running sums of a two-dimensional prefix sum: a cell costs the
// same whatever c is.
//
// The tag byte of a new colour word is not averaged: it is the tag the
// filled neighbours share, or where they differ the most common tag of the
// nearest ring that holds filled cells (ties to the smaller tag). A new word
// is never 0, so a filled cell never reads as empty.
//
// Error 31105: a window whose byte sums could leave the 32-bit range of the
// stored sums (c of 184 and more; caught before the pass starts), the window
// could not be allocated, or anything else failed.
#include <cstdint>
#include <memory>

#include "foundation/vrxBMP.h"
#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOToolWork.h"
#include "points/QsOrthoTool.h"

// From this many cells on, a 32-bit run keeps the work raster in a file.
inline constexpr int64_t kInterpolationFileCells = 32000000;
// A pass at a growing window repeats while it fills at least this percentage
// of the rectangle's cells.
inline constexpr int64_t kInterpolationMinFilledPercent = 1;
// Passes at the largest window in full mode.
inline constexpr int32_t kInterpolationLimitPasses = 3;

class TQsOrthoInterpolator : public TQsOrthoTool {
public:
  // One run on Ortho with the current properties.
  void Interpolation();

  // The largest window half size whose weighted byte sums stay in 32 bits.
  static int32_t MaxCellSize();

  int32_t CellSize() const { return FCellSize; }
  void SetCellSize(int32_t v) { FCellSize = v; }
  int32_t LimitCellSize() const { return FLimitCellSize; }
  void SetLimitCellSize(int32_t v) { FLimitCellSize = v; }
  bool MultiProcess() const { return FMultiProcess; }
  void SetMultiProcess(bool v) { FMultiProcess = v; }
  bool FullProcess() const { return FFullProcess; }
  void SetFullProcess(bool v) { FFullProcess = v; }
  bool UseRegion() const { return FUseRegion; }
  void SetUseRegion(bool v) { FUseRegion = v; }
  TQsOGraphObject *Region() const { return FRegion; }
  void SetRegion(TQsOGraphObject *v) { FRegion = v; }
  // A window size starts (before its first pass).
  void SetOnProcStart(TEvent e) { FOnProcStart = std::move(e); }
  // A pass ended (MultiProcess only).
  void SetOnIterationEnd(TEvent e) { FOnIterationEnd = std::move(e); }

  // Of the last pass: cells filled and empty cells met in the mask.
  int64_t FilledCount() const { return FFilled; }
  int64_t EmptyCount() const { return FEmpty; }

private:
  // One pass with half size c into the work raster, then onto the ortho;
  // without aMask every cell of the range is in.
  void Pass(int32_t c, TBMP *aMask, TQsOToolWork &aWork);

  int32_t FCellSize = 1;
  int32_t FLimitCellSize = 1;
  bool FMultiProcess = false;
  bool FFullProcess = false;
  bool FUseRegion = false;
  TQsOGraphObject *FRegion = nullptr;
  TEvent FOnProcStart;
  TEvent FOnIterationEnd;
  TRect FRange;
  int64_t FFilled = 0;
  int64_t FEmpty = 0;
};
