#pragma once
// How well the photographs of a bundle fix each camera's focal length: the
// standard deviation the bundle's normal equations give it. A focal length
// is judged by it rather than by its distance from a nominal value: a crop
// or a resized copy may carry a focal length far from its own, and a flat
// wall walked along may let refining wander far from a good one.
#include "NimbusFiles.h"

#include <atomic>
#include <vector>

namespace nimbus {

// The deviations, and what the system they came from held.
struct TFocalDeviations {
  // Per camera, in pixels. Infinity where the photographs do not fix the
  // focal length at all (any value fits, as with parallel axes) and for a
  // camera no placed photograph has; NaN where the bundle was too large to
  // judge within the bounds below, or the share of its points judged left
  // the system singular (the whole data may fix it all the same).
  std::vector<double> Sigma;
  bool Stopped = false;    // aStop was set: Sigma holds nothing judged
  int64_t Unknowns = 0;    // of the system solved
  int64_t Points = 0;      // points that went into it
  int64_t Usable = 0;      // points seen twice and triangulated: more than Points where they were thinned
  int64_t Photographs = 0; // placed photographs that went into it
  // Observations (a view's two coordinates count once) judged, and of all
  // usable points: fewer judged where the points were thinned.
  int64_t Observations = 0;
  int64_t UsableObservations = 0;
  // The squared residuals of every usable point's views (px^2), and the
  // degrees of freedom they leave: their ratio is a residual's variance.
  double Squares = 0;
  int64_t Freedom = 0;
};

// Bounds of the systems solved, whatever the bundle's size: the factor of
// the sparse one (photographs and cameras, the points eliminated), and the
// dense one (points and cameras, the photographs eliminated) that a bundle
// whose tracks make the sparse one fill is judged on instead.
constexpr int64_t kMaxFactorEntries = 8'000'000; // about 100 MB
constexpr int64_t kMaxDenseUnknowns = 3000;      // about 72 MB

// The standard deviation in pixels of each camera's focal length, with the
// poses, the points, the cameras' distortion and principal points free: from
// the normal equations of the reprojection errors, the seven degrees of
// freedom of a similarity taken out, scaled by the residuals' own spread.
// aCameraOf gives each photograph's camera, 0 .. aCameras - 1 (photographs not
// placed are left out). Every placed photograph takes part with every point
// it sees. The points are eliminated and the system of poses and cameras is
// solved sparsely; where long tracks would fill it beyond kMaxFactorEntries,
// the poses are eliminated instead and the points kept, whole tracks of as
// many as kMaxDenseUnknowns allows (the longest first, every photograph
// keeping some), which can only widen a deviation. aStop, read between steps,
// ends the work.
TFocalDeviations FocalDeviations(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras,
                                 const std::atomic<bool> *aStop = nullptr);

// The squared residuals (px^2) of the views two bundles of the same
// photographs share (one photograph's view of one key in both), summed per
// camera: two fits compared on the same observations.
struct TSharedSquares {
  std::vector<double> First, Second;
  std::vector<double> Differences; // the squares of each view's difference (second - first), summed
  std::vector<int64_t> Views;
};
TSharedSquares SharedSquares(const TBundle &aFirst, const TBundle &aSecond, const std::vector<int> &aCameraOf,
                             int aCameras);

// A plane seen square on: the points lie within kFlatShare of the cameras'
// mean distance from their best plane, no placed photograph's axis is
// turned more than kSquareOnDegrees from the mean of them, and that mean
// meets the plane within kFacingDegrees of its normal. Walked along with
// parallel axes, a flat wall lets focal length and depth trade against each
// other: it cannot fix the focal length, nor tell a principal point off the
// middle from a turned camera. Ground seen at a grazing angle (a road, a
// floor photographed standing) recedes through each photograph, and its
// perspective fixes the focal length as a converging series does.
constexpr double kFlatShare = 0.01;
constexpr double kSquareOnDegrees = 10;
constexpr double kFacingDegrees = 45;
bool PlaneSeenSquareOn(const TBundle &aBundle);

// How far the points stand off their best plane (the median distance, as a
// standard deviation) against the placed photographs' mean distance from
// it, whichever way the photographs look: a wall's lie within kFlatShare,
// a room's, a yard's or a street's far beyond. NaN where there is too
// little to tell.
double PlaneSpread(const TBundle &aBundle);

// The mean reprojection error in pixels of each camera's placed photographs
// (NaN for a camera without a view): how well the bundle fits them.
std::vector<double> MeanReprojectionErrors(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras);

// The bundle adjusted once more by our own Levenberg-Marquardt, each
// camera's focal length held or free: the mapper holds or frees every one
// alike, and a body whose camera data is right cannot be tried alone there
// (a run holding one body's and freeing the other's went astray by 40
// degrees). The poses, the points and each camera's k1 are free, the
// principal points stay where the bundle has them (at the middle), the
// first photograph's pose and the scale are held, and a view's residual
// counts with Huber's loss beyond kHuberPixels, so a stray match cannot
// pull the model. The points are eliminated (a 3 x 3 block each) and the
// system of poses and cameras solved densely up to kMaxDenseUnknowns,
// sparsely beyond; a system whose entries exceed kMaxFactorEntries, or
// whose points tie more than kMaxAdjustPairs pairs of views (the work of
// each step: a ring of 300 photographs every point of which half of them
// see took 15 s a step), is refused. It ends where a step lowers the loss
// by less than kAdjustGain of it.
constexpr int64_t kMaxAdjustPairs = 4'000'000;
constexpr double kAdjustGain = 1e-7;
constexpr double kHuberPixels = 2;
constexpr int kAdjustIterations = 100;

struct TAdjustment {
  bool Made = false;    // adjusted (false: too large, too little to adjust, or stopped)
  bool Stopped = false;
  TBundle Bundle;       // the model adjusted; the photographs not placed as they were
  std::vector<double> Focal, K1; // per camera; 0 where no photograph of it is placed
  double Squares = 0;   // squared residuals of the views that took part, px^2
  int64_t Observations = 0, Freedom = 0;
  int Iterations = 0;
  double Variance() const { return Freedom > 0 ? Squares / double(Freedom) : 0.0; }
};

// aHold: per camera, the focal length to hold, or 0 to free it (a shorter
// vector frees the rest).
TAdjustment AdjustBundle(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras,
                         const std::vector<double> &aHold, const std::atomic<bool> *aStop = nullptr);

} // namespace nimbus
