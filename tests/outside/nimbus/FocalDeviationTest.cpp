// How well a bundle fixes its focal length, on bundles built with pixel
// noise: rings of photographs converging on a cloud of points, and a walk
// along a wall.
#include <gtest/gtest.h>

#include "FocalBundles.h"
#include "outside/nimbus/NimbusFocal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

using nimbus::TBundle;
using focalbundles::Ring;


// A converging ring fixes the focal length to a fraction of a per cent.
// Photographs of another camera, or not placed, are not counted for this one.
TEST(FocalDeviation, AConvergingRingFixesItsFocalLength) {
  TBundle b = Ring(40);
  std::vector<int> cameraOf(40, 0);
  const auto one = nimbus::FocalDeviations(b, cameraOf, 1);
  ASSERT_EQ(one.Sigma.size(), 1u);
  EXPECT_GT(one.Sigma[0], 0.0);
  EXPECT_LT(one.Sigma[0], 0.01 * 1000);
  cameraOf[3] = 1; // the second camera's only photograph is not placed
  b.Cameras[3].Focal = 0;
  const auto two = nimbus::FocalDeviations(b, cameraOf, 2);
  ASSERT_EQ(two.Sigma.size(), 2u);
  EXPECT_LT(two.Sigma[0], 10.0);
  EXPECT_TRUE(std::isinf(two.Sigma[1]));
}

// A long series is judged as a whole: a ring of 1,600 photographs of one
// camera, every point seen by most of them, fixes the focal length about
// twice as well as every fourth of them (four times the views), and every
// photograph takes part. Where the points are too many for the system, a
// share of them is kept with all their views: every photograph still takes
// part, and ten times the points (thinned) fix it better than the whole of
// a tenth of them.
TEST(FocalDeviation, ALongSeriesIsJudgedWhole) {
  const auto whole = nimbus::FocalDeviations(Ring(1600), std::vector<int>(1600, 0), 1);
  const auto quarter = nimbus::FocalDeviations(Ring(400), std::vector<int>(400, 0), 1);
  std::printf("ring of 1600: \u00b1%.2f px from %lld unknowns, %lld photographs, %lld points; ring of 400: \u00b1%.2f px\n",
              whole.Sigma[0], (long long)whole.Unknowns, (long long)whole.Photographs, (long long)whole.Points,
              quarter.Sigma[0]);
  EXPECT_EQ(whole.Photographs, 1600);
  EXPECT_EQ(whole.Points, 120);
  EXPECT_EQ(whole.Usable, 120);
  EXPECT_LE(whole.Unknowns, nimbus::kMaxDenseUnknowns);
  EXPECT_LT(whole.Sigma[0], 0.6 * quarter.Sigma[0]);
  EXPECT_GT(whole.Sigma[0], 0.4 * quarter.Sigma[0]);

  const auto few = nimbus::FocalDeviations(Ring(400, 120), std::vector<int>(400, 0), 1);
  const auto many = nimbus::FocalDeviations(Ring(400, 1200), std::vector<int>(400, 0), 1);
  std::printf("ring of 400 around 120 points: \u00b1%.2f px; around 1200: \u00b1%.2f px from %lld points kept, %lld unknowns\n",
              few.Sigma[0], many.Sigma[0], (long long)many.Points, (long long)many.Unknowns);
  EXPECT_EQ(many.Photographs, 400);
  EXPECT_EQ(many.Usable, 1200);
  EXPECT_LT(many.Points, 1200);
  EXPECT_GT(many.Points, 600);
  EXPECT_LE(many.Unknowns, nimbus::kMaxDenseUnknowns);
  EXPECT_LT(many.Sigma[0], 0.5 * few.Sigma[0]);
}

