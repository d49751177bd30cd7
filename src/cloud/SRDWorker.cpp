/*
 * Runs each worker's Execute on its own thread, kept alive by a shared pointer captured by that
 * thread. A worker reports by posting a call to the user-interface thread and blocking on one
 * mutex and condition variable until that call has run or the worker is terminated. The same
 * condition variable tells WaitFor that Execute has ended.
 */
#include "cloud/SRDWorker.h"

#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"

// The constructing thread is taken as the user-interface thread, so workers must be created there.
TSRDWorker::TSRDWorker() : FMainThread(std::this_thread::get_id()) {}

TSRDWorker::~TSRDWorker() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  if (FThread.joinable()) {
    // The last holder may be the worker's own thread on its way out.
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TSRDWorker::Start() {
  std::lock_guard lock(FLock);
  if (FStarted)
    return;
  FStarted = true;
  FThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void TSRDWorker::Run() {
  try {
    Execute();
  } catch (...) {
    // A worker raises nothing to its caller; Execute turns failures into codes.
  }
  std::lock_guard lock(FLock);
  FFinished = true;
  FCond.notify_all();
}

void TSRDWorker::Terminate() {
  FTerminated.store(true);
  std::lock_guard lock(FLock);
  // Notifying under the lock wakes a report blocked in Synchronize, whose wait predicate then sees
  // the flag.
  FCond.notify_all();
}

void TSRDWorker::WaitFor() {
  std::unique_lock lock(FLock);
  FCond.wait(lock, [&] { return !FStarted || FFinished; });
}

bool TSRDWorker::Synchronize(const std::function<void()> &aFn) {
  if (OnMainThread()) {
    aFn();
    return true;
  }
  if (Terminated())
    return false;
  // The queued call holds the worker, so what aFn refers to outlives it.
  auto self = shared_from_this();
  auto done = std::make_shared<bool>(false);
  platform::PostToMainThread([self, aFn, done] {
    if (!self->Terminated())
      aFn();
    std::lock_guard lock(self->FLock);
    *done = true;
    self->FCond.notify_all();
  });
  std::unique_lock lock(FLock);
  // Returns false when Terminate wakes it before the posted call ran; if that call runs later, it
  // skips aFn.
  FCond.wait(lock, [&] { return *done || Terminated(); });
  return *done;
}

void TSRDWorker::DoError(int32_t aCode) {
  FErrorCode.store(aCode);
  if (!FOnError || aCode == 0 || Halted())
    return;
  Synchronize([this, aCode] {
    if (FOnError && !Halted())
      FOnError(aCode);
  });
}

void TSRDWorker::DoProcChange(double aPos) {
  // The position is rounded to a whole number before it is stored and reported.
  FProcPos = Round32(aPos);
  if (!FOnProcChange || Halted())
    return;
  const int32_t pos = FProcPos;
  Synchronize([this, pos] {
    if (FOnProcChange && !Halted())
      FOnProcChange(pos);
  });
}
