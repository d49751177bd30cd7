#pragma once
// A scanner standing on the axis of a round tunnel as it really samples the
// wall: rays on a grid of angles around the axis and along it, each hitting
// the wall, the range with Gaussian noise and an intensity spread with dark
// and bright outliers; and survey marks fixed on the wall, measured with
// noise of their own. The axis runs along world X at national-grid Y and Z.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "points/PointsScene.h"

namespace pointstest {

struct TTunnel {
  double Y = 5712345.25, Z = 104.75;   // the axis
  double Radius = 2.75;
  double X0 = 812340.0;                // the scanner's station along the axis
  // The wall covers these angles around the axis (radians, from +Y towards
  // +Z); below it lies the floor, which the scanner does not see here.
  double From = -0.35, To = std::numbers::pi + 0.35;
};

// Points of the wall within aHalfLength of the station along the axis.
inline std::vector<TPointIn> ScanTunnel(const TTunnel &t, double aHalfLength, double aStep, double aNoise,
                                         uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, aNoise), spread(0.0, 4000.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<TPointIn> out;
  const double aMax = std::atan(aHalfLength / t.Radius);
  for (double phi = t.From; phi <= t.To; phi += aStep)
    for (double a = -aMax; a <= aMax; a += aStep) {
      const double r = t.Radius / std::cos(a) + noise(rng);
      const double dx = std::sin(a), dy = std::cos(a) * std::cos(phi), dz = std::cos(a) * std::sin(phi);
      double level = 52000 - 9000 * std::fabs(a) + spread(rng);
      const double u = unit(rng);
      if (u < 0.01)
        level = 800 + 500 * unit(rng);
      else if (u > 0.99)
        level = 99000;
      const uint32_t i = uint32_t(std::clamp(level, 0.0, 100000.0));
      out.push_back(TPointIn{t.X0 + r * dx, t.Y + r * dy, t.Z + r * dz, i});
    }
  return out;
}

// aCount marks on the wall, evenly from angle aFrom to aTo around the axis,
// each a little off the station along the axis and off the wall by aNoise.
inline std::vector<RPoint3DDbl> TunnelMarks(const TTunnel &t, int aCount, double aFrom, double aTo, double aNoise,
                                            uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, aNoise);
  std::uniform_real_distribution<double> along(-0.15, 0.15);
  std::vector<RPoint3DDbl> out;
  for (int k = 0; k < aCount; ++k) {
    const double phi = aFrom + (aTo - aFrom) * k / (aCount - 1);
    const double r = t.Radius + noise(rng);
    out.push_back(RPoint3DDbl{t.X0 + along(rng), t.Y + r * std::cos(phi), t.Z + r * std::sin(phi)});
  }
  return out;
}

} // namespace pointstest
