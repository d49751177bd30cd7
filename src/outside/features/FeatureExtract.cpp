#include "outside/features/FeatureExtract.h"

#include "outside/features/PhotoCheck.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

namespace features {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The smallest maximum dimension accepted: below it SIFT has nothing to find.
constexpr int32_t kMinDimension = 16;
constexpr int kOrientationBins = 36;

// A whole number; values beyond 32 bits are held at its limits (the callers
// pass unsigned maxima as text).
bool ParseInt(const char *aText, int32_t &aValue) {
  if (aText == nullptr)
    return false;
  const char *end = aText + std::strlen(aText);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(aText, end, v);
  if (ec == std::errc::result_out_of_range && p == end)
    v = (*aText == '-') ? INT32_MIN : INT32_MAX;
  else if (ec != std::errc() || p != end)
    return false;
  aValue = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return true;
}

// The dominant gradient direction around a key point, in OpenCV's key-point
// angle convention (degrees, 0..360): a 36-bin histogram of gradients,
// Gaussian-weighted over 1.5 sigma, taken on a patch resampled so the key's
// sigma is about 1.6 pixels.
float DominantAngle(const cv::Mat &aImage, const cv::KeyPoint &aKey) {
  const float sigma = std::max(aKey.size * 0.5f, 0.8f);
  const float scale = sigma / 1.6f;
  const int half = 8; // patch radius in resampled pixels (about 3 x 1.5 x 1.6)
  const int side = 2 * half + 1;
  // The neighbourhood at the key's scale: cut it out, then box-filter it
  // down so the gradients see the key's scale, not the pixel noise.
  const int cut = std::max(3, static_cast<int>(std::lround(side * scale)));
  cv::Mat region, patch;
  cv::getRectSubPix(aImage, cv::Size(cut, cut), aKey.pt, region, CV_32F);
  cv::resize(region, patch, cv::Size(side, side), 0, 0, cut > side ? cv::INTER_AREA : cv::INTER_LINEAR);
  float hist[kOrientationBins] = {};
  const float expScale = -1.0f / (2.0f * 1.5f * 1.6f * 1.5f * 1.6f);
  for (int y = 1; y < side - 1; ++y)
    for (int x = 1; x < side - 1; ++x) {
      const float dx = patch.at<float>(y, x + 1) - patch.at<float>(y, x - 1);
      const float dy = patch.at<float>(y - 1, x) - patch.at<float>(y + 1, x);
      const float rx = static_cast<float>(x - half), ry = static_cast<float>(y - half);
      const float w = std::exp((rx * rx + ry * ry) * expScale);
      float a = static_cast<float>(std::atan2(dy, dx) * 180.0 / kPi);
      if (a < 0)
        a += 360.0f;
      int bin = static_cast<int>(a * kOrientationBins / 360.0f) % kOrientationBins;
      hist[bin] += w * std::sqrt(dx * dx + dy * dy);
    }
  int best = 0;
  for (int k = 1; k < kOrientationBins; ++k)
    if (hist[k] > hist[best])
      best = k;
  float angle = 360.0f - (best + 0.5f) * 360.0f / kOrientationBins;
  return angle >= 360.0f ? angle - 360.0f : angle;
}

float AngleGap(float a, float b) {
  float d = std::fabs(a - b);
  return std::min(d, 360.0f - d);
}

} // namespace

void ParseParameters(int32_t aCount, const char *const *aTexts, TExtractOptions &aOptions) {
  if (aTexts == nullptr)
    return;
  for (int32_t i = 0; i < aCount; ++i) {
    const char *t = aTexts[i];
    if (t == nullptr)
      continue;
    const char *value = (i + 1 < aCount) ? aTexts[i + 1] : nullptr;
    int32_t v = 0;
    if (std::strcmp(t, "-fo") == 0 && ParseInt(value, v)) {
      aOptions.FirstOctave = std::clamp(v, -1, 8);
      ++i;
    } else if (std::strcmp(t, "-no") == 0 && ParseInt(value, v)) {
      aOptions.OctaveCount = v;
      ++i;
    } else if (std::strcmp(t, "-maxd") == 0 && ParseInt(value, v)) {
      aOptions.MaxDimension = std::max(v, kMinDimension);
      ++i;
    } else if (std::strcmp(t, "-m") == 0 && ParseInt(value, v)) {
      aOptions.MaxOrientations = std::max(v, 1);
      ++i;
    }
  }
}

