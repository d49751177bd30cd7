#include "foundation/vrxProgress.h"

#include "platform/MessagePump.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
struct HandClock {
  Clock::time_point Now = Clock::time_point{} + 1h;
  TProgressClock Fn() {
    return [this] { return Now; };
  }
};

} // namespace

// A catalog of 177,000 cubes reports once per cube. What reaches the screen
// is bounded by how often the shown value really changes and by the time
// the work takes, whichever is smaller.
TEST(ProgressThrottle, ManyEventsRepaintOnlyOnChangesAtMostEvery40ms) {
  struct Case {
    const char *Name;
    bool Rising;           // the percentage climbs 0..100, else it stands at 42
    Clock::duration Tick;  // clock time per event
    int MaxRepaints;       // min(distinct values, time / 40 ms + 1), worked out by hand
  };
  constexpr int kEvents = 177000;
  const Case cases[] = {
      {"standing, frozen clock", false, 0us, 1},
      {"standing, 1 ms per event", false, 1ms, 1},
      {"rising, frozen clock", true, 0us, 1},
      {"rising, 1 us per event (177 ms)", true, 1us, 5},
      {"rising, 100 us per event (17.7 s)", true, 100us, 101},
      {"rising, 1 ms per event (177 s)", true, 1ms, 101},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    HandClock clock;
    TProgressThrottle t(clock.Fn());
    int repaints = 0, pumps = 0, shown = -1, last = -1;
    for (int i = 0; i < kEvents; ++i) {
      last = c.Rising ? int(int64_t(i + 1) * 100 / kEvents) : 42;
      if (t.Show(last)) {
        EXPECT_NE(last, shown) << "repainted an unchanged value at event " << i;
        shown = last;
        ++repaints;
      }
      if (t.PumpDue())
        ++pumps;
      clock.Now += c.Tick;
    }
    EXPECT_GE(repaints, 1);
    EXPECT_LE(repaints, c.MaxRepaints);
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(c.Tick * kEvents);
    EXPECT_LE(pumps, span / 40ms + 1);
    // What was held back is shown when its time is up: the display ends on
    // the last value.
    int32_t held = -1;
    if (t.TakeHeld(held))
      shown = held;
    EXPECT_EQ(shown, last);
    EXPECT_FALSE(t.Held());
  }
}

TEST(ProgressThrottle, ResetShowsTheNextValueAtOnceAndAStepBackIsNotHeld) {
  HandClock clock;
  TProgressThrottle t(clock.Fn());
  EXPECT_TRUE(t.Show(100));
  EXPECT_FALSE(t.Show(0)); // too soon
  EXPECT_TRUE(t.Held());
  EXPECT_FALSE(t.Show(100)); // back to what is on screen: nothing is owed
  EXPECT_FALSE(t.Held());
  t.Reset();
  EXPECT_TRUE(t.Show(100)); // a new operation starts
  clock.Now += 40ms;
  EXPECT_TRUE(t.Show(7));
}

TEST(StepCounter, ChecksEveryIntervalAcrossStretches) {
  TQsStepCounter c(250000);
  int checks = 0;
  // Stretches of uneven length, each no longer than the room left.
  for (int64_t left = 1000000; left > 0;) {
    const int64_t n = std::min({left, c.Room(), int64_t(70001)});
    checks += c.Add(n) ? 1 : 0;
    left -= n;
  }
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(c.Done(), 1000000);
}

// A paused worker sleeps until Continue or Stop arrives as an event: over
// the pause its thread uses next to no processor time, where a loop pumping
// messages would use all of it.
TEST(WaitWhilePaused, SleepsUntilContinueOrStopArrives) {
  struct Case {
    const char *Name;
    bool Stop; // Stop sets the stop flag and leaves the pause flag as it is
  };
  for (const Case &c : {Case{"continue", false}, Case{"stop", true}}) {
    SCOPED_TRACE(c.Name);
    bool pause = true, stop = false;
    // The user's press, delivered on this thread by the message pump.
    std::thread user([&] {
      std::this_thread::sleep_for(300ms);
      platform::PostToMainThread([&] {
        if (c.Stop)
          stop = true;
        else
          pause = false;
      });
    });
    const auto wall0 = Clock::now();
    const double cpu0 = cvxtest::ThreadCpuMs();
    const bool stopped = WaitWhilePaused(pause, stop);
    const double cpu = cvxtest::ThreadCpuMs() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
    user.join();
    EXPECT_EQ(stopped, c.Stop);
    EXPECT_GE(wall, 250.0);
    EXPECT_LT(cpu, 0.05 * wall) << cpu << " ms of processor time over " << wall << " ms";
  }
}
