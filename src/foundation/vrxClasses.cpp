#include "foundation/vrxClasses.h"

#include <algorithm>

bool RectOverlap(const RRectDbl &aRect1, const RRectDbl &aRect2, double &aWidth, double &aHeight) {
  aWidth = 0;
  aHeight = 0;
  double lo = std::max(aRect1.Left, aRect2.Left);
  double hi = std::min(aRect1.Right, aRect2.Right);
  if (!(lo < hi))
    return false;
  aWidth = hi - lo;
  lo = std::max(aRect1.Bottom, aRect2.Bottom);
  hi = std::min(aRect1.Top, aRect2.Top);
  if (!(lo < hi))
    return false;
  aHeight = hi - lo;
  return true;
}
