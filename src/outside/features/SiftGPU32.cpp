// The feature library: SIFT on the CPU and the descriptor matcher behind the
// exports of SiftGPU32.h. Handles index a table, so a stale or foreign handle
// is refused instead of being dereferenced.
#include "outside/features/SiftGPU32.h"

#include "outside/features/FeatureExtract.h"
#include "outside/features/FeatureMatch.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

// Gives the exports C linkage and default visibility, so they appear unmangled.
#define CVX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Holds the options set through SIFTGPUParseParam and the features of the last SIFTGPURunSIFT1,
// which the getters copy out.
struct TExtractor {
  features::TExtractOptions Options;
  features::TFeatureSet Features;
};

struct TMatcher {
  features::TFeatureMatcher Matcher;
};

// Maps nonzero handles to objects it owns; one mutex guards the map and the counter.
template <typename T> class THandleTable {
public:
  TSiftHandle Add(std::unique_ptr<T> aObj) {
    std::lock_guard lock(FLock);
    TSiftHandle h = ++FNext;
    // If the counter comes round to 0 it is skipped, because the create functions return 0 on
    // failure.
    if (h == 0)
      h = ++FNext;
    FObjects[h] = std::move(aObj);
    return h;
  }
  // The object stays valid while its handle is not deleted; a caller uses a
  // handle from one thread at a time.
  T *Find(TSiftHandle aHandle) {
    std::lock_guard lock(FLock);
    auto it = FObjects.find(aHandle);
    return it == FObjects.end() ? nullptr : it->second.get();
  }
  void Remove(TSiftHandle aHandle) {
    // Declared before the lock, so the removed object is destroyed after the lock is released and
    // its destructor runs outside the mutex.
    std::unique_ptr<T> gone;
    std::lock_guard lock(FLock);
    auto it = FObjects.find(aHandle);
    if (it != FObjects.end()) {
      gone = std::move(it->second);
      FObjects.erase(it);
    }
  }

private:
  std::mutex FLock;
  TSiftHandle FNext = 0;
  std::unordered_map<TSiftHandle, std::unique_ptr<T>> FObjects;
};

// A function-local static, built on first use; C++ makes its initialisation thread-safe.
THandleTable<TExtractor> &Extractors() {
  static THandleTable<TExtractor> table;
  return table;
}
THandleTable<TMatcher> &Matchers() {
  static THandleTable<TMatcher> table;
  return table;
}

} // namespace

CVX_EXPORT TSiftHandle SIFTGPUCreateNewSiftGPU() {
  try {
    // Exceptions must not cross the C interface, so a failed allocation becomes handle 0.
    return Extractors().Add(std::make_unique<TExtractor>());
  } catch (...) {
    return 0;
  }
}

CVX_EXPORT void SIFTGPUParseParam(TSiftHandle aHandle, int32_t aCount, const char *const *aTexts) {
  if (TExtractor *e = Extractors().Find(aHandle))
    features::ParseParameters(aCount, aTexts, e->Options);
}

// Verbosity is accepted and ignored.
CVX_EXPORT void SIFTGPUSetVerbose(TSiftHandle, int32_t) {}

// Everything runs on the CPU, which is always there.
CVX_EXPORT int32_t SIFTGPUCreateContextGL(TSiftHandle aHandle) {
  // Any live handle reports the context as supported.
  return Extractors().Find(aHandle) != nullptr ? kSiftContextSupported : 0;
}

CVX_EXPORT int32_t SIFTGPURunSIFT1(TSiftHandle aHandle, const char *aImagePath) {
  TExtractor *e = Extractors().Find(aHandle);
  if (e == nullptr || aImagePath == nullptr)
    return 0;
  try {
    auto r = features::ExtractFeaturesFromFile(aImagePath, e->Options, e->Features);
    // Only a read failure gives 0. A photograph with no features still reports success, with a
    // feature count of 0.
    return r == features::TExtractResult::erRead ? 0 : kSiftRunOk;
  } catch (...) {
    // Cleared so that a partial or earlier result cannot be read after a failure.
    e->Features = {};
    return 0;
  }
}

