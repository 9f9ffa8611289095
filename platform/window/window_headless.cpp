/*
 * A headless window back end that creates no native windows: every per-window operation does
 * nothing and returns null or nothing. Its display list, window DPI, key states and message-box
 * answers come from one process-wide HeadlessState guarded by its own mutex, which the headless::
 * functions set and read. WaitForEvents blocks on a condition variable while holding the queue
 * lock, and Wake notifies it, so a message posted from another thread ends the wait. Reset clears
 * the window system first and then restores every HeadlessState field to its default.
 */
#include "platform/window/window_headless.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/window/window_backend.h"

namespace platform {
namespace {

DisplayInfo DefaultDisplay() {
  DisplayInfo d;
  d.device_name = "DISPLAY1";
  d.device_string = "Headless Display";
  d.monitor = {0, 0, 1920, 1080};
  d.work = {0, 0, 1920, 1040};
  d.primary = true;
  d.has_current_mode = d.has_desktop_mode = true;
  d.current_mode = d.desktop_mode = {1920, 1080, 32, 60};
  d.modes = {{1920, 1080, 32, 60}, {1280, 720, 32, 60}};
  d.dpi = 96;
  return d;
}

// The low four bits of the flags pick the box kind: an OK-only box is answered with kIdOk, and
// every other kind with kIdCancel.
int DefaultResponse(const headless::ShownMessageBox& box) {
  return (box.flags & 0xF) == kMbOk ? kIdOk : kIdCancel;
}

struct HeadlessState {
  std::mutex mutex;
  // Starts as the same single display that Reset restores.
  std::vector<DisplayInfo> displays{DefaultDisplay()};
  // Zero means the DPI is unknown.
  uint32_t window_dpi = 0;
  bool mode_change_fails = false;
  int mode_changes = 0;
  // A key with no entry counts as up.
  std::map<uint32_t, bool> keys;
  std::vector<headless::ShownMessageBox> boxes;
  std::function<int(const headless::ShownMessageBox&)> responder = DefaultResponse;
};

HeadlessState& State() {
  // The state is never deleted, so no destructor runs for it at exit and later calls still find
  // it.
  static HeadlessState* state = new HeadlessState;
  return *state;
}

class HeadlessBackend final : public detail::WindowBackend {
 public:
  void* CreateNative(const WindowState&) override { return nullptr; }
  void DestroyNative(void*) override {}
  void Apply(void*, const WindowState&) override {}
  void Focus(void*) override {}
  // The wait releases the queue lock while blocked and takes it back before returning. A spurious
  // wakeup also returns, which the contract allows because it only promises that something may
  // have arrived.
  void WaitForEvents(std::unique_lock<std::mutex>& lock) override { cv_.wait(lock); }
  void PollEvents() override {}
  void Wake() override { cv_.notify_all(); }

  std::vector<DisplayInfo> Displays() override {
    HeadlessState& s = State();
    std::lock_guard lock(s.mutex);
    return s.displays;
  }

  // Only the width and height of the current mode change; bit depth and refresh are kept. The
  // monitor rectangle is resized from its top-left corner and the work area stays as it was. For
  // example, 1280x720 on the default display gives a monitor of {0, 0, 1280, 720}. Only successful
  // changes are counted.
  bool ChangeMode(size_t display, uint32_t width, uint32_t height) override {
    HeadlessState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.mode_change_fails || display >= s.displays.size()) return false;
    DisplayInfo& d = s.displays[display];
    d.current_mode.width = width;
    d.current_mode.height = height;
    d.monitor.right = d.monitor.left + int32_t(width);
    d.monitor.bottom = d.monitor.top + int32_t(height);
    ++s.mode_changes;
    return true;
  }

  // Restoring is not counted in mode_changes, and an out-of-range display is ignored.
  void RestoreMode(size_t display) override {
    HeadlessState& s = State();
    std::lock_guard lock(s.mutex);
    if (display >= s.displays.size()) return;
    DisplayInfo& d = s.displays[display];
    d.current_mode = d.desktop_mode;
    d.monitor.right = d.monitor.left + int32_t(d.desktop_mode.width);
    d.monitor.bottom = d.monitor.top + int32_t(d.desktop_mode.height);
  }

  uint32_t WindowDpi(void*) override {
    HeadlessState& s = State();
    std::lock_guard lock(s.mutex);
    return s.window_dpi;
  }

  int ShowMessageBox(WindowHandle owner, void*, const std::string& text,
                     const std::string& caption, uint32_t flags) override {
    HeadlessState& s = State();
    // The responder is copied under the lock and called after the lock is released, so a responder
    // can itself call headless functions that take s.mutex. The box is recorded before it is
    // answered.
    std::function<int(const headless::ShownMessageBox&)> responder;
    headless::ShownMessageBox box{owner, text, caption, flags};
    {
      std::lock_guard lock(s.mutex);
      s.boxes.push_back(box);
      responder = s.responder;
    }
    return responder(box);
  }

  bool KeyDown(uint32_t virtual_key, bool) override {
    HeadlessState& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.keys.find(virtual_key);
    return it != s.keys.end() && it->second;
  }

 private:
  std::condition_variable cv_;
};

}  // namespace

namespace detail {
std::unique_ptr<WindowBackend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }
}  // namespace detail

namespace headless {

void Reset() {
  // Windows and queued messages are forgotten before the scripted state is restored.
  detail::ResetWindowSystem();
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  s.displays = {DefaultDisplay()};
  s.window_dpi = 0;
  s.mode_change_fails = false;
  s.mode_changes = 0;
  s.keys.clear();
  s.boxes.clear();
  s.responder = DefaultResponse;
}

void SetDisplays(const std::vector<DisplayInfo>& displays) {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  s.displays = displays;
}

void SetWindowDpi(uint32_t dpi) {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  s.window_dpi = dpi;
}

void SetModeChangeFails(bool fails) {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  s.mode_change_fails = fails;
}

int ModeChangeCount() {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  return s.mode_changes;
}

void InjectMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  detail::PostSystemMessage(window, message, wparam, lparam);
}

void SetKeyDown(uint32_t virtual_key, bool down) {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  // Storing false has the same effect as having no entry.
  s.keys[virtual_key] = down;
}

std::vector<ShownMessageBox> MessageBoxes() {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  return s.boxes;
}

void SetMessageBoxResponder(std::function<int(const ShownMessageBox&)> responder) {
  HeadlessState& s = State();
  std::lock_guard lock(s.mutex);
  // An empty function brings back the default answers.
  s.responder = responder ? std::move(responder) : DefaultResponse;
}

}  // namespace headless
}  // namespace platform
