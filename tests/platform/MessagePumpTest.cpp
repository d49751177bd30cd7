#include "platform/MessagePump.h"

#include <gtest/gtest.h>
#include <thread>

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
