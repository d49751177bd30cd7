#pragma once
// The resection worker: orients one photograph from pairs of a control point
// and its measured picture point by the direct linear transformation (DLT).
// Mode 1 rejects pairs that do not fit, mode 2 fits all pairs and derives the
// camera, mode 3 rejects and then derives the camera.
#include <cstdint>
#include <memory>
#include <random>

#include "cloud/SRDTypes.h"
#include "cloud/SRDWorker.h"

class TDLTRANSACThread : public TSRDWorker {
public:
  static constexpr uint8_t kModeExclude = 1;
  static constexpr uint8_t kModeViewPoint = 2;
  static constexpr uint8_t kModeComposite = 3;
  // Pairs a DLT needs at least.
  static constexpr int32_t kMinPairs = 6;

  static std::shared_ptr<TDLTRANSACThread> Create(uint8_t aMode);
  ~TDLTRANSACThread() override;

  // Fills the pairs on the calling thread; 10006 (fired at once) when fewer
  // than six pairs could be made.
  void AssignData(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint, int32_t aWidth, int32_t aHeight,
                  const TBasePointArray &aBasePoints, const TPicPointArray &aPicPoints);

  void SetAlgorithm(uint8_t aValue) { FAlgorithm = aValue; }
  void SetThreshold(double aValue) { FThreshold = aValue; }

  void SetOnOutliersThreadEnd(TOutliersExcludedEvent aEvent) { FOnOThreadEnd = std::move(aEvent); }
  void SetOnViewPointThreadEnd(TViewPointComputedEvent aEvent) { FOnVThreadEnd = std::move(aEvent); }
  void SetOnCompositeThreadEnd(TCompositeComputedEvent aEvent) { FOnCThreadEnd = std::move(aEvent); }
  void SetOnThreadEnd(TEvent aEvent) { FOnThreadEnd = std::move(aEvent); }

  // The procedures, public so they can be checked on their own (they run on
  // the worker's thread when started).
  bool SolveDLT(const TBasePointArray &aBase, const TPicPointArray &aPic, TDLTArray &aModel, bool aRepeat);
  bool ComputeDLTErrors(const TDLTArray &aModel, TDLTErrorArray &aErrors);
  bool SolveAllPairs();
  bool ComputeViewPointFromDLT();
  bool ExcludeWorstPairs();
  bool RunRANSAC(bool aCheckPartial, int32_t aIterationBound, double aConfidence);
  bool GetRandomSubset(bool aCheckPartial, int32_t aAttemptLimit, TBasePointArray &aBaseSample,
                       TPicPointArray &aPicSample);
  static bool CheckSubset3D(bool aCheckPartial, int32_t aCount, const TBasePointArray &aPoints);
  static bool CheckSubset2D(bool aCheckPartial, int32_t aCount, const TPicPointArray &aPoints);
  // Returns the new bound; 10008 on a failure, bound unchanged.
  int32_t UpdateIterationBound(int32_t aBound, double aConfidence, double aOutlierShare);
  void ClearResults();
  void RunBody() { Execute(); }

  const TPicPointArray &PicInliers() const { return FPicInliers; }
  const TBasePointArray &BaseInliers() const { return FBaseInliers; }
  const TDLTErrorArray &DLTErrors() const { return FDLTErrors; }
  const TDLTArray &DLTModel() const { return FDLTModel; }
  const TViewPointRec &ViewPoint() const { return FViewPoint; }
  int32_t PairCount() const { return static_cast<int32_t>(FBasePoints.size()); }
  // Rounds the last RunRANSAC made.
  int32_t Rounds() const { return FRounds; }

protected:
  explicit TDLTRANSACThread(uint8_t aMode);
  void Execute() override;

private:
  bool RunExclusion();
  // Copies the flagged pairs into the results.
  bool TakeInliers(const std::vector<char> &aMask, const TDLTErrorArray &aErrors, const TDLTArray &aModel);

  TOutliersExcludedEvent FOnOThreadEnd;
  TViewPointComputedEvent FOnVThreadEnd;
  TCompositeComputedEvent FOnCThreadEnd;
  TEvent FOnThreadEnd;
  uint8_t FMode;
  uint8_t FAlgorithm = 2;
  double FThreshold = 0.5;
  TFocusRec FFocus;
  TPPointRec FPPoint;
  TPicPointArray FOrigPicPoints;
  TPicPointArray FScaledPicPoints;
  TBasePointArray FBasePoints;
  TPicPointArray FPicInliers;
  TBasePointArray FBaseInliers;
  TViewPointRec FViewPoint;
  TDLTErrorArray FDLTErrors;
  TDLTArray FDLTModel{};
  std::mt19937 FRandom;
  int32_t FRounds = 0;
};
