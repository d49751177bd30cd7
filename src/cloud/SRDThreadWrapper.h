#pragma once
// Starts the feature worker (features of a photograph, matches of two) and
// the resection worker on threads of their own and hands their reports to
// the user-interface thread's handlers. One worker of each kind at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/DLTRANSACThread.h"
#include "cloud/SIFTThread.h"
#include "cloud/SRDTypes.h"

class TSRDThreadWrapper {
public:
  TSRDThreadWrapper() = default;
  // Ends running workers as FreeAndNil does.
  ~TSRDThreadWrapper();
  TSRDThreadWrapper(const TSRDThreadWrapper &) = delete;
  TSRDThreadWrapper &operator=(const TSRDThreadWrapper &) = delete;

  // Each start returns false, and starts nothing, while a worker of its kind
  // still runs (before its OnThreadEnd): a second one would lose the first.
  bool FindFeatures(const std::string &aImage, int32_t aFirstOctave, int32_t aOctaveCount, uint32_t aMaxDim,
                    bool aFullInfo, bool aIntDesc);
  bool FindMatches(const std::string &aImage1, const std::string &aImage2, uint32_t aMatchCount,
                   uint32_t aMatchNum, int32_t aFirstOctave, int32_t aOctaveCount, uint32_t aMaxDim);
  void StopFeatureSearching();
  void StopMatching() { StopFeatureSearching(); }

  bool ExcludeOutliers(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint, int32_t aWidth,
                       int32_t aHeight, const TBasePointArray &aBasePoints, const TPicPointArray &aPicPoints,
                       uint8_t aAlgorithm, double aThreshold);
  bool ComputeViewPoint(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint, int32_t aWidth,
                        int32_t aHeight, const TBasePointArray &aBasePoints, const TPicPointArray &aPicPoints,
                        bool aComposite, uint8_t aAlgorithm, double aThreshold);
  void StopOutliersExcluding();
  void StopViewPointComputing() { StopOutliersExcluding(); }

  // Clears the events, ends the workers (no event of theirs is raised
  // afterwards), waits for their threads, then frees the wrapper.
  static void FreeAndNil(std::unique_ptr<TSRDThreadWrapper> &aObj);

  bool SIFTRunning() const { return FSIFTThreadObj != nullptr; }
  bool DLTRunning() const { return FDLTRANSACThreadObj != nullptr; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TEvent &OnThreadEnd() const { return FOnThreadEnd; }
  void SetOnThreadEnd(TEvent aEvent) { FOnThreadEnd = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  const TFeaturesFoundEvent &OnFeaturesFound() const { return FOnFeaturesFound; }
  void SetOnFeaturesFound(TFeaturesFoundEvent aEvent) { FOnFeaturesFound = std::move(aEvent); }
  const TMatchesFoundEvent &OnMatchesFound() const { return FOnMatchesFound; }
  void SetOnMatchesFound(TMatchesFoundEvent aEvent) { FOnMatchesFound = std::move(aEvent); }
  const TOutliersExcludedEvent &OnOutliersExcluded() const { return FOnOutliersExcluded; }
  void SetOnOutliersExcluded(TOutliersExcludedEvent aEvent) { FOnOutliersExcluded = std::move(aEvent); }
  const TViewPointComputedEvent &OnViewPointComputed() const { return FOnViewPointComputed; }
  void SetOnViewPointComputed(TViewPointComputedEvent aEvent) { FOnViewPointComputed = std::move(aEvent); }
  const TCompositeComputedEvent &OnCompositeComputed() const { return FOnCompositeComputed; }
  void SetOnCompositeComputed(TCompositeComputedEvent aEvent) { FOnCompositeComputed = std::move(aEvent); }

private:
  std::shared_ptr<TSIFTThread> NewSIFTWorker(uint8_t aMode);
  bool StartDLT(uint8_t aMode, const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint, int32_t aWidth,
                int32_t aHeight, const TBasePointArray &aBasePoints, const TPicPointArray &aPicPoints,
                uint8_t aAlgorithm, double aThreshold);
  void SIFTWorkerEnded(const TSIFTThread *aWorker);
  void DLTWorkerEnded(const TDLTRANSACThread *aWorker);
  void EndWorkers();

  TErrorEvent FOnError;
  TEvent FOnThreadEnd;
  TProcChangeEvent FOnProcChange;
  TFeaturesFoundEvent FOnFeaturesFound;
  TMatchesFoundEvent FOnMatchesFound;
  TOutliersExcludedEvent FOnOutliersExcluded;
  TViewPointComputedEvent FOnViewPointComputed;
  TCompositeComputedEvent FOnCompositeComputed;
  std::shared_ptr<TSIFTThread> FSIFTThreadObj;
  std::shared_ptr<TDLTRANSACThread> FDLTRANSACThreadObj;
};
