/*
 * Drives the frame pacer and its helpers with fake clocks, so each wait and wake time can be
 * checked to the nanosecond. PaceFrameWith keeps a grid of frame slots in PacerState; its first
 * call starts the grid, and later calls sleep to the next slot, keep or restart the grid for late
 * frames, and honour vsync and scripted runs. The file also checks the timer-then-spin sleep, the
 * plans chosen from refresh rate and mode, and the cached refresh-rate query.
 */
#include "app/frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "platform/window/window_headless.h"

namespace {

// A fake steady clock: sleeping moves it straight to the deadline.
struct FakeClock {
  // Times are nanoseconds on the fake clock.
  int64_t now = 5'000'000'000;
  std::vector<int64_t> sleeps;
  std::function<int64_t()> Now() {
    return [this] { return now; };
  }
  std::function<void(int64_t)> Sleep() {
    return [this](int64_t deadline) {
      // Records the wait asked for, which is zero or negative when the deadline has passed; the
      // clock never goes backwards.
      sleeps.push_back(deadline - now);
      if (deadline > now) now = deadline;
    };
  }
};

TEST(FramePacingTest, SixtyFramesAtSixtyTakeExactlyOneSecond) {
  FakeClock clock;
  PacerState state;
  PacerInputs inputs{60, false, false};
  // The first call only starts the grid, so start is the time at grid zero.
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());  // starts the grid
  const int64_t start = clock.now;
  std::vector<int64_t> periods;
  int64_t previous = start;
  for (int i = 0; i < 60; ++i) {
    PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
    periods.push_back(clock.now - previous);
    previous = clock.now;
  }
  // Each step is 16,666,666 or 16,666,667 ns, yet the total is exactly one second, so slot times
  // do not pile up rounding error from a fixed period.
  EXPECT_EQ(clock.now - start, 1'000'000'000);
  for (int64_t p : periods) EXPECT_TRUE(p == 16'666'666 || p == 16'666'667) << p;
}

TEST(FramePacingTest, LateFramesKeepOrResetTheGrid) {
  FakeClock clock;
  PacerState state;
  PacerInputs inputs{60, false, false};
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  const int64_t slot = clock.now;

  // 3 ms late (under a quarter period): the grid holds, so the next wait is shorter.
  clock.now = slot + 16'666'666 + 3'000'000;
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  EXPECT_EQ(clock.now, slot + 16'666'666 + 3'000'000);  // no wait: its slot has passed
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  // slot + 33,333,333 is two periods after slot, the slot the grid had for this frame, so the
  // missed wait is made up here.
  EXPECT_EQ(clock.now, slot + 2 * 16'666'666 + 1);  // back on the grid

  // 10 ms late (over a quarter period): the grid restarts from now.
  const int64_t late = clock.now + 16'666'667 + 10'000'000;
  clock.now = late;
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  EXPECT_EQ(clock.now, late);
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  EXPECT_EQ(clock.now, late + 16'666'667);
}

TEST(FramePacingTest, VsyncFloorOnlyKeepsThreeQuartersOfAPeriod) {
  FakeClock clock;
  PacerState state;
  PacerInputs inputs{60, true, false};
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  const int64_t first = clock.now;
  clock.now += 1'000'000;
  PaceFrameWith(state, inputs, clock.Now(), clock.Sleep());
  // With vsync on, the pacer waits only 16,666,666 * 3 / 4 = 12,499,999 ns after the previous
  // frame and leaves the rest to the display.
  EXPECT_EQ(clock.now, first + 16'666'666 * 3 / 4);

  // A scripted run never uses the floor: it paces on the grid.
  FakeClock scripted;
  PacerState state2;
  PacerInputs scripted_inputs{60, true, true};
  PaceFrameWith(state2, scripted_inputs, scripted.Now(), scripted.Sleep());
  const int64_t start = scripted.now;
  PaceFrameWith(state2, scripted_inputs, scripted.Now(), scripted.Sleep());
  EXPECT_EQ(scripted.now, start + 16'666'667);
}

TEST(FramePacingTest, UncappedReturnsAtOnceAndRestartsTheGrid) {
  FakeClock clock;
  PacerState state;
  PaceFrameWith(state, {60, false, false}, clock.Now(), clock.Sleep());
  // A cap of 0 returns -1 at once and stores the cap, so the next capped call starts a new grid.
  EXPECT_EQ(PaceFrameWith(state, {0, false, false}, clock.Now(), clock.Sleep()), -1);
  EXPECT_EQ(state.previous_cap, 0u);
  clock.sleeps.clear();
  const int64_t now = clock.now;
  PaceFrameWith(state, {30, false, false}, clock.Now(), clock.Sleep());
  // At 30 the new grid starts at now, so the wait is one 30 Hz period of 33,333,333 ns.
  EXPECT_EQ(clock.now, now + 33'333'333);
}

// A fake clock whose timed waits wake at the asked time.
struct FakeSleeper {
  // Times are nanoseconds on the fake clock.
  int64_t now = 0;
  int64_t woke_for = -1;  // the last wake time asked for, -1: none
  int sleeps_1ms = 0;
  // Gives, in this order, the clock read, a timed wait that always wakes at the asked time, a 1 ms
  // sleep, and a 1 µs spin step.
  SleepOps Ops() {
    return {[this] { return now; },
            [this](int64_t wake) {
              woke_for = wake;
              now = std::max(now, wake);
              return true;
            },
            [this] {
              ++sleeps_1ms;
              now += 1'000'000;
            },
            [this] { now += 1000; }};
  }
};

TEST(FramePacingTest, PreciseSleepWaitsOnTheTimerUntilTheMarginThenSpins) {
  struct Case {
    const char* name;
    int64_t remaining;
    bool has_timer;
    int64_t wake;  // -1: no timed wait
    int sleeps_1ms;
  };
  // The timer path waits until 1.5 ms before the deadline, so 1,700,100 gives 200,100, and
  // 10,000,050 gives 8,500,050, rounded down to 8,500,000. Without a timer, eight 1 ms sleeps
  // reach 8 ms, leaving 2 ms, which is not more than the 2 ms margin, so the rest is spun.
  const Case cases[] = {
      {"exactly 1.7 ms spins without sleeping", 1'700'000, true, -1, 0},
      {"just above waits until 1.5 ms before", 1'700'100, true, 200'100, 0},
      {"the due time is whole 100 ns units", 10'000'050, true, 8'500'000, 0},
      {"no timer: 1 ms sleeps until 2 ms before", 10'000'000, false, -1, 8},
      {"no timer, within 1.7 ms: spins only", 1'700'000, false, -1, 0},
  };
  for (const Case& c : cases) {
    FakeSleeper sleeper;
    PreciseSleepUntilWith(c.remaining, c.has_timer, sleeper.Ops());
    EXPECT_GE(sleeper.now, c.remaining) << c.name;
    // Spin steps are 1 µs, so the loop must end less than 1000 ns after the deadline.
    EXPECT_LT(sleeper.now, c.remaining + 1000) << c.name;
    EXPECT_EQ(sleeper.woke_for, c.wake) << c.name;
    EXPECT_EQ(sleeper.sleeps_1ms, c.sleeps_1ms) << c.name;
  }
}

TEST(FramePacingTest, PacingPlans) {
  struct Case {
    const char* name;
    uint32_t hz, cap, mode;
    bool tearing;
    uint32_t display;
    uint32_t fps_cap, sync_interval;
    bool exact, allow_tearing, vsync_paces;
    double target_ms;
  };
  // 120 Hz at 60 is exact with sync interval 2; 59 Hz counts as 60; 100 Hz at 60 is not exact, so
  // sync interval 0 with tearing where the display value allows it. A cap of 1 takes the refresh
  // rate, so 144 Hz gives 1000 / 144 = 6.944 ms.
  const Case cases[] = {
      {"120 Hz at 60, auto", 120, 60, 0, true, 1, 60, 2, true, false, true, 16.667},
      {"59.94 Hz counts as 60", 59, 60, 0, true, 1, 60, 1, true, false, true, 16.667},
      {"100 Hz at 60 is not exact", 100, 60, 0, true, 1, 60, 0, false, true, false, 16.667},
      {"no tearing when windowed", 100, 60, 0, true, 2, 60, 0, false, false, false, 16.667},
      {"vsync uncapped", 144, 0, 1, true, 1, 0, 1, false, false, true, 0.0},
      {"vsync not exact", 100, 60, 1, true, 1, 60, 0, false, false, false, 16.667},
      {"cap 1 follows the refresh rate", 144, 1, 0, true, 1, 144, 1, true, false, true, 6.944},
      {"cap 1 without a refresh rate is 60", 0, 1, 0, true, 1, 60, 0, false, true, false, 16.667},
      {"vrr", 144, 60, 2, true, 0, 60, 0, false, true, false, 16.667},
      {"mailbox", 60, 60, 3, true, 0, 60, 0, true, false, false, 16.667},
      {"unknown mode keeps the defaults", 60, 60, 9, true, 0, 60, 1, true, false, true, 16.667},
  };
  for (const Case& c : cases) {
    PacingPlan p = ComputePacingPlan(c.hz, c.cap, c.mode, c.tearing, c.display);
    EXPECT_EQ(p.fps_cap, c.fps_cap) << c.name;
    EXPECT_EQ(p.sync_interval, c.sync_interval) << c.name;
    EXPECT_EQ(p.exact_multiple, c.exact) << c.name;
    EXPECT_EQ(p.allow_tearing, c.allow_tearing) << c.name;
    EXPECT_EQ(p.vsync_paces, c.vsync_paces) << c.name;
    // No mode or rate in these cases asks for a double vblank wait.
    EXPECT_FALSE(p.double_vblank_wait) << c.name;
    EXPECT_NEAR(p.pace_target_ms, c.target_ms, 0.001) << c.name;
  }
}

TEST(FramePacingTest, RefreshRateIsReadAgainOnlyWhenMarkedStale) {
  platform::headless::Reset();
  auto display = [](uint32_t hz) {
    platform::DisplayInfo d;
    d.device_name = "DISPLAY1";
    d.primary = true;
    d.monitor = {0, 0, 1920, 1080};
    d.has_current_mode = true;
    d.current_mode = {1920, 1080, 32, hz};
    return d;
  };
  platform::headless::SetDisplays({display(144)});
  MarkRefreshRateStale();
  EXPECT_EQ(QueryRefreshRateHz(), 144u);
  platform::headless::SetDisplays({display(60)});
  // Without MarkRefreshRateStale, the query returns the cached rate even though the display
  // changed.
  EXPECT_EQ(QueryRefreshRateHz(), 144u);  // cached
  MarkRefreshRateStale();
  EXPECT_EQ(QueryRefreshRateHz(), 60u);
  platform::headless::SetDisplays({display(1)});  // 0 and 1 mean the hardware default
  MarkRefreshRateStale();
  EXPECT_EQ(QueryRefreshRateHz(), 0u);
}

}  // namespace
