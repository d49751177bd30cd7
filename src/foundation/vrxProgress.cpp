/*
 * Implements the progress throttle's timing. Show admits a changed value at most once per
 * kInterval and holds back one that comes too soon. TakeHeld later shows that held value, and
 * PumpDue keeps its own clock for message handling.
 */
#include "foundation/vrxProgress.h"

std::chrono::steady_clock::time_point TProgressThrottle::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

void TProgressThrottle::Reset() {
  FHasShown = false;
  FHeld = false;
}

bool TProgressThrottle::Show(int32_t aValue) {
  // Repeating the shown value drops any held one, since that value is already on display.
  if (FHasShown && aValue == FShown) {
    FHeld = false;
    return false;
  }
  const auto now = Now();
  if (FHasShown && now - FLastShow < kInterval) {
    FHeld = true;
    FHeldValue = aValue;
    return false;
  }
  FHasShown = true;
  FShown = aValue;
  FLastShow = now;
  FHeld = false;
  return true;
}

bool TProgressThrottle::TakeHeld(int32_t &aValue) {
  if (!FHeld)
    return false;
  FHeld = false;
  FHasShown = true;
  FShown = aValue = FHeldValue;
  FLastShow = Now();
  return true;
}

bool TProgressThrottle::PumpDue() {
  const auto now = Now();
  if (FHasPumped && now - FLastPump < kInterval)
    return false;
  FHasPumped = true;
  FLastPump = now;
  return true;
}
