// How well a bundle fixes its focal length, on bundles built with pixel
// noise: rings of photographs converging on a cloud of points, and a walk
// along a wall.
#include <gtest/gtest.h>

#include "FocalBundles.h"
#include "outside/nimbus/NimbusFocal.h"
#include "outside/nimbus/NimbusFocalChoice.h"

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

// A ring of 24 photographs of two bodies taken in turn, 1000 and 1300 px,
// around 300 points, 0.5 px noise: the truth our own adjustment must find.
TBundle TwoBodyRing(std::vector<int> &aCameraOf) {
  TBundle b = Ring(24, 300);
  aCameraOf.assign(b.Cameras.size(), 0);
  for (size_t i = 1; i < b.Cameras.size(); i += 2) {
    b.Cameras[i].Focal = 1300;
    aCameraOf[i] = 1;
  }
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.5);
  for (size_t p = 0; p < b.Points.size(); ++p) {
    b.Points[p].Views.clear();
    focalbundles::SeenBy(b, int(p), 800, 600, noise, rng, b.Points[p]);
  }
  return b;
}

// The same bundle started away from the truth: every focal length 6 %
// short, the poses turned and moved a little, the points moved by 2 cm.
TBundle Disturbed(TBundle aTruth) {
  std::mt19937 rng(9);
  std::normal_distribution<double> unit(0, 1);
  for (auto &c : aTruth.Cameras) {
    c.Focal *= 0.94;
    const double a = 0.004 * unit(rng), ca = std::cos(a), sa = std::sin(a);
    const std::array<double, 9> R = c.R;
    for (int k = 0; k < 3; ++k) { // turned about the camera's own y
      c.R[size_t(k)] = ca * R[size_t(k)] + sa * R[size_t(6 + k)];
      c.R[size_t(6 + k)] = -sa * R[size_t(k)] + ca * R[size_t(6 + k)];
    }
    for (double &t : c.T)
      t += 0.02 * unit(rng);
  }
  for (auto &p : aTruth.Points)
    for (double &x : p.Position)
      x += 0.02 * unit(rng);
  return aTruth;
}

double Distance(const nimbus::TBundleCamera &a, const nimbus::TBundleCamera &b) {
  double C[2][3];
  for (int w = 0; w < 2; ++w) {
    const auto &c = w == 0 ? a : b;
    for (int k = 0; k < 3; ++k)
      C[w][k] = -(c.R[size_t(k)] * c.T[0] + c.R[size_t(3 + k)] * c.T[1] + c.R[size_t(6 + k)] * c.T[2]);
  }
  return std::hypot(C[0][0] - C[1][0], C[0][1] - C[1][1], C[0][2] - C[1][2]);
}

