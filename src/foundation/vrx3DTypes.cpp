#include "foundation/vrx3DTypes.h"

#include <algorithm>

namespace {

// Overlap of [aMin1, aMax1] and [aMin2, aMax2]: false when they share no
// length, else true with that length.
bool AxisOverlap(double aMin1, double aMax1, double aMin2, double aMax2, double &aLength) {
  double lo = std::max(aMin1, aMin2);
  double hi = std::min(aMax1, aMax2);
  if (!(lo < hi))
    return false;
  aLength = hi - lo;
  return true;
}

} // namespace

bool BoxOverlap(const RBox3DDbl &aBox1, const RBox3DDbl &aBox2, double &aDX, double &aDY, double &aDZ) {
  aDX = 0;
  aDY = 0;
  aDZ = 0;
  return AxisOverlap(aBox1.X1, aBox1.X2, aBox2.X1, aBox2.X2, aDX) &&
         AxisOverlap(aBox1.Y1, aBox1.Y2, aBox2.Y1, aBox2.Y2, aDY) &&
         AxisOverlap(aBox1.Z1, aBox1.Z2, aBox2.Z1, aBox2.Z2, aDZ);
}
