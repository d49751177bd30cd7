#include "NimbusMatch.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace nimbus {

void ParallelFor(int aCount, const std::function<void(int)> &aWork, const std::function<void(int)> &aDone) {
  if (aCount <= 0)
    return;
  const int threads = std::max(1, std::min<int>(aCount, int(std::thread::hardware_concurrency())));
  std::atomic<int> next{0}, done{0};
  std::mutex doneLock;
  auto run = [&] {
    for (int i; (i = next.fetch_add(1)) < aCount;) {
      aWork(i);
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
  run();
  for (auto &t : pool)
    t.join();
}

std::vector<std::array<int32_t, 2>> MatchDescriptors(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules) {
  const int na = int(aA.Points.size()), nb = int(aB.Points.size());
  std::vector<std::array<int32_t, 2>> out;
  if (na < 2 || nb < 2)
    return out;
  const cv::Mat A(na, 128, CV_32F, const_cast<float *>(aA.Descriptors.data()));
  const cv::Mat B(nb, 128, CV_32F, const_cast<float *>(aB.Descriptors.data()));
  std::vector<int> bestA(size_t(na), -1);
  std::vector<float> best1(size_t(na), -2.f), best2(size_t(na), -2.f);
  std::vector<int> bestB(size_t(nb), -1);
  std::vector<float> bestBDot(size_t(nb), -2.f);
  // Dot products in row blocks, so two large photographs need no huge table.
  constexpr int kBlock = 1024;
  cv::Mat dots;
  for (int r0 = 0; r0 < na; r0 += kBlock) {
    const int r1 = std::min(na, r0 + kBlock);
    cv::gemm(A.rowRange(r0, r1), B, 1.0, cv::noArray(), 0.0, dots, cv::GEMM_2_T);
    for (int r = r0; r < r1; ++r) {
      const float *d = dots.ptr<float>(r - r0);
      float b1 = -2.f, b2 = -2.f;
      int j1 = -1;
      for (int j = 0; j < nb; ++j) {
        const float v = d[j];
        if (v > b1) {
          b2 = b1;
          b1 = v;
          j1 = j;
        } else if (v > b2) {
          b2 = v;
        }
        if (v > bestBDot[size_t(j)]) {
          bestBDot[size_t(j)] = v;
          bestB[size_t(j)] = r;
        }
      }
      bestA[size_t(r)] = j1;
      best1[size_t(r)] = b1;
      best2[size_t(r)] = b2;
    }
  }
  for (int i = 0; i < na; ++i) {
    const int j = bestA[size_t(i)];
    if (j < 0)
      continue;
    const float a1 = std::acos(std::min(1.f, std::max(-1.f, best1[size_t(i)])));
    const float a2 = std::acos(std::min(1.f, std::max(-1.f, best2[size_t(i)])));
    if (a1 >= aRules.MaxAngle || a1 >= aRules.MaxRatio * a2)
      continue;
    if (aRules.Mutual && bestB[size_t(j)] != i)
      continue;
    out.push_back({i, j});
  }
  return out;
}

std::vector<std::array<int32_t, 2>> MatchKeys(const TKeyFile &aA, const TKeyFile &aB, const TMatchRules &aRules) {
  auto matches = MatchDescriptors(aA, aB, aRules);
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
