/*
 * Turns the game window's messages into the shared mouse-and-keyboard state. Key and button
 * presses land in the keys array, raw motion accumulates in raw_dx and raw_dy, wheel steps go to
 * capped queues or to the UI wheel, and pointer positions are mapped into menu space. Every
 * handler works on the single MkbState from GetMkbState and takes its mutex around each change. It
 * drops the mutex before calling UpdateMenuCursor, HandleRawMouseButton or NoteInputActivity,
 * because those lock it themselves. Focus, overlay and rebind state decide whether a press reaches
 * the game, stays suppressed until release, or is captured as a new binding.
 */
#include "input/mkb_window.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <thread>

#include "app/game_window.h"
#include "base/log.h"
#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "ui/ui_aspect.h"

namespace {

constexpr uint32_t kWmSetFocus = platform::kWmSetFocus;
constexpr uint32_t kWmKillFocus = platform::kWmKillFocus;
constexpr uint32_t kWmActivateApp = 0x001C;
constexpr uint32_t kWmEnterSizeMove = platform::kWmEnterSizeMove;
constexpr uint32_t kWmExitSizeMove = platform::kWmExitSizeMove;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmRButtonDblClk = 0x0206;
constexpr uint32_t kWmMButtonDblClk = 0x0209;
constexpr uint32_t kWmXButtonDown = platform::kWmXButtonDown;
constexpr uint32_t kWmXButtonUp = platform::kWmXButtonUp;
constexpr uint32_t kWmXButtonDblClk = 0x020D;

// Set by RegisterRawMouse to the thread that registered a non-zero window; IsMkbWindowThread
// compares the calling thread against it.
std::atomic<std::thread::id> window_thread{};

struct RawButton {
  uint16_t down, up;
  KeyCode code;
  uint8_t bit;
};
// Each entry pairs the down and up flags of one raw button report with its key code and its bit in
// suppressed_buttons; the first three bits match the 1 << index used by the legacy button
// handlers.
constexpr RawButton kRawButtons[] = {{0x001, 0x002, kKeyLmb, 0x01},
                                     {0x004, 0x008, kKeyRmb, 0x02},
                                     {0x010, 0x020, kKeyMmb, 0x04},
                                     {0x040, 0x080, kKeyMouse4, 0x08},
                                     {0x100, 0x200, kKeyMouse5, 0x10}};

bool ScriptActive() { return GetMkbState().autotest_active.load(); }

// Sign-extends the low or high 16 bits of a packed coordinate, so a point left of or above the
// client area stays negative: a low word of 0xFFFF gives -1, not 65535.
int32_t SignedLow(intptr_t v) { return int16_t(uint16_t(uintptr_t(v) & 0xFFFF)); }
int32_t SignedHigh(intptr_t v) { return int16_t(uint16_t((uintptr_t(v) >> 16) & 0xFFFF)); }

// A press made while the overlay is open, with no pointer, in a pointer menu, or outside phase 3
// gets its bit set in suppressed_buttons until its release clears it.
bool SuppressPress(const MkbState& s) {
  return s.overlay_open || s.no_pointer || s.pointer_menu || s.phase != 3;
}

// Caller holds the mutex.
void ClearPadActiveInAutoLocked(MkbState& s) {
  // Only input mode 0 drops pad_active on keyboard or mouse activity; other modes leave it set.
  if (s.controls.input_mode == 0) s.pad_active = 0;
}

// Caller holds the mutex.
void ClearKeys(MkbState& s) {
  // Used on focus loss so keys held when focus leaves are not reported as still held afterwards.
  for (auto& key : s.keys) key = 0;
  s.suppressed_buttons = 0;
  s.f2_down = 0;
}

void Reevaluate(MkbState& s, bool force) {
  std::lock_guard lock(s.mutex);
  UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), force);
}

