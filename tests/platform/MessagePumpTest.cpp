#include "platform/MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;

TEST(MessagePump, HookRunsAndQueuedCallsDrainOnTheCallingThread) {
  int pumped = 0;
  SetProcessMessagesHook([&] { ++pumped; });
  std::thread::id ranOn;
  std::thread t([&] { PostToMainThread([&] { ranOn = std::this_thread::get_id(); }); });
  t.join();
  ProcessMessages();
  EXPECT_EQ(pumped, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  SetProcessMessagesHook(nullptr);
  ProcessMessages(); // the no-op hook must be harmless
  EXPECT_EQ(pumped, 1);
}

TEST(MessagePump, InstalledDispatcherReceivesPosts) {
  int dispatched = 0;
  SetPostHook([&](std::function<void()> fn) { ++dispatched; fn(); });
  bool ran = false;
  PostToMainThread([&] { ran = true; });
  SetPostHook(nullptr);
  EXPECT_EQ(dispatched, 1);
  EXPECT_TRUE(ran);
  EXPECT_EQ(DrainMainThreadQueue(), 0);
}

// Without a GUI a wait sleeps on the main-thread queue: a call posted from
// another thread, or a wake, ends it long before its limit, and a wait with
// nothing arriving returns after its limit.
TEST(MessagePump, WaitForEventsEndsOnAPostOrAWake) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  for (bool post : {true, false}) {
    SCOPED_TRACE(post);
    bool ran = false;
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      if (post)
        PostToMainThread([&] { ran = true; });
      else
        WakeWaitForEvents();
    });
    const auto t0 = Clock::now();
    WaitForEvents(60s);
    EXPECT_LT(Clock::now() - t0, 30s);
    other.join();
    if (post)
      EXPECT_TRUE(ran) << "the posted call runs inside the wait";
  }
  int pumped = 0;
  SetProcessMessagesHook([&] { ++pumped; });
  WaitForEvents(1ms);
  SetProcessMessagesHook(nullptr);
  EXPECT_EQ(pumped, 1);
}

// The depth tells a caller whether it runs inside a pump, where whatever
// called the pump still uses what it holds: 0 at the top, one more for each
// ProcessMessages or WaitForEvents the call is inside, back to 0 after them.
TEST(MessagePump, DepthCountsThePumpsACallIsInside) {
  std::vector<int> seen;
  SetProcessMessagesHook([&] {
    seen.push_back(PumpDepth());
    if (seen.size() == 1)
      ProcessMessages(); // a pump inside a pump
  });
  EXPECT_EQ(PumpDepth(), 0);
  ProcessMessages();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(PumpDepth(), 0);
  seen.clear();
  SetProcessMessagesHook([&] { seen.push_back(PumpDepth()); });
  WaitForEvents(std::chrono::milliseconds(1));
  // WaitForEvents handles what is pending through ProcessMessages.
  EXPECT_EQ(seen, std::vector<int>{2});
  SetProcessMessagesHook([&] { throw std::runtime_error("a handler failed"); });
  EXPECT_THROW(ProcessMessages(), std::runtime_error);
  EXPECT_EQ(PumpDepth(), 0) << "an exception leaves the depth as it was";
  SetProcessMessagesHook(nullptr);
}
