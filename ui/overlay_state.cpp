/*
 * Keeps the in-game overlay's shared state and decides, on each present, whether the overlay must
 * be drawn. InitOverlay fills the state record once, classifies the run as automation from the
 * environment and the arguments, registers ShouldDrawOverlay as the renderer's present predicate,
 * applies the tab and open switches and may start an update check. ShouldDrawOverlay then turns F2
 * presses into quick-cheats toggles and folds the title's pending edits into save_pending. It
 * returns true while the window, the HUD, a pending save, the cheats pill or either toast needs
 * drawing. The toasts keep their own timing here, and tests can swap in the clock and the F2
 * source.
 */
#include "ui/overlay_state.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/command_line.h"
#include "app/game_window.h"
#include "app/instance.h"
#include "gpu/d3d12/renderer_services.h"
#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "platform/window/window.h"
#include "ui/ui_prefs.h"
#include "updater/startup_check_gate.h"
#include "updater/update_text.h"

namespace {

// Once stored in shader_toast_start, ShaderCacheToastDue returns false at once until a test reset
// puts 0 back.
constexpr uint64_t kNever = ~uint64_t{0};
constexpr uint32_t kVkF2 = 0x71;

// Set while an edit waits for a save; Draw exchanges it back to false and saves.
std::atomic<bool> save_pending{false};
std::atomic<bool> hud_visible{false};
// Decided once in InitOverlay; it silences both toasts and changes how the start-up update check
// is chosen.
std::atomic<bool> automation_run{false};
// 0 means not started, kNever means finished or suppressed, and any other value is the MonotonicMs
// at which the toast began.
std::atomic<uint64_t> shader_toast_start{0};
std::atomic<bool> chord_held{false};  // BACK+L3 seen down on the last read of port 0

// Guards the update toast's tag, start time and done flag, which UpdateToastDue reads and writes
// from each of its callers.
std::mutex update_toast_mutex;
// The release tag the current timing belongs to; a different tag restarts the 6 s display.
std::string update_toast_tag;
uint64_t update_toast_start = 0;
bool update_toast_done = false;

// When set through the test hooks, these replace the steady clock and the F2 key read.
uint64_t (*clock_for_test)() = nullptr;
bool (*f2_for_test)() = nullptr;

// True for a set, non-empty value other than "0", so "1" or "yes" is on and "0" is off.
bool EnvOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0 && std::string_view(value) != "0";
}

// Unlike EnvOn, a value of "0" still counts as set.
bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The raw command line split as the overlay reads it: characters above 127
// become '?'.
std::vector<std::string> AsciiArgs() {
  std::vector<std::string> args;
  for (const WideString& wide : SplitCommandLine(RawCommandLine())) {
    std::string arg;
    for (char16_t c : wide) arg.push_back(c > 127 ? '?' : char(c));
    args.push_back(std::move(arg));
  }
  return args;
}

bool F2Down() { return f2_for_test != nullptr ? f2_for_test() : platform::IsKeyDown(kVkF2); }

// F2 acts only while the main window is live, in the foreground and not minimized, so a press made
// in another application does nothing.
bool GameWindowInFront() {
  const platform::WindowHandle window = GetMainWindow();
  if (window == 0 || !platform::IsWindow(window)) return false;
  const platform::WindowState state = platform::GetWindowState(window);
  return state.foreground && !state.minimized;
}

// In an automation run, only the mock JSON variable starts a check; when the pref is on,
// ShouldAutoCheckForUpdates is still called, but its result is ignored. A scripted run without the
// mock starts none. With the pref off, only the mock starts one; otherwise the mock or
// ShouldAutoCheckForUpdates decides. A check starts only from Idle, so one already under way is
// not restarted.
void StartupUpdateCheck() {
  const bool mock = EnvSet("ZEMTAR_UPDATE_MOCK_JSON");
  const bool prefs = GetUiPrefs()->check_updates_on_startup;
  bool start = false;
  if (automation_run.load()) {
    if (mock) {
      if (prefs) (void)zemtar::ShouldAutoCheckForUpdates();
      start = true;
    }
  } else if (IsScriptedRun() && !mock) {
    start = false;
  } else if (!prefs) {
    start = mock;
  } else {
    start = mock || zemtar::ShouldAutoCheckForUpdates();
  }
  if (start && zemtar::GetUpdateStatusSnapshot().state == zemtar::UpdateState::Idle)
    zemtar::StartUpdateCheck(false);
}

}  // namespace

