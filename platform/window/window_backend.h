#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/window.h"

// What a window back end does below the shared queue and window records.
namespace platform::detail {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void* CreateNative(const WindowState& state) = 0;
  virtual void DestroyNative(void* native) = 0;
  // Brings the native window in line with `state` (style, rectangle, visibility, title).
  virtual void Apply(void* native, const WindowState& state) = 0;
  virtual void Focus(void* native) = 0;
  // Called on the window thread with the queue lock held and nothing queued:
  // returns once something may have arrived. May release the lock meanwhile.
  virtual void WaitForEvents(std::unique_lock<std::mutex>& lock) = 0;
  // Called on the window thread without the queue lock: turns whatever the
  // system has delivered into messages, without waiting.
  virtual void PollEvents() = 0;
  // Another thread queued something for the window thread.
  virtual void Wake() = 0;
  virtual std::vector<DisplayInfo> Displays() = 0;
  virtual bool ChangeMode(size_t display, uint32_t width, uint32_t height) = 0;
  virtual void RestoreMode(size_t display) = 0;
  virtual uint32_t WindowDpi(void* native) = 0;
  // The button's id, or 0 when no box could be shown or it was closed
  // without an answer (as MessageBoxW).
  virtual int ShowMessageBox(WindowHandle owner, void* owner_native, const std::string& text,
                             const std::string& caption, uint32_t flags) = 0;
  // `pump`: called on the window thread (or before it exists), which may
  // fetch the system's pending events first.
  virtual bool KeyDown(uint32_t virtual_key, bool pump) = 0;
  // The system's own window object behind a native record (SDL_Window*).
  virtual void* SystemWindow(void* native) { return native; }
  // The pointer; headless keeps only the shared record (false = not known here).
  virtual void SetCursorShape(CursorShape shape) {}
  virtual void SetCursorShown(bool shown) {}
  // `client` in the window's client coordinates; null releases the clip.
  virtual void ClipCursor(void* native, const Rect* client) {}
  virtual bool CursorPos(int32_t* x, int32_t* y) { return false; }
  virtual void WarpCursor(int32_t x, int32_t y) {}
  virtual void ReleaseMouseCapture(void* native) {}
  // The window under the pointer as the system sees it (false = not known here).
  virtual bool WindowUnderCursor(void** native) { return false; }
  // Shows the window's pixels (SetWindowPixels); nothing to do headless.
  virtual void ShowPixels(void* native, const std::vector<uint32_t>& bgra) {}
};

std::unique_ptr<WindowBackend> MakeHeadlessBackend();
// Null when SDL's video cannot start.
std::unique_ptr<WindowBackend> MakeSdlBackend();

// Used by back ends to feed system events into the queue, on any thread.
void PostSystemMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Window whose native object is `native` (0 when none).
WindowHandle FindWindowByNative(void* native);
// Records a move or resize that the system made, so the state stays true.
void NoteSystemRect(WindowHandle window, const Rect& rect);
void NoteSystemMinimized(WindowHandle window, bool minimized);
// The system moved the keyboard focus to (or away from) the window.
void NoteSystemForeground(WindowHandle window, bool foreground);

// Runs `fn` under the queue lock with the back end and the window's record
// (null when the window does not exist).
void WithWindow(WindowHandle window,
                const std::function<void(WindowBackend&, WindowState*, void* native)>& fn);
// The visible window whose rectangle holds the point, newest first (0 = none).
WindowHandle WindowAt(int32_t x, int32_t y);
// Forgets the pointer's state (cursor, counter, clip, position).
void ResetCursorState();

// Forgets every window and queued message and goes back to a fresh headless
// back end; the next thread to create a window becomes the window thread.
void ResetWindowSystem();

}  // namespace platform::detail
