// How well a bundle fixes its focal length, on bundles built here: a ring of
// photographs converging on a cloud of points, with pixel noise.
#include <gtest/gtest.h>

#include "outside/nimbus/NimbusFocal.h"

#include <cmath>
#include <random>

namespace {

using nimbus::TBundle;

// aPhotographs on a ring of 8 m around 120 points in a 3 m cube, each
// looking at the middle, focal 1000 px, 0.5 px noise; every point seen by
// the photographs that have it in a 1600 x 1200 frame.
TBundle Ring(int aPhotographs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> cube(-1.5, 1.5);
  std::normal_distribution<double> noise(0, 0.5);
  TBundle b;
  for (int i = 0; i < aPhotographs; ++i) {
    const double a = 2 * M_PI * i / aPhotographs, h = 1.5 * std::sin(7.0 * a);
    const double C[3] = {8 * std::cos(a), 8 * std::sin(a), h};
    // The camera looks along -z: its z axis points from the middle to it.
    double z[3] = {C[0], C[1], C[2]};
    const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double &v : z)
      v /= zl;
    double x[3] = {-z[1], z[0], 0};
    const double xl = std::hypot(x[0], x[1]);
    for (double &v : x)
      v /= xl;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    nimbus::TBundleCamera cam;
    cam.Focal = 1000;
    for (int k = 0; k < 3; ++k) {
      cam.R[size_t(k)] = x[k];
      cam.R[size_t(3 + k)] = y[k];
      cam.R[size_t(6 + k)] = z[k];
    }
    for (int r = 0; r < 3; ++r)
      cam.T[size_t(r)] = -(cam.R[size_t(3 * r)] * C[0] + cam.R[size_t(3 * r + 1)] * C[1] + cam.R[size_t(3 * r + 2)] * C[2]);
    b.Cameras.push_back(cam);
  }
  for (int p = 0; p < 120; ++p) {
    nimbus::TBundlePoint pt;
    pt.Position = {cube(rng), cube(rng), cube(rng)};
    for (int i = 0; i < aPhotographs; ++i) {
      const auto &c = b.Cameras[size_t(i)];
      double P[3];
      for (int r = 0; r < 3; ++r)
        P[r] = c.R[size_t(3 * r)] * pt.Position[0] + c.R[size_t(3 * r + 1)] * pt.Position[1] +
               c.R[size_t(3 * r + 2)] * pt.Position[2] + c.T[size_t(r)];
      const double u = -c.Focal * P[0] / P[2], v = -c.Focal * P[1] / P[2];
      if (P[2] < 0 && std::abs(u) < 800 && std::abs(v) < 600)
        pt.Views.push_back({i, p, u + noise(rng), v + noise(rng)});
    }
    b.Points.push_back(pt);
  }
  return b;
}

// A converging ring fixes the focal length to a fraction of a per cent; a
// long series is judged on a share of its photographs (the dense system
// would otherwise need gigabytes), still fixed, and never more tightly than
// the share allows. Photographs of another camera, or not placed, are not
// counted for this one.
TEST(FocalDeviation, AConvergingRingFixesItsFocalLengthAlsoWhenLong) {
  for (int photographs : {40, 1600}) {
    SCOPED_TRACE(photographs);
    TBundle b = Ring(photographs);
    std::vector<int> cameraOf(size_t(photographs), 0);
    const auto sigma = nimbus::FocalDeviations(b, cameraOf, 1);
    ASSERT_EQ(sigma.size(), 1u);
    EXPECT_TRUE(std::isfinite(sigma[0]));
    EXPECT_LT(sigma[0], 0.01 * 1000);
    EXPECT_GT(sigma[0], 0.0);
  }
  TBundle b = Ring(40);
  std::vector<int> cameraOf(40, 0);
  cameraOf[3] = 1; // the second camera's only photograph is not placed
  b.Cameras[3].Focal = 0;
  const auto sigma = nimbus::FocalDeviations(b, cameraOf, 2);
  ASSERT_EQ(sigma.size(), 2u);
  EXPECT_LT(sigma[0], 10.0);
  EXPECT_TRUE(std::isinf(sigma[1]));
}

} // namespace