OverlayState& GetOverlayState() {
  static OverlayState state;
  return state;
}

std::atomic<bool>& OverlaySavePending() { return save_pending; }
std::atomic<bool>& OverlayHudVisible() { return hud_visible; }
bool IsAutomationRun() { return automation_run.load(); }

uint64_t MonotonicMs() {
  const uint64_t now = clock_for_test != nullptr
                           ? clock_for_test()
                           : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  // Readings of 0 and 1 both become 1, so a stamped start time is never 0, the value
  // ShaderCacheToastDue reserves for not started.
  return now < 2 ? 1 : now;
}

bool IsDeterministicOverlayRun() {
  return IsScriptedRun() || IsAutotestActive() || IsMkbAutotestActive() || IsReplayingInput() ||
         IsRecordingInput();
}

// Matching ignores case, so "Cheats" and "5" both give 5. An all-digit text is clamped to 0..5, so
// "12" gives 5. Text with a sign, such as "-1", is not all digits, finds no name and gives -1.
int ParseSettingsTab(std::string_view text) {
  if (text.empty()) return -1;
  std::string lower;
  for (char c : text) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::clamp(std::atoi(lower.c_str()), 0, 5);
  const std::pair<const char*, int> names[] = {
      {"graphics", 0}, {"upscaling", 0}, {"gpu", 1},   {"display", 1},     {"audio", 2},
      {"controls", 3}, {"input", 3},     {"diagnostics", 4}, {"tools", 4}, {"cheats", 5},
      {"cheat", 5},    {"trainer", 5},
  };
  for (const auto& [name, tab] : names)
    if (lower == name) return tab;
  return -1;
}

// Any of these variables switched on (set, non-empty, not "0") makes the run an automation run.
bool DetectAutomationRun(const std::vector<std::string>& args) {
  for (const char* name : {"XBE_OPEN_SETTINGS", "XBE_OPEN_CHEATS", "XBE_SETTINGS_TAB", "XBE_CAPTURE_UI_BMP",
                           "XBE_CAPTURE_DIR", "XBE_AUTOTEST_OUT_DIR", "XBE_AUTOTEST_SCRIPT", "XBE_INPUT_RECORD",
                           "XBE_INPUT_REPLAY", "XBE_STATE_LOG"})
    if (EnvOn(name)) return true;
  // Argument 0 is the program. The prefix tests match both the bare flag and its "=value" form.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (StartsWith(a, "--capture-") || StartsWith(a, "--replay=") || StartsWith(a, "--replay-") ||
        a == "--replay" || StartsWith(a, "--record-input") || StartsWith(a, "--state-log") ||
        a == "--open-cheats" || a == "--open-settings" || StartsWith(a, "--settings-tab"))
      return true;
  }
  return false;
}

// Later sources override earlier ones: the environment first, then the arguments in order, so
// "--settings-tab=audio --open-cheats" ends on tab 5. XBE_SETTINGS_TAB alone sets the tab without
// opening the window, while a valid --settings-tab also opens it.
OverlaySwitches ReadOverlaySwitches(const std::vector<std::string>& args) {
  OverlaySwitches s;
  s.open = EnvOn("XBE_OPEN_SETTINGS");
  if (EnvOn("XBE_OPEN_CHEATS")) {
    s.tab = 5;
    s.open = true;
  }
  if (const char* tab = std::getenv("XBE_SETTINGS_TAB"); tab != nullptr && tab[0] != 0) {
    const int parsed = ParseSettingsTab(tab);
    if (parsed >= 0) s.tab = parsed;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--open-cheats") {
      s.tab = 5;
      s.open = true;
    } else if (a == "--open-settings") {
      s.open = true;
    } else if (a == "--settings-tab") {
      // A trailing --settings-tab with no value after it is ignored.
      if (i + 1 >= args.size()) continue;
      const int parsed = ParseSettingsTab(args[++i]);
      if (parsed >= 0) {
        s.tab = parsed;
        s.open = true;
      }
    } else if (StartsWith(a, "--settings-tab=")) {
      // 15 is the length of "--settings-tab="; an unknown name leaves both the tab and the open
      // state unchanged.
      const int parsed = ParseSettingsTab(a.substr(15));
      if (parsed >= 0) {
        s.tab = parsed;
        s.open = true;
      }
    }
  }
  return s;
}

