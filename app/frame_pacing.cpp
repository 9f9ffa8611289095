/*
 * Chooses how frames are presented and paces them to the fps cap. ComputePacingPlan turns refresh
 * rate, cap and present mode into a sync interval and a tearing choice. PaceFrame runs on each
 * guest present: it reads the cap from settings and lets PaceFrameWith hold frames on a nanosecond
 * grid, waiting through PreciseSleepUntil, which sleeps coarsely and then spins. The refresh rate
 * is cached in atomics and read from the display again only after MarkRefreshRateStale. Timer
 * state is per thread.
 */
#include "app/frame_pacing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/clock.h"
#include "base/command_line.h"
#include "app/game_window.h"
#include "app/instance.h"
#include "app/monitors.h"
#include "app/runtime_hooks.h"
#include "app/telemetry.h"
#include "app/settings.h"
#include "platform/thread/thread.h"
#include "platform/window/window.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;

std::atomic<bool> vsync_pacing_active{false};
// Starts true so the first query reads the display.
std::atomic<bool> refresh_stale{true};
std::atomic<uint32_t> cached_refresh_hz{0};
std::atomic<bool> refresh_cache_valid{false};

PacerState pacer;  // touched only by PaceFrame, on whichever thread presents

// Linux needs no timer object for a precise timed wait: the thread's "timer"
// is its timer slack, cut to the minimum on first use so wake-ups are not
// batched up to 50 us late. The flag keeps the per-thread "tried once" life
// cycle so the fallback path stays reachable.
thread_local bool timer_tried = false;
thread_local bool timer_available = false;

// After each paced frame: the presenting guest thread gets its focus boost,
// and telemetry counts the wait.
void PacingFinished(int64_t paced_ns) {
  if (auto focus = GetGuestRuntimeHooks().focus_guest_thread) focus();
  // An uncapped frame (-1) is not counted.
  if (paced_ns >= 0 && PerfTelemetryEnabled()) PerfAddPaceWait(double(paced_ns) / 1e6);
}

}  // namespace

PacingPlan ComputePacingPlan(uint32_t refresh_hz, uint32_t fps_cap_setting, uint32_t present_mode,
                             bool tearing_supported, uint32_t display_mode) {
  PacingPlan plan;
  plan.refresh_hz = refresh_hz;
  plan.present_mode = present_mode;
  uint32_t cap = fps_cap_setting;
  // Setting 1 means matching the refresh rate, with 60 when the rate is unknown.
  if (fps_cap_setting == 1) cap = refresh_hz != 0 ? refresh_hz : 60;
  plan.fps_cap = cap;
  plan.pace_target_ms = cap != 0 ? 1000.0 / cap : 0.0;

  long m = 0;
  if (refresh_hz >= 2 && cap != 0) {
    // Example: 120 Hz at cap 60 gives m 2 with difference 0, an exact multiple. 144 Hz at cap 60
    // gives m 2 with difference 24 against a tolerance of max(2.16, 1.5), so it is not, and auto
    // mode then uses interval 0.
    m = std::lround(double(refresh_hz) / double(cap));
    double difference = std::fabs(double(refresh_hz) - double(m) * cap);
    plan.exact_multiple = m >= 1 && m <= 4 && difference <= std::max(refresh_hz * 0.015, 1.5);
  }
  const bool tearing_ok = tearing_supported && display_mode != kDisplayWindowed;

  switch (present_mode) {
    case kPresentAuto:
      if (plan.exact_multiple) {
        plan.sync_interval = uint32_t(m);
      } else {
        plan.sync_interval = 0;
        plan.allow_tearing = tearing_ok;
        plan.vsync_paces = false;
      }
      break;
    case kPresentVsync:
      if (fps_cap_setting == 0) plan.sync_interval = 1;
      else plan.sync_interval = plan.exact_multiple ? uint32_t(m) : 0;
      plan.vsync_paces = plan.exact_multiple || fps_cap_setting == 0;
      break;
    case kPresentVrr:
      plan.sync_interval = 0;
      plan.allow_tearing = tearing_ok;
      plan.vsync_paces = false;
      break;
    case kPresentMailbox:
      plan.sync_interval = 0;
      plan.vsync_paces = false;
      break;
    default: break;
  }
  return plan;
}

void PreciseSleepUntilWith(int64_t deadline_ns, bool has_timer, const SleepOps& ops) {
  const int64_t now = ops.now();
  const int64_t remaining = deadline_ns - now;
  if (remaining > kSpinOnlyNs) {
    if (has_timer) {
      // A relative due time in the timer's 100 ns units.
      const int64_t due = (remaining - kTimerMarginNs) / 100 * 100;
      ops.timer_wait_until(now + due);
    } else {
      while (ops.now() + kSleepLoopMarginNs < deadline_ns) ops.sleep_1ms();
    }
  }
  while (ops.now() < deadline_ns) ops.pause();
}

