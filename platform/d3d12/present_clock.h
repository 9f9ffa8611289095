#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Vertical sync for swap chains whose presentation does not wait for the
// display's refreshes: off-screen chains, and windows on a display that shows
// each image at once (a virtual X server with a software Vulkan driver).

namespace d3d12 {

// Refresh rate assumed when the program knows none.
constexpr uint32_t kDefaultRefreshHz = 60;

// The refresh rate the installed source reports (SetRefreshRateSource), 0
// when there is no source or it knows none.
uint32_t ReportedRefreshHz();

// The time of the refresh the last present was shown at.
struct PresentClock {
  int64_t shown_ns = 0;
  bool started = false;
};

// When a present called at `now_ns` with `sync_interval` is shown: that many
// refreshes of `refresh_hz` (0: the default rate) after the last one, or at
// once when that time has passed, so a late frame starts the count afresh
// instead of letting the next ones catch up. Interval 0 is shown at once and
// leaves the count alone.
int64_t NextRefreshShown(PresentClock& clock, int64_t now_ns, uint32_t sync_interval, uint32_t refresh_hz);

// How long the last presents to a window took from one return to the next,
// as a share of the refreshes they asked to wait for.
struct PresentWatch {
  static constexpr size_t kPresents = 16;
  std::array<double, kPresents> shares{};
  size_t count = 0;
  int64_t last_ns = 0;
  bool has_last = false;
};

// Notes a present of `sync_interval` to a window that returned at `now_ns`
// with nothing but the presentation holding it back. True when, by the median
// of the last kPresents, presents return faster than the refreshes they asked
// for: a presentation that waits never does once its images are all queued,
// the median passing over the few that fill the queue.
bool PresentsOutrunRefreshes(PresentWatch& watch, int64_t now_ns, uint32_t sync_interval, uint32_t refresh_hz);

}  // namespace d3d12
