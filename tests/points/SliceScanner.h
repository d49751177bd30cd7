#pragma once
// A terrestrial scanner standing in a room as it really samples a thin
// horizontal slice: rays on a grid of azimuths and elevations, each hitting
// the nearest surface (a round column or the walls, so the column shades
// the wall behind it), the range with Gaussian noise, and an intensity that
// falls with range and incidence, spread with dark and bright outliers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "points/PointsScene.h"

namespace pointstest {

struct TSliceRoom {
  double X0 = 0, Y0 = 0, X1 = 4, Y1 = 3;          // the walls' inner faces
  double ColumnX = 2.6, ColumnY = 1.7, ColumnR = 0.15;
};

struct TSliceScanner {
  double X = 0, Y = 0, Z = 1.4;
  double StepH = 0.0015, StepV = 0.002;            // radians
  double RangeNoise = 0.0015;                       // metres, one sigma
  uint32_t Seed = 1;
  // Points carry a colour word (top byte 10) instead of an intensity.
  bool ColourOnly = false;
};

// The points of one scan between the heights aZ1 and aZ2.
inline std::vector<TPointIn> ScanSlice(const TSliceRoom &aRoom, const TSliceScanner &aS, double aZ1, double aZ2) {
  std::mt19937 rng(aS.Seed);
  std::normal_distribution<double> noise(0.0, aS.RangeNoise), spread(0.0, 120.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<TPointIn> out;
  const int azimuths = int(std::lround(2 * std::numbers::pi / aS.StepH));
  for (int a = 0; a < azimuths; ++a) {
    const double th = a * aS.StepH, dx = std::cos(th), dy = std::sin(th);
    // Horizontal distance to the first surface and the surface's normal.
    double d = 1e9, nx = 0, ny = 0;
    bool column = false;
    const double ox = aS.X - aRoom.ColumnX, oy = aS.Y - aRoom.ColumnY;
    const double b = ox * dx + oy * dy, c = ox * ox + oy * oy - aRoom.ColumnR * aRoom.ColumnR;
    if (b * b - c >= 0 && -b - std::sqrt(b * b - c) > 0) {
      d = -b - std::sqrt(b * b - c);
      column = true;
      nx = (ox + d * dx) / aRoom.ColumnR;
      ny = (oy + d * dy) / aRoom.ColumnR;
    } else {
      auto wall = [&](double t, double wx, double wy) {
        if (t > 0 && t < d) {
          d = t;
          nx = wx;
          ny = wy;
        }
      };
      if (dx != 0) {
        wall((aRoom.X0 - aS.X) / dx, 1, 0);
        wall((aRoom.X1 - aS.X) / dx, -1, 0);
      }
      if (dy != 0) {
        wall((aRoom.Y0 - aS.Y) / dy, 0, 1);
        wall((aRoom.Y1 - aS.Y) / dy, 0, -1);
      }
    }
    const double incidence = std::fabs(nx * dx + ny * dy);
    const int k0 = int(std::ceil(std::atan((aZ1 - aS.Z) / d) / aS.StepV));
    const int k1 = int(std::floor(std::atan((aZ2 - aS.Z) / d) / aS.StepV));
    for (int k = k0; k <= k1; ++k) {
      const double phi = k * aS.StepV;
      const double range = d / std::cos(phi) + noise(rng);
      TPointIn p{aS.X + range * std::cos(phi) * dx, aS.Y + range * std::cos(phi) * dy,
                 aS.Z + range * std::sin(phi), 0};
      if (aS.ColourOnly) {
        // Pale plaster, a little darker on the column.
        const uint32_t grey = column ? 170 : 215;
        p.Clr = 10u << 24 | grey << 16 | (grey - 5) << 8 | (grey - 20);
      } else {
        double i = 2600 * (0.3 + 0.7 * incidence) / (1 + range / 8) + spread(rng);
        const double u = unit(rng);
        if (u < 0.01)
          i = 40 + 100 * unit(rng);       // dark dropouts
        else if (u > 0.99)
          i = 3800 + 250 * unit(rng);     // bright glints
        p.Clr = uint32_t(std::clamp(std::lround(i), 1L, 4095L));
      }
      out.push_back(p);
    }
  }
  return out;
}

// Cells of the raster (corner aX1, aY1, cell aRes) that lie on the room's
// walls and column as sample points every aRes along them: the cells a
// perfect plan would fill.
inline std::vector<std::pair<int32_t, int32_t>> PlanCells(const TSliceRoom &aRoom, double aX1, double aY1,
                                                          double aRes) {
  std::vector<std::pair<int32_t, int32_t>> cells;
  auto add = [&](double x, double y) {
    cells.push_back({int32_t(std::lround((x - aX1) / aRes)), int32_t(std::lround((y - aY1) / aRes))});
  };
  for (double x = aRoom.X0; x <= aRoom.X1; x += aRes) {
    add(x, aRoom.Y0);
    add(x, aRoom.Y1);
  }
  for (double y = aRoom.Y0; y <= aRoom.Y1; y += aRes) {
    add(aRoom.X0, y);
    add(aRoom.X1, y);
  }
  const int n = int(2 * std::numbers::pi * aRoom.ColumnR / aRes);
  for (int i = 0; i < n; ++i)
    add(aRoom.ColumnX + aRoom.ColumnR * std::cos(2 * std::numbers::pi * i / n),
        aRoom.ColumnY + aRoom.ColumnR * std::sin(2 * std::numbers::pi * i / n));
  return cells;
}

} // namespace pointstest
