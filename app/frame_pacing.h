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
// Returns at or after `deadline_ns` (steady clock): a sleep to an absolute
// wake time a measured margin before it, then a spin for the rest.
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

// How early a timed wait must end so that the spin after it still finishes
// on time: a high quantile of how late the last waits woke, less the
// lateness a frame may keep (a wake later than the margin makes the frame
// late by the difference). One per thread.
struct WakeMargin {
  static constexpr uint32_t kSamples = 256;  // about 4 s of frames at 60 Hz
  static constexpr uint32_t kQuantilePermille = 995;
  static constexpr int64_t kMinNs = 50'000;
  // At most about 0.3 ms of spinning per frame: where wakes are later than
  // this more often than the quantile allows, a longer margin would spin a
  // millisecond or more and still miss on the later ones.
  static constexpr int64_t kMaxNs = 300'000;
  static constexpr int64_t kInitialNs = kMaxNs;
  static constexpr int64_t kAllowedLateNs = 50'000;
  int64_t late_ns[kSamples] = {};
  uint32_t count = 0;
  uint32_t next = 0;
  int64_t margin_ns = kInitialNs;
};

// Records that a timed wait woke `late_ns` after its wake time, and sets the
// margin from the recent samples.
void NoteWakeLateness(WakeMargin& margin, int64_t late_ns);

// The real clock, timed wait and spin.
const SleepOps& RealSleepOps();

// PreciseSleepUntil with the given operations and margin; `has_timer` says
// whether the thread got a timer.
void PreciseSleepUntilWith(int64_t deadline_ns, bool has_timer, const SleepOps& ops, WakeMargin& margin);

// One PaceFrame step: returns the nanoseconds spent (last - start), or -1
// when uncapped.
int64_t PaceFrameWith(PacerState& state, const PacerInputs& inputs,
                      const std::function<int64_t()>& now,
                      const std::function<void(int64_t deadline)>& sleep_until);
