#pragma once
// The feature worker: finds the SIFT features of one photograph (mode 1), or
// of two photographs and their matches (mode 2), through the feature library
// "SiftGPU32.dll", loaded for the run and unloaded after it.
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/SRDTypes.h"
#include "cloud/SRDWorker.h"

// The design name of the feature library.
inline constexpr const char *kSiftLibraryName = "SiftGPU32.dll";

class TSIFTThread : public TSRDWorker {
public:
  static constexpr uint8_t kModeFeatures = 1;
  static constexpr uint8_t kModeMatches = 2;
  // The most ratio limits the search for a wanted number of matches tries.
  static constexpr int32_t kMaxRatioSteps = 40;

  static std::shared_ptr<TSIFTThread> Create(uint8_t aMode);
  ~TSIFTThread() override;

  void SetFirstOctave(int32_t aValue) { FFirstOctave = aValue; }
  void SetOctaveCount(int32_t aValue) { FOctaveCount = aValue; }
  void SetMaxDimension(uint32_t aValue) { FMaxDimension = aValue; }
  void SetMatchCount(uint32_t aValue) { FMatchCount = aValue; }
  void SetMatchNum(uint32_t aValue) { FMatchNum = aValue; }
  void SetImage1(std::string aValue) { FImage1 = std::move(aValue); }
  void SetImage2(std::string aValue) { FImage2 = std::move(aValue); }
  void SetFullInfo(bool aValue) { FFullInfo = aValue; }
  void SetIntegerDescriptor(bool aValue) { FIntegerDescriptor = aValue; }

  void SetOnFeatureThreadEnd(TFeaturesFoundEvent aEvent) { FOnFThreadEnd = std::move(aEvent); }
  void SetOnMatchThreadEnd(TMatchesFoundEvent aEvent) { FOnMThreadEnd = std::move(aEvent); }
  void SetOnThreadEnd(TEvent aEvent) { FOnThreadEnd = std::move(aEvent); }

protected:
  explicit TSIFTThread(uint8_t aMode);
  void Execute() override;

private:
  struct TApi;
  void ExtractFeatures();
  void MatchFeatures();

  TFeaturesFoundEvent FOnFThreadEnd;
  TMatchesFoundEvent FOnMThreadEnd;
  TEvent FOnThreadEnd;
  bool FFullInfo = false;
  bool FIntegerDescriptor = false;
  uint8_t FMode;
  int32_t FFirstOctave = 0;
  int32_t FOctaveCount = -1;
  uint32_t FMaxDimension = 3200;
  std::string FImage1;
  std::string FImage2;
  uint32_t FMatchCount = 0;
  uint32_t FMatchNum = 4096;
  TPicPointArray FPoints1;
  TPicPointArray FPoints2;
};