// Marks the window focused on the first input after focus was lost and forces capture to be
// recomputed; does nothing while the test script runs or when already focused.
void NoteInputActivity(MkbState& s) {
  if (ScriptActive()) return;
  std::lock_guard lock(s.mutex);
  if (s.focused) return;
  s.focused = 1;
  UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), true);
}

// Caller holds the mutex.
bool TryBindCapturedKeyLocked(MkbState& s, KeyCode code) {
  if (s.rebind_row < 0) return false;
  if (s.overlay_open && code != kKeyEscape) {
    // The left click that started the rebind arrives in the same input frame or earlier; it is
    // ignored and the rebind stays pending, so the click itself is not bound.
    if (code == kKeyLmb && s.rebind_input_frame >= GetInputFrameId()) return false;
    KeyBindingPair& pair = s.bindings[size_t(s.rebind_row)];
    (s.rebind_col == 0 ? pair.primary : pair.secondary) = code;
    s.bindings_dirty = 1;
  }
  // Escape, or any key while the overlay is closed, only cancels the pending rebind. The result is
  // overlay_open: with the overlay open the key, Escape included, is consumed; with it closed the
  // key goes on to the game.
  s.rebind_row = s.rebind_col = -1;
  return s.overlay_open;
}

void HandleRawMouseButton(MkbState& s, uint16_t flags, const RawButton& b) {
  // Down is tested before up, so a report carrying both flags for one button counts only as a
  // press.
  if (flags & b.down) {
    std::lock_guard lock(s.mutex);
    ClearPadActiveInAutoLocked(s);
    if (SuppressPress(s)) s.suppressed_buttons |= b.bit;
    if (!TryBindCapturedKeyLocked(s, b.code)) s.keys[b.code] = 1;
  } else if (flags & b.up) {
    std::lock_guard lock(s.mutex);
    s.suppressed_buttons &= uint8_t(~b.bit);
    s.keys[b.code] = 0;
    if (s.capture_wanted) ClipCursorToClient(s, true);
  }
}

// Used when the overlay closes: every held button is marked suppressed until released, and pending
// raw and smoothed motion is discarded.
void SuppressHeldMouseButtonsLocked(MkbState& s) {
  uint8_t bits = 0;
  for (int i = 0; i < 5; ++i)
    if (s.button_held[i]) bits |= uint8_t(1u << i);
  s.suppressed_buttons |= bits;
  s.raw_dx = 0;
  s.raw_dy = 0;
  s.smooth_x = s.smooth_y = 0;
}

// The screen an absolute report spans: every display, or the primary one.
void ScreenSize(bool virtual_desktop, int64_t* w, int64_t* h) {
  // Starts from the virtual desktop, which also stands when the primary display cannot be read;
  // both sizes are clamped to at least 1.
  platform::Rect screen = platform::VirtualDesktopRect();
  platform::DisplayInfo primary;
  if (!virtual_desktop && platform::GetDisplay(platform::PrimaryMonitor(), &primary))
    screen = primary.monitor;
  *w = std::max<int64_t>(screen.width(), 1);
  *h = std::max<int64_t>(screen.height(), 1);
}

