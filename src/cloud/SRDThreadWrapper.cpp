/*
 * Starts the feature and resection workers on demand, each held in one shared-pointer slot that
 * also serves as its running flag, and refuses a start while that slot is full. Each new worker
 * gets copies of the wrapper's handlers plus an end callback that empties the slot only if it
 * still holds that same worker. EndWorkers clears the handlers, then terminates each worker and
 * waits for it, so teardown through the destructor or FreeAndNil ends with both slots empty.
 */
#include "cloud/SRDThreadWrapper.h"

TSRDThreadWrapper::~TSRDThreadWrapper() { EndWorkers(); }

void TSRDThreadWrapper::FreeAndNil(std::unique_ptr<TSRDThreadWrapper> &aObj) {
  // Moving out first empties the caller's pointer before the workers are ended; the wrapper itself
  // is freed when obj leaves scope, after EndWorkers returns.
  std::unique_ptr<TSRDThreadWrapper> obj = std::move(aObj);
  if (obj)
    obj->EndWorkers();
}

void TSRDThreadWrapper::EndWorkers() {
  // Running workers already hold their own copies of these handlers, so clearing them here does
  // not silence those workers; Terminate below does.
  FOnError = nullptr;
  FOnProcChange = nullptr;
  FOnFeaturesFound = nullptr;
  FOnMatchesFound = nullptr;
  FOnOutliersExcluded = nullptr;
  FOnViewPointComputed = nullptr;
  FOnCompositeComputed = nullptr;
  // Terminate wakes a worker blocked on a report, so the waits end without
  // this thread running any of its reports.
  if (auto w = std::move(FSIFTThreadObj)) {
    w->Terminate();
    w->WaitFor();
  }
  if (auto w = std::move(FDLTRANSACThreadObj)) {
    w->Terminate();
    w->WaitFor();
  }
}

std::shared_ptr<TSIFTThread> TSRDThreadWrapper::NewSIFTWorker(uint8_t aMode) {
  auto w = TSIFTThread::Create(aMode);
  // Filling the slot here is what makes later FindFeatures or FindMatches calls refuse to start.
  FSIFTThreadObj = w;
  w->SetOnError(FOnError);
  w->SetOnProcChange(FOnProcChange);
  // Only the result handler for the mode is passed on; any mode other than kModeFeatures gets the
  // matches handler.
  if (aMode == TSIFTThread::kModeFeatures)
    w->SetOnFeatureThreadEnd(FOnFeaturesFound);
  else
    w->SetOnMatchThreadEnd(FOnMatchesFound);
  // The worker's end report runs on this thread before the worker lets go,
  // and a terminated worker makes none, so the raw pointer never dangles.
  const TSIFTThread *raw = w.get();
  w->SetOnThreadEnd([this, raw] { SIFTWorkerEnded(raw); });
  return w;
}

bool TSRDThreadWrapper::FindFeatures(const std::string &aImage, int32_t aFirstOctave, int32_t aOctaveCount,
                                     uint32_t aMaxDim, bool aFullInfo, bool aIntDesc) {
  if (FSIFTThreadObj)
    return false;
  auto w = NewSIFTWorker(TSIFTThread::kModeFeatures);
  w->SetFirstOctave(aFirstOctave);
  w->SetOctaveCount(aOctaveCount);
  w->SetMaxDimension(aMaxDim);
  w->SetFullInfo(aFullInfo);
  w->SetIntegerDescriptor(aIntDesc);
  w->SetImage1(aImage);
  w->SetImage2(std::string());
  // The settings are all made before Start, so they are in place before the worker's thread
  // begins.
  w->Start();
  return true;
}

bool TSRDThreadWrapper::FindMatches(const std::string &aImage1, const std::string &aImage2, uint32_t aMatchCount,
                                    uint32_t aMatchNum, int32_t aFirstOctave, int32_t aOctaveCount,
                                    uint32_t aMaxDim) {
  if (FSIFTThreadObj)
    return false;
  auto w = NewSIFTWorker(TSIFTThread::kModeMatches);
  w->SetFirstOctave(aFirstOctave);
  w->SetOctaveCount(aOctaveCount);
  w->SetMaxDimension(aMaxDim);
  w->SetMatchCount(aMatchCount);
  w->SetMatchNum(aMatchNum);
  w->SetImage1(aImage1);
  w->SetImage2(aImage2);
  w->Start();
  return true;
}

