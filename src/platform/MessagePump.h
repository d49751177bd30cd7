#pragma once
// Long work runs on the user-interface thread and keeps the interface alive by
// pumping messages now and then. The model calls ProcessMessages(); the GUI
// installs its event processing as the hook, tests and command-line use leave
// it a no-op. Worker threads hand results to the UI thread with
// PostToMainThread: the GUI dispatches them through its event loop, and
// without a GUI they wait in a queue that ProcessMessages drains.
// A paused worker waits with WaitForEvents, which sleeps until something
// arrives instead of pumping in a loop.
#include <chrono>
#include <functional>

namespace platform {

using TMessageHook = std::function<void()>;
using TPostHook = std::function<void(std::function<void()>)>;
using TWaitHook = std::function<void(std::chrono::milliseconds aLimit)>;

// The longest a WaitForEvents call sleeps when nothing arrives.
inline constexpr std::chrono::milliseconds kWaitForEventsLimit{100};

// Handles pending user-interface events (and queued main-thread calls).
void ProcessMessages();
// Installs the event-processing hook (empty restores the no-op).
void SetProcessMessagesHook(TMessageHook aHook);
// How many ProcessMessages and WaitForEvents calls the calling thread is
// inside now: 0 at the event loop's top, where what a pump's caller still
// uses may be freed.
int PumpDepth();
// Counts a pump of the caller's own (one that handles events without
// ProcessMessages or WaitForEvents) in PumpDepth while it lives.
class RPumpScope {
public:
  RPumpScope();
  ~RPumpScope();
  RPumpScope(const RPumpScope &) = delete;
  RPumpScope &operator=(const RPumpScope &) = delete;
};

// Sleeps until an event arrives (a queued main-thread call, WakeWaitForEvents,
// or whatever the installed hook waits on) or aLimit passes, then handles
// what is pending. Callers loop on their own condition around it.
void WaitForEvents(std::chrono::milliseconds aLimit = kWaitForEventsLimit);
// Installs the GUI's wait (empty restores the default: a sleep on the
// main-thread queue).
void SetWaitForEventsHook(TWaitHook aHook);
// Ends a WaitForEvents early; safe from any thread.
void WakeWaitForEvents();

// Runs aFn on the user-interface thread, later. Safe from any thread.
void PostToMainThread(std::function<void()> aFn);
// Installs the GUI's dispatcher (empty restores the internal queue).
void SetPostHook(TPostHook aHook);
// Runs the calls queued while no dispatcher is installed; returns how many.
int DrainMainThreadQueue();

} // namespace platform
