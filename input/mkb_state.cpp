/*
 * Owns the one shared MkbState record and its core rules: which device drives the game, whether a
 * binding is held, and how cursor capture requests reach the window thread. The record is created
 * once with the default bindings and reached through GetMkbState, and tests replace it whole.
 */
#include "input/mkb_state.h"

#include <thread>

#include "app/game_window.h"
#include "input/mkb_window.h"

namespace {

MkbState* NewState() {
  auto* state = new MkbState;
  std::call_once(state->once, [state] { ResetDefaultBindings(*state); });
  return state;
}

// The record lives for the process; tests swap in fresh ones.
std::atomic<MkbState*>& StatePointer() {
  static std::atomic<MkbState*> state{NewState()};
  return state;
}

}  // namespace

MkbState& GetMkbState() { return *StatePointer().load(); }

// The old record is deleted right after the swap, so no reference taken from GetMkbState may be
// kept across this call.
void ResetMkbStateForTest() { delete StatePointer().exchange(NewState()); }

void ResetDefaultBindings(MkbState& state) {
  for (int i = 0; i < kActionCount; ++i)
    state.bindings[i] = {kActionBindings[i].primary, kActionBindings[i].secondary};
}

ControlsSettings* GetControlsSettings() { return &GetMkbState().controls; }

void UpdateCursorCapture(bool capture, bool hide, bool force, bool refresh) {
  MkbState& s = GetMkbState();
  // Capture implies hiding. The wanted state is always stored, but applying it waits until a
  // window exists. It is also skipped when capture and hide match the last applied state, unless
  // forced or refreshed. A change of capture always forces.
  hide = hide || capture;
  s.capture_wanted = capture;
  s.hide_wanted = hide;
  if (s.hwnd == 0) return;
  if (s.applied_valid && s.applied_capture == capture) {
    force = force || s.applied_hide != hide;
    if (!force && !refresh) return;
  } else {
    force = true;
  }
  s.applied_valid = 1;
  s.applied_capture = capture;
  s.applied_hide = hide;
  if (!platform::IsWindow(s.hwnd)) return;
  if (IsMkbWindowThread()) {
    ApplyCursorCaptureLocked(s, capture, hide, force);
    return;
  }
  // Off the window thread the request is posted as bit flags: capture 1, hide 2, force 4, so
  // capture plus hide posts 3. An unforced post is dropped while another is still pending.
  if (!force && s.capture_post_pending.exchange(true)) return;
  s.capture_post_pending = true;
  platform::PostMessage(s.hwnd, kWmTitleInput,
                        uintptr_t(capture) + 2 * uintptr_t(hide) + 4 * uintptr_t(force), 0);
}

void ShutdownMkb() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  s.suppressed_buttons = 0;
  s.in_gameplay_last = 0;
  UpdateCursorCapture(false, false, true);
  s.clipped = 0;
}

bool IsMkbActiveLocked(const MkbState& s) {
  return s.controls.input_mode == 1 || (s.controls.input_mode == 0 && !s.pad_active);
}

bool IsBindingHeld(const MkbState& s, KeyCode code) {
  // Code 0 and out-of-range codes are never held. Mouse buttons 75..79 use suppression bits 0..4,
  // so Mouse4 (78) checks bit 3.
  if (code < 1 || code > 81) return false;
  if (s.autotest_active.load()) return s.script_keys_held[code] != 0;
  if (code >= kKeyLmb && code <= kKeyMouse5 &&
      (s.suppressed_buttons.load() & (1u << (code - kKeyLmb))) != 0)
    return false;
  return s.keys[code].load() != 0;
}

bool IsActionHeldLocked(const MkbState& s, int action) {
  return IsBindingHeld(s, s.bindings[action].primary) ||
         IsBindingHeld(s, s.bindings[action].secondary);
}
