#pragma once
// SIFT key points and unit-length descriptors of one photograph, on the CPU
// over every core. A photograph whose longer side exceeds the maximum
// dimension is scaled down first; key points are given back in the
// photograph's own pixels (the stored raster, EXIF orientation not applied).
// Each location keeps one orientation, the strongest.
#include <cstdint>
#include <string>
#include <vector>

#include "outside/features/SiftGPU32.h"

namespace cv {
class Mat;
}

namespace features {

struct TExtractOptions {
  // Octave of the first level: -1 doubles the (scaled) image first, 0 starts
  // at its own size, each further step halves it.
  int32_t FirstOctave = -1;
  int32_t OctaveCount = -1; // -1: as many as the size allows
  int32_t MaxDimension = 3200;
  int32_t MaxOrientations = 1;
};

struct TFeatureSet {
  std::vector<TSiftKeyPointRec> Keys;
  std::vector<float> Descriptors; // 128 per key, same order
  int32_t Count() const { return static_cast<int32_t>(Keys.size()); }
};

enum class TExtractResult : int { erOk = 0, erRead = 1, erEmpty = 2 };

// aImage: one channel, 8-bit or 32-bit float (0..255).
void ExtractFeatures(const cv::Mat &aImage, const TExtractOptions &aOptions, TFeatureSet &aResult);
TExtractResult ExtractFeaturesFromFile(const std::string &aPath, const TExtractOptions &aOptions,
                                       TFeatureSet &aResult);

// Applies the library's parameter texts ("-fo", "-no", "-maxd", "-m"; others
// are accepted and ignored). Values that do not parse leave the option as it was.
void ParseParameters(int32_t aCount, const char *const *aTexts, TExtractOptions &aOptions);

} // namespace features
