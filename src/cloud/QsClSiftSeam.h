#pragma once
// The feature-extraction wrapper the photo-cloud driver starts. Built from the
// feature workers where they are part of the build; otherwise a stand-in that
// reports the feature library as not loadable (10002) and ends, so the
// pipeline's other stages stay usable.
#if __has_include("cloud/SRDThreadWrapper.h")
#include "cloud/SRDThreadWrapper.h"
#else
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "platform/MessagePump.h"

struct RPicPointRec {
  int32_t ID = 0;
  double x = 0;
  double z = 0;
  double s = 0;
  double o = 0;
  std::array<double, 128> d{};
};
using TPicPointArray = std::vector<RPicPointRec>;
using TFeaturesFoundEvent = std::function<void(bool aResult, const std::string &aImage, const TPicPointArray &aPoints)>;

class TSRDThreadWrapper {
public:
  void FindFeatures(const std::string &aImage, int32_t, int32_t, uint32_t, bool, bool) {
    (void)aImage;
    platform::PostToMainThread([this] {
      if (FOnError)
        FOnError(10002);
      if (FOnThreadEnd)
        FOnThreadEnd();
    });
  }
  void StopFeatureSearching() {}
  void _FreeAndNil() {
    FOnError = nullptr;
    FOnThreadEnd = nullptr;
    FOnFeaturesFound = nullptr;
    FOnProcChange = nullptr;
  }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnThreadEnd(TEvent e) { FOnThreadEnd = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnFeaturesFound(TFeaturesFoundEvent e) { FOnFeaturesFound = std::move(e); }

private:
  TErrorEvent FOnError;
  TEvent FOnThreadEnd;
  TProcChangeEvent FOnProcChange;
  TFeaturesFoundEvent FOnFeaturesFound;
};
#endif