void HandleRawInput(MkbState& s, const RawMousePacket* packet) {
  if (packet == nullptr || packet->type != 0) return;
  std::unique_lock lock(s.mutex);
  s.raw_absolute = (packet->flags & 0x01) != 0;
  int64_t dx = packet->last_x, dy = packet->last_y;
  // Absolute reports span 0 to 65535 across the screen; they are scaled to pixels and turned into
  // a delta from the last point. With w = 1920, last_x = 32768 gives px = 960. The first report
  // after abs_valid is cleared yields a zero delta.
  if (s.raw_absolute) {
    int64_t w, h;
    ScreenSize((packet->flags & 0x02) != 0, &w, &h);
    const int32_t px = int32_t(w * packet->last_x / 65535);
    const int32_t py = int32_t(h * packet->last_y / 65535);
    dx = s.abs_valid ? px - s.abs_x : 0;
    dy = s.abs_valid ? py - s.abs_y : 0;
    s.abs_x = px;
    s.abs_y = py;
    s.abs_valid = 1;
  }
  if (dx != 0 || dy != 0) {
    bool take = true;
    ClearPadActiveInAutoLocked(s);
    // Motion without capture either turns capture on, when it is now wanted, or is not taken at
    // all.
    if (!s.capture_wanted) {
      if (WantsCursorCaptureLocked(s))
        UpdateCursorCapture(true, true, true);
      else
        take = false;
    }
    // Motion is accumulated only in phase 3; in other phases it still clears pad_active and
    // re-clips the cursor.
    if (take && s.phase == 3) {
      s.raw_dx += dx;
      s.raw_dy += dy;
    }
    if (take) ClipCursorToClient(s, true);
  }
  // Released first because HandleRawMouseButton locks the mutex for each button.
  lock.unlock();
  for (const RawButton& b : kRawButtons) HandleRawMouseButton(s, packet->button_flags, b);
}

// Left, right and middle button presses of the legacy messages.
bool HandleButtonDown(MkbState& s, platform::WindowHandle window, int index, KeyCode code,
                      intptr_t lparam, bool frame_test) {
  NoteInputActivity(s);
  bool menu_update = false;
  {
    std::lock_guard lock(s.mutex);
    if (SuppressPress(s)) s.suppressed_buttons |= uint8_t(1u << index);
    ClearPadActiveInAutoLocked(s);
    // A pending rebind with the overlay open takes the press as the binding and returns true; with
    // frame_test, a press in the frame the rebind started is not bound. With the overlay closed
    // the rebind is cancelled and the press goes on.
    if (s.rebind_row >= 0) {
      if (s.overlay_open) {
        if (!frame_test || GetInputFrameId() > s.rebind_input_frame) {
          KeyBindingPair& pair = s.bindings[size_t(s.rebind_row)];
          (s.rebind_col == 0 ? pair.primary : pair.secondary) = code;
          s.bindings_dirty = 1;
          s.rebind_row = s.rebind_col = -1;
          s.button_held[index] = 1;
          return true;
        }
      } else {
        s.rebind_row = s.rebind_col = -1;
      }
    }
    // Middle presses and presses under the overlay never reach the menu. Without capture or
    // hiding, left sets ui_left_down and ui_click and right sets ui_back; with capture, a left
    // press in phase 1 or a pointer menu sets menu_click.
    if (!s.overlay_open && index != 2) {
      if (!s.capture_wanted && !s.hide_wanted) {
        menu_update = true;
        if (index == 0) {
          s.ui_left_down = 1;
          s.ui_click = 1;
        } else {
          s.ui_back = 1;
        }
      } else if (index == 0 && (s.phase == 1 || s.pointer_menu)) {
        s.menu_click = 1;
      }
    }
    s.button_held[index] = 1;
  }
  // Runs after the lock is released because UpdateMenuCursor locks the mutex itself.
  if (menu_update) UpdateMenuCursor(window, SignedLow(lparam), SignedHigh(lparam));
  return false;
}

void HandleButtonUp(MkbState& s, int index) {
  s.suppressed_buttons &= uint8_t(~(1u << index));
  std::lock_guard lock(s.mutex);
  if (index == 0) s.ui_left_down = 0;
  if (s.capture_wanted) ClipCursorToClient(s, true);
  s.button_held[index] = 0;
}

}  // namespace

bool IsMkbWindowThread() { return window_thread.load() == std::this_thread::get_id(); }

