#pragma once
// One worker of the automatic target search: searches the tiles of one band
// of tile rows of a scan's tiled loft (or of a coarse level of it) in its
// own thread, reports its progress and its end with its number, then keeps
// its marks until the driver has collected them.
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
  TQsMarkCatalog &MarkCatalog() const { return *FMarks; }
  // 0, kErrFindMark or kErrStopped (the band then holds no marks).
  int32_t ErrorCode() const { return FErrorCode; }
  bool ThreadClose() const { return FThreadClose; }
  // Lets the worker end, releasing its marks.
  void SetThreadClose(bool aValue);
  // Waits for the thread to end (after ThreadClose).
  void WaitFor();

  // The tiles to search: aRaster, level aLevel of aLoft (aLoft itself for
  // the loft's own level).
  void SetLoft(const TQsLoftTiles *aRaster, const TQsLoftTiles *aLoft, const RLoftLevel &aLevel) {
    FRaster = aRaster;
    FLoft = aLoft;
    FLevel = aLevel;
  }
  // The band in tiles: tile columns Left .. Right - 1, rows Top .. Bottom - 1.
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
  void Search();

  std::unique_ptr<TQsMarkCatalog> FMarks;
  int32_t FErrorCode = 0;
  bool FThreadClose = false;
  const TQsLoftTiles *FRaster = nullptr, *FLoft = nullptr;
  RLoftLevel FLevel;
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