CVX_EXPORT int32_t SIFTGPUGetFeatureNum(TSiftHandle aHandle) {
  TExtractor *e = Extractors().Find(aHandle);
  return e == nullptr ? 0 : e->Features.Count();
}

// The caller's buffers must hold SIFTGPUGetFeatureNum() key records and 128 floats for each key.
CVX_EXPORT void SIFTGPUGetFeatureVector(TSiftHandle aHandle, TSiftKeyPointRec *aKeys, float *aDescriptors) {
  TExtractor *e = Extractors().Find(aHandle);
  if (e == nullptr)
    return;
  if (aKeys != nullptr && !e->Features.Keys.empty())
    std::memcpy(aKeys, e->Features.Keys.data(), e->Features.Keys.size() * sizeof(TSiftKeyPointRec));
  if (aDescriptors != nullptr && !e->Features.Descriptors.empty())
    std::memcpy(aDescriptors, e->Features.Descriptors.data(), e->Features.Descriptors.size() * sizeof(float));
}

CVX_EXPORT void SIFTGPUDeleteSiftGPU(TSiftHandle aHandle) { Extractors().Remove(aHandle); }

CVX_EXPORT TSiftHandle SIFTMATCHGPUCreateNewSiftMatchGPU(int32_t aMaxSift) {
  try {
    auto m = std::make_unique<TMatcher>();
    // A negative maximum is held at 0 by SetMaxFeatures.
    m->Matcher.SetMaxFeatures(aMaxSift);
    return Matchers().Add(std::move(m));
  } catch (...) {
    return 0;
  }
}

CVX_EXPORT int32_t SIFTMATCHGPUVerifyContextGL(TSiftHandle aMatcher) {
  // Any live matcher handle reports 1.
  return Matchers().Find(aMatcher) != nullptr ? 1 : 0;
}

CVX_EXPORT void SIFTMATCHGPUSetMaxSift(TSiftHandle aMatcher, int32_t aMaxSift) {
  if (TMatcher *m = Matchers().Find(aMatcher))
    m->Matcher.SetMaxFeatures(aMaxSift);
}

CVX_EXPORT void SIFTMATCHGPUSetDescriptors1(TSiftHandle aMatcher, int32_t aIndex, int32_t aCount,
                                            const float *aDescriptors, int32_t) {
  TMatcher *m = Matchers().Find(aMatcher);
  if (m == nullptr)
    return;
  try {
    m->Matcher.SetDescriptors(aIndex, aDescriptors, aCount);
  } catch (...) {
    // After a failed copy the list is set empty, so it matches nothing.
    m->Matcher.SetDescriptors(aIndex, nullptr, 0);
  }
}

CVX_EXPORT int32_t SIFTMATCHGPUGetSiftMatch(TSiftHandle aMatcher, int32_t aCapacity, int32_t *aBuffer,
                                           float aDistanceLimit, float aRatioLimit, int32_t aMutualBest) {
  TMatcher *m = Matchers().Find(aMatcher);
  // aBuffer must hold 2 × aCapacity integers. A capacity of 0 or less returns before any search.
  if (m == nullptr || aBuffer == nullptr || aCapacity <= 0)
    return 0;
  try {
    auto pairs = m->Matcher.Match(aDistanceLimit, aRatioLimit, aMutualBest != 0, aCapacity);
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Pairs are written interleaved as first-list index, then second-list index. Match already
      // capped them at aCapacity.
      aBuffer[2 * i] = pairs[i].first;
      aBuffer[2 * i + 1] = pairs[i].second;
    }
    return static_cast<int32_t>(pairs.size());
  } catch (...) {
    return 0;
  }
}

// Later calls with this handle find nothing and do nothing.
CVX_EXPORT void SIFTMATCHGPUDeleteSiftMatchGPU(TSiftHandle aMatcher) { Matchers().Remove(aMatcher); }
