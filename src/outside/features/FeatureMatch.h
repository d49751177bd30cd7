#pragma once
// Nearest and second-nearest neighbour matching of SIFT descriptors (unit
// vectors of 128 floats). The distance of two descriptors is the angle between
// them in radians; a feature of the first list matches its nearest neighbour
// in the second when that distance is below the distance limit and below the
// ratio limit times the distance to the second nearest, and, with the mutual
// check, when it is also the nearest neighbour of that feature in return.
//
// The neighbours are searched once per pair of lists; later calls with other
// limits only filter, so a search over the ratio limit costs little.
#include <cstdint>
#include <utility>
#include <vector>

namespace features {

using TMatchPair = std::pair<int32_t, int32_t>; // index in the first list, index in the second

class TFeatureMatcher {
public:
  // Copies aCount descriptors (aCount x 128 floats) as list aIndex (0 or 1).
  // Only the first MaxFeatures() of a list take part.
  void SetDescriptors(int32_t aIndex, const float *aDescriptors, int32_t aCount);
  int32_t MaxFeatures() const { return FMaxFeatures; }
  void SetMaxFeatures(int32_t aValue);
  // The features of list aIndex that take part (after the MaxFeatures cut).
  int32_t Count(int32_t aIndex) const;

  // The matches in first-list order, at most aCapacity of them (aCapacity < 0: all).
  std::vector<TMatchPair> Match(float aDistanceLimit, float aRatioLimit, bool aMutualBest,
                                int32_t aCapacity = -1);

private:
  void Search();

  std::vector<float> FDescriptors[2];
  int32_t FCount[2] = {0, 0};
  int32_t FMaxFeatures = 4096;
  bool FSearched = false;
  // Per feature of the first list: nearest index in the second and the
  // cosines of the nearest and second-nearest; per feature of the second:
  // its nearest index in the first.
  std::vector<int32_t> FBest1;
  std::vector<float> FCos1;
  std::vector<float> FCos2;
  std::vector<int32_t> FBestBack;
};

} // namespace features