void TSRDThreadWrapper::StopFeatureSearching() {
  // This only raises the stop flag. The worker keeps its slot until its end report clears it, so a
  // new start still fails until then.
  if (FSIFTThreadObj)
    FSIFTThreadObj->SetStopped(true);
}

void TSRDThreadWrapper::SIFTWorkerEnded(const TSIFTThread *aWorker) {
  // Ignores an end report from a worker that is no longer the one in the slot.
  if (!FSIFTThreadObj || FSIFTThreadObj.get() != aWorker)
    return;
  // The slot is emptied before FOnThreadEnd fires, so that handler can start the next run at once.
  FSIFTThreadObj.reset();
  Fire(FOnThreadEnd);
}

bool TSRDThreadWrapper::StartDLT(uint8_t aMode, const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint,
                                 int32_t aWidth, int32_t aHeight, const TBasePointArray &aBasePoints,
                                 const TPicPointArray &aPicPoints, uint8_t aAlgorithm, double aThreshold) {
  if (FDLTRANSACThreadObj)
    return false;
  // The mode picks the one result handler: kModeExclude gets outliers, kModeViewPoint gets view
  // point, and any other value gets composite.
  auto w = TDLTRANSACThread::Create(aMode);
  FDLTRANSACThreadObj = w;
  w->SetOnError(FOnError);
  w->SetOnProcChange(FOnProcChange);
  if (aMode == TDLTRANSACThread::kModeExclude)
    w->SetOnOutliersThreadEnd(FOnOutliersExcluded);
  else if (aMode == TDLTRANSACThread::kModeViewPoint)
    w->SetOnViewPointThreadEnd(FOnViewPointComputed);
  else
    w->SetOnCompositeThreadEnd(FOnCompositeComputed);
  const TDLTRANSACThread *raw = w.get();
  w->SetOnThreadEnd([this, raw] { DLTWorkerEnded(raw); });
  // A plain view-point run gets no algorithm or threshold; only exclusion and composite runs
  // receive them.
  if (aMode != TDLTRANSACThread::kModeViewPoint) {
    w->SetAlgorithm(aAlgorithm);
    w->SetThreshold(aThreshold);
  }
  w->AssignData(aFocus, aPrincipalPoint, aWidth, aHeight, aBasePoints, aPicPoints);
  w->Start();
  return true;
}

bool TSRDThreadWrapper::ExcludeOutliers(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint,
                                        int32_t aWidth, int32_t aHeight, const TBasePointArray &aBasePoints,
                                        const TPicPointArray &aPicPoints, uint8_t aAlgorithm, double aThreshold) {
  return StartDLT(TDLTRANSACThread::kModeExclude, aFocus, aPrincipalPoint, aWidth, aHeight, aBasePoints,
                  aPicPoints, aAlgorithm, aThreshold);
}

bool TSRDThreadWrapper::ComputeViewPoint(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint,
                                         int32_t aWidth, int32_t aHeight, const TBasePointArray &aBasePoints,
                                         const TPicPointArray &aPicPoints, bool aComposite, uint8_t aAlgorithm,
                                         double aThreshold) {
  // With aComposite set, the composite mode still receives the algorithm and threshold, unlike the
  // plain view-point mode.
  return StartDLT(aComposite ? TDLTRANSACThread::kModeComposite : TDLTRANSACThread::kModeViewPoint, aFocus,
                  aPrincipalPoint, aWidth, aHeight, aBasePoints, aPicPoints, aAlgorithm, aThreshold);
}

void TSRDThreadWrapper::StopOutliersExcluding() {
  if (FDLTRANSACThreadObj)
    FDLTRANSACThreadObj->SetStopped(true);
}

// Unlike SIFTWorkerEnded, this fires no wrapper event; the resection worker's own result handler
// is its only report to the caller.
void TSRDThreadWrapper::DLTWorkerEnded(const TDLTRANSACThread *aWorker) {
  if (FDLTRANSACThreadObj && FDLTRANSACThreadObj.get() == aWorker)
    FDLTRANSACThreadObj.reset();
}
