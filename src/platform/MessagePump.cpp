/*
 * Runs user-interface work through hooks a GUI may install. When no hook is set, it falls back to
 * a mutex-guarded queue and a condition variable. Each hook is copied under the mutex and called
 * after the mutex is released. WaitForEvents and ProcessMessages count themselves in a per-thread
 * depth, and every wait ends by draining the queue.
 */
#include "platform/MessagePump.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

namespace {
std::mutex gMutex;
TMessageHook gMessageHook;
TPostHook gPostHook;
TWaitHook gWaitHook;
std::deque<std::function<void()>> gQueue;
std::condition_variable gArrived;
bool gWoken = false;
// How deep the calling thread is inside ProcessMessages and WaitForEvents.
thread_local int gPumpDepth = 0;
} // namespace

RPumpScope::RPumpScope() { ++gPumpDepth; }

RPumpScope::~RPumpScope() { --gPumpDepth; }

int PumpDepth() { return gPumpDepth; }

void ProcessMessages() {
  const RPumpScope depth;
  TMessageHook hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The hook is copied under the lock and called outside it, so a hook may post calls or install
    // hooks without blocking on gMutex.
    hook = gMessageHook;
  }
  if (hook)
    hook();
  DrainMainThreadQueue();
}

void SetProcessMessagesHook(TMessageHook aHook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gMessageHook = std::move(aHook);
}

void WaitForEvents(std::chrono::milliseconds aLimit) {
  const RPumpScope depth;
  TWaitHook hook;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    hook = gWaitHook;
    if (!hook) {
      // Returns early on a wake-up or on a queued call; otherwise it returns after aLimit.
      gArrived.wait_for(lock, aLimit, [] { return gWoken || !gQueue.empty(); });
      // A wake that arrived while nobody waited ends the next wait at once; clearing the flag here
      // makes each wake count only once.
      gWoken = false;
    }
  }
  if (hook)
    hook(aLimit);
  ProcessMessages();
}

void SetWaitForEventsHook(TWaitHook aHook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gWaitHook = std::move(aHook);
}

void WakeWaitForEvents() {
  TPostHook post;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gWoken = true;
    gArrived.notify_all();
    post = gPostHook;
  }
  // A GUI wait sleeps in its event loop: an empty call wakes it.
  if (post)
    post([] {});
}

void PostToMainThread(std::function<void()> aFn) {
  TPostHook hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gPostHook) {
      // Without a dispatcher the call waits here until a DrainMainThreadQueue, which
      // ProcessMessages also runs.
      gQueue.push_back(std::move(aFn));
      gArrived.notify_all();
      return;
    }
    hook = gPostHook;
  }
  hook(std::move(aFn));
}

void SetPostHook(TPostHook aHook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gPostHook = std::move(aHook);
}

int DrainMainThreadQueue() {
  std::deque<std::function<void()>> q;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The queue is swapped out so the calls run without the lock. Calls they post land in the
    // fresh queue and wait for the next drain. Empty functions are counted but not run.
    q.swap(gQueue);
  }
  int n = 0;
  for (auto &fn : q) {
    if (fn)
      fn();
    ++n;
  }
  return n;
}

} // namespace platform