void InitOverlay() {
  OverlayState& o = GetOverlayState();
  o.plugin_probe = upscale::ProbeUpscalerPlugins();
  o.gpus = EnumerateGpus();
  o.monitors = EnumerateMonitors();
  o.initialised = true;
  hud_visible.store(o.show_perf_hud);
  // Must be stored before StartupUpdateCheck reads it. It uses the ASCII-folded raw command line,
  // while the switches below read GetCommandLineArgs.
  automation_run.store(DetectAutomationRun(AsciiArgs()));
  gpu::SetPresentPredicate(ShouldDrawOverlay);
  const OverlaySwitches switches = ReadOverlaySwitches(GetCommandLineArgs());
  if (switches.tab >= 0) {
    o.tab = switches.tab;
    o.tab_requested = true;
  }
  if (switches.open) SetOverlayOpen(true);
  StartupUpdateCheck();
  // Taken after any start-up check has begun, so FollowUpdateState in the window reacts only to
  // later changes.
  o.last_update_state = zemtar::GetUpdateStatusSnapshot().state;
}

// F2 behaviour: when the overlay is closed, it opens on Cheats; when it is open on Cheats, it
// closes; when it is open on another tab, it switches to Cheats. Any rebind capture is cancelled
// first in every case.
void ToggleQuickCheats() {
  OverlayState& o = GetOverlayState();
  CancelRebindCapture();
  if (!IsOverlayOpen()) {
    o.tab = 5;
    o.tab_requested = true;
    SetOverlayOpen(true);
  } else if (o.tab == 5) {
    SetOverlayOpen(false);
  } else {
    o.tab = 5;
    o.tab_requested = true;
  }
}

void HandleOverlayPadChord(int port, const PadState& pad) {
  if (port != 0) return;
  // Toggles only on the press edge: while both buttons stay held, chord_held stays true, and
  // nothing repeats until the chord is released.
  const bool down = (pad.buttons & kPadBack) && (pad.buttons & kPadLeftThumb);
  // Port 0 is read by several threads (the game's and the port watcher): one
  // exchange per read, so that one press toggles once.
  if (!chord_held.exchange(down) && down) SetOverlayOpen(!IsOverlayOpen());
}

// With start at 0, the first call waits until the AOT work is done and drops the toast for an
// invalid or empty cache. It then stamps the start time. The toast stays fully opaque for 2750 ms
// and fades over the last 750 ms.
bool ShaderCacheToastDue(gpu::ShaderCacheStatus* out, float* alpha) {
  uint64_t start = shader_toast_start.load();
  if (start == kNever) return false;
  if (automation_run.load() || IsDeterministicOverlayRun()) {
    shader_toast_start.store(kNever);
    return false;
  }
  gpu::ShaderCacheStatus status{};
  bool have_status = false;
  if (start == 0) {
    status = gpu::GetShaderCacheStatus();
    have_status = true;
    if (!status.valid) {
      shader_toast_start.store(kNever);
      return false;
    }
    // Not done yet: start stays 0, and a later frame asks again.
    if (!status.aot_done) return false;
    if (status.shaders == 0 && status.pipelines == 0 && status.aot_compiled == 0 && status.aot_psos == 0) {
      shader_toast_start.store(kNever);
      return false;
    }
    uint64_t expected = 0;
    const uint64_t now = MonotonicMs();
    // If two callers race, the first stamp wins; a kNever stored meanwhile also wins and ends the
    // toast.
    start = shader_toast_start.compare_exchange_strong(expected, now) ? now : expected;
    if (start == kNever) return false;
  }
  const uint64_t now = MonotonicMs();
  const uint64_t elapsed = now > start ? now - start : 0;
  if (elapsed >= 3500) {
    shader_toast_start.store(kNever);
    return false;
  }
  // For example, at 3125 ms the opacity is (3500 - 3125) / 750 = 0.5.
  const float opacity = elapsed <= 2750 ? 1.0f : std::min(1.0f, float(3500 - elapsed) / 750.0f);
  if (opacity <= 0.02f) {
    shader_toast_start.store(kNever);
    return false;
  }
  if (out != nullptr) *out = have_status ? status : gpu::GetShaderCacheStatus();
  if (alpha != nullptr) *alpha = opacity;
  return true;
}

