#pragma once
// Long loops report progress and look at pause and stop every so many items
// (points, restored words). This counter says how many items may still run
// before the next check, so loops can run plain stretches without a
// comparison per item, and tells when a check is due.
#include <cstdint>

#include "platform/MessagePump.h"

class TQsStepCounter {
public:
  explicit TQsStepCounter(int64_t aInterval) : FInterval(aInterval > 0 ? aInterval : 1) {}

  void Reset() {
    FCount = 0;
    FDone = 0;
  }
  // Items that may run before the next check.
  int64_t Room() const { return FInterval - FCount; }
  // Counts aCount items (at most Room()); true when a check is due now.
  bool Add(int64_t aCount) {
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

// Handles window messages while aPause is set (the progress window's buttons
// act in there); true when a stop was asked for meanwhile.
inline bool WaitWhilePaused(const bool &aPause, const bool &aStop) {
  while (aPause)
    platform::ProcessMessages();
  return aStop;
}
