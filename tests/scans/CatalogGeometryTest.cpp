/*
 * Checks three geometry helpers against fixed answers: the angle conventions and scaling of
 * VectorToSpherical, CorrectIntensityByRange for a few intensity and range pairs, and that
 * ClearViewerTransformMatrix overwrites every entry with the 3×3 identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "scans/CatalogGeometry.h"

namespace {
constexpr double pi = std::numbers::pi;
const double r2 = std::sqrt(2.0);

struct SphCase {
  RPoint3DDbl v;
  double x, y, z;
};

TEST(CatalogGeometry, VectorToSphericalFollowsTheCircleIncludingTheAxes) {
  // X is the angle from +Y turning toward +X, Y the angle down from +Z, and Z the length: (1,-1,0)
  // gives 3π/4, π/2, √2.
  const SphCase cases[] = {
      {{1, 0, 0}, pi / 2, pi / 2, 1},       {{1, 1, 0}, pi / 4, pi / 2, r2},
      {{1, -1, 0}, 3 * pi / 4, pi / 2, r2}, {{-1, -1, 0}, 5 * pi / 4, pi / 2, r2},
      {{-1, 1, 0}, 7 * pi / 4, pi / 2, r2}, {{1, 0, 1}, pi / 2, pi / 4, r2},
      {{1, 0, -1}, pi / 2, 3 * pi / 4, r2},
      // Exact axes: the seam is at +Y, so +Y itself is column 0.
      {{0, 1, 0}, 0, pi / 2, 1},            {{0, -1, 0}, pi, pi / 2, 1},
      {{-1, 0, 0}, 3 * pi / 2, pi / 2, 1},  {{-1, 0, 1}, 3 * pi / 2, pi / 4, r2},
      {{0, 0, 1}, pi / 2, 0, 1},            {{0, 0, -2}, pi / 2, pi, 2},
  };
  for (const SphCase &c : cases) {
    const RPoint3DDbl r = VectorToSpherical(c.v, 1);
    EXPECT_NEAR(r.X, c.x, 1e-12) << c.v.X << "," << c.v.Y << "," << c.v.Z;
    EXPECT_NEAR(r.Y, c.y, 1e-12) << c.v.X << "," << c.v.Y << "," << c.v.Z;
    EXPECT_NEAR(r.Z, c.z, 1e-12);
  }
  // The second argument scales both angles but not the length: 1000 × 3π/4 = 750π.
  const RPoint3DDbl s = VectorToSpherical({1, -1, 0}, 1000);
  EXPECT_NEAR(s.X, 750 * pi, 1e-9);
  EXPECT_NEAR(s.Y, 500 * pi, 1e-9);
  EXPECT_NEAR(s.Z, r2, 1e-12);
}

TEST(CatalogGeometry, CorrectIntensityByRange) {
  EXPECT_EQ(CorrectIntensityByRange(100, 10), 103); // e x 0.01 x 100 = 2.718
  EXPECT_EQ(CorrectIntensityByRange(250, 20), 255);
  EXPECT_EQ(CorrectIntensityByRange(0, 0), 0);
  // At range 0, intensities of 0 and -50 come back unchanged.
  EXPECT_EQ(CorrectIntensityByRange(-50, 0), -50);
}

TEST(CatalogGeometry, ClearViewerTransformMatrixIsTheIdentity) {
  TQsViewerTransformMatrix m;
  for (double &v : m.M)
    v = 7;
  ClearViewerTransformMatrix(m);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(m[i], (i == 0 || i == 4 || i == 8) ? 1.0 : 0.0);
}

} // namespace
