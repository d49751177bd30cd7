#pragma once
// Synthetic scans of survey targets as a scanner sees them: rays on a regular
// grid of horizontal and vertical angles from the scanner position meet the
// plane of each target; every hit inside the target's patch becomes a point
// with range noise and an intensity from the target's pattern with noise.
// Header-only so that tests and benchmarks share it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "foundation/vrx3DTypes.h"

namespace synth {

// Corner: one bright quarter on dark, the corner of a panel: two boundaries
// crossing at a right angle that are no ZF target. Checker: a checkerboard
// of Squares x Squares squares, its centre a crossing like every inner one.
enum class TKind { ZF, PG, Spot, Corner, Checker };

struct TTarget {
  TKind Kind = TKind::ZF;
  RPoint3DDbl Center;
  // Turns of the plane away from facing the scanner, in degrees: about the
  // vertical (yaw) and about the plane's horizontal axis (pitch).
  double Yaw = 0, Pitch = 0;
  // Half-size of the pattern (ZF square; PG disc radius; spot half-size) and
  // of the whole plane patch drawn around it.
  double Half = 0.15, Patch = 0.25;
  // Angle between the ZF target's two boundary lines, in degrees.
  double Opening = 90;
  // Turn of the ZF target's boundaries in its plane: the angle of one of them
  // from the plane's horizontal, in degrees. 45 is the hourglass; 0 and 90
  // are a target hung square, one boundary along the vertical.
  double Turn = 45;
  // Squares along each side of a checkerboard.
  int Squares = 4;
};

struct TScanner {
  RPoint3DDbl Pos{0, 0, 0};
  double Step = 0.0005; // radians between rays
  double RangeNoise = 0.0005;
  double IntensityNoise = 600;
  uint32_t Bright = 40000, Dark = 8000, Ground = 20000;
  // Rays are emitted in passes over every Stride-th column, each pass row by
  // row in alternating directions: the mean step between consecutive points,
  // from which an import derives the loft width, is then Stride steps.
  int Stride = 1;
  // The beam's footprint, a disc of BeamWaist + BeamDivergence x range across
  // (a real scanner: about 3 mm + 0.25 mrad): each return's intensity is the
  // mean over the disc, so an edge spreads over the points whose footprints
  // cover it. 0 and 0: a sharp ray.
  double BeamWaist = 0, BeamDivergence = 0;
  // Returns lost: the share of those from the darkest surface (dark print
  // loses returns first; the loss falls off to none at the ground's grey),
  // and a share of all returns.
  double DarkLoss = 0, Loss = 0;
};

// A survey scanner's returns at aStep: the intensity spread of a real
// instrument (dark print near the floor of the scale, bright print near its
// top, a grey wall between; wider than the mean +- 3 sigma the import
// computes) with range noise aRangeNoise, and a sharp ray.
inline TScanner SurveyScanner(double aStep, double aRangeNoise) {
  TScanner s;
  s.Step = aStep;
  s.RangeNoise = aRangeNoise;
  s.IntensityNoise = 1500;
  s.Dark = 2000;
  s.Bright = 65000;
  s.Ground = 30000;
  return s;
}

// Where the sub-rays of a footprint fall, in units of its radius: a centre
// and three rings, about evenly over the disc.
inline const std::vector<std::pair<double, double>> &FootprintOffsets() {
  static const std::vector<std::pair<double, double>> v = [] {
    std::vector<std::pair<double, double>> o{{0.0, 0.0}};
    for (int ring = 1; ring <= 3; ++ring)
      for (int k = 0; k < 6 * ring; ++k) {
        const double a = 2 * std::numbers::pi * (k + 0.5 * (ring % 2)) / (6 * ring);
        o.push_back({ring / 3.0 * std::cos(a), ring / 3.0 * std::sin(a)});
      }
    return o;
  }();
  return v;
}

// The direction of horizontal angle h and vertical angle v.
inline RPoint3DDbl RayDirection(double h, double v) {
  return RPoint3DDbl{std::cos(v) * std::cos(h), std::cos(v) * std::sin(h), std::sin(v)};
}

// Whether a return of intensity g survives the scanner's losses.
inline bool Returns(const TScanner &s, double g, std::mt19937 &rng) {
  if (s.DarkLoss <= 0 && s.Loss <= 0)
    return true;
  std::uniform_real_distribution<double> u(0, 1);
  const double span = double(s.Ground) - double(s.Dark);
  const double darkness = span > 0 ? std::clamp((double(s.Ground) - g) / span, 0.0, 1.0) : 0.0;
  if (u(rng) < s.DarkLoss * darkness)
    return false;
  return !(u(rng) < s.Loss);
}

struct TPointCloud {
  std::vector<RPoint3DDbl> Points;
  std::vector<uint32_t> Colors;
};

struct TFrame {
  RPoint3DDbl N, U, V; // normal towards the scanner, horizontal, up
};

inline RPoint3DDbl Sub(const RPoint3DDbl &a, const RPoint3DDbl &b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
inline double Dot(const RPoint3DDbl &a, const RPoint3DDbl &b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
inline RPoint3DDbl Cross(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
inline RPoint3DDbl Unit(const RPoint3DDbl &a) {
  const double l = std::sqrt(Dot(a, a));
  return {a.X / l, a.Y / l, a.Z / l};
}
inline RPoint3DDbl Axpy(const RPoint3DDbl &p, double t, const RPoint3DDbl &d) {
  return {p.X + t * d.X, p.Y + t * d.Y, p.Z + t * d.Z};
}

inline TFrame Frame(const TTarget &t, const RPoint3DDbl &aScanner) {
  const RPoint3DDbl toScanner = Unit(Sub(aScanner, t.Center));
  // Facing the scanner horizontally, then turned.
  RPoint3DDbl n = Unit(RPoint3DDbl{toScanner.X, toScanner.Y, 0});
  const double y = t.Yaw * std::numbers::pi / 180, p = t.Pitch * std::numbers::pi / 180;
  n = RPoint3DDbl{n.X * std::cos(y) - n.Y * std::sin(y), n.X * std::sin(y) + n.Y * std::cos(y), 0};
  const RPoint3DDbl u = Unit(Cross(RPoint3DDbl{0, 0, 1}, n));
  n = RPoint3DDbl{n.X * std::cos(p), n.Y * std::cos(p), std::sin(p)};
  const RPoint3DDbl v = Cross(n, u);
  return TFrame{n, u, v};
}

// Intensity of the target at plane coordinates (a along U, b along V).
inline uint32_t Pattern(const TTarget &t, const TScanner &s, double a, double b) {
  switch (t.Kind) {
  case TKind::ZF:
    if (std::fabs(a) <= t.Half && std::fabs(b) <= t.Half) {
      // The hourglass, bright above and below the two boundary lines, turned.
      const double r = (t.Turn - 45) * std::numbers::pi / 180;
      const double u = a * std::cos(r) + b * std::sin(r), w = -a * std::sin(r) + b * std::cos(r);
      return std::fabs(w) > std::fabs(u) * std::tan(t.Opening / 2 * std::numbers::pi / 180) ? s.Bright : s.Dark;
    }
    return s.Ground;
  case TKind::PG:
    return a * a + b * b <= t.Half * t.Half ? s.Bright : s.Dark;
  case TKind::Spot:
    return s.Bright;
  case TKind::Corner:
    if (std::fabs(a) <= t.Half && std::fabs(b) <= t.Half) {
      const double r = (t.Turn - 45) * std::numbers::pi / 180;
      const double u = a * std::cos(r) + b * std::sin(r), w = -a * std::sin(r) + b * std::cos(r);
      return u > 0 && w > 0 ? s.Bright : s.Dark;
    }
    return s.Ground;
  case TKind::Checker: {
    // Turn is the angle of the squares' sides from the plane's horizontal.
    const double r = t.Turn * std::numbers::pi / 180, side = 2 * t.Half / t.Squares;
    const double u = a * std::cos(r) + b * std::sin(r), w = -a * std::sin(r) + b * std::cos(r);
    if (std::fabs(u) > t.Half || std::fabs(w) > t.Half)
      return s.Ground;
    const long i = long(std::floor((u + t.Half) / side)), j = long(std::floor((w + t.Half) / side));
    return (i + j) % 2 == 0 ? s.Bright : s.Dark;
  }
  }
  return s.Ground;
}

// Adds the points of one target to the cloud.
inline void Scan(const TTarget &t, const TScanner &s, TPointCloud &aCloud, std::mt19937 &rng) {
  const TFrame f = Frame(t, s.Pos);
  std::normal_distribution<double> rn(0, s.RangeNoise), in(0, s.IntensityNoise);
  const RPoint3DDbl c = Sub(t.Center, s.Pos);
  const double dist = std::sqrt(Dot(c, c));
  const double h0 = std::atan2(c.Y, c.X), v0 = std::atan2(c.Z, std::hypot(c.X, c.Y));
  const double span = 1.6 * t.Patch / dist + 4 * s.Step;
  const double planeD = Dot(f.N, c);
  // Far above or below the horizon the patch spans more horizontal angle
  // than it spans vertical.
  const double hspan =
      std::max(span, 1.25 * t.Patch / dist / std::max(std::cos(std::min(std::fabs(v0) + span, 1.5)), 0.05) +
                         4 * s.Step);
  // The scanner's grid: angles are whole multiples of the step.
  const long h1 = std::lround((h0 - hspan) / s.Step), h2 = std::lround((h0 + hspan) / s.Step);
  const long w1 = std::lround((v0 - span) / s.Step), w2 = std::lround((v0 + span) / s.Step);
  const int k = std::max(1, s.Stride);
  for (int pass = 0; pass < k; ++pass)
    for (long i = w1; i <= w2; ++i)
      for (long jj = h1 + pass; jj <= h2; jj += k) {
        const long j = ((i - w1) % 2 == 0) ? jj : h2 - (jj - h1 - pass) - ((h2 - h1 - pass) % k);
        const double h = j * s.Step, v = i * s.Step;
        const RPoint3DDbl d = RayDirection(h, v);
        const double dn = Dot(d, f.N);
        if (std::fabs(dn) < 1e-9)
          continue;
        const double range = planeD / dn;
        if (range <= 0)
          continue;
        const RPoint3DDbl hit = Axpy(s.Pos, range, d);
        const RPoint3DDbl local = Sub(hit, t.Center);
        const double a = Dot(local, f.U), b = Dot(local, f.V);
        const double limit = t.Kind == TKind::Spot ? t.Half : t.Patch;
        if (std::fabs(a) > limit || std::fabs(b) > limit)
          continue;
        double mean = Pattern(t, s, a, b);
        const double radius = (s.BeamWaist + s.BeamDivergence * range) / 2 / range;
        if (radius > 0) {
          // Sub-rays of the footprint that meet the patch; the rest go past.
          double sum = 0;
          int hits = 0;
          for (const auto &[du, dv] : FootprintOffsets()) {
            const RPoint3DDbl e = RayDirection(h + du * radius / std::max(std::cos(v), 1e-6), v + dv * radius);
            const double en = Dot(e, f.N);
            if (std::fabs(en) < 1e-9 || planeD / en <= 0)
              continue;
            const RPoint3DDbl l = Sub(Axpy(s.Pos, planeD / en, e), t.Center);
            const double ea = Dot(l, f.U), eb = Dot(l, f.V);
            if (std::fabs(ea) > limit || std::fabs(eb) > limit)
              continue;
            sum += Pattern(t, s, ea, eb);
            ++hits;
          }
          mean = sum / std::max(hits, 1);
        }
        if (!Returns(s, mean, rng))
          continue;
        const double g = mean + in(rng);
        aCloud.Points.push_back(Axpy(s.Pos, range + rn(rng), d));
        aCloud.Colors.push_back(uint32_t(std::clamp(g, 1.0, 100000.0)));
      }
}

// A scanner's sweep as it samples: the head turns column by column of
// horizontal angle, and each column is scanned from the top down, rays on
// whole multiples of Step in both angles. Only rays that meet a target's
// patch return a point (the rest is sky), so the export holds the patches in
// the scanner's own order, with the gaps between them.
struct TSweep {
  RPoint3DDbl Pos{0, 0, 0};
  double Step = 0.0004;
  double RangeNoise = 0.003;
  double IntensityNoise = 1500;
  uint32_t Bright = 65000, Dark = 2000, Ground = 30000;
};

inline TScanner SweepScanner(const TSweep &s) {
  TScanner c;
  c.Pos = s.Pos;
  c.Step = s.Step;
  c.RangeNoise = s.RangeNoise;
  c.IntensityNoise = s.IntensityNoise;
  c.Bright = s.Bright;
  c.Dark = s.Dark;
  c.Ground = s.Ground;
  return c;
}

// The nearest patch a ray meets: its range and intensity; false for none.
inline bool Hit(const std::vector<TTarget> &aTargets, const std::vector<TFrame> &aFrames, const TScanner &s,
                const RPoint3DDbl &d, double &aRange, uint32_t &aIntensity) {
  bool hit = false;
  for (size_t k = 0; k < aTargets.size(); ++k) {
    const TTarget &t = aTargets[k];
    const TFrame &f = aFrames[k];
    const double dn = Dot(d, f.N);
    if (std::fabs(dn) < 1e-9)
      continue;
    const double range = Dot(f.N, Sub(t.Center, s.Pos)) / dn;
    if (range <= 0 || (hit && range >= aRange))
      continue;
    const RPoint3DDbl local = Sub(Axpy(s.Pos, range, d), t.Center);
    const double a = Dot(local, f.U), b = Dot(local, f.V);
    const double limit = t.Kind == TKind::Spot ? t.Half : t.Patch;
    if (std::fabs(a) > limit || std::fabs(b) > limit)
      continue;
    hit = true;
    aRange = range;
    aIntensity = Pattern(t, s, a, b);
  }
  return hit;
}

inline void Sweep(const std::vector<TTarget> &aTargets, const TSweep &aSweep, TPointCloud &aCloud, std::mt19937 &rng) {
  const TScanner s = SweepScanner(aSweep);
  std::normal_distribution<double> rn(0, s.RangeNoise), in(0, s.IntensityNoise);
  std::vector<TFrame> frames;
  // Rows of every column that may return, from the patches' angular boxes.
  std::map<long, std::vector<std::pair<long, long>>> columns;
  for (const TTarget &t : aTargets) {
    frames.push_back(Frame(t, s.Pos));
    const RPoint3DDbl c = Sub(t.Center, s.Pos);
    const double dist = std::sqrt(Dot(c, c));
    const double h0 = std::atan2(c.Y, c.X), v0 = std::atan2(c.Z, std::hypot(c.X, c.Y));
    const double span = 1.6 * t.Patch / dist + 4 * s.Step;
    for (long j = std::lround((h0 - span) / s.Step); j <= std::lround((h0 + span) / s.Step); ++j)
      columns[j].push_back({std::lround((v0 - span) / s.Step), std::lround((v0 + span) / s.Step)});
  }
  for (auto &[j, rows] : columns) {
    long top = rows[0].second, bottom = rows[0].first;
    for (const auto &r : rows) {
      top = std::max(top, r.second);
      bottom = std::min(bottom, r.first);
    }
    for (long i = top; i >= bottom; --i) {
      if (std::none_of(rows.begin(), rows.end(), [i](const auto &r) { return i >= r.first && i <= r.second; }))
        continue;
      const double h = double(j) * s.Step, v = double(i) * s.Step;
      const RPoint3DDbl d{std::cos(v) * std::cos(h), std::cos(v) * std::sin(h), std::sin(v)};
      double range = 0;
      uint32_t g = 0;
      if (!Hit(aTargets, frames, s, d, range, g))
        continue;
      aCloud.Points.push_back(Axpy(s.Pos, range + rn(rng), d));
      aCloud.Colors.push_back(uint32_t(std::clamp(double(g) + in(rng), 1.0, 100000.0)));
    }
  }
}

// Moves a share of the points to random places of the export, as a merge or
// a multi-threaded export leaves some out of scan order.
inline void Disorder(TPointCloud &aCloud, double aShare, std::mt19937 &rng) {
  const size_t n = aCloud.Points.size();
  if (n < 2)
    return;
  std::uniform_int_distribution<size_t> any(0, n - 1);
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k)
    order[k] = k;
  const size_t moves = size_t(aShare * double(n));
  for (size_t k = 0; k < moves; ++k) {
    const size_t from = any(rng), to = any(rng);
    const size_t v = order[from];
    order.erase(order.begin() + std::ptrdiff_t(from));
    order.insert(order.begin() + std::ptrdiff_t(std::min(to, order.size())), v);
  }
  TPointCloud out;
  for (size_t k : order) {
    out.Points.push_back(aCloud.Points[k]);
    out.Colors.push_back(aCloud.Colors[k]);
  }
  aCloud = std::move(out);
}

} // namespace synth
