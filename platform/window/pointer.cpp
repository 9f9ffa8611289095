/*
 * Keeps one process-wide pointer record (shape, show counter, clip and fallback position) under a
 * single mutex, and passes each change to the window back end through detail::WithWindow. Reads
 * prefer what the back end reports and fall back to the record. ClipCursor turns screen rectangles
 * into client coordinates with ClientOrigin before handing them on. detail::ResetCursorState puts
 * the record back to its starting values.
 */
#include <algorithm>
#include <mutex>

#include "platform/window/window.h"
#include "platform/window/window_backend.h"

// The pointer: current cursor, display counter, clip and position. The
// record is shared by both back ends, so headless tests read back what the
// program asked for; the SDL back end applies it to the real pointer.
namespace platform {
namespace {

struct PointerState {
  std::mutex mutex;
  CursorShape shape = CursorShape::kArrow;
  int show_count = 0;
  bool clipped = false;
  WindowHandle clip_window = 0;
  Rect clip;
  int32_t x = 0;  // where the pointer is when the back end does not know
  int32_t y = 0;
};

PointerState& State() {
  static PointerState* state = new PointerState;  // never destroyed, as the queue
  return *state;
}

// The client rectangle's top-left corner in screen coordinates.
void ClientOrigin(const WindowState& state, int32_t* x, int32_t* y) {
  // The frame around an empty client area has negative left and top, so subtracting them moves
  // inward: window left 100 with frame left -8 gives client x 108.
  const Rect frame = AdjustWindowRectForDpi({0, 0, 0, 0}, state.style, 96);
  *x = state.rect.left - frame.left;
  *y = state.rect.top - frame.top;
}

}  // namespace

namespace detail {

void ResetCursorState() {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  p.shape = CursorShape::kArrow;
  p.show_count = 0;
  p.clipped = false;
  p.clip_window = 0;
  p.clip = {};
  p.x = p.y = 0;
}

}  // namespace detail

RawMouseInput AbsoluteMouseInput(int32_t x, int32_t y, const Rect& desktop) {
  // Rounded up, so that scaling back (size x value / 65535, truncated) gives
  // the same pixel.
  auto normalise = [](int64_t offset, int64_t size) {
    // The size is at least 1 and the offset is clamped inside it, so nothing is divided by zero
    // and points off the desktop land on its nearest edge.
    size = std::max<int64_t>(size, 1);
    offset = std::clamp<int64_t>(offset, 0, size - 1);
    // Example: size 1920 and offset 960 give (960*65535 + 1919) / 1920 = 32768, and
    // 1920*32768/65535 truncates back to 960.
    return int32_t((offset * 65535 + size - 1) / size);
  };
  RawMouseInput input;
  input.flags = 0x01 | 0x02;
  input.last_x = normalise(int64_t(x) - desktop.left, desktop.width());
  input.last_y = normalise(int64_t(y) - desktop.top, desktop.height());
  return input;
}

Rect VirtualDesktopRect() {
  Rect all;
  bool first = true;
  for (const DisplayInfo& d : EnumerateDisplays()) {
    if (first) {
      all = d.monitor;
      first = false;
    } else {
      all = {std::min(all.left, d.monitor.left), std::min(all.top, d.monitor.top),
             std::max(all.right, d.monitor.right), std::max(all.bottom, d.monitor.bottom)};
    }
  }
  return all;
}

CursorShape SetCursor(CursorShape shape) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  const CursorShape previous = p.shape;
  p.shape = shape;
  detail::WithWindow(0, [&](detail::WindowBackend& backend, WindowState*, void*) {
    backend.SetCursorShape(shape);
  });
  return previous;
}

CursorShape GetCursor() {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  return p.shape;
}

int ShowCursor(bool show) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  // The cursor shows while the count is 0 or more, so two hides need two shows; the back end is
  // told only when the count crosses between -1 and 0.
  const bool was_shown = p.show_count >= 0;
  p.show_count += show ? 1 : -1;
  const bool shown = p.show_count >= 0;
  if (shown != was_shown)
    detail::WithWindow(0, [&](detail::WindowBackend& backend, WindowState*, void*) {
      backend.SetCursorShown(shown);
    });
  return p.show_count;
}

