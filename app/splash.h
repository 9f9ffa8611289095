#pragma once

#include <cstdint>
#include <functional>

// The splash image shown from start-up until the game's first frame: a
// borderless window with the image at its own pixel size, centred on the
// primary screen, up for at least one second.

// Main thread. True when the splash window was created and shown.
bool ShowSplash();
// Called after every present; the first call waits out the one second and
// asks the game window to show itself (which destroys the splash).
void CloseSplash();
// Main thread: destroys the splash window if there is one.
void DestroySplash();
bool SplashVisible();

// Time source and sleep of CloseSplash, replaceable by tests.
struct SplashClock {
  std::function<int64_t()> now_ns;
  std::function<void(uint32_t ms)> sleep_ms;
};
void SetSplashClockForTest(const SplashClock* clock);  // null: the real one
