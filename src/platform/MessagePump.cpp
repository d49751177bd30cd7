#include "platform/MessagePump.h"

#include <deque>
#include <mutex>
#include <utility>

namespace platform {

namespace {
std::mutex gMutex;
TMessageHook gMessageHook;
TPostHook gPostHook;
std::deque<std::function<void()>> gQueue;
} // namespace

void ProcessMessages() {
  TMessageHook hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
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

void PostToMainThread(std::function<void()> aFn) {
  TPostHook hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gPostHook) {
      gQueue.push_back(std::move(aFn));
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
