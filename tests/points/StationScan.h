#pragma once
// One station's scan of flat ground, as the coverage tests see it from above:
// the points' places in the plane, handed to a callback.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>

namespace stationscan {

// One station's scan of flat ground as a scanner makes it: rays on a grid
// of azimuth and elevation (aGridDeg both ways) from an eye 1.8 m up, each
// to the ground or the first obstacle in its way, out to 60 m of range,
// with a few millimetres of range noise. The station stands at (aX, aY);
// obstacles: a pole 0.3 m thick 4 m out at 200 deg, a car 4.5 x 1.8 x 1.5 m
// 9 m out at 90 deg; aWedge: no points between azimuths 300 and 303 deg;
// aKeep: the points kept (a yard's fence).
struct TStation {
  double X = 0, Y = 0, GridDeg = 0.2;
  bool Obstacles = true, Wedge = false;
  std::function<bool(double, double)> Keep;
};

inline std::function<void(const std::function<void(double, double)> &)> StationScan(TStation aStation) {
  return [=](const std::function<void(double, double)> &aEmit) {
    constexpr double kEye = 1.8, kRange = 60, kDeg = std::numbers::pi / 180;
    std::mt19937 rng(31);
    std::normal_distribution<double> noise(0.0, 0.004);
    const double step = aStation.GridDeg * kDeg;
    const double px = 4 * std::cos(200 * kDeg), py = 4 * std::sin(200 * kDeg), pr = 0.15, ph = 3;
    const double cx0 = -2.25, cx1 = 2.25, cy0 = 9, cy1 = 10.8, ch = 1.5;
    auto emit = [&](double x, double y) {
      x += aStation.X, y += aStation.Y;
      if (!aStation.Keep || aStation.Keep(x, y))
        aEmit(x, y);
    };
    for (int32_t a = 0; a * step < 2 * std::numbers::pi; ++a) {
      const double az = a * step, dx = std::cos(az), dy = std::sin(az);
      if (aStation.Wedge && az >= 300 * kDeg && az < 303 * kDeg)
        continue;
      for (int32_t e = 0;; ++e) {
        const double down = 60 * kDeg - e * step; // below the horizon
        const double range = kEye / std::sin(down);
        if (range > kRange)
          break;
        const double slope = std::tan(down), ground = kEye / slope;
        double hit = ground;
        if (aStation.Obstacles) {
          // The pole: the ray's nearest crossing of its circle, below its
          // top.
          const double b = dx * px + dy * py, c = px * px + py * py - pr * pr, disc = b * b - c;
          if (disc >= 0) {
            const double t = b - std::sqrt(disc);
            if (t > 0 && t < hit && kEye - t * slope <= ph)
              hit = t;
          }
          // The car: where the ray enters its box, on a side or its roof.
          double t0 = 0, t1 = hit;
          auto slab = [&](double o, double d, double lo, double hi) {
            if (std::fabs(d) < 1e-12)
              return o >= lo && o <= hi;
            double u0 = (lo - o) / d, u1 = (hi - o) / d;
            if (u0 > u1)
              std::swap(u0, u1);
            t0 = std::max(t0, u0), t1 = std::min(t1, u1);
            return t0 <= t1;
          };
          if (slab(0, dx, cx0, cx1) && slab(0, dy, cy0, cy1)) {
            const double roof = (kEye - ch) / slope; // where the ray comes down to the roof
            if (kEye - t0 * slope <= ch)
              hit = t0;
            else if (roof <= t1)
              hit = roof;
          }
        }
        hit += noise(rng);
        emit(hit * dx, hit * dy);
      }
    }
  };
}

} // namespace stationscan
