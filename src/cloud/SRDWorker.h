#pragma once
// Base of the feature and resection workers: a thread of its own whose
// reports run on the user-interface thread while the worker waits for them.
//
// The worker is shared: its thread and every report in flight keep it alive,
// so arrays handed to a handler stay valid until the handler returns, however
// the owner lets go. Terminate wakes a worker blocked on a report, and a
// report still queued when its worker was terminated is dropped, so waiting
// for a terminated worker never waits on the user-interface thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/vrxSystem.h"

class TSRDWorker : public std::enable_shared_from_this<TSRDWorker> {
public:
  TSRDWorker();
  virtual ~TSRDWorker();
  TSRDWorker(const TSRDWorker &) = delete;
  TSRDWorker &operator=(const TSRDWorker &) = delete;

  // Runs Execute on a new thread.
  void Start();
  // Asks the worker to end; no report runs after this returns.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Blocks until Execute has returned (at once when never started).
  void WaitFor();
  void SetStopped(bool aValue) { FStopped.store(aValue); }
  bool Stopped() const { return FStopped.load(); }
  int32_t ErrorCode() const { return FErrorCode.load(); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }

protected:
  virtual void Execute() = 0;
  // Runs aFn on the user-interface thread and waits for it; on that thread
  // itself it is a plain call. Returns false when the worker was terminated
  // before aFn could run.
  bool Synchronize(const std::function<void()> &aFn);
  bool OnMainThread() const { return std::this_thread::get_id() == FMainThread; }
  bool Halted() const { return Terminated() || Stopped(); }
  // Keep the code and report it on the user-interface thread, unless halted.
  void DoError(int32_t aCode);
  void DoProcChange(double aPos);

  std::atomic<int32_t> FErrorCode{0};
  TErrorEvent FOnError;
  int32_t FProcPos = 0;
  TProcChangeEvent FOnProcChange;

private:
  void Run();

  std::thread::id FMainThread;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStopped{false};
  std::mutex FLock;
  std::condition_variable FCond;
  bool FStarted = false;
  bool FFinished = false;
};
