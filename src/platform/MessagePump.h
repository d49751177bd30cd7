#pragma once
// Long work runs on the user-interface thread and keeps the interface alive by
// pumping messages now and then. The model calls ProcessMessages(); the GUI
// installs its event processing as the hook, tests and command-line use leave
// it a no-op. Worker threads hand results to the UI thread with
// PostToMainThread: the GUI dispatches them through its event loop, and
// without a GUI they wait in a queue that ProcessMessages drains.
#include <functional>

namespace platform {

using TMessageHook = std::function<void()>;
using TPostHook = std::function<void(std::function<void()>)>;

// Handles pending user-interface events (and queued main-thread calls).
void ProcessMessages();
// Installs the event-processing hook (empty restores the no-op).
void SetProcessMessagesHook(TMessageHook aHook);

// Runs aFn on the user-interface thread, later. Safe from any thread.
void PostToMainThread(std::function<void()> aFn);
// Installs the GUI's dispatcher (empty restores the internal queue).
void SetPostHook(TPostHook aHook);
// Runs the calls queued while no dispatcher is installed; returns how many.
int DrainMainThreadQueue();

} // namespace platform
