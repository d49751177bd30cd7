#pragma once
// Free routines of scan storage shared by the builder, the loft raster, the
// ortho creators and the intensity corrector.
#include <cstdint>

#include "foundation/vrx3DTypes.h"

// A 3 x 3 view rotation, row by row.
struct TQsViewerTransformMatrix {
  double M[9] = {};
  double &operator[](int aIndex) { return M[aIndex]; }
  const double &operator[](int aIndex) const { return M[aIndex]; }
};

// A vector seen from the scanner to loft coordinates: (aScale x (pi/2 - the
// horizontal angle), aScale x (pi/2 - the elevation), range). The horizontal
// angle runs from +pi/2 at +Y clockwise (seen from +Z) down to -3 pi/2, so the
// first result runs from 0 just clockwise of +Y up to 2 pi; the second from 0
// straight up to pi straight down.
RPoint3DDbl VectorToSpherical(const RPoint3DDbl &aVector, double aScale);

// Range correction of a laser intensity: aIntensity + round(e x 0.01 x
// aRange^2), at most 255 (no lower limit).
int32_t CorrectIntensityByRange(int32_t aIntensity, double aRange);

// The 3 x 3 identity.
void ClearViewerTransformMatrix(TQsViewerTransformMatrix &aMatrix);
