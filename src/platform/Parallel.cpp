#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace platform {

namespace {

constexpr int32_t kMaxThreads = 8;
// A helper woken from sleep can start a loop a millisecond late on a
// virtual machine. Where the loops come one after another (less than this
// apart), the helpers look for the next one this long before they sleep.
constexpr std::chrono::microseconds kKeepWarm{1000};

std::atomic<int32_t> gThreads{0};

class TPool {
public:
  ~TPool() {
    FQuit.store(true);
    for (size_t i = 0; i < FWorkers.size(); ++i)
      Wake(int32_t(i) + 1);
    for (std::thread &t : FWorkers)
      t.join();
  }

  // False when another loop holds the pool.
  bool TryRun(int32_t aCount, int32_t aThreads, const std::function<void(int32_t, int32_t)> &aBody) {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock())
      return false;
    while (int32_t(FWorkers.size()) < aThreads - 1) {
      const int32_t id = int32_t(FWorkers.size()) + 1;
      FWorkers.emplace_back([this, id] { Work(id); });
      FStarted.store(id);
    }
    using TClock = std::chrono::steady_clock;
    const int64_t start = TClock::now().time_since_epoch().count();
    FWarm.store(start - FLastEnd.load() < std::chrono::duration_cast<TClock::duration>(kKeepWarm).count());
    FBody.store(&aBody);
    FCount.store(aCount);
    FNext.store(0);
    FHelpers.store(aThreads - 1);
    FError = nullptr;
    FOpen.store(true);
    // The caller wakes one helper and each helper wakes two more, so the
    // caller pays for one wake-up, not for one a helper.
    Wake(1);
    Take(0);
    // The helpers that joined are waited for; one the system has not woken
    // yet by now finds the loop closed and sleeps on, so a busy machine's
    // late wake-ups do not hold up the caller.
    FOpen.store(false);
    // Their last iterations are waited for without sleeping at first: a
    // thread woken from sleep may go on on another core, away from the
    // caches that hold what the caller works on next.
    Spin([&] { return FActive.load(std::memory_order_relaxed) == 0; });
    for (int32_t active = FActive.load(); active != 0; active = FActive.load())
      FActive.wait(active);
    FBody.store(nullptr);
    FLastEnd.store(TClock::now().time_since_epoch().count());
    std::lock_guard<std::mutex> lock(FErrorMutex);
    if (FError)
      std::rethrow_exception(FError);
    return true;
  }

  void Warm() {
    std::unique_lock<std::mutex> busy(FBusy, std::try_to_lock);
    if (!busy.owns_lock())
      return;
    // No loop is open: each helper woken finds none and keeps warm.
    FWarm.store(true);
    FLastEnd.store(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int32_t id = 1; id <= FStarted.load(); ++id)
      Wake(id);
  }

private:
  struct alignas(64) RSlot {
    std::atomic<uint32_t> Go{0};
  };

  void Wake(int32_t aId) {
    // Read from the count, not the vector a later loop may grow.
    if (aId < 1 || aId > FStarted.load())
      return;
    RSlot &slot = FSlots[size_t(aId)];
    slot.Go.fetch_add(1);
    slot.Go.notify_one();
  }

  void Work(int32_t aId) {
    RSlot &slot = FSlots[size_t(aId)];
    uint32_t seen = 0;
    while (true) {
      if (FWarm.load())
        Spin([&] { return slot.Go.load(std::memory_order_relaxed) != seen; });
      slot.Go.wait(seen);
      seen = slot.Go.load();
      if (FQuit.load())
        return;
      // Counted before the loop is looked at: the caller, once it closed
      // the loop, waits for every helper counted.
      FActive.fetch_add(1);
      if (FOpen.load() && aId <= FHelpers.load() && FNext.load() < FCount.load()) {
        if (2 * aId <= FHelpers.load())
          Wake(2 * aId);
        if (2 * aId + 1 <= FHelpers.load())
          Wake(2 * aId + 1);
        Take(aId);
      }
      if (FActive.fetch_sub(1) == 1)
        FActive.notify_all();
    }
  }

  // Waits without sleeping until aDone(), up to kKeepWarm.
  template <class F> static void Spin(const F &aDone) {
    const auto until = std::chrono::steady_clock::now() + kKeepWarm;
    while (!aDone()) {
      for (int i = 0; i < 64; ++i)
        Relax();
      if (std::chrono::steady_clock::now() >= until)
        return;
    }
  }
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void Take(int32_t aId) {
    const std::function<void(int32_t, int32_t)> &body = *FBody.load();
    const int32_t count = FCount.load();
    for (int32_t i = FNext.fetch_add(1); i < count; i = FNext.fetch_add(1)) {
      try {
        body(i, aId);
      } catch (...) {
        std::lock_guard<std::mutex> lock(FErrorMutex);
        if (!FError)
          FError = std::current_exception();
      }
    }
  }

  std::mutex FBusy;
  std::mutex FErrorMutex;
  std::vector<std::thread> FWorkers;
  std::array<RSlot, kMaxThreads> FSlots;
  std::atomic<const std::function<void(int32_t, int32_t)> *> FBody{nullptr};
  std::atomic<int32_t> FNext{0};
  std::atomic<int32_t> FCount{0};
  std::atomic<int32_t> FHelpers{0};
  std::atomic<int32_t> FStarted{0}; // helpers made
  std::atomic<int32_t> FActive{0}; // helpers in the loop
  std::atomic<bool> FOpen{false};  // helpers may still join it
  std::atomic<bool> FQuit{false};
  std::atomic<bool> FWarm{false}; // the loops come close: helpers keep warm
  std::atomic<int64_t> FLastEnd{std::numeric_limits<int64_t>::min() / 2}; // the last loop's end, clock ticks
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

void WarmParallel() {
  if (ParallelThreads() > 1)
    Pool().Warm();
}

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
