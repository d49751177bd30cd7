#pragma once
// Smooths the filled cells of an ortho, inside the region or everywhere: the
// colour bytes, the depths or both become the mean of the filled cells of a
// (2c + 3) x (2c + 3) window around each, weighted by a Gaussian or a flat
// kernel. Empty cells stay empty and take no part; cells outside the region
// keep their values but still count as neighbours.
//
// Both kernels are products of one row of taps, so the window sums are made
// by a pass along the rows and one down the columns; the flat kernel uses
// running sums, so its cost does not grow with c. Gaussian taps whose share
// of a sum stays below its rounding error are left out, so a Gaussian costs
// what its standard deviation needs, not what the window allows.
//
// A cell keeps its own tag byte (the tag says where its colour came from and
// is not a colour), and a smoothed cell never becomes empty. A Gaussian with
// a standard deviation of 0 (or too small to hold a square in a double, or
// not a number) is the limit of narrowing Gaussians: every cell keeps its
// value.
//
// Error 31105: the window could not be allocated; 31108: anything else failed.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vrxBMP.h"
#include "ortho/QsOObjectsTypes.h"
#include "ortho/QsOToolWork.h"
#include "points/QsOrthoTool.h"

// Above this many cells the work array lives in a mapped file, unless it
// fits in a quarter of the physical memory.
inline constexpr int64_t kBlurFileCells = 16000000;

class TQsOrthoBlurer : public TQsOrthoTool {
public:
  // One run on Ortho with the current properties.
  void Blur();

  // The row of taps for half size aHalf (offsets -aHalf .. aHalf); the kernel
  // entry for (di, dk) is the product of taps di and dk.
  static std::vector<double> KernelTaps(int32_t aHalf, bool aAverage, double aSigma);

  int32_t CellSize() const { return FCellSize; }
  void SetCellSize(int32_t v) { FCellSize = v; }
  bool AverageMatrix() const { return FAverageMatrix; }
  void SetAverageMatrix(bool v) { FAverageMatrix = v; }
  double QFactor() const { return FQFactor; }
  void SetQFactor(double v) { FQFactor = v; }
  bool BlurIntensive() const { return FBlurIntensive; }
  void SetBlurIntensive(bool v) { FBlurIntensive = v; }
  bool BlurEquidistance() const { return FBlurEquidistance; }
  void SetBlurEquidistance(bool v) { FBlurEquidistance = v; }
  bool UseRegion() const { return FUseRegion; }
  void SetUseRegion(bool v) { FUseRegion = v; }
  TQsOGraphObject *Region() const { return FRegion; }
  void SetRegion(TQsOGraphObject *v) { FRegion = v; }

  // How many taps from the centre outwards matter: the outer taps whose
  // whole share of a sum stays below its rounding error are left out.
  static int32_t KernelReach(const std::vector<double> &aTaps);
  // Whether a work array of aCells cells goes to a mapped file.
  static bool WorkInFile(int64_t aCells);

private:
  // The first sweep into the work array; false when it ended early.
  bool Smooth(TBMP &aMask, TQsOToolWork &aWork);
  // The flat kernel of half size aReach by running sums along the rows and
  // down the columns, whole rows at a time.
  bool SmoothFlat(TBMP &aMask, TQsOToolWork &aWork, int32_t aReach, int32_t x0, int32_t n, const std::vector<int> &aActive);
  // A kernel of taps g (centre outwards) by a pass along the rows and one
  // down the columns, in strips of columns.
  bool SmoothSeparable(TBMP &aMask, TQsOToolWork &aWork, const std::vector<double> &g, int32_t x0, int32_t n,
                       const std::vector<int> &aActive);
  // The work colours and depths (aOut, two words a cell) of aCount cells in
  // a row from the rounded means of their windows (channel by channel): only
  // filled cells inside the mask.
  void CellResults(const uint32_t *const *aRounded, const uint8_t *aMask, const uint32_t *aColour, uint32_t *aOut,
                   int32_t aCount) const;

  int32_t FCellSize = 0;
  bool FAverageMatrix = false;
  double FQFactor = 1.0;
  bool FBlurIntensive = true;
  bool FBlurEquidistance = false;
  bool FUseRegion = false;
  TQsOGraphObject *FRegion = nullptr;
  TRect FRange;
};