void SetUiMouseEnabled(bool enable, bool force) {
  MkbState& s = GetMkbState();
  // ui_mouse_enabled belongs to the UI mutex, like the Dear ImGui flags it mirrors.
  std::lock_guard ui_lock(UiMutex());
  // Skips when the flag already matches unless force is set; without a Dear ImGui context it
  // returns before recording the flag, so a later call tries again.
  if (!force && s.ui_mouse_enabled == int32_t(enable)) return;
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDrawCursor = false;
  constexpr int kNoMouse = ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange;
  if (enable) {
    io.ConfigFlags &= ~kNoMouse;
  } else {
    // Clears only on the change from enabled, so no stale position or held button stays in Dear
    // ImGui while it ignores the mouse.
    if ((io.ConfigFlags & ImGuiConfigFlags_NoMouse) == 0) {
      // Dear ImGui 1.86 has no ClearInputMouse: drop the position and buttons.
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      for (bool& down : io.MouseDown) down = false;
      io.MouseWheel = io.MouseWheelH = 0;
    }
    io.ConfigFlags |= kNoMouse;
  }
  s.ui_mouse_enabled = enable;
}

void RegisterRawMouse(platform::WindowHandle window) {
  MkbState& s = GetMkbState();
  SyncUiMouseWithOverlay(true);
  platform::WindowHandle previous;
  {
    std::lock_guard lock(s.mutex);
    previous = s.hwnd;
    s.hwnd = window;
    // Clearing abs_valid makes the next absolute report give a zero delta instead of a jump from
    // an old point. A zero window only records the handle and returns.
    s.abs_valid = 0;
    if (window == 0) return;
  }
  window_thread = std::this_thread::get_id();
  if (!ScriptActive()) {
    const platform::WindowState ws = platform::GetWindowState(window);
    std::lock_guard lock(s.mutex);
    // A hidden window counts as focused and a minimized one as unfocused; otherwise focus follows
    // the foreground state.
    s.focused = !ws.visible ? 1 : ws.minimized ? 0 : ws.foreground;
  }
  // Logs only when the handle changes, so repeated calls for one window stay quiet.
  if (window != previous)
    LogPrint(kLogInfo, "mkb: Win32 WM_INPUT Raw Input mouse registered (hwnd=%p)",
             reinterpret_cast<void*>(uintptr_t(window)));
  Reevaluate(s, true);
}

KeyCode KeyCodeFromVirtualKey(uint32_t vk, intptr_t lparam) {
  // Bits 16 to 23 of lparam hold the scan code and bit 24 the extended flag.
  const uint32_t scan = (uint32_t(lparam) >> 16) & 0xFF;
  const bool extended = (uint32_t(lparam) >> 24) & 1;
  // Scan codes are Windows' or, from the SDL window layer, SDL's low byte.
  if (vk == 0x10) vk = (scan == 0x36 || scan == 0xE5) ? 0xA1 : 0xA0;
  if (vk == 0x11) vk = (extended || scan == 0xE4) ? 0xA3 : 0xA2;
  if (vk == 0x12) vk = (extended || scan == 0xE6) ? 0xA5 : 0xA4;
  // Letters, digits and function keys map by range: 'C' gives 3, '5' gives 32, and 0x70 gives 52.
  if (vk >= 'A' && vk <= 'Z') return KeyCode(1 + vk - 'A');
  if (vk >= '0' && vk <= '9') return KeyCode(27 + vk - '0');
  if (vk >= 0x70 && vk <= 0x7B) return KeyCode(52 + vk - 0x70);
  static constexpr std::pair<uint32_t, KeyCode> kMap[] = {
      {0x08, 41}, {0x09, 40}, {0x0D, 38}, {0x1B, 39}, {0x20, 37}, {0x25, 50}, {0x26, 48},
      {0x27, 51}, {0x28, 49}, {0xA0, 42}, {0xA1, 43}, {0xA2, 44}, {0xA3, 45}, {0xA4, 46},
      {0xA5, 47}, {0xBA, 69}, {0xBB, 65}, {0xBC, 71}, {0xBD, 64}, {0xBE, 72}, {0xBF, 73},
      {0xC0, 74}, {0xDB, 66}, {0xDC, 68}, {0xDD, 67}, {0xDE, 70}};
  for (const auto& [key, code] : kMap)
    if (key == vk) return code;
  // Unmapped keys give 0, which the callers treat as no key.
  return 0;
}

