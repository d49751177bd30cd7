#pragma once
// The normalised cross-correlation of a square raster window with a set of
// target patterns, shared by the search on lofts and the centre fit on plane
// images. Empty cells (intensity 0) and masked pattern cells (-1) take no part.
#include <cstdint>
#include <vector>

#include "registration/QsMarkFilter.h"

struct TQsMarkWindowRule {
  // The window is rejected unless more than Fill of its cells are non-empty.
  int32_t Fill = 0;
  // ... and unless its intensities span at least Contrast (negative: no test).
  int32_t Contrast = -1;
  // Patterns of the set taken, from the first.
  int32_t PatternCount = 0;
  // On equal absolute responses the later pattern wins (else the earlier).
  bool LaterWinsTies = false;
  // True: at least one pattern must have a used cell; false: the last must.
  bool AnyPatternUsed = false;
};

// aG holds the N x N intensities of the window row by row (N = the set's
// Size). False when the window is rejected; else aResponse is the response of
// the largest absolute value, with its sign.
bool MarkWindowResponse(const TQsMarkFilter &aSet, const int32_t *aG, const TQsMarkWindowRule &aRule,
                        double &aResponse);

// A pattern set prepared for many windows: windows without empty cells (the
// common case) are correlated against per-pattern sums taken once.
class TQsMarkWindowSet {
public:
  TQsMarkWindowSet(const TQsMarkFilter &aSet, int32_t aPatternCount);
  // As MarkWindowResponse with aRule.PatternCount = the prepared count.
  bool Response(const int32_t *aG, const TQsMarkWindowRule &aRule, double &aResponse) const;
  int32_t Size() const { return FSize; }
  // The response of a window without empty cells from running sums along the
  // raster's rows: aSum[j][k] and aSum2[j][k] are the sums of g and g^2 over
  // the first k cells of the window's row j. No contrast test. Equal to
  // Response for the same window.
  bool ResponseFull(const int64_t *const *aSum, const int64_t *const *aSum2, const TQsMarkWindowRule &aRule,
                    double &aResponse) const;

private:
  // A run of used cells of equal value in one pattern row.
  struct TRun {
    int32_t Row, Start, Length, Value;
  };
  const TQsMarkFilter *FSet;
  int32_t FSize, FCount;
  bool FFast = true;
  std::vector<double> FMask, FValue; // per pattern, cells row by row
  std::vector<double> FM, FSp, FSpp; // used cells, sum and sum of squares per pattern
  mutable std::vector<double> FG, FG2;
  std::vector<std::vector<TRun>> FRuns; // per pattern
};

// Round(0.9 x N^2): the fill limit of a set of side N.
int32_t MarkWindowFill(int32_t aSize);