// Our own adjustment, every focal length free or one held at its truth,
// finds both bodies' true focal lengths from a start 6 % short, and leaves
// a residual of the noise's spread; the first photograph's pose and the
// scale stay as they were. Held 6 % long, a body's focal length fits the
// photographs far worse than chance allows, and the judgement holds the
// right one alone and refines the wrong one to its truth.
TEST(BundleAdjust, FreedOrHeldAtTheTruthItFindsTheTruthAndAWrongFocalFitsWorse) {
  std::vector<int> cameraOf;
  const TBundle truth = TwoBodyRing(cameraOf);
  const TBundle start = Disturbed(truth);
  struct TCase {
    const char *Name;
    std::vector<double> Hold;
  };
  for (const TCase &c : {TCase{"free", {}}, TCase{"first held", {1000, 0}}, TCase{"second held", {0, 1300}}}) {
    SCOPED_TRACE(c.Name);
    const auto a = nimbus::AdjustBundle(start, cameraOf, 2, c.Hold);
    std::printf("%s: %.2f and %.2f px, residual variance %.3f px^2 of %lld views, %d iterations\n", c.Name, a.Focal[0],
                a.Focal[1], a.Variance(), (long long)a.Observations, a.Iterations);
    ASSERT_TRUE(a.Made);
    EXPECT_NEAR(a.Focal[0], 1000, 2.0);
    EXPECT_NEAR(a.Focal[1], 1300, 2.6);
    EXPECT_NEAR(a.Variance(), 0.25, 0.03);
    for (size_t i = 0; i < a.Bundle.Cameras.size(); ++i)
      EXPECT_EQ(a.Bundle.Cameras[i].Focal, a.Focal[size_t(cameraOf[i])]);
    EXPECT_EQ(a.Bundle.Cameras[0].R, start.Cameras[0].R);
    EXPECT_EQ(a.Bundle.Cameras[0].T, start.Cameras[0].T);
    double most = 0, kept = 0;
    for (size_t i = 1; i < start.Cameras.size(); ++i)
      if (Distance(start.Cameras[0], start.Cameras[i]) > most) {
        most = Distance(start.Cameras[0], start.Cameras[i]);
        kept = Distance(a.Bundle.Cameras[0], a.Bundle.Cameras[i]);
      }
    EXPECT_NEAR(kept, most, 0.002 * most); // the scale held
  }
  // The camera data: the first body's exact, the second's 6 % long.
  nimbus::TBodiesScene scene;
  TBundle taken;
  ASSERT_TRUE(nimbus::JudgeBodies(truth, cameraOf, {1000, 1378}, scene, taken));
  const auto &right = scene.Bodies[0], &wrong = scene.Bodies[1];
  std::printf("held alone: 1000 px %.1f residual variances %.1f standard errors; 1378 px %.1f and %.1f\n",
              nimbus::TrialStatistic(scene, right), nimbus::TrialPaired(right), nimbus::TrialStatistic(scene, wrong),
              nimbus::TrialPaired(wrong));
  EXPECT_TRUE(nimbus::BodyFits(scene, 0));
  EXPECT_FALSE(nimbus::BodyFits(scene, 1));
  EXPECT_GT(nimbus::TrialStatistic(scene, wrong), 100 * nimbus::kFocalRejectStatistic);
  EXPECT_EQ(scene.Held, (std::vector<char>{1, 0}));
  EXPECT_TRUE(scene.Taken);
  EXPECT_EQ(taken.Cameras[0].Focal, 1000);
  EXPECT_NEAR(taken.Cameras[1].Focal, 1300, 2.6);
  EXPECT_NE(nimbus::BodyText(scene, 0).find("1000 px (held alone"), std::string::npos) << nimbus::BodyText(scene, 0);
  // Both exact: held together they fit as well.
  ASSERT_TRUE(nimbus::JudgeBodies(truth, cameraOf, {1000, 1300}, scene, taken));
  EXPECT_EQ(scene.Held, (std::vector<char>{1, 1}));
  EXPECT_TRUE(scene.Together);
  // Both wrong: none held, the model given back as it was.
  ASSERT_TRUE(nimbus::JudgeBodies(truth, cameraOf, {1060, 1222}, scene, taken));
  EXPECT_FALSE(scene.Taken);
  EXPECT_EQ(taken.Cameras[1].Focal, truth.Cameras[1].Focal);
  // More bodies than are tried one by one: none is tried, and that is told.
  std::vector<int> seven(truth.Cameras.size());
  for (size_t i = 0; i < seven.size(); ++i)
    seven[i] = int(i % 7);
  ASSERT_TRUE(nimbus::JudgeBodies(truth, seven, std::vector<double>(7, 1000), scene, taken));
  EXPECT_EQ(scene.TooMany, 7u);
  EXPECT_FALSE(scene.FreeMade);
  EXPECT_FALSE(scene.Taken);
  nimbus::TFocalScene focal;
  focal.Cameras.resize(7);
  for (auto &c : focal.Cameras) {
    c.Given = 1000;
    c.Refined.Placed = true;
    c.Refined.Focal = 1000;
  }
  EXPECT_NE(nimbus::FocalText(focal, nimbus::ChooseFocal(focal, {}), true, &scene)
                .find("the camera data of the 7 camera bodies was not tried body by body (more than 6)"),
            std::string::npos);
}

// A system beyond the bound is refused rather than solved at any cost, a
// bundle with fewer than two placed photographs is not adjusted, and a stop
// ends the work.
TEST(BundleAdjust, RefusesBeyondItsBoundAndStops) {
  const TBundle ring = Ring(800);
  const auto large = nimbus::AdjustBundle(ring, std::vector<int>(800, 0), 1, {});
  EXPECT_FALSE(large.Made);
  EXPECT_EQ(large.Iterations, 0);
  TBundle one = Ring(12);
  for (size_t i = 1; i < one.Cameras.size(); ++i)
    one.Cameras[i].Focal = 0;
  EXPECT_FALSE(nimbus::AdjustBundle(one, std::vector<int>(12, 0), 1, {}).Made);
  std::atomic<bool> stop{true};
  const auto stopped = nimbus::AdjustBundle(Ring(40), std::vector<int>(40, 0), 1, {}, &stop);
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_FALSE(stopped.Made);
}

} // namespace
