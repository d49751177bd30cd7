#include "platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace platform {

namespace {

constexpr int32_t kMaxThreads = 8;

std::atomic<int32_t> gThreads{0};

class TPool {
public:
  ~TPool() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQuit = true;
    }
    FWake.notify_all();
    for (std::thread &t : FWorkers)
      t.join();
  }

  // False when another loop holds the pool.
  bool TryRun(int32_t aCount, int32_t aThreads, const std::function<void(int32_t, int32_t)> &aBody) {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock())
      return false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      while (int32_t(FWorkers.size()) < aThreads - 1) {
        const int32_t id = int32_t(FWorkers.size()) + 1;
        FWorkers.emplace_back([this, id] { Work(id); });
      }
      FBody = &aBody;
      FCount = aCount;
      FNext.store(0);
      FHelpers = aThreads - 1;
      FActive = 0;
      FOpen = true;
      FError = nullptr;
      ++FGeneration;
    }
    FWake.notify_all();
    Take(0);
    // The helpers that joined are waited for; one the system has not woken
    // yet by now finds the loop closed and sleeps on, so a busy machine's
    // late wake-ups do not hold up the caller.
    std::unique_lock<std::mutex> lock(FMutex);
    FOpen = false;
    FDone.wait(lock, [this] { return FActive == 0; });
    FBody = nullptr;
    if (FError)
      std::rethrow_exception(FError);
    return true;
  }

private:
  void Work(int32_t aId) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FMutex);
    while (true) {
      FWake.wait(lock, [&] { return FQuit || FGeneration != seen; });
      if (FQuit)
        return;
      seen = FGeneration;
      if (aId > FHelpers || !FOpen)
        continue; // this loop runs on fewer threads, or is done
      ++FActive;
      lock.unlock();
      Take(aId);
      lock.lock();
      if (--FActive == 0)
        FDone.notify_all();
    }
  }

  void Take(int32_t aId) {
    for (int32_t i = FNext.fetch_add(1); i < FCount; i = FNext.fetch_add(1)) {
      try {
        (*FBody)(i, aId);
      } catch (...) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FError)
          FError = std::current_exception();
      }
    }
  }

  std::mutex FBusy;
  std::mutex FMutex;
  std::condition_variable FWake, FDone;
  std::vector<std::thread> FWorkers;
  const std::function<void(int32_t, int32_t)> *FBody = nullptr;
  std::atomic<int32_t> FNext{0};
  int32_t FCount = 0;
  int32_t FHelpers = 0;
  int32_t FActive = 0; // helpers in the loop
  bool FOpen = false;   // helpers may still join it
  uint64_t FGeneration = 0;
  bool FQuit = false;
  std::exception_ptr FError;
};

TPool &Pool() {
  static TPool pool;
  return pool;
}

} // namespace

int32_t ParallelThreads() {
  const int32_t chosen = gThreads.load();
  if (chosen > 0)
    return std::min(chosen, kMaxThreads);
  static const int32_t cores = std::clamp(UsableCores(), 1, kMaxThreads);
  return cores;
}

void SetParallelThreads(int32_t aCount) { gThreads.store(std::max(aCount, 0)); }

void ParallelFor(int32_t aCount, const std::function<void(int32_t, int32_t)> &aBody) {
  if (aCount <= 0)
    return;
  const int32_t threads = std::min(ParallelThreads(), aCount);
  if (threads > 1 && Pool().TryRun(aCount, threads, aBody))
    return;
  for (int32_t i = 0; i < aCount; ++i)
    aBody(i, 0);
}

} // namespace platform
