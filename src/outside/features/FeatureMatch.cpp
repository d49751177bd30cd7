/*
 * Computes, for two lists of unit descriptors, each first-list feature's nearest and
 * second-nearest cosine and each second-list feature's nearest back in the first list, then
 * filters those into matches. SetDescriptors and SetMaxFeatures store the inputs and clear
 * FSearched. Match runs Search only while FSearched is false, so repeated calls with other limits
 * reuse the cached arrays. Search multiplies blocks of the first list by the whole second list;
 * for unit vectors these dot products are cosines.
 */
#include "outside/features/FeatureMatch.h"

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace features {

namespace {
constexpr int32_t kDim = 128;
// Rows of the first list per block: one block's products stay in cache-sized
// tiles and the blocks spread over the cores.
constexpr int32_t kBlockRows = 256;
using TRowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using TConstMap = Eigen::Map<const TRowMatrix>;

// Float rounding can push a product of unit vectors slightly past 1, where acos gives NaN. The -2
// and -1 placeholders both clamp to an angle of pi.
float AngleOf(float aCos) { return std::acos(std::clamp(aCos, -1.0f, 1.0f)); }
} // namespace

void TFeatureMatcher::SetMaxFeatures(int32_t aValue) {
  // A negative maximum becomes 0, so Count gives 0 for both lists and nothing matches.
  aValue = std::max(aValue, 0);
  // A new cut changes which rows take part, so the cached search is dropped.
  if (aValue != FMaxFeatures)
    FSearched = false;
  FMaxFeatures = aValue;
}

void TFeatureMatcher::SetDescriptors(int32_t aIndex, const float *aDescriptors, int32_t aCount) {
  if (aIndex < 0 || aIndex > 1)
    return;
  // A null pointer always gives an empty list, whatever aCount says.
  aCount = (aDescriptors == nullptr) ? 0 : std::max(aCount, 0);
  FDescriptors[aIndex].assign(aDescriptors, aDescriptors + static_cast<size_t>(aCount) * kDim);
  FCount[aIndex] = aCount;
  FSearched = false;
}

int32_t TFeatureMatcher::Count(int32_t aIndex) const {
  if (aIndex < 0 || aIndex > 1)
    return 0;
  return std::min(FCount[aIndex], FMaxFeatures);
}

void TFeatureMatcher::Search() {
  const int32_t na = Count(0);
  const int32_t nb = Count(1);
  // Sized and filled even when a list is empty, so Match finds na entries of -1 and returns
  // nothing without searching again.
  FBest1.assign(static_cast<size_t>(na), -1);
  FCos1.assign(static_cast<size_t>(na), -2.0f);
  FCos2.assign(static_cast<size_t>(na), -2.0f);
  FBestBack.assign(static_cast<size_t>(nb), -1);
  FSearched = true;
  if (na == 0 || nb == 0)
    return;
  TConstMap a(FDescriptors[0].data(), na, kDim);
  TConstMap b(FDescriptors[1].data(), nb, kDim);
  // Ceiling division, for example na = 600 gives 3 blocks of 256, 256 and 88 rows.
  const int32_t blocks = (na + kBlockRows - 1) / kBlockRows;
  // Column maxima per block, merged afterwards in block order so the result
  // does not depend on how the blocks were spread over threads.
  std::vector<float> colCos(static_cast<size_t>(blocks) * nb);
  std::vector<int32_t> colIdx(static_cast<size_t>(blocks) * nb);
  // Each block writes only its own rows of the per-feature arrays and its own slice of colCos and
  // colIdx, so the threads share nothing they write.
  cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range &aRange) {
    TRowMatrix s;
    for (int32_t blk = aRange.start; blk < aRange.end; ++blk) {
      const int32_t r0 = blk * kBlockRows;
      const int32_t rows = std::min(kBlockRows, na - r0);
      s.noalias() = a.middleRows(r0, rows) * b.transpose();
      float *cc = colCos.data() + static_cast<size_t>(blk) * nb;
      int32_t *ci = colIdx.data() + static_cast<size_t>(blk) * nb;
      std::fill(cc, cc + nb, -std::numeric_limits<float>::infinity());
      std::fill(ci, ci + nb, -1);
      for (int32_t r = 0; r < rows; ++r) {
        const float *row = s.data() + static_cast<size_t>(r) * nb;
        // Traced on the row 0.9, 0.7, 0.8: after the first value c1 = 0.9 and j1 = 0, after the
        // second c2 = 0.7, after the third c2 = 0.8. An exact tie with c1 lands in c2, which then
        // fails the ratio test.
        float c1 = -std::numeric_limits<float>::infinity(), c2 = c1;
        int32_t j1 = -1;
        for (int32_t j = 0; j < nb; ++j) {
          const float c = row[j];
          if (c > c1) {
            c2 = c1;
            c1 = c;
            j1 = j;
          } else if (c > c2) {
            c2 = c;
          }
          // The strict comparison keeps the earliest row on ties. The merge below also keeps the
          // earliest block, so ties go to the lowest first-list index.
          if (c > cc[j]) {
            cc[j] = c;
            ci[j] = r0 + r;
          }
        }
        FBest1[static_cast<size_t>(r0 + r)] = j1;
        FCos1[static_cast<size_t>(r0 + r)] = c1;
        // With a single column, c2 is still minus infinity. Storing -1 makes the second distance
        // pi.
        FCos2[static_cast<size_t>(r0 + r)] = (nb > 1) ? c2 : -1.0f;
      }
    }
  });
  for (int32_t j = 0; j < nb; ++j) {
    float best = -std::numeric_limits<float>::infinity();
    for (int32_t blk = 0; blk < blocks; ++blk) {
      const size_t k = static_cast<size_t>(blk) * nb + j;
      if (colCos[k] > best) {
        best = colCos[k];
        FBestBack[static_cast<size_t>(j)] = colIdx[k];
      }
    }
  }
}

std::vector<TMatchPair> TFeatureMatcher::Match(float aDistanceLimit, float aRatioLimit, bool aMutualBest,
                                               int32_t aCapacity) {
  std::vector<TMatchPair> result;
  if (!FSearched)
    Search();
  // Taken from the last search, not from the current counts.
  const int32_t na = static_cast<int32_t>(FBest1.size());
  for (int32_t i = 0; i < na; ++i) {
    // Matches come in first-list order, so the cap keeps the lowest indices.
    if (aCapacity >= 0 && static_cast<int32_t>(result.size()) >= aCapacity)
      break;
    const int32_t j = FBest1[static_cast<size_t>(i)];
    if (j < 0)
      continue;
    const float d1 = AngleOf(FCos1[static_cast<size_t>(i)]);
    const float d2 = AngleOf(FCos2[static_cast<size_t>(i)]);
    // Written as negations so that a NaN limit or distance also rejects. For example, d1 = 0.3, d2
    // = 0.5 and a ratio of 0.8 pass, since 0.3 < 0.4.
    if (!(d1 < aDistanceLimit) || !(d1 < aRatioLimit * d2))
      continue;
    // The second-list feature j must have i as its own nearest neighbour.
    if (aMutualBest && FBestBack[static_cast<size_t>(j)] != i)
      continue;
    result.emplace_back(i, j);
  }
  return result;
}

} // namespace features
