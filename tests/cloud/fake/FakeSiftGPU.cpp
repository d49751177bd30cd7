// A stand-in for the feature library with behaviour a test can set: the
// "photograph" is a text file holding the number of features to report, or
// "fail"; the match count is a step function of the ratio limit.
#include "outside/features/SiftGPU32.h"

#include <atomic>
#include <fstream>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int32_t> gContext{kSiftContextSupported};
std::atomic<int32_t> gFeatures{0};
std::atomic<float> gStep{0.5f};
std::atomic<int32_t> gLow{0}, gHigh{0};
std::atomic<int32_t> gMatchCalls{0};
} // namespace

FAKE_EXPORT void FakeSiftSetContext(int32_t aValue) { gContext = aValue; }
FAKE_EXPORT void FakeSiftSetMatches(float aStep, int32_t aLow, int32_t aHigh) {
  gStep = aStep;
  gLow = aLow;
  gHigh = aHigh;
  gMatchCalls = 0;
}
FAKE_EXPORT int32_t FakeSiftMatchCalls() { return gMatchCalls; }

FAKE_EXPORT TSiftHandle SIFTGPUCreateNewSiftGPU() { return 7; }
FAKE_EXPORT void SIFTGPUParseParam(TSiftHandle, int32_t, const char *const *) {}
FAKE_EXPORT void SIFTGPUSetVerbose(TSiftHandle, int32_t) {}
FAKE_EXPORT int32_t SIFTGPUCreateContextGL(TSiftHandle) { return gContext; }
#ifndef CVX_FAKE_NO_RUN
FAKE_EXPORT int32_t SIFTGPURunSIFT1(TSiftHandle, const char *aPath) {
  std::ifstream in(aPath);
  std::string word;
  if (!(in >> word) || word == "fail")
    return 0;
  gFeatures = std::stoi(word);
  return kSiftRunOk;
}
#endif
FAKE_EXPORT int32_t SIFTGPUGetFeatureNum(TSiftHandle) { return gFeatures; }
FAKE_EXPORT void SIFTGPUGetFeatureVector(TSiftHandle, TSiftKeyPointRec *aKeys, float *aDesc) {
  for (int32_t i = 0; i < gFeatures; ++i) {
    aKeys[i] = {i + 0.5f, 2.0f * i, 1.0f + i, 0.1f * i};
    // Values that land exactly halfway between two integers once multiplied by 512.
    for (int j = 0; j < kSiftDescriptorSize; ++j)
      aDesc[i * kSiftDescriptorSize + j] = (static_cast<float>((i + j) % 7) + 0.5f) / 512.0f;
  }
}
FAKE_EXPORT void SIFTGPUDeleteSiftGPU(TSiftHandle) {}
FAKE_EXPORT TSiftHandle SIFTMATCHGPUCreateNewSiftMatchGPU(int32_t) { return 9; }
FAKE_EXPORT int32_t SIFTMATCHGPUVerifyContextGL(TSiftHandle) { return 1; }
FAKE_EXPORT void SIFTMATCHGPUSetMaxSift(TSiftHandle, int32_t) {}
FAKE_EXPORT void SIFTMATCHGPUSetDescriptors1(TSiftHandle, int32_t, int32_t, const float *, int32_t) {}
FAKE_EXPORT int32_t SIFTMATCHGPUGetSiftMatch(TSiftHandle, int32_t aCapacity, int32_t *aBuffer, float,
                                            float aRatio, int32_t) {
  ++gMatchCalls;
  int32_t k = aRatio >= gStep ? gHigh.load() : gLow.load();
  if (k > aCapacity)
    k = aCapacity;
  for (int32_t i = 0; i < k; ++i) {
    aBuffer[2 * i] = i;
    aBuffer[2 * i + 1] = i;
  }
  return k;
}
FAKE_EXPORT void SIFTMATCHGPUDeleteSiftMatchGPU(TSiftHandle) {}
