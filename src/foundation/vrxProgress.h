#pragma once
// The one progress helper of long work: a step counter that tells a loop when
// to report progress and look at pause and stop, the wait of a paused worker,
// and the throttle that keeps a progress display from repainting more often
// than anyone can see.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/MessagePump.h"

// Loops over points report progress and poll pause and stop every so many
// points.
inline constexpr int64_t kProgressStepPoints = 100000;

// Says how many items may still run before the next check, so loops can run
// plain stretches without a comparison per item, and tells when a check is
// due.
class TQsStepCounter {
public:
  TQsStepCounter() : TQsStepCounter(kProgressStepPoints) {}
  explicit TQsStepCounter(int64_t aInterval) : FInterval(aInterval > 0 ? aInterval : 1) {}

  void Reset() {
    FCount = 0;
    FDone = 0;
  }
  // Items that may run before the next check.
  int64_t Room() const { return FInterval - FCount; }
  // Counts aCount items (at most Room()); true when a check is due now.
  bool Add(int64_t aCount = 1) {
    FCount += aCount;
    FDone += aCount;
    if (FCount < FInterval)
      return false;
    FCount = 0;
    return true;
  }
  int64_t Done() const { return FDone; }

private:
  int64_t FInterval;
  int64_t FCount = 0;
  int64_t FDone = 0;
};

// Waits while aPause is set and no stop was asked for, sleeping until events
// arrive (the progress window's buttons act in there) rather than pumping in
// a loop; true when a stop was asked for.
inline bool WaitWhilePaused(const bool &aPause, const bool &aStop) {
  while (aPause && !aStop)
    platform::WaitForEvents();
  return aStop;
}
inline bool WaitWhilePaused(const std::atomic<bool> &aPause, const std::atomic<bool> &aStop) {
  while (aPause.load() && !aStop.load())
    platform::WaitForEvents();
  return aStop.load();
}

using TProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Decides when a progress display repaints: only when the shown value
// changes, and at most once per kInterval. A value held back is kept so the
// display can show it later (Held, TakeHeld). Handling messages has a
// pace of its own (PumpDue), so buttons stay served while the value stands.
class TProgressThrottle {
public:
  static constexpr std::chrono::milliseconds kInterval{40};

  // No clock: the steady clock.
  explicit TProgressThrottle(TProgressClock aClock = nullptr) : FClock(std::move(aClock)) {}
  void SetClock(TProgressClock aClock) { FClock = std::move(aClock); }

  // Forgets the shown value: the next one shows at once.
  void Reset();
  // True when aValue is to be shown now; it then counts as shown.
  bool Show(int32_t aValue);
  bool Held() const { return FHeld; }
  // Takes the held value for showing now; false when none is held.
  bool TakeHeld(int32_t &aValue);
  // True at most once per kInterval.
  bool PumpDue();

private:
  std::chrono::steady_clock::time_point Now() const;

  TProgressClock FClock;
  bool FHasShown = false;
  int32_t FShown = 0;
  std::chrono::steady_clock::time_point FLastShow{};
  bool FHeld = false;
  int32_t FHeldValue = 0;
  bool FHasPumped = false;
  std::chrono::steady_clock::time_point FLastPump{};
};
