/*
 * Checks the timing rules behind paced presents: NextRefreshShown turns a present's time into the
 * time a display would show it, keeping the last shown time in a PresentClock, and
 * PresentsOutrunRefreshes watches present return times in a PresentWatch to tell whether images
 * come back faster than the refresh rate allows. All times are nanoseconds supplied by the test.
 */
#include "platform/d3d12/present_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(PresentClockTest, PresentsAreShownTheirSyncIntervalOfRefreshesApart) {
  struct Case {
    const char* name;
    uint32_t sync_interval;
    uint32_t refresh_hz;
    int64_t apart_ns;
  } cases[] = {
      {"interval 1 at 60 Hz", 1, 60, 16'666'666},
      {"interval 2 at 60 Hz", 2, 60, 33'333'333},
      {"interval 4 at 60 Hz", 4, 60, 66'666'666},
      {"interval 1 at 144 Hz", 1, 144, 6'944'444},
      {"no rate known: 60 Hz", 1, 0, 16'666'666},
  };
  // Expected gaps are the nanosecond period truncated once: 2 * 1e9 / 60 = 33,333,333.3 gives
  // 33,333,333, and each of the five steps must equal it exactly, so the fraction never carries
  // into later frames. A zero rate falls back to 60 Hz.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d12::PresentClock clock;
    EXPECT_EQ(d3d12::NextRefreshShown(clock, 1000, c.sync_interval, c.refresh_hz), 1000);  // the first at once
    // A producer far faster than the display: each present waits for its refresh.
    int64_t shown = 1000;
    for (int frame = 1; frame <= 5; ++frame) {
      const int64_t next = d3d12::NextRefreshShown(clock, shown + kMs, c.sync_interval, c.refresh_hz);
      EXPECT_EQ(next - shown, c.apart_ns) << frame;
      shown = next;
    }
  }
}

TEST(PresentClockTest, ALateFrameIsShownAtOnceAndTheCountStartsFromIt) {
  d3d12::PresentClock clock;
  d3d12::NextRefreshShown(clock, 0, 1, 60);
  EXPECT_EQ(d3d12::NextRefreshShown(clock, 40 * kMs, 1, 60), 40 * kMs);
  // The count restarts at 40 ms, so the next present is due one period after it, not after 0.
  EXPECT_EQ(d3d12::NextRefreshShown(clock, 41 * kMs, 1, 60), 40 * kMs + 16'666'666);
}

TEST(PresentClockTest, IntervalZeroIsShownAtOnceAndLeavesTheCount) {
  d3d12::PresentClock clock;
  d3d12::NextRefreshShown(clock, 0, 1, 60);
  EXPECT_EQ(d3d12::NextRefreshShown(clock, kMs, 0, 60), kMs);
  // The interval-0 present at 1 ms is not counted: the next is due one period after the present at
  // 0.
  EXPECT_EQ(d3d12::NextRefreshShown(clock, 2 * kMs, 1, 60), 16'666'666);
}

// Return times of presents `apart` ns apart after `quick` that come 1 ms apart.
std::vector<int64_t> Returns(int quick, int64_t apart, int count) {
  std::vector<int64_t> times;
  int64_t t = 0;
  // Each time is the previous plus 1 ms for the quick presents, then plus apart: Returns(3,
  // 16'666'666, 30) gives 1, 2 and 3 ms, then 19,666,666 ns, 36,333,332 ns and so on.
  for (int i = 0; i < quick + count; ++i) times.push_back(t += i < quick ? kMs : apart);
  return times;
}

TEST(PresentClockTest, PresentsThatReturnFasterThanTheRefreshesAreSeen) {
  struct Case {
    const char* name;
    std::vector<int64_t> returns;
    uint32_t sync_interval;
    bool outrun;
  } cases[] = {
      {"a display that waits, after filling its queue", Returns(3, 16'666'666, 30), 1, false},
      {"a display a little faster than it says", Returns(0, 16'000'000, 30), 1, false},
      {"a producer slower than the display", Returns(0, 25 * kMs, 30), 1, false},
      {"a display that shows each image at once", Returns(0, 11 * kMs, 30), 1, true},
      {"at 60 Hz, asked for every second refresh", Returns(0, 16'666'666, 30), 2, true},
      {"too few presents to judge", Returns(0, 2 * kMs, 10), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3d12::PresentWatch watch;
    bool outrun = false;
    // Only the verdict after the last present is kept and compared.
    for (int64_t t : c.returns) outrun = d3d12::PresentsOutrunRefreshes(watch, t, c.sync_interval, 60);
    EXPECT_EQ(outrun, c.outrun);
  }
}

TEST(PresentClockTest, PresentsWithoutSyncIntervalAreNotJudged) {
  d3d12::PresentWatch watch;
  bool outrun = false;
  for (int i = 0; i < 40; ++i) outrun |= d3d12::PresentsOutrunRefreshes(watch, i * kMs, 0, 60);
  EXPECT_FALSE(outrun);
}

}  // namespace
