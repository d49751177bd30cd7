#pragma once
// A terrain of known volume and the two ways the sections' tests and
// benchmarks sample it: a jittered grid, and a scanner's rays on an angle
// grid from a station. Each point is handed to a callback, so a test can
// open it as a scan and a benchmark can write it into a catalog.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>

#include "foundation/vrx3DTypes.h"

namespace terrainfixture {

// A terrain over the square [X0, X0 + L] x [Y0, Y0 + L] at national-grid
// coordinates whose edges stand 0.1 to 2.3 m above Z0, with a swell in the
// middle: z = Z0 + 0.1 + 1.3 u + 0.9 v^2 + 0.39 sin(pi u) sin(pi v) for u, v
// across the square from 0 to 1. Its volume above Z0 is
// L^2 (0.1 + 1.3 / 2 + 0.9 / 3 + 0.39 x 4 / pi^2).
struct TRaisedTerrain {
  double X0 = 412300.37, Y0 = 5712300.62, Z0 = 112.4, L = 12;
  double operator()(double x, double y) const {
    const double u = std::clamp((x - X0) / L, 0.0, 1.0), v = std::clamp((y - Y0) / L, 0.0, 1.0);
    return Z0 + 0.1 + 1.3 * u + 0.9 * v * v + 0.39 * std::sin(std::numbers::pi * u) * std::sin(std::numbers::pi * v);
  }
  double Volume() const { return L * L * (0.1 + 0.65 + 0.3 + 0.39 * 4 / (std::numbers::pi * std::numbers::pi)); }
  RBox3DDbl Region() const { return RBox3DDbl{X0, X0 + L, Y0, Y0 + L, Z0 - 1, Z0 + 4}; }
  // The volume above Z0 of the ground where aInside holds, by the midpoint
  // rule on a grid of aCells x aCells.
  double VolumeWhere(const std::function<bool(double, double)> &aInside, int aCells = 3000) const {
    const double h = L / aCells;
    double sum = 0;
    for (int i = 0; i < aCells; ++i)
      for (int j = 0; j < aCells; ++j) {
        const double x = X0 + (i + 0.5) * h, y = Y0 + (j + 0.5) * h;
        if (aInside(x, y))
          sum += (*this)(x, y) - Z0;
      }
    return sum * h * h;
  }
};

// Points of the terrain about aSpacing apart, each moved at random within
// its grid cell, with 2 mm of height noise, where aKeep holds: aAdd(x, y, z).
template <class TAdd>
void JitteredGrid(const TRaisedTerrain &t, double aSpacing, uint32_t aSeed, TAdd aAdd,
                  const std::function<bool(double, double)> &aKeep = nullptr) {
  std::mt19937 rng(aSeed);
  std::uniform_real_distribution<double> at(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.002);
  const int n = int(std::ceil(t.L / aSpacing));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = t.X0 + std::min((i + at(rng)) * aSpacing, t.L);
      const double y = t.Y0 + std::min((j + at(rng)) * aSpacing, t.L);
      if (aKeep && !aKeep(x, y))
        continue;
      aAdd(x, y, t(x, y) + noise(rng));
    }
}

// A station at aStation over the ground z = f(x, y) (its slope nowhere
// above aSlope) as a scanner samples it: rays on an angle grid of aStep,
// each traced to the surface, with range noise from aNoise. Points inside
// aKeep go to aAdd(dx, dy, dz, world) in the station's own frame, with the
// world point beside.
template <class TAdd>
void StationRays(const std::function<double(double, double)> &f, double aSlope, const RPoint3DDbl &o,
                 const RBox3DDbl &aKeep, double aStep, std::mt19937 &aRng, std::normal_distribution<double> &aNoise,
                 TAdd aAdd) {
  for (double el = -1.45; el < -0.08; el += aStep)
    for (double az = 0; az < 2 * std::numbers::pi; az += aStep / std::cos(el)) {
      const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az), dz = std::sin(el);
      // March along the ray as far as the surface cannot be nearer.
      double t = 0;
      bool hit = false;
      for (int i = 0; i < 400 && t < 40; ++i) {
        const double gap = o.Z + t * dz - f(o.X + t * dx, o.Y + t * dy);
        if (gap < 1e-6) {
          hit = true;
          break;
        }
        t += gap / (aSlope * std::cos(el) - dz);
      }
      if (!hit)
        continue;
      t += aNoise(aRng);
      const double x = o.X + t * dx, y = o.Y + t * dy;
      if (x < aKeep.X1 || x > aKeep.X2 || y < aKeep.Y1 || y > aKeep.Y2)
        continue;
      aAdd(t * dx, t * dy, t * dz, RPoint3DDbl{x, y, o.Z + t * dz});
    }
}

} // namespace terrainfixture
