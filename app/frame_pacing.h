#pragma once

#include <cstdint>
#include <functional>

// Frame pacing: the guest's presents are capped on a fixed nanosecond grid
// derived from fps_cap, and the renderer picks its sync interval and tearing
// from a PacingPlan.

struct PacingPlan {
  uint32_t refresh_hz = 0;     // 0 = not available
  uint32_t fps_cap = 0;        // effective cap
  uint32_t present_mode = 0;   // 0 auto, 1 vsync, 2 vrr, 3 mailbox
  bool exact_multiple = false; // refresh is 1..4 times the cap within tolerance
  uint32_t sync_interval = 1;  // 0 = do not wait for vertical blank
  bool allow_tearing = false;
  bool vsync_paces = true;     // vertical sync alone paces at the cap
  bool double_vblank_wait = false;
  double pace_target_ms = 0;   // 1000 / fps_cap, 0 for no cap
};

PacingPlan ComputePacingPlan(uint32_t refresh_hz, uint32_t fps_cap_setting, uint32_t present_mode,
                             bool tearing_supported, uint32_t display_mode);

// Once per guest present, on the presenting thread, outside the Direct3D lock.
void PaceFrame();
// Returns at or after `deadline_ns` (steady clock): waits longer than
// 1.7 ms sleep on the thread's timer until 1.5 ms before the deadline (1 ms
// sleeps until 2 ms before it without a timer), then a spin for the rest.
void PreciseSleepUntil(int64_t deadline_ns);
// The calling thread's precise timer, set up on its first call: true when
// the thread has one. PaceFrame calls it.
bool OpenThreadTimer();
// Thread-exit clean-up of the calling thread's timer.
void CloseThreadTimer();

void SetVsyncPacingActive(bool active);
bool VsyncPacingActive();

uint32_t RefreshRateHz();
uint32_t QueryRefreshRateHz();
// --simulate-refresh-hz N (or =N): the first value above 0, else 0.
uint32_t SimulatedRefreshHz();
// Raised by the game window whenever the window may have changed monitor or
// the display mode changed; the next refresh-rate query reads the display.
void MarkRefreshRateStale();

// The pacer with its time source and waits injected, for tests and for the
// real PaceFrame.
struct PacerState {
  int64_t deadline = 0;
  int64_t last = 0;
  uint64_t remainder = 0;
  uint32_t previous_cap = 0;
  bool started = false;
};

struct PacerInputs {
  uint32_t cap = 0;           // effective cap (fps_cap, or the refresh rate for 1)
  bool vsync_pacing = false;  // SetVsyncPacingActive
  bool scripted = false;      // IsScriptedRun
};

struct SleepOps {
  std::function<int64_t()> now;
  // A timed wait on the thread's high-resolution timer until the absolute
  // steady-clock time `wake_ns`; false when the wait could not be set up.
  std::function<bool(int64_t wake_ns)> timer_wait_until;
  std::function<void()> sleep_1ms;
  std::function<void()> pause;
};

// Waits of at most this long are spun whole; longer ones sleep on the
// timer until the margin before the deadline and spin the rest.
constexpr int64_t kSpinOnlyNs = 1'700'000;
constexpr int64_t kTimerMarginNs = 1'500'000;
// Without a timer: 1 ms sleeps until this long before the deadline.
constexpr int64_t kSleepLoopMarginNs = 2'000'000;

// The real clock, timed wait and spin.
const SleepOps& RealSleepOps();

// PreciseSleepUntil with the given operations; `has_timer` says whether the
// thread got a timer.
void PreciseSleepUntilWith(int64_t deadline_ns, bool has_timer, const SleepOps& ops);

// One PaceFrame step: returns the nanoseconds spent (last - start), or -1
// when uncapped.
int64_t PaceFrameWith(PacerState& state, const PacerInputs& inputs,
                      const std::function<int64_t()>& now,
                      const std::function<void(int64_t deadline)>& sleep_until);
