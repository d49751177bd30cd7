#include "registration/QsMarkFounderThrd.h"

TQsRMarkFounderThread::TQsRMarkFounderThread() : FMarkParser(std::make_unique<TQsScanLoftMarkParserByOrtho>()) {}

TQsRMarkFounderThread::~TQsRMarkFounderThread() {
  SetThreadClose(true);
  WaitFor();
}

void TQsRMarkFounderThread::Start() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FThreadClose = false;
  }
  FThread = std::thread([this] { Execute(); });
}

void TQsRMarkFounderThread::SetThreadClose(bool aValue) {
  {
    std::lock_guard<std::mutex> l(FLock);
    FThreadClose = aValue;
  }
  FCloseWake.notify_all();
}

void TQsRMarkFounderThread::WaitFor() {
  if (FThread.joinable())
    FThread.join();
}

void TQsRMarkFounderThread::Execute() {
  TQsScanLoftMarkParserByOrtho &p = *FMarkParser;
  p.SetOnProcChange([this](int32_t aPos) { Fire(FOnProcChange, FThreadNumber, aPos); });
  p.SetMarkFilters(FMarkFilters);
  p.SetScanLoft(FScanLoft);
  p.SetCoarse(FCoarse, FFactor);
  p.SetRange(FRange);
  p.SetStopFlag(FStopFlag);
  // The search's own end event is not needed: a failed search and a band of
  // no rows end without it, and every end is reported the same way here.
  p.FoundMarks();
  Fire(FOnEndProcess, FThreadNumber);
  std::unique_lock<std::mutex> l(FLock);
  FCloseWake.wait(l, [this] { return FThreadClose; });
}