// Shows an automatically found update whose tag is not dismissed in prefs, for 6 s from the first
// time that tag is seen. Opacity is 1 up to 5100 ms and then falls over 900 ms, so 5550 ms gives
// 0.5.
bool UpdateToastDue(zemtar::UpdateStatusSnapshot* out, float* alpha) {
  if (automation_run.load() || IsDeterministicOverlayRun()) return false;
  zemtar::UpdateStatusSnapshot status = zemtar::GetUpdateStatusSnapshot();
  if (status.state != zemtar::UpdateState::UpdateAvailable || status.manual || status.latest_tag.empty())
    return false;
  const std::string& dismissed = GetUiPrefs()->dismissed_update_tag;
  if (!dismissed.empty() && dismissed == status.latest_tag) return false;
  const bool open = IsOverlayOpen();
  const uint64_t now = MonotonicMs();
  uint64_t start = 0;
  {
    std::lock_guard lock(update_toast_mutex);
    if (status.latest_tag != update_toast_tag) {
      update_toast_tag = status.latest_tag;
      update_toast_start = now;
      update_toast_done = false;
    }
    // After the overlay has been open once, the toast for this tag stays done, even once the
    // overlay closes again.
    if (open) update_toast_done = true;
    if (update_toast_done) return false;
    start = update_toast_start;
  }
  const uint64_t elapsed = now > start ? now - start : 0;
  if (elapsed >= 6000) {
    std::lock_guard lock(update_toast_mutex);
    update_toast_done = true;
    return false;
  }
  const float opacity = elapsed <= 5100 ? 1.0f : std::min(1.0f, float(6000 - elapsed) / 900.0f);
  if (opacity <= 0.02f) return false;
  if (out != nullptr) *out = std::move(status);
  if (alpha != nullptr) *alpha = opacity;
  return true;
}

bool ShouldDrawOverlay() {
  OverlayState& o = GetOverlayState();
  if (o.initialised) {
    // The messages first: a press they counted went down before the state is read.
    const F2Presses presses = GetF2Presses();
    const bool allowed = !IsDeterministicOverlayRun() && GameWindowInFront();
    const bool down = allowed && F2Down();
    // StepQuickCheatsKey turns this frame's counted presses and key state into a toggle count.
    // Each toggle runs ToggleQuickCheats, so two toggles from a closed overlay open Cheats and
    // close it again.
    const int toggles = StepQuickCheatsKey(o.f2, presses, allowed, down, allowed && IsRebindCaptureActive());
    for (int i = 0; i < toggles; ++i) ToggleQuickCheats();
  }
  // Moving title edits into save_pending keeps the overlay drawn for at least one more frame, in
  // which Draw saves them.
  if (TakeOverlayEditsPending()) save_pending.store(true);
  if (IsOverlayOpen() || hud_visible.load() || save_pending.load()) return true;
  if (CheatsPillDue()) return true;
  // The toasts are checked last, and checking them also moves their timers along, for example by
  // stamping the shader toast's start.
  return ShaderCacheToastDue(nullptr, nullptr) || UpdateToastDue(nullptr, nullptr);
}

void SetOverlayClockForTest(uint64_t (*now_ms)()) { clock_for_test = now_ms; }
void SetOverlayKeySourceForTest(bool (*f2_down)()) { f2_for_test = f2_down; }

// Restores the state record, the flags and the toast timing, including the shader toast's 0 (not
// started); the test clock and key hooks stay as set.
void ResetOverlayForTest() {
  OverlayState& o = GetOverlayState();
  o = OverlayState();
  chord_held = false;
  save_pending = false;
  hud_visible = false;
  automation_run = false;
  shader_toast_start = 0;
  std::lock_guard lock(update_toast_mutex);
  update_toast_tag.clear();
  update_toast_start = 0;
  update_toast_done = false;
}
