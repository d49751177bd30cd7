#pragma once
// One worker of the automatic target search: searches one band of rows of a
// loft in its own thread, reports its progress and its end with its number,
// then keeps its marks until the driver has collected them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "registration/QsScanLoftMarkParser.h"

using TThreadEvent = std::function<void(int32_t ThreadNumber)>;
using TThreadProcChangeEvent = std::function<void(int32_t ThreadNumber, int32_t ProcPos)>;

class TQsRMarkFounderThread {
public:
  TQsRMarkFounderThread();
  // Sets ThreadClose and waits for the thread.
  ~TQsRMarkFounderThread();
  TQsRMarkFounderThread(const TQsRMarkFounderThread &) = delete;
  TQsRMarkFounderThread &operator=(const TQsRMarkFounderThread &) = delete;

  // Starts the search. OnEndProcess fires once on the worker's thread when
  // the search has ended, whether it found marks, failed, was stopped or had
  // no rows.
  void Start();
  // The marks of the band; valid from OnEndProcess until ThreadClose is set.
  TQsMarkCatalog &MarkCatalog() const { return FMarkParser->MarkCatalog(); }
  int32_t ErrorCode() const { return FMarkParser->ErrorCode(); }
  bool ThreadClose() const { return FThreadClose; }
  // Lets the worker end, releasing its marks.
  void SetThreadClose(bool aValue);
  // Waits for the thread to end (after ThreadClose).
  void WaitFor();

  TQsLoft *ScanLoft() const { return FScanLoft; }
  void SetScanLoft(TQsLoft *aValue) { FScanLoft = aValue; }
  // A coarse copy of ScanLoft to search instead (CoarseLoft); null: none.
  void SetCoarse(TQsLoft *aRaster, int32_t aFactor) {
    FCoarse = aRaster;
    FFactor = aFactor;
  }
  const TRect &Range() const { return FRange; }
  void SetRange(const TRect &aValue) { FRange = aValue; }
  int32_t ThreadNumber() const { return FThreadNumber; }
  void SetThreadNumber(int32_t aValue) { FThreadNumber = aValue; }
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue) { FMarkFilters = aValue; }
  // The driver's stop flag, polled by the search once a row.
  void SetStopFlag(const std::atomic<bool> *aFlag) { FStopFlag = aFlag; }
  void SetOnEndProcess(TThreadEvent aEvent) { FOnEndProcess = std::move(aEvent); }
  void SetOnProcChange(TThreadProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

private:
  void Execute();

  std::unique_ptr<TQsScanLoftMarkParserByOrtho> FMarkParser;
  bool FThreadClose = false;
  TQsLoft *FScanLoft = nullptr;
  TQsLoft *FCoarse = nullptr;
  int32_t FFactor = 1;
  TRect FRange;
  TThreadEvent FOnEndProcess;
  TThreadProcChangeEvent FOnProcChange;
  int32_t FThreadNumber = 0;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  const std::atomic<bool> *FStopFlag = nullptr;
  std::mutex FLock;
  std::condition_variable FCloseWake;
  std::thread FThread;
};
