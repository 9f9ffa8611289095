/*
 * Hides, shows and confines the system pointer over the game window. The predicates decide from
 * MkbState whether the pointer should be hidden or captured. ApplyCursorCaptureLocked acts on that
 * decision: it clips through ClipCursorToClient, sets the class and current cursor to blank or
 * arrow, and steps the system show counter until it crosses zero. It stores clipped, cursor_hidden
 * and os_cursor_visible in the state, so later calls skip repeated work unless `force` is set. No
 * clipping happens while a test script is active.
 */
#include "input/mkb_cursor.h"

#include <algorithm>
#include <cstdlib>

#include "input/input_recorder.h"
#include "platform/window/window.h"

namespace {

using platform::CursorShape;

// Reads the atomic flag, so callers need not hold the mutex.
bool ScriptActive() { return GetMkbState().autotest_active.load(); }

// The counter moves one step per call; a bound keeps a broken counter from
// spinning forever.
void ShowCursorUntilShown() {
  for (int i = 0; i < 256 && platform::ShowCursor(true) < 0; ++i) {
  }
}

void HideCursorUntilHidden() {
  for (int i = 0; i < 256 && platform::ShowCursor(false) >= 0; ++i) {
  }
}

bool Visible(const platform::CursorInfo& info) {
  return info.showing && info.shape != CursorShape::kNone && info.shape != CursorShape::kBlank;
}

// Whether the user sees a pointer: the probed counter and the current
// cursor, or, with the pointer over this window, what the system shows.
bool OsCursorVisible(const MkbState& s, int probe) {
  const CursorShape current = platform::GetCursor();
  // The window's cursor must be a real shape and the probed counter non-negative. When the system
  // reports the pointer over this window, its own answer replaces that estimate.
  bool visible = current != CursorShape::kNone && current != CursorShape::kBlank && probe >= 0;
  platform::CursorInfo info;
  if (platform::GetCursorInfo(&info) && info.window == s.hwnd) visible = Visible(info);
  return visible;
}

}  // namespace

bool QueryOsCursorVisible(platform::WindowHandle window, bool stored) {
  platform::CursorInfo info;
  // Falls back to `stored` when the window is gone, cursor info is unavailable, or the pointer is
  // over another window.
  if (window == 0 || !platform::IsWindow(window) || !platform::GetCursorInfo(&info) || info.window != window)
    return stored;
  return Visible(info);
}

bool WantsCursorHiddenLocked(const MkbState& s) {
  // In phase 4 the pointer hides only when pointer_menu is set. Phase 0, focus loss, sizing or
  // moving, the overlay and no_pointer each keep it shown.
  return !IsInputScripted() && s.focused && !s.in_size_move && !s.overlay_open && s.phase != 0 &&
         !s.no_pointer && (s.phase != 4 || s.pointer_menu);
}

bool WantsCursorCaptureLocked(const MkbState& s) {
  // Capture also requires input_mode other than 2, the mode SnapshotMkbState reports as a
  // controller.
  return WantsCursorHiddenLocked(s) && s.controls.input_mode != 2;
}

bool WantsCursorHidden() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return WantsCursorHiddenLocked(s);
}

bool WantsCursorCapture() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return WantsCursorCaptureLocked(s);
}