const SleepOps& RealSleepOps() {
  // Built once on the first call and shared by every thread.
  static const SleepOps ops{
      [] { return SteadyNowNs(); },
      [](int64_t wake_ns) {
        platform::SleepUntilNanoseconds(wake_ns);
        return true;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
      [] { __builtin_ia32_pause(); },
  };
  return ops;
}

void PreciseSleepUntil(int64_t deadline_ns) {
  PreciseSleepUntilWith(deadline_ns, timer_available, RealSleepOps());
}

bool OpenThreadTimer() {
  if (!timer_tried) {
    timer_tried = true;
    platform::SetPreciseTimedWaits(true);  // refused: the 1.5 ms margin absorbs the slack
    timer_available = true;
  }
  return timer_available;
}

void CloseThreadTimer() {
  if (timer_available) platform::SetPreciseTimedWaits(false);
  // timer_tried stays set, so a later OpenThreadTimer on this thread returns false and waits use
  // the 1 ms sleep loop.
  timer_available = false;
}

int64_t PaceFrameWith(PacerState& state, const PacerInputs& inputs,
                      const std::function<int64_t()>& now_fn,
                      const std::function<void(int64_t deadline)>& sleep_until) {
  const int64_t start = now_fn();
  const int64_t now = start;
  if (!state.started) {
    state.started = true;
    state.deadline = now;
    state.last = now;
  }
  const uint32_t cap = inputs.cap;
  if (cap == 0) {
    // Forgetting the cap makes a later capped frame start a fresh grid instead of catching up.
    state.deadline = state.last = now;
    state.remainder = 0;
    state.previous_cap = 0;
    return -1;
  }
  int64_t period;
  if (cap == state.previous_cap) {
    // A second rarely divides evenly, so the remainder is carried. At cap 60 the periods run
    // 16,666,666 (remainder 40), then 16,666,667 (20), then 16,666,667 (0), exactly 50 ms per
    // three frames.
    period = int64_t((state.remainder + kSecondNs) / cap);
    state.remainder = (state.remainder + kSecondNs) % cap;
  } else {
    state.previous_cap = cap;
    state.deadline = now;
    period = kSecondNs / cap;
    state.remainder = kSecondNs % cap;
  }

  if (inputs.vsync_pacing && !inputs.scripted) {
    // Vertical sync does the pacing here. The pacer only holds a frame until three quarters of a
    // period after the last one, then re-anchors the grid at the time it wakes and drops the
    // remainder.
    const int64_t floor = state.last + period * 3 / 4;
    if (now < floor) sleep_until(floor);
    state.last = state.deadline = now_fn();
    state.remainder = 0;
  } else {
    int64_t target = state.deadline + period;
    // More than a quarter period late: drop the missed slots.
    if (target < now - period / 4) target = now;
    state.deadline = target;
    if (target > now) sleep_until(target);
    state.last = now_fn();
  }
  return state.last - start;
}

void PaceFrame() {
  uint32_t cap = GetSettings().fps_cap;
  // An unknown refresh rate gives 0 here, so the frame is uncapped.
  if (cap == 1) cap = QueryRefreshRateHz();
  OpenThreadTimer();
  PacerInputs inputs{cap, vsync_pacing_active.load(std::memory_order_relaxed), IsScriptedRun()};
  PacingFinished(PaceFrameWith(pacer, inputs, SteadyNowNs, PreciseSleepUntil));
}

void SetVsyncPacingActive(bool active) { vsync_pacing_active.store(active, std::memory_order_relaxed); }
bool VsyncPacingActive() { return vsync_pacing_active.load(std::memory_order_relaxed); }

void MarkRefreshRateStale() { refresh_stale.store(true); }

uint32_t SimulatedRefreshHz() {
  // Parsed once per process, skipping index 0.
  static const uint32_t simulated = [] {
    std::vector<WideString> args = SplitCommandLine(RawCommandLine());
    constexpr std::u16string_view kName = u"--simulate-refresh-hz";
    for (size_t i = 1; i < args.size(); ++i) {
      std::u16string_view arg = args[i];
      int32_t value = 0;
      if (arg == kName && i + 1 < args.size()) {
        value = LeadingDecimal(std::u16string_view(args[i + 1]));
      } else if (arg.size() > kName.size() && arg.substr(0, kName.size()) == kName &&
                 arg[kName.size()] == u'=') {
        value = LeadingDecimal(arg.substr(kName.size() + 1));
      } else {
        continue;
      }
      // A value of 0 or less keeps the scan going, so a later occurrence can still count.
      if (value > 0) return uint32_t(value);
    }
    return 0u;
  }();
  return simulated;
}

uint32_t QueryRefreshRateHz() {
  if (uint32_t simulated = SimulatedRefreshHz()) return simulated;
  // Clearing the flag before the read means a MarkRefreshRateStale that arrives during the read
  // forces another read next time.
  const bool was_stale = refresh_stale.exchange(false);
  if (!was_stale && refresh_cache_valid.load()) return cached_refresh_hz.load();

  platform::MonitorHandle monitor = 0;
  platform::WindowHandle window = GetMainWindow();
  if (window != 0 && platform::IsWindow(window) && platform::IsWindowVisible(window))
    monitor = platform::MonitorFromWindow(window, false);
  if (monitor == 0) monitor = SelectedMonitor();

  uint32_t hz = 0;
  platform::DisplayInfo display;
  if (platform::GetDisplay(monitor, &display) && display.has_current_mode &&
      display.current_mode.refresh_hz >= 2)
    hz = display.current_mode.refresh_hz;
  // A 0 result (unknown, or below 2 Hz) is cached too, until the next stale mark.
  cached_refresh_hz.store(hz);
  refresh_cache_valid.store(true);
  return hz;
}

uint32_t RefreshRateHz() { return QueryRefreshRateHz(); }
