#pragma once
// Synthetic survey sites for the registration tests: targets at known world
// positions, scans at known poses (levelled, turned about the vertical,
// shifted) that see the targets near them, in shuffled order, with noise,
// missing and outlier targets.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/PntTrsTypes.h"

namespace regtest {

struct Pose {
  double A = 0, W = 0, K = 0; // radians
  RPoint3DDbl T;
  TTransformMatrix Matrix() const {
    TTransformMatrix m;
    PntTrsBuildMatrix(m, A, W, K, T.X, T.Y, T.Z, 1.0);
    return m;
  }
};

inline RPoint3DDbl Apply(const TTransformMatrix &m, const RPoint3DDbl &p) {
  return {m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
          m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}

// The inverse of a rigid matrix.
inline TTransformMatrix Inverse(const TTransformMatrix &m) {
  TTransformMatrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i * 4 + j] = m[j * 4 + i];
  for (int i = 0; i < 3; ++i)
    r[i * 4 + 3] = -(r[i * 4] * m[3] + r[i * 4 + 1] * m[7] + r[i * 4 + 2] * m[11]);
  r[15] = 1;
  return r;
}

inline double Dist(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

// World targets scattered along a corridor of aLength metres.
inline std::vector<RPoint3DDbl> Targets(int aCount, double aLength, std::mt19937 &rng) {
  std::uniform_real_distribution<double> x(0, aLength), y(-12, 12), z(-1.5, 4);
  std::vector<RPoint3DDbl> t;
  for (int i = 0; i < aCount; ++i)
    t.push_back({x(rng), y(rng), z(rng)});
  return t;
}

// Fills a scan's catalog with the world targets it sees (world index in
// aSeen), in its own frame (inverse pose), shuffled, with noise. Returns the
// world index of every mark in catalog order.
inline std::vector<int> FillScan(TQsMarkCatalog &aCat, const Pose &aPose, const std::vector<RPoint3DDbl> &aWorld,
                                 std::vector<int> aSeen, double aNoise, std::mt19937 &rng) {
  std::shuffle(aSeen.begin(), aSeen.end(), rng);
  const TTransformMatrix inv = Inverse(aPose.Matrix());
  std::normal_distribution<double> e(0.0, aNoise > 0 ? aNoise : 1.0);
  aCat.SetCount(0);
  for (int w : aSeen) {
    RPoint3DDbl p = Apply(inv, aWorld[static_cast<size_t>(w)]);
    if (aNoise > 0) {
      p.X += e(rng);
      p.Y += e(rng);
      p.Z += e(rng);
    }
    aCat.AddMark(p);
  }
  return aSeen;
}

// Targets within aRadius (plan) of a position.
inline std::vector<int> SeenFrom(const std::vector<RPoint3DDbl> &aWorld, const RPoint3DDbl &aPos, double aRadius) {
  std::vector<int> s;
  for (size_t i = 0; i < aWorld.size(); ++i)
    if (std::hypot(aWorld[i].X - aPos.X, aWorld[i].Y - aPos.Y) < aRadius)
      s.push_back(static_cast<int>(i));
  return s;
}

} // namespace regtest
