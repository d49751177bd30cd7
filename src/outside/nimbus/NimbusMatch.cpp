/*
 * Selects the features that take part in matching, matches two key files' descriptors and keeps
 * the matches a RANSAC fundamental matrix verifies, and runs work items over several threads.
 * MatchSet returns a reduced key file plus an index map, so matches found on the reduced set can
 * be translated back to the original indexes. MatchKeys calls MatchDescriptors and then filters
 * its pairs geometrically.
 */
#include "NimbusMatch.h"

#include "outside/features/FeatureMatch.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <cmath>
#include <mutex>
#include <thread>

namespace nimbus {

void ParallelFor(int aCount, const std::function<void(int)> &aWork, const std::function<void(int)> &aDone,
                 const std::atomic<bool> *aStop) {
  if (aCount <= 0)
    return;
  // hardware_concurrency may report 0, and max(1, ...) then gives one thread; for example, 3 items
  // on 8 cores start 3 threads.
  const int threads = std::max(1, std::min<int>(aCount, int(std::thread::hardware_concurrency())));
  std::atomic<int> next{0}, done{0};
  std::mutex doneLock;
  auto run = [&] {
    // The atomic counter hands out each index exactly once, and the stop flag is checked only
    // before an item starts.
    for (int i; (i = next.fetch_add(1)) < aCount;) {
      if (aStop && *aStop)
        return;
      aWork(i);
      // d is taken before the lock, so aDone calls are serialized but may arrive out of count
      // order.
      const int d = done.fetch_add(1) + 1;
      if (aDone) {
        std::lock_guard<std::mutex> lock(doneLock);
        aDone(d);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(run);
  // The caller is one of the workers, so only threads - 1 extra threads are spawned.
  run();
  for (auto &t : pool)
    t.join();
}

TKeyFile MatchSet(const TKeyFile &aKeys, int aMax, std::vector<int32_t> &aKey) {
  const int n = int(aKeys.Points.size());
  aKey.resize(size_t(n));
  std::iota(aKey.begin(), aKey.end(), 0);
  if (n <= aMax)
    return aKeys;
  // Ties keep the key file's order, so the set does not depend on the sort.
  std::stable_sort(aKey.begin(), aKey.end(),
                   [&](int32_t a, int32_t b) { return aKeys.Points[size_t(a)].Scale > aKeys.Points[size_t(b)].Scale; });
  // A negative aMax yields an empty set, and each feature copies 128 descriptor values.
  aKey.resize(size_t(std::max(aMax, 0)));
  TKeyFile set;
  set.Points.reserve(aKey.size());
  set.Descriptors.resize(aKey.size() * 128);
  for (size_t k = 0; k < aKey.size(); ++k) {
    set.Points.push_back(aKeys.Points[size_t(aKey[k])]);
    std::copy_n(aKeys.Descriptors.data() + size_t(aKey[k]) * 128, 128, set.Descriptors.data() + k * 128);
  }
  return set;
}

std::vector<std::array<int32_t, 2>> MatchDescriptors(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules) {
  const int na = int(aA.Points.size()), nb = int(aB.Points.size());
  std::vector<std::array<int32_t, 2>> out;
  if (na < 2 || nb < 2)
    return out;
  // The feature library's matcher, so both libraries match alike; every feature takes part.
  features::TFeatureMatcher matcher;
  matcher.SetMaxFeatures(std::max(na, nb));
  matcher.SetDescriptors(0, aA.Descriptors.data(), na);
  matcher.SetDescriptors(1, aB.Descriptors.data(), nb);
  for (const auto &[i, j] : matcher.Match(aRules.MaxAngle, aRules.MaxRatio, aRules.Mutual))
    out.push_back({i, j});
  return out;
}

std::vector<std::array<int32_t, 2>> MatchKeys(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules) {
  auto matches = MatchDescriptors(aA, aB, aRules);
  // FM_RANSAC needs at least 8 points; with MinInliers at 15, at least 15 matches are required.
  if (int(matches.size()) < std::max(8, aRules.MinInliers))
    return {};
  std::vector<cv::Point2f> p1, p2;
  p1.reserve(matches.size());
  p2.reserve(matches.size());
  for (const auto &m : matches) {
    const auto &a = aA.Points[size_t(m[0])];
    const auto &b = aB.Points[size_t(m[1])];
    p1.emplace_back(a.X, a.Y);
    p2.emplace_back(b.X, b.Y);
  }
  std::vector<uchar> mask;
  // RANSAC runs with 0.999 confidence and up to 10000 iterations, and mask flags each inlier.
  const cv::Mat F = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, aRules.RansacPixels, 0.999, 10000, mask);
  if (F.empty() || mask.size() != matches.size())
    return {};
  std::vector<std::array<int32_t, 2>> kept;
  for (size_t k = 0; k < matches.size(); ++k)
    if (mask[k])
      kept.push_back(matches[k]);
  if (int(kept.size()) < aRules.MinInliers)
    return {};
  return kept;
}

} // namespace nimbus
