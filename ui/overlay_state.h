#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/gpu_enumeration.h"
#include "app/monitors.h"
#include "gpu/cache/cache_identity.h"
#include "input/pad_state.h"
#include "updater/update_status.h"
#include "ui/quick_cheats_key.h"
#include "upscale/plugin_probe.h"

// The in-game overlay's presence: its state record, start-up, the present
// predicate (which also follows F2), the BACK+L3 chord, the tab switches and
// the timing of the two toasts. Tabs: 0 Upscaling & Graphics, 1 Display &
// GPU, 2 Audio, 3 Controls, 4 Diagnostics, 5 Cheats.
struct OverlayState {
  bool initialised = false;
  bool style_applied = false;
  bool show_perf_hud = false;
  int32_t tab = 0;
  bool tab_requested = false;
  QuickCheatsKey f2;
  bool was_open = false;
  upscale::PluginProbeResult plugin_probe;
  std::vector<GpuInfo> gpus;
  std::vector<MonitorInfo> monitors;
  std::string status_text;
  bool manual_check_pending = false;
  zemtar::UpdateState last_update_state = zemtar::UpdateState::Idle;
};

OverlayState& GetOverlayState();
// An edit outside the window (game options, cheats) waits for a save.
std::atomic<bool>& OverlaySavePending();
std::atomic<bool>& OverlayHudVisible();
bool IsAutomationRun();

void InitOverlay();
bool ShouldDrawOverlay();
void HandleOverlayPadChord(int port, const PadState& pad);
void ToggleQuickCheats();
// Tab name or number to index, -1 when it names no tab.
int ParseSettingsTab(std::string_view text);
bool ShaderCacheToastDue(gpu::ShaderCacheStatus* out, float* alpha);
bool UpdateToastDue(zemtar::UpdateStatusSnapshot* out, float* alpha);
// Steady-clock milliseconds, never 0.
uint64_t MonotonicMs();
// Scripted, autotest, mouse-and-keyboard script, replay or recording.
bool IsDeterministicOverlayRun();

// Whether the command line and environment make this an automation run,
// and which tab and open state the switches ask for (tab -1: none).
struct OverlaySwitches {
  bool open = false;
  int32_t tab = -1;
};
bool DetectAutomationRun(const std::vector<std::string>& args);
OverlaySwitches ReadOverlaySwitches(const std::vector<std::string>& args);
// The title's stores: an edit of the game options or the cheats waiting to
// be saved (taken), and whether the active-cheats pill shows.
bool TakeOverlayEditsPending();
bool CheatsPillDue();
// The "CHEATS ACTIVE (n)" pill, when due.
void DrawCheatsPill();

// Tests: the clock and the F2 key state.
void SetOverlayClockForTest(uint64_t (*now_ms)());
void SetOverlayKeySourceForTest(bool (*f2_down)());
void ResetOverlayForTest();