void ClipCursorToClient(MkbState& s, bool recentre) {
  if (ScriptActive() || s.hwnd == 0 || !platform::IsWindow(s.hwnd)) return;
  const platform::WindowState ws = platform::GetWindowState(s.hwnd);
  if (!ws.visible || ws.minimized) return;
  platform::ReleaseMouseCapture(s.hwnd);
  platform::Rect clip = platform::ClientRectOnScreen(s.hwnd);
  if (clip.width() <= 0 || clip.height() <= 0) return;
  platform::DisplayInfo display;
  // The clip is cut down to the monitor holding the window, so a window partly off screen is held
  // only to its visible part.
  if (platform::GetDisplay(platform::MonitorFromWindow(s.hwnd, false), &display)) {
    clip = {std::max(clip.left, display.monitor.left), std::max(clip.top, display.monitor.top),
            std::min(clip.right, display.monitor.right),
            std::min(clip.bottom, display.monitor.bottom)};
  }
  // The 2-pixel inset applies only when both sides exceed 8. For example, a 1280x720 client at
  // (0,0) clips to (2,2)-(1278,718).
  if (clip.width() > 8 && clip.height() > 8)
    clip = {clip.left + 2, clip.top + 2, clip.right - 2, clip.bottom - 2};
  if (clip.width() <= 0 || clip.height() <= 0) return;
  platform::Rect current;
  // ClipCursor is called only when the current clip differs or cannot be read.
  if (!platform::GetClipCursor(&current) || current != clip) platform::ClipCursor(s.hwnd, &clip);
  // An absolute device (remote desktop, tablet) sets the pointer itself.
  if (s.raw_absolute) return;
  const int32_t cx = (clip.left + clip.right) / 2, cy = (clip.top + clip.bottom) / 2;
  int32_t x, y;
  // With `recentre`, a pointer within an eighth of the clip width and height from the centre is
  // left alone. For a 1276-pixel-wide clip, that is 159 pixels horizontally.
  if (recentre && platform::GetCursorPos(&x, &y) &&
      4 * std::abs(int64_t(x) - cx) <= std::max(clip.width() / 2, 1) &&
      4 * std::abs(int64_t(y) - cy) <= std::max(clip.height() / 2, 1))
    return;
  platform::SetCursorPos(cx, cy);
}

void ApplyCursorCaptureLocked(MkbState& s, bool capture, bool hide, bool force) {
  if (s.hwnd == 0 || !platform::IsWindow(s.hwnd)) return;
  const bool was_clipped = s.clipped, was_hidden = s.cursor_hidden;
  if (capture) {
    // A test script never holds the real pointer.
    if (!ScriptActive()) ClipCursorToClient(s, was_clipped);
    s.clipped = 1;
  } else {
    // The clip is released only if this code set it or `force` is given.
    if ((was_clipped || force) && !ScriptActive()) platform::ClipCursor(s.hwnd, nullptr);
    s.clipped = 0;
    if (!hide) {
      platform::SetClassCursor(s.hwnd, CursorShape::kArrow);
      // An arrow already shown and not forced needs no counter work.
      if (!force && !was_hidden && s.os_cursor_visible) return;
      ShowCursorUntilShown();
      platform::SetCursor(CursorShape::kArrow);
      s.cursor_hidden = 0;
      // A show followed by a hide leaves the counter where it was and yields a reading for
      // OsCursorVisible.
      const int probe = platform::ShowCursor(true);
      platform::ShowCursor(false);
      s.os_cursor_visible = OsCursorVisible(s, probe);
      return;
    }
  }
  platform::SetClassCursor(s.hwnd, CursorShape::kBlank);
  // When the cursor is already hidden, the blank cursor is reapplied cheaply. The counter is
  // driven down again only if the system shows a visible pointer over this window.
  if (was_hidden && !force) {
    if (platform::GetCursor() != CursorShape::kBlank) platform::SetCursor(CursorShape::kBlank);
    platform::CursorInfo info;
    if (platform::GetCursorInfo(&info) && info.window == s.hwnd && Visible(info)) {
      // Something showed the pointer again behind our back.
      HideCursorUntilHidden();
      platform::SetCursor(CursorShape::kBlank);
      s.os_cursor_visible = platform::GetCursorInfo(&info) && Visible(info);
    } else {
      s.os_cursor_visible = 0;
    }
    return;
  }
  HideCursorUntilHidden();
  platform::SetCursor(CursorShape::kBlank);
  s.cursor_hidden = 1;
  // A hide then a show probes the counter without changing it.
  const int probe = platform::ShowCursor(false);
  platform::ShowCursor(true);
  s.os_cursor_visible = OsCursorVisible(s, probe);
}