bool MapClientToMenu(float x, float y, float w, float h, float* ui_x, float* ui_y) {
  if (w <= 0 || h <= 0) return false;
  // Width at least 1.5 times height picks a 16:9 view, else 4:3; the view fills the height unless
  // that exceeds the width, and is centred. A 1920 x 1080 client gets a 1920 x 1080 view, and the
  // point (960, 540) maps to (256, 222.5).
  const bool wide = 2 * w >= 3 * h;
  const float aspect = wide ? 16.0f / 9.0f : 4.0f / 3.0f;
  float view_w = std::min(aspect * h, w);
  const float view_h = view_w / aspect;
  float left = (w - view_w) / 2;
  // With the UI aspect on, a wide view narrows to its middle three quarters: for 1920 wide, left
  // becomes 240 and view_w 1440, so x = 960 still maps to 256.
  if (wide && IsUiAspectActive()) {
    left += view_w * 0.125f;
    view_w *= 0.75f;
  }
  if (view_w < 1 || view_h < 1) return false;
  const float top = (h - view_h) / 2;
  *ui_x = (x - left) / view_w * 512.0f;
  *ui_y = (y - top) / view_h * 465.0f - 10.0f;
  return true;
}

void UpdateMenuCursor(platform::WindowHandle window, int32_t x, int32_t y) {
  const platform::Rect rect = platform::GetClientRect(window);
  float ui_x, ui_y;
  if (!MapClientToMenu(float(x), float(y), float(rect.width()), float(rect.height()), &ui_x, &ui_y))
    return;
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  // Changes of 0.25 or less on both axes are ignored, so ui_moved is raised only by real movement.
  if (!s.ui_valid || std::fabs(ui_x - s.ui_x) > 0.25f || std::fabs(ui_y - s.ui_y) > 0.25f) {
    s.ui_x = ui_x;
    s.ui_y = ui_y;
    s.ui_valid = 1;
    s.ui_moved = 1;
  }
}

