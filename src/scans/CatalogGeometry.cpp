#include "scans/CatalogGeometry.h"

#include <cmath>
#include <numbers>

#include "foundation/vrxRound.h"

RPoint3DDbl VectorToSpherical(const RPoint3DDbl &aVector, double aScale) {
  const double x = aVector.X, y = aVector.Y, z = aVector.Z;
  // atan2 gives (-pi, pi]; moving the second quadrant down by a full turn puts
  // the seam at +Y, so off the axes this is arctan(y / x), less pi for x < 0,
  // and the exact axes follow the same circle.
  double a = std::atan2(y, x);
  if (a > std::numbers::pi / 2)
    a -= 2 * std::numbers::pi;
  const double h = std::hypot(x, y);
  const double b = std::atan2(z, h);
  RPoint3DDbl r;
  r.X = aScale * (std::numbers::pi / 2 - a);
  r.Y = aScale * (std::numbers::pi / 2 - b);
  r.Z = std::sqrt(x * x + y * y + z * z);
  return r;
}

int32_t CorrectIntensityByRange(int32_t aIntensity, double aRange) {
  const int64_t add = Round64(std::numbers::e * 0.01 * aRange * aRange);
  int64_t r = int64_t(aIntensity) + add;
  if (r > 255)
    r = 255;
  return static_cast<int32_t>(r);
}

void ClearViewerTransformMatrix(TQsViewerTransformMatrix &aMatrix) {
  for (int i = 0; i < 9; ++i)
    aMatrix.M[i] = (i % 4 == 0) ? 1.0 : 0.0;
}