void ExtractFeatures(const cv::Mat &aImage, const TExtractOptions &aOptions, TFeatureSet &aResult) {
  aResult.Keys.clear();
  aResult.Descriptors.clear();
  if (aImage.empty())
    return;
  // The detector takes 8-bit rasters.
  cv::Mat gray;
  if (aImage.depth() == CV_8U)
    gray = aImage;
  else
    aImage.convertTo(gray, CV_8U);
  const int w = gray.cols, h = gray.rows;
  // Scale so the longer side is at most the maximum dimension; later octaves
  // (a first octave above 0) halve it further.
  double f = 1.0;
  const int longer = std::max(w, h);
  if (longer > aOptions.MaxDimension)
    f = static_cast<double>(aOptions.MaxDimension) / longer;
  if (aOptions.FirstOctave > 0)
    f /= static_cast<double>(1 << aOptions.FirstOctave);
  cv::Mat work = gray;
  if (f < 1.0) {
    const int ws = std::max(1, static_cast<int>(std::lround(w * f)));
    const int hs = std::max(1, static_cast<int>(std::lround(h * f)));
    cv::resize(gray, work, cv::Size(ws, hs), 0, 0, cv::INTER_AREA);
  }
  // The detector always starts with the image doubled; a first octave of 0
  // or more drops the keys of that doubled octave.
  auto sift = cv::SIFT::create(0, 3, 0.04, 10, 1.6, CV_32F);
  // One pass builds the scale space for both the keys and their descriptors.
  std::vector<cv::KeyPoint> keys;
  cv::Mat desc;
  sift->detectAndCompute(work, cv::noArray(), keys, desc);
  if (keys.empty() || desc.rows != static_cast<int>(keys.size()))
    return;
  // Key i keeps descriptor row i through every filter below.
  for (size_t i = 0; i < keys.size(); ++i)
    keys[i].class_id = static_cast<int>(i);
  if (aOptions.FirstOctave >= 0)
    std::erase_if(keys, [](const cv::KeyPoint &k) { return static_cast<int8_t>(k.octave & 255) < 0; });
  if (aOptions.OctaveCount > 0)
    std::erase_if(keys, [&](const cv::KeyPoint &k) {
      int o = static_cast<int8_t>(k.octave & 255) - (aOptions.FirstOctave >= 0 ? 0 : -1);
      return o >= aOptions.OctaveCount;
    });
  // One orientation per location: the detector gives one key per strong
  // histogram peak; keep the peak nearest to the dominant direction.
  if (aOptions.MaxOrientations == 1 && keys.size() > 1) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    auto sameLoc = [&](size_t a, size_t b) {
      const auto &ka = keys[a], &kb = keys[b];
      return ka.pt.x == kb.pt.x && ka.pt.y == kb.pt.y && ka.size == kb.size;
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const auto &ka = keys[a], &kb = keys[b];
      if (ka.pt.y != kb.pt.y)
        return ka.pt.y < kb.pt.y;
      if (ka.pt.x != kb.pt.x)
        return ka.pt.x < kb.pt.x;
      if (ka.size != kb.size)
        return ka.size < kb.size;
      return a < b;
    });
    std::vector<char> keep(keys.size(), 1);
    cv::Mat workF;
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && sameLoc(order[i], order[j]))
        ++j;
      if (j - i > 1) {
        if (workF.empty())
          work.convertTo(workF, CV_32F);
        const float dominant = DominantAngle(workF, keys[order[i]]);
        size_t best = i;
        for (size_t k = i + 1; k < j; ++k)
          if (AngleGap(keys[order[k]].angle, dominant) < AngleGap(keys[order[best]].angle, dominant))
            best = k;
        for (size_t k = i; k < j; ++k)
          keep[order[k]] = (k == best);
      }
      i = j;
    }
    std::vector<cv::KeyPoint> kept;
    kept.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
      if (keep[i])
        kept.push_back(keys[i]);
    keys.swap(kept);
  }
  // Strongest first, so a matcher that takes only the first features takes the best.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const cv::KeyPoint &a, const cv::KeyPoint &b) { return a.response > b.response; });
  const int n = static_cast<int>(keys.size());
  if (n == 0)
    return;
  aResult.Keys.resize(static_cast<size_t>(n));
  aResult.Descriptors.resize(static_cast<size_t>(n) * kSiftDescriptorSize);
  // Back to the photograph's pixels. The detector's doubled first octave is
  // made by a linear resize whose centres sit a quarter pixel off the
  // halved coordinates it reports.
  const double sx = static_cast<double>(w) / work.cols, sy = static_cast<double>(h) / work.rows;
  for (int i = 0; i < n; ++i) {
    const cv::KeyPoint &k = keys[static_cast<size_t>(i)];
    const double px = k.pt.x - 0.25, py = k.pt.y - 0.25;
    TSiftKeyPointRec &r = aResult.Keys[static_cast<size_t>(i)];
    r.x = static_cast<float>((px + 0.5) * sx - 0.5);
    r.y = static_cast<float>((py + 0.5) * sy - 0.5);
    r.s = static_cast<float>(k.size * 0.5 * sx);
    // The detector's angle runs clockwise on screen in degrees.
    double o = (360.0 - k.angle) * kPi / 180.0;
    if (o > kPi)
      o -= 2 * kPi;
    r.o = static_cast<float>(o);
    const float *src = desc.ptr<float>(k.class_id);
    float *dst = aResult.Descriptors.data() + static_cast<size_t>(i) * kSiftDescriptorSize;
    double norm = 0;
    for (int j = 0; j < kSiftDescriptorSize; ++j)
      norm += static_cast<double>(src[j]) * src[j];
    const float inv = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
    for (int j = 0; j < kSiftDescriptorSize; ++j)
      dst[j] = src[j] * inv;
  }
}

TExtractResult ExtractFeaturesFromFile(const std::string &aPath, const TExtractOptions &aOptions,
                                       TFeatureSet &aResult) {
  aResult.Keys.clear();
  aResult.Descriptors.clear();
  const cv::Mat img = ReadPhotograph(aPath, false);
  if (img.empty())
    return TExtractResult::erRead;
  ExtractFeatures(img, aOptions, aResult);
  return aResult.Keys.empty() ? TExtractResult::erEmpty : TExtractResult::erOk;
}

} // namespace features