bool MkbWindowProcHook(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam, intptr_t* result) {
  MkbState& s = GetMkbState();
  // While the test script runs, every message except key-ups, set-cursor and title-input goes
  // straight to default handling.
  if (ScriptActive() && message != platform::kWmKeyUp && message != platform::kWmSysKeyUp &&
      message != platform::kWmSetCursor && message != kWmTitleInput)
    return false;
  switch (message) {
    case platform::kWmMove:
    case platform::kWmSize:
    case platform::kWmDisplayChange:
    case kWmExitSizeMove: {
      std::lock_guard lock(s.mutex);
      if (message == kWmExitSizeMove) s.in_size_move = 0;
      const bool capture = WantsCursorCaptureLocked(s), hide = WantsCursorHiddenLocked(s);
      // Moves and resizes re-apply capture only when capture or hiding is wanted; the end of a
      // size-move and a display change always re-apply it.
      if (capture || hide || message == kWmExitSizeMove || message == platform::kWmDisplayChange)
        UpdateCursorCapture(capture, hide, true);
      return false;
    }
    case platform::kWmActivate:
    case kWmActivateApp:
    case kWmSetFocus: {
      std::lock_guard lock(s.mutex);
      // Activation reads the low word of wparam; a nonzero word means active.
      if (message == platform::kWmActivate) s.focused = (wparam & 0xFFFF) != 0;
      else if (message == kWmActivateApp) s.focused = wparam != 0;
      else s.focused = 1;
      if (!s.focused) ClearKeys(s);
      UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), true);
      return false;
    }
    case kWmKillFocus: {
      std::lock_guard lock(s.mutex);
      s.focused = 0;
      ClearKeys(s);
      // Focus loss releases capture and hiding without consulting the wanted state.
      UpdateCursorCapture(false, false, true);
      return false;
    }
    case kWmEnterSizeMove: {
      std::lock_guard lock(s.mutex);
      s.in_size_move = 1;
      // Capture stays off for the whole move or resize; the exit message recomputes it.
      UpdateCursorCapture(false, false, true);
      return false;
    }
    case platform::kWmSetCursor: {
      bool hide, overlay;
      {
        std::lock_guard lock(s.mutex);
        hide = s.hide_wanted;
        overlay = s.overlay_open;
      }
      // Hiding wins; otherwise the arrow is set only over the client area with the overlay closed,
      // and any other case falls to default handling. Setting *result to 1 reports the cursor as
      // set.
      if (hide)
        platform::SetCursor(platform::CursorShape::kBlank);
      else if ((uint32_t(lparam) & 0xFFFF) == platform::kHtClient && !overlay)
        platform::SetCursor(platform::CursorShape::kArrow);
      else
        return false;
      *result = 1;
      return true;
    }
    case platform::kWmInput:
      if (platform::RawMouseInput packet; platform::GetRawMouseInput(lparam, &packet))
        HandleRawInput(s, &packet);
      return false;
    case platform::kWmKeyDown:
    case platform::kWmSysKeyDown: {
      NoteInputActivity(s);
      const KeyCode code = KeyCodeFromVirtualKey(uint32_t(wparam), lparam);
      // Bit 30 of lparam marks an auto-repeat; the F1 toggle, F2 counting and rebind capture act
      // on the first press only.
      const bool repeat = (uint32_t(lparam) >> 30) & 1;
      // F1 toggles the overlay and is always consumed. The flag flips under the lock, the UI mouse
      // is synced with the lock released, and closing also cancels a rebind and suppresses held
      // buttons.
      if (code == kKeyF1 && !repeat) {
        bool open;
        {
          std::lock_guard lock(s.mutex);
          open = !s.overlay_open;
          s.overlay_open = open;
        }
        SyncUiMouseWithOverlay(true);
        std::lock_guard lock(s.mutex);
        if (!open) {
          s.rebind_row = s.rebind_col = -1;
          SuppressHeldMouseButtonsLocked(s);
        }
        UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), true);
        return true;
      }
      if (code == 0) return false;
      {
        std::lock_guard lock(s.mutex);
        ClearPadActiveInAutoLocked(s);
        if (code == kKeyF2 && !repeat) {
          ++s.f2_presses;
          // f2_unbound counts only presses made while no rebind was pending.
          if (s.rebind_row < 0) ++s.f2_unbound;
          s.f2_down = 1;
        }
        if (!repeat && TryBindCapturedKeyLocked(s, code)) return true;
      }
      s.keys[code] = 1;
      return false;
    }
    case platform::kWmKeyUp:
    case platform::kWmSysKeyUp: {
      const KeyCode code = KeyCodeFromVirtualKey(uint32_t(wparam), lparam);
      if (code == kKeyF2) {
        std::lock_guard lock(s.mutex);
        s.f2_down = 0;
      }
      if (code != 0) s.keys[code] = 0;
      return false;
    }
    case platform::kWmMouseMove: {
      bool menu = false;
      {
        std::lock_guard lock(s.mutex);
        // With capture the cursor is re-clipped; without capture or hiding and with the overlay
        // closed, the pointer drives the menu cursor once the lock is dropped.
        if (s.capture_wanted) {
          ClipCursorToClient(s, true);
        } else if (!s.overlay_open && !s.hide_wanted) {
          ClearPadActiveInAutoLocked(s);
          menu = true;
        }
      }
      if (menu) UpdateMenuCursor(window, SignedLow(lparam), SignedHigh(lparam));
      return false;
    }
    case platform::kWmLButtonDown:
    case kWmLButtonDblClk:
      // Only the left button passes frame_test, so only it is kept from binding the click that
      // started a rebind.
      return HandleButtonDown(s, window, 0, kKeyLmb, lparam, true);
    case platform::kWmLButtonUp:
      HandleButtonUp(s, 0);
      return false;
    case platform::kWmRButtonDown:
    case kWmRButtonDblClk:
      return HandleButtonDown(s, window, 1, kKeyRmb, lparam, false);
    case platform::kWmRButtonUp:
      HandleButtonUp(s, 1);
      return false;
    case platform::kWmMButtonDown:
    case kWmMButtonDblClk:
      return HandleButtonDown(s, window, 2, kKeyMmb, lparam, false);
    case platform::kWmMButtonUp:
      HandleButtonUp(s, 2);
      return false;
    case platform::kWmMouseWheel: {
      // The signed high word of wparam is the wheel delta; only its sign counts, so any positive
      // delta is one step up.
      const int16_t delta = int16_t((wparam >> 16) & 0xFFFF);
      if (delta == 0) return false;
      const int32_t step = delta > 0 ? 1 : -1;
      std::lock_guard lock(s.mutex);
      ClearPadActiveInAutoLocked(s);
      if (TryBindCapturedKeyLocked(s, step > 0 ? kKeyWheelUp : kKeyWheelDown)) return true;
      // While capturing in phase 3 each step goes to both queues, each capped at 8 entries, with
      // extra steps dropped; with the menu pointer active it goes to ui_wheel; otherwise it is
      // dropped.
      if (s.capture_wanted && s.phase == 3) {
        if (s.wheel_queue_pad.size() < 8) s.wheel_queue_pad.push_back(step);
        if (s.wheel_queue_game.size() < 8) s.wheel_queue_game.push_back(step);
      } else if (!s.capture_wanted && !s.hide_wanted && !s.overlay_open) {
        s.ui_wheel += step;
      }
      return false;
    }
    case kWmXButtonDown:
    case kWmXButtonUp:
    case kWmXButtonDblClk: {
      // The high word of wparam names the extra button; values other than 1 and 2 are ignored.
      // Bits 0x08 and 0x10 match kRawButtons.
      const uint32_t which = (wparam >> 16) & 0xFFFF;
      if (which != 1 && which != 2) return false;
      const KeyCode code = which == 1 ? kKeyMouse4 : kKeyMouse5;
      const uint8_t bit = which == 1 ? 0x08 : 0x10;
      if (message == kWmXButtonUp) {
        s.suppressed_buttons &= uint8_t(~bit);
        {
          std::lock_guard lock(s.mutex);
          if (s.capture_wanted) ClipCursorToClient(s, true);
        }
        s.keys[code] = 0;
        return false;
      }
      NoteInputActivity(s);
      {
        std::lock_guard lock(s.mutex);
        if (SuppressPress(s)) s.suppressed_buttons |= bit;
        ClearPadActiveInAutoLocked(s);
        if (TryBindCapturedKeyLocked(s, code)) return true;
      }
      s.keys[code] = 1;
      return false;
    }
    case kWmTitleInput: {
      // Clears the pending flag, refreshes focus from the window only when it is visible and not
      // minimized, sets the wanted and applied flags together with hiding implied by capture, then
      // applies the capture directly.
      s.capture_post_pending = false;
      SyncUiMouseWithOverlay(false);
      std::lock_guard lock(s.mutex);
      if (!ScriptActive() && s.hwnd != 0 && platform::IsWindow(s.hwnd)) {
        const platform::WindowState ws = platform::GetWindowState(s.hwnd);
        if (ws.visible && !ws.minimized) s.focused = ws.foreground;
      }
      const bool capture = WantsCursorCaptureLocked(s), hide = WantsCursorHiddenLocked(s);
      s.capture_wanted = capture;
      s.hide_wanted = capture || hide;
      s.applied_valid = 1;
      s.applied_capture = capture;
      s.applied_hide = capture || hide;
      ApplyCursorCaptureLocked(s, capture, hide, (wparam & 4) != 0);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}
