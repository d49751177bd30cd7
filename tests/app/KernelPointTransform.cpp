// The registration's point records filled and read back inside the whole
// program (see KernelOrthoTest).
#include "registration/PntTrsTypes.h"

#include <string>

bool PointTransformKeepsItsPoints() {
  TPntTrsBasePoints points;
  // Enough points that the list grows several times.
  for (int i = 0; i < 40; ++i)
    points.AddPoint("Target number " + std::to_string(i), 412300.5 + i, 5712300.25 - i, 101.125 + i);
  if (points.Count() != 40)
    return false;
  for (int i = 0; i < 40; ++i) {
    const RBasePoint &p = points.At(i);
    if (p.Name != "Target number " + std::to_string(i) || p.X != 412300.5 + i || p.Y != 5712300.25 - i ||
        p.Z != 101.125 + i || !p.UsePoint)
      return false;
  }
  return true;
}
