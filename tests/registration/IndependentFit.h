#pragma once
// Block targets and residuals worked out apart from the registration code:
// a scan's rigid least-squares fit onto targets by Eigen's closed form
// (Umeyama), and targets as the plain mean of the scans' fitted observations.
#include <eigen3/Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegScene.h"
#include "foundation/vrx3DTypes.h"
#include "points/QsMarkCatalog.h"

namespace regtest {

using TMarksByID = std::map<int32_t, RPoint3DDbl>;

// The numbered marks of a catalog.
inline TMarksByID ByID(TQsMarkCatalog &aCatalog) {
  TMarksByID m;
  for (int32_t i = 0; i < aCatalog.Count(); ++i)
    if (const RQsMark3D &k = *aCatalog.GetMark(i); k.ID != -1)
      m[k.ID] = RPoint3DDbl{k.X, k.Y, k.Z};
  return m;
}

// aScan's rigid fit onto aTargets over their common IDs.
inline Eigen::Matrix4d FitMatrix(const TMarksByID &aTargets, const TMarksByID &aScan) {
  std::vector<int32_t> common;
  for (const auto &[id, p] : aScan)
    if (aTargets.count(id))
      common.push_back(id);
  Eigen::Matrix3Xd src(3, Eigen::Index(common.size())), dst(3, Eigen::Index(common.size()));
  for (size_t k = 0; k < common.size(); ++k) {
    const RPoint3DDbl &s = aScan.at(common[k]), &t = aTargets.at(common[k]);
    src.col(Eigen::Index(k)) << s.X, s.Y, s.Z;
    dst.col(Eigen::Index(k)) << t.X, t.Y, t.Z;
  }
  return Eigen::umeyama(src, dst, false);
}

// Every mark of aScan moved by its rigid fit onto aTargets over their
// common IDs.
inline TMarksByID FitOnto(const TMarksByID &aTargets, const TMarksByID &aScan) {
  const Eigen::Matrix4d f = FitMatrix(aTargets, aScan);
  TMarksByID out;
  for (const auto &[id, p] : aScan) {
    const Eigen::Vector4d q = f * Eigen::Vector4d(p.X, p.Y, p.Z, 1.0);
    out[id] = RPoint3DDbl{q(0), q(1), q(2)};
  }
  return out;
}

// The length of every residual of aScan's fit onto aTargets, by ID.
inline std::map<int32_t, double> FitResiduals(const TMarksByID &aTargets, const TMarksByID &aScan) {
  std::map<int32_t, double> r;
  for (const auto &[id, p] : FitOnto(aTargets, aScan))
    if (auto t = aTargets.find(id); t != aTargets.end())
      r[id] = Dist(t->second, p);
  return r;
}

// The mean of the observations of every target, and how many there are.
inline TMarksByID Mean(const std::vector<TMarksByID> &aObservations, std::map<int32_t, int> *aCounts = nullptr) {
  TMarksByID sum;
  std::map<int32_t, int> n;
  for (const TMarksByID &o : aObservations)
    for (const auto &[id, p] : o) {
      RPoint3DDbl &s = sum[id];
      s.X += p.X;
      s.Y += p.Y;
      s.Z += p.Z;
      ++n[id];
    }
  for (auto &[id, s] : sum) {
    s.X /= n[id];
    s.Y /= n[id];
    s.Z /= n[id];
  }
  if (aCounts)
    *aCounts = n;
  return sum;
}

// A block built scan by scan from aScans in that order: the first as it
// stands, each next fitted onto the mean of those before it; the targets are
// the mean of every scan's fitted marks. aCounts: observations by target.
inline TMarksByID BuiltInOrder(const std::vector<TMarksByID> &aScans, std::map<int32_t, int> *aCounts = nullptr) {
  std::vector<TMarksByID> fitted;
  for (const TMarksByID &s : aScans)
    fitted.push_back(fitted.empty() ? s : FitOnto(Mean(fitted), s));
  return Mean(fitted, aCounts);
}

// How far a scan's registered transform (rows of aMatrix) puts its marks and
// a point aFar metres out along its X axis from where the independent fit of
// aScan onto aTargets puts them; the largest distance.
inline double TransformOff(const double *aMatrix, const TMarksByID &aTargets, const TMarksByID &aScan,
                           double aFar) {
  const Eigen::Matrix4d f = FitMatrix(aTargets, aScan);
  std::vector<RPoint3DDbl> points;
  for (const auto &[id, p] : aScan)
    points.push_back(p);
  points.push_back(RPoint3DDbl{aFar, 0, 0});
  double off = 0;
  for (const RPoint3DDbl &p : points) {
    const Eigen::Vector4d q = f * Eigen::Vector4d(p.X, p.Y, p.Z, 1.0);
    const RPoint3DDbl c{aMatrix[0] * p.X + aMatrix[1] * p.Y + aMatrix[2] * p.Z + aMatrix[3],
                        aMatrix[4] * p.X + aMatrix[5] * p.Y + aMatrix[6] * p.Z + aMatrix[7],
                        aMatrix[8] * p.X + aMatrix[9] * p.Y + aMatrix[10] * p.Z + aMatrix[11]};
    off = std::max(off, Dist(c, RPoint3DDbl{q(0), q(1), q(2)}));
  }
  return off;
}

// "Registration in block" worked out apart, on the targets aTargets with
// aCounts observations each: every scan fitted onto the targets another scan
// also sees (onto all it sees where fewer than 3 are shared); a target only
// it sees has no redundancy, and is put where that fit puts its mark, at
// residual 0.
struct RRegistered {
  TMarksByID Targets;
  std::vector<Eigen::Matrix4d> Fits;
  std::vector<std::map<int32_t, double>> Residuals;
  // The targets only one scan sees.
  std::vector<int32_t> Lone;
};
inline RRegistered RegisteredInBlock(const TMarksByID &aTargets, const std::map<int32_t, int> &aCounts,
                                     const std::vector<TMarksByID> &aScans) {
  RRegistered r;
  r.Targets = aTargets;
  for (const auto &[id, n] : aCounts)
    if (n == 1)
      r.Lone.push_back(id);
  for (const TMarksByID &scan : aScans) {
    TMarksByID shared;
    for (const auto &[id, p] : aTargets)
      if (scan.count(id) && aCounts.at(id) > 1)
        shared[id] = p;
    const bool apart = shared.size() >= 3;
    const Eigen::Matrix4d f = FitMatrix(apart ? shared : aTargets, scan);
    std::map<int32_t, double> residuals;
    for (const auto &[id, p] : scan) {
      if (!aTargets.count(id))
        continue;
      const Eigen::Vector4d q = f * Eigen::Vector4d(p.X, p.Y, p.Z, 1.0);
      const RPoint3DDbl at{q(0), q(1), q(2)};
      if (apart && !shared.count(id)) {
        r.Targets[id] = at;
        residuals[id] = 0;
      } else {
        residuals[id] = Dist(aTargets.at(id), at);
      }
    }
    r.Fits.push_back(f);
    r.Residuals.push_back(std::move(residuals));
  }
  return r;
}

// How far a registered transform (rows of aMatrix) puts aScan's marks and a
// point aFar metres out along its X axis from where aFit puts them; the
// largest distance.
inline double MatrixOff(const double *aMatrix, const Eigen::Matrix4d &aFit, const TMarksByID &aScan, double aFar) {
  std::vector<RPoint3DDbl> points;
  for (const auto &[id, p] : aScan)
    points.push_back(p);
  points.push_back(RPoint3DDbl{aFar, 0, 0});
  double off = 0;
  for (const RPoint3DDbl &p : points) {
    const Eigen::Vector4d q = aFit * Eigen::Vector4d(p.X, p.Y, p.Z, 1.0);
    const RPoint3DDbl c{aMatrix[0] * p.X + aMatrix[1] * p.Y + aMatrix[2] * p.Z + aMatrix[3],
                        aMatrix[4] * p.X + aMatrix[5] * p.Y + aMatrix[6] * p.Z + aMatrix[7],
                        aMatrix[8] * p.X + aMatrix[9] * p.Y + aMatrix[10] * p.Z + aMatrix[11]};
    off = std::max(off, Dist(c, RPoint3DDbl{q(0), q(1), q(2)}));
  }
  return off;
}

// Residuals of the code and of the independent fit agree far inside the
// marks' noise of a few tenths of a millimetre: a scan counted twice in the
// targets shows about half of its.
inline constexpr double kSameResidual = 0.00002;
// Targets of the code and of the independent fit agree within a sixth of the
// marks' noise: a scan's observations left in them move them by about a
// third of its residuals.
inline constexpr double kSameTarget = 0.00005;

inline void ExpectResiduals(const std::map<int32_t, double> &aGot, const std::map<int32_t, double> &aWant,
                            const std::string &aWhat) {
  EXPECT_EQ(aGot.size(), aWant.size()) << aWhat;
  for (const auto &[id, r] : aWant) {
    const auto g = aGot.find(id);
    if (g == aGot.end()) {
      ADD_FAILURE() << aWhat << ": no residual of ID " << id;
      continue;
    }
    EXPECT_NEAR(g->second, r, kSameResidual) << aWhat << ", ID " << id;
  }
}

inline void ExpectTargets(const TMarksByID &aGot, const TMarksByID &aWant, const std::string &aWhat) {
  EXPECT_EQ(aGot.size(), aWant.size()) << aWhat;
  for (const auto &[id, p] : aWant) {
    const auto g = aGot.find(id);
    if (g == aGot.end())
      ADD_FAILURE() << aWhat << ": no target " << id;
    else
      EXPECT_LT(Dist(g->second, p), kSameTarget) << aWhat << ", target " << id;
  }
}

} // namespace regtest
