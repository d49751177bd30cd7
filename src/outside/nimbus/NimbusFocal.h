#pragma once
// How well the photographs of a bundle fix each camera's focal length: the
// standard deviation the bundle's normal equations give it. A focal length
// is judged by it rather than by its distance from a nominal value: a crop
// or a resized copy may carry a focal length far from its own, and a flat
// wall walked along may let refining wander far from a good one.
#include "NimbusFiles.h"

#include <vector>

namespace nimbus {

// The standard deviation in pixels of each camera's focal length, with the
// poses, the points, the cameras' distortion and principal points free: from
// the normal equations of the reprojection errors, the points eliminated, the
// seven degrees of freedom of a similarity taken out, scaled by the
// residuals' own spread. aCameraOf gives each photograph's camera,
// 0 .. aCameras - 1 (photographs not placed are left out). Infinity where the
// photographs do not fix it at all (a focal length any value fits, as with
// parallel axes), and for a camera no placed photograph has.
std::vector<double> FocalDeviations(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras);

} // namespace nimbus