// A walk along a wall of points, every photograph of its own camera (a zoom
// lens): each point seen by a few neighbours. The sparse system judges every
// camera; the same photographs converging on one cloud would need a dense
// system of more unknowns than allowed, and are not judged (NaN) rather
// than solved at any cost. A stop ends the work.
TEST(FocalDeviation, ManyCamerasAreBoundedAndStop) {
  constexpr int kPhotographs = 1000;
  const TBundle b = focalbundles::Walk(kPhotographs);
  std::vector<int> own(kPhotographs);
  for (int i = 0; i < kPhotographs; ++i)
    own[size_t(i)] = i;
  const auto walk = nimbus::FocalDeviations(b, own, kPhotographs);
  int judged = 0;
  for (const double s : walk.Sigma)
    judged += std::isfinite(s) && s > 0;
  std::printf("walk of %d photographs, one camera each: %d judged from %lld unknowns, first \u00b1%.2f px\n",
              kPhotographs, judged, (long long)walk.Unknowns, walk.Sigma[0]);
  EXPECT_EQ(judged, kPhotographs);
  EXPECT_EQ(walk.Photographs, kPhotographs);

  const TBundle ring = Ring(kPhotographs);
  const auto dense = nimbus::FocalDeviations(ring, own, kPhotographs);
  EXPECT_FALSE(dense.Stopped);
  EXPECT_TRUE(std::all_of(dense.Sigma.begin(), dense.Sigma.end(), [](double s) { return std::isnan(s); }));
  EXPECT_EQ(dense.Unknowns, 0);

  std::atomic<bool> stop{true};
  const auto stopped = nimbus::FocalDeviations(b, own, kPhotographs, &stop);
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_EQ(stopped.Unknowns, 0);
}

// A long series judged on a share of its points, whose system is singular
// in a direction that does not touch the focal length: two photographs
// beside the ring's first see one of its points each and a point of their
// own, too few views to fix their poses, so that point is tied by nothing
// judged. The focal length is still fixed as the ring fixes it, never
// called not fixed at all.
TEST(FocalDeviation, ASingularThinnedSystemIsNotReadAsNotFixedAtAll) {
  const TBundle ring = Ring(400, 1200);
  const auto whole = nimbus::FocalDeviations(ring, std::vector<int>(400, 0), 1);
  ASSERT_LT(whole.Points, whole.Usable); // thinned
  TBundle b = ring;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 0.5);
  auto view = [&](int32_t aCamera, const std::array<double, 3> &aX, int32_t aKey) {
    const auto &c = b.Cameras[size_t(aCamera)];
    double P[3];
    for (int r = 0; r < 3; ++r)
      P[r] = c.R[size_t(3 * r)] * aX[0] + c.R[size_t(3 * r + 1)] * aX[1] + c.R[size_t(3 * r + 2)] * aX[2] + c.T[size_t(r)];
    return nimbus::TBundleView{aCamera, aKey, -c.Focal * P[0] / P[2] + noise(rng), -c.Focal * P[1] / P[2] + noise(rng)};
  };
  nimbus::TBundlePoint own;
  own.Position = {0.2, -0.3, 0.1};
  for (const double side : {0.5, 1.0}) {
    nimbus::TBundleCamera extra = b.Cameras[0];
    extra.T[0] += side;
    b.Cameras.push_back(extra);
    const int32_t at = int32_t(b.Cameras.size() - 1);
    b.Points[size_t(at - 400)].Views.push_back(view(at, b.Points[size_t(at - 400)].Position, 1000));
    own.Views.push_back(view(at, own.Position, 2000));
  }
  b.Points.push_back(own);
  const auto singular = nimbus::FocalDeviations(b, std::vector<int>(b.Cameras.size(), 0), 1);
  std::printf("ring of 400, thinned: \u00b1%.3f px; with a point no judged photograph ties: \u00b1%.3f px from %lld "
              "points, %lld photographs\n",
              whole.Sigma[0], singular.Sigma[0], (long long)singular.Points, (long long)singular.Photographs);
  ASSERT_LT(singular.Points, singular.Usable);
  EXPECT_TRUE(std::isfinite(singular.Sigma[0]));
  EXPECT_NEAR(singular.Sigma[0], whole.Sigma[0], 0.1 * whole.Sigma[0]);
}

} // namespace