bool GetCursorInfo(CursorInfo* out) {
  if (out == nullptr) return false;
  int32_t x, y;
  // Read before locking, because GetCursorPos takes the same non-recursive mutex.
  GetCursorPos(&x, &y);
  PointerState& p = State();
  std::unique_lock lock(p.mutex);
  out->showing = p.show_count >= 0;
  out->shape = p.shape;
  out->x = x;
  out->y = y;
  lock.unlock();
  void* native = nullptr;
  bool known = false;
  detail::WithWindow(0, [&](detail::WindowBackend& backend, WindowState*, void*) {
    known = backend.WindowUnderCursor(&native);
  });
  // If the back end knows, its native window maps to a handle (0 for none); otherwise the window
  // is found from the position.
  if (known)
    out->window = native != nullptr ? detail::FindWindowByNative(native) : 0;
  else
    out->window = detail::WindowAt(x, y);
  return true;
}

CursorShape SetClassCursor(WindowHandle window, CursorShape shape) {
  CursorShape previous = CursorShape::kNone;
  detail::WithWindow(window, [&](detail::WindowBackend&, WindowState* state, void*) {
    // For an unknown window nothing changes and kNone is returned as the previous shape.
    if (state == nullptr) return;
    previous = state->class_cursor;
    state->class_cursor = shape;
  });
  return previous;
}

bool ClipCursor(WindowHandle window, const Rect* rect) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  bool ok = true;
  const WindowHandle previous = p.clip_window;
  // Setting a clip works on the new window; clearing one works on the window that held the
  // previous clip.
  detail::WithWindow(rect != nullptr ? window : previous,
                     [&](detail::WindowBackend& backend, WindowState* state, void* native) {
    if (rect == nullptr) {
      if (native != nullptr) backend.ClipCursor(native, nullptr);
      return;
    }
    if (state == nullptr) {
      ok = false;
      return;
    }
    int32_t ox, oy;
    ClientOrigin(*state, &ox, &oy);
    const Rect client{rect->left - ox, rect->top - oy, rect->right - ox, rect->bottom - oy};
    if (native != nullptr) backend.ClipCursor(native, &client);
  });
  // On failure the record keeps the earlier clip.
  if (!ok) return false;
  // Moving the clip to another window first frees the old window's clip.
  if (rect != nullptr && previous != 0 && previous != window)
    detail::WithWindow(previous, [](detail::WindowBackend& backend, WindowState*, void* native) {
      if (native != nullptr) backend.ClipCursor(native, nullptr);
    });
  p.clipped = rect != nullptr;
  p.clip_window = rect != nullptr ? window : 0;
  p.clip = rect != nullptr ? *rect : Rect{};
  if (p.clipped) {
    // Keeps the fallback position inside the clip with right and bottom exclusive; the max keeps
    // the range valid when the clip is empty, so a clip from 10 to 10 holds x at 10.
    p.x = std::clamp(p.x, p.clip.left, std::max(p.clip.left, p.clip.right - 1));
    p.y = std::clamp(p.y, p.clip.top, std::max(p.clip.top, p.clip.bottom - 1));
  }
  return true;
}

bool GetClipCursor(Rect* out) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  if (!p.clipped) return false;
  if (out != nullptr) *out = p.clip;
  return true;
}

bool SetCursorPos(int32_t x, int32_t y) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  p.x = x;
  p.y = y;
  detail::WithWindow(0, [&](detail::WindowBackend& backend, WindowState*, void*) {
    backend.WarpCursor(x, y);
  });
  return true;
}

bool GetCursorPos(int32_t* x, int32_t* y) {
  PointerState& p = State();
  std::lock_guard lock(p.mutex);
  bool known = false;
  detail::WithWindow(0, [&](detail::WindowBackend& backend, WindowState*, void*) {
    known = backend.CursorPos(x, y);
  });
  // The back end's position wins; the recorded one is used only when the back end reports none.
  if (!known) {
    *x = p.x;
    *y = p.y;
  }
  return true;
}

void ReleaseMouseCapture(WindowHandle window) {
  detail::WithWindow(window, [](detail::WindowBackend& backend, WindowState*, void* native) {
    if (native != nullptr) backend.ReleaseMouseCapture(native);
  });
}

Rect ClientRectOnScreen(WindowHandle window) {
  const WindowState state = GetWindowState(window);
  const Rect client = GetClientRect(window);
  int32_t x, y;
  ClientOrigin(state, &x, &y);
  return {x, y, x + client.width(), y + client.height()};
}

}  // namespace platform
