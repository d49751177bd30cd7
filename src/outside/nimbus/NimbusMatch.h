#pragma once
// Matching of two photographs' keys: nearest and second-nearest neighbour by
// the angle between unit descriptors, the distance and ratio limits, the
// mutual check, then a RANSAC check of the fundamental matrix.
#include "NimbusFiles.h"

#include <atomic>
#include <functional>

namespace nimbus {

struct TMatchRules {
  int MaxFeatures = 8192;    // per photograph, larger scales first (MatchSet)
  float MaxAngle = 0.7f;     // radians between unit descriptors
  float MaxRatio = 0.8f;     // best angle / second-best angle
  bool Mutual = true;        // the best of each other
  double RansacPixels = 4.0; // largest distance to the epipolar line
  int MinInliers = 15;       // fewer: the pair has no verified matches
};

// The features of a key file that take part in matching: all when there are
// at most aMax, else the aMax of largest scale, which are also found again
// from farther away and in coarser photographs. aKey maps each back to its
// index in the key file.
TKeyFile MatchSet(const TKeyFile &aKeys, int aMax, std::vector<int32_t> &aKey);

// Descriptor matches only (before the geometric check), as pairs of indexes.
std::vector<std::array<int32_t, 2>> MatchDescriptors(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules);
// Descriptor matches kept by the fundamental-matrix check; empty when too few remain.
std::vector<std::array<int32_t, 2>> MatchKeys(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules);

// Runs aWork(i) for i in [0, aCount) on every core; aDone(k) after each finished item, from the worker.
// Once aStop is set no further item starts; the items running end as they are.
void ParallelFor(int aCount, const std::function<void(int)> &aWork, const std::function<void(int)> &aDone = {},
                 const std::atomic<bool> *aStop = nullptr);

} // namespace nimbus
