#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Restores the default thread count however a test ends.
struct TThreadsGuard {
  explicit TThreadsGuard(int32_t aCount) { platform::SetParallelThreads(aCount); }
  ~TThreadsGuard() { platform::SetParallelThreads(0); }
};

// Counts one more iteration in aStarted and waits (up to 20 s) until two
// have: false when none came beside it.
bool MetBeside(std::atomic<int> &aStarted) {
  ++aStarted;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (aStarted.load() < 2)
    if (std::chrono::steady_clock::now() > until)
      return false;
  return true;
}

TEST(ParallelFor, RunsEveryIndexOnceOnThreadsInRange) {
  for (int32_t threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    TThreadsGuard guard(threads);
    ASSERT_EQ(platform::ParallelThreads(), threads);
    for (int32_t count : {0, 1, 2, 7, 1000}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
      std::atomic<bool> badThread{false};
      // Two iterations with the same thread number never overlap.
      std::vector<std::atomic<int>> busy(static_cast<size_t>(threads));
      platform::ParallelFor(count, [&](int32_t i, int32_t t) {
        if (t < 0 || t >= threads || busy[size_t(t)].fetch_add(1) != 0)
          badThread = true;
        seen[size_t(i)].fetch_add(1);
        busy[size_t(t)].fetch_sub(1);
      });
      EXPECT_FALSE(badThread);
      for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(seen[size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
  }
}

TEST(ParallelFor, TheHelpersTakeIterationsLoopAfterLoop) {
  // Each loop's two iterations wait for each other: they end only if a
  // helper runs one beside the caller. The loops come at once and after a
  // pause, so helpers still awake and helpers asleep both join.
  TThreadsGuard guard(2);
  for (int32_t loop = 0; loop < 40; ++loop) {
    SCOPED_TRACE(loop);
    if (loop % 8 == 7)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::atomic<int> started{0};
    std::atomic<bool> together{true};
    platform::ParallelFor(2, [&](int32_t, int32_t) {
      if (!MetBeside(started))
        together = false;
    });
    ASSERT_TRUE(together);
  }
}

TEST(ParallelFor, WarmedHelpersJoinTheNextLoopAndAWarmingInsideALoopIsIgnored) {
  // Warmed, the helpers join a loop that comes at once or after they went
  // back to sleep; a warming from a body (a loop runs) changes nothing.
  TThreadsGuard guard(4);
  for (int32_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    platform::WarmParallel();
    if (round % 5 == 4)
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    std::vector<std::atomic<int>> seen(100);
    std::atomic<int> started{0};
    std::atomic<bool> together{true};
    platform::ParallelFor(100, [&](int32_t i, int32_t) {
      platform::WarmParallel();
      seen[size_t(i)].fetch_add(1);
      // The first two iterations end only side by side.
      if (i < 2 && !MetBeside(started))
        together = false;
    });
    ASSERT_TRUE(together);
    for (int32_t i = 0; i < 100; ++i)
      ASSERT_EQ(seen[size_t(i)].load(), 1) << i;
  }
}

TEST(ParallelFor, OneThreadRunsOnTheCaller) {
  TThreadsGuard guard(1);
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  platform::ParallelFor(50, [&](int32_t, int32_t) { elsewhere |= std::this_thread::get_id() != caller; });
  EXPECT_FALSE(elsewhere);
}

TEST(ParallelFor, AnExceptionReachesTheCallerAndThePoolGoesOn) {
  TThreadsGuard guard(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(platform::ParallelFor(64,
                                     [&](int32_t i, int32_t) {
                                       ++ran;
                                       if (i == 5)
                                         throw std::runtime_error("row");
                                     }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 64);
  std::atomic<int> again{0};
  platform::ParallelFor(64, [&](int32_t, int32_t) { ++again; });
  EXPECT_EQ(again.load(), 64);
}

TEST(ParallelFor, ALoopInsideALoopRunsOnItsCaller) {
  TThreadsGuard guard(4);
  std::atomic<int> inner{0};
  platform::ParallelFor(8, [&](int32_t, int32_t) {
    const std::thread::id me = std::this_thread::get_id();
    platform::ParallelFor(10, [&](int32_t, int32_t t) {
      EXPECT_EQ(t, 0);
      EXPECT_EQ(std::this_thread::get_id(), me);
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 80);
}

} // namespace
