/*
 * Overlap tests for 1-D spans and rectangles; RectOverlap runs the span test on X and then on Y.
 */
#include "foundation/vrxClasses.h"

#include <algorithm>

#include "foundation/vrxSpan.h"

bool SpanOverlap(double aMin1, double aMax1, double aMin2, double aMax2, double &aLength) {
  const double lo = std::max(aMin1, aMin2);
  const double hi = std::min(aMax1, aMax2);
  // Spans that only touch count just when one of them is a single point: [1,2] with [2,3] fails,
  // [2,2] with [1,3] passes with length 0.
  if (!(lo < hi) && !(lo == hi && (aMin1 == aMax1 || aMin2 == aMax2)))
    return false;
  aLength = hi - lo;
  return true;
}

bool RectOverlap(const RRectDbl &aRect1, const RRectDbl &aRect2, double &aWidth, double &aHeight) {
  aWidth = 0;
  aHeight = 0;
  return SpanOverlap(aRect1.Left, aRect1.Right, aRect2.Left, aRect2.Right, aWidth) &&
         SpanOverlap(aRect1.Bottom, aRect1.Top, aRect2.Bottom, aRect2.Top, aHeight);
}
