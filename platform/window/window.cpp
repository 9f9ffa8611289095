/*
 * Keeps every window's state, a posted-message queue and a list of messages sent from other
 * threads in one process-wide Queue guarded by a single mutex, and passes visible changes on to a
 * back end, which is headless unless InitWindowSystem manages to start SDL. The first thread that
 * creates a window or pumps messages becomes the window thread. On that thread, GetMessage and
 * PeekMessage first run messages sent from other threads, then hand out posted ones, and
 * DispatchMessage calls the window procedure. Every window procedure is called with the mutex
 * released, so it can call back into these functions. Raw mouse reports live in a separate locked
 * ring, and display queries, message boxes and key state go through the back end.
 */
#include "platform/window/window.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/window/window_backend.h"

namespace platform {
namespace {

// One window's entry: the state the program asked for, its procedure, and the back end's native
// object, which stays null when the back end made none.
struct WindowRecord {
  WindowState state;
  WindowProc proc = nullptr;
  void* native = nullptr;
};

// Lives on the sending thread's stack. The window thread fills result and sets done under the
// queue mutex, and the sender waits on done_cv until done is true.
struct SentMessage {
  Message message;
  intptr_t result = 0;
  bool done = false;
};

// One queue for the process: the game has one window thread (the main
// thread); the launcher and the progress windows run on it too.
struct Queue {
  std::mutex mutex;
  std::condition_variable done_cv;  // senders wait here for their result
  // Ordered by handle, and handles only grow, so iteration runs from the oldest window to the
  // newest.
  std::map<WindowHandle, WindowRecord> windows;
  std::deque<Message> posted;
  std::deque<SentMessage*> sent;
  // Meaningful only while window_thread_set is true; ResetWindowSystem clears the flag so that the
  // next caller to claim it becomes the window thread.
  std::thread::id window_thread;
  bool window_thread_set = false;
  // Starts at 1 so that 0 stays free to mean no window.
  WindowHandle next_handle = 1;
  std::unique_ptr<detail::WindowBackend> backend;
  Backend kind = Backend::kHeadless;
};

Queue& TheQueue() {
  static Queue* queue = new Queue;  // never destroyed: threads may post at exit
  return *queue;
}

// Every caller already holds q.mutex. The headless back end is created lazily, so a program that
// never calls InitWindowSystem still works.
detail::WindowBackend& BackendLocked(Queue& q) {
  if (!q.backend) q.backend = detail::MakeHeadlessBackend();
  return *q.backend;
}

bool OnWindowThread(const Queue& q) {
  return q.window_thread_set && q.window_thread == std::this_thread::get_id();
}

// The first caller wins; later calls from any thread leave the window thread unchanged.
void ClaimWindowThread(Queue& q) {
  if (!q.window_thread_set) {
    q.window_thread = std::this_thread::get_id();
    q.window_thread_set = true;
  }
}

WindowRecord* FindLocked(Queue& q, WindowHandle window) {
  auto it = q.windows.find(window);
  return it == q.windows.end() ? nullptr : &it->second;
}

// Runs every message sent from other threads; lock held on entry and exit.
void RunSentLocked(Queue& q, std::unique_lock<std::mutex>& lock) {
  // The lock is dropped around each procedure call so the procedure can call back into this file
  // without deadlocking. Messages sent in the meantime are picked up by the same loop.
  while (!q.sent.empty()) {
    SentMessage* s = q.sent.front();
    q.sent.pop_front();
    WindowRecord* w = FindLocked(q, s->message.window);
    // A window destroyed before its turn still completes the send with result 0, so its sender
    // does not wait forever.
    WindowProc proc = w != nullptr ? w->proc : nullptr;
    lock.unlock();
    intptr_t result = 0;
    if (proc != nullptr)
      result = proc(s->message.window, s->message.message, s->message.wparam, s->message.lparam);
    lock.lock();
    s->result = result;
    s->done = true;
    // notify_all is used because several senders may wait on this one condition variable, each for
    // its own done flag.
    q.done_cv.notify_all();
  }
}

void ApplyLocked(Queue& q, WindowRecord& w) {
  if (w.native != nullptr) BackendLocked(q).Apply(w.native, w.state);
}

// Area of the intersection, 0 when the rectangles only touch or lie apart: {0,0,10,10} and
// {5,5,20,20} give 5 * 5 = 25.
int64_t Overlap(const Rect& a, const Rect& b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// Squared gap between the rectangles, counting 0 on any axis where they overlap: {0,0,10,10} and
// {13,14,20,20} give dx = 3 and dy = 4, so 25.
int64_t DistanceSquared(const Rect& a, const Rect& b) {
  int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

// The hooks have their own mutex, so ReportNativeGone can run while q.mutex is held.
std::mutex gone_hooks_mutex;
std::vector<NativeWindowGoneHook> gone_hooks;

// Copies the list under the lock and calls the copy unlocked, so a hook may add another hook
// without deadlocking.
void ReportNativeGone(void* native) {
  std::vector<NativeWindowGoneHook> hooks;
  {
    std::lock_guard lock(gone_hooks_mutex);
    hooks = gone_hooks;
  }
  for (NativeWindowGoneHook hook : hooks) hook(native);
}

}  // namespace

namespace detail {

// Lets back-end code enqueue the messages it translates from system events; it behaves exactly as
// PostMessage does.
void PostSystemMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  PostMessage(window, message, wparam, lparam);
}

// Linear scan over all windows; returns 0 when none matches.
WindowHandle FindWindowByNative(void* native) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  for (auto& [handle, w] : q.windows)
    if (w.native == native) return handle;
  return 0;
}

// Records a rectangle reported by the system without calling Apply, so the change is not echoed
// back to the back end. Unknown handles are ignored.
void NoteSystemRect(WindowHandle window, const Rect& rect) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (WindowRecord* w = FindLocked(q, window)) w->state.rect = rect;
}

void NoteSystemMinimized(WindowHandle window, bool minimized) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (WindowRecord* w = FindLocked(q, window)) w->state.minimized = minimized;
}

// fn runs with q.mutex held, so it must not call any function here that takes the mutex. For an
// unknown handle, state and native are both null.
void WithWindow(WindowHandle window,
                const std::function<void(WindowBackend&, WindowState*, void* native)>& fn) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  fn(BackendLocked(q), w != nullptr ? &w->state : nullptr, w != nullptr ? w->native : nullptr);
}

// Walks from the highest handle down, so the newest of several overlapping windows wins. The
// rectangle is half-open: {0,0,100,100} contains (99,99) but not (100,100).
WindowHandle WindowAt(int32_t x, int32_t y) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  for (auto it = q.windows.rbegin(); it != q.windows.rend(); ++it) {
    const WindowState& state = it->second.state;
    if (state.visible && !state.minimized && x >= state.rect.left && x < state.rect.right &&
        y >= state.rect.top && y < state.rect.bottom)
      return it->first;
  }
  return 0;
}

// Only one window can be foreground. Gaining it clears the flag on every other window; losing it
// clears only this one.
void NoteSystemForeground(WindowHandle window, bool foreground) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  if (foreground)
    for (auto& [handle, other] : q.windows) other.state.foreground = false;
  w->state.foreground = foreground;
}

// Destroys every native object without sending WM_DESTROY, then drops all windows and posted
// messages and falls back to a headless back end with no window thread.
void ResetWindowSystem() {
  ResetCursorState();
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  for (auto& [handle, w] : q.windows) {
    if (w.native == nullptr) continue;
    // Hooks hear about the SDL window before it is destroyed, so they can release surfaces built
    // on it.
    if (q.kind == Backend::kSdl) ReportNativeGone(BackendLocked(q).SystemWindow(w.native));
    BackendLocked(q).DestroyNative(w.native);
  }
  q.windows.clear();
  q.posted.clear();
  q.window_thread_set = false;
  q.backend = MakeHeadlessBackend();
  q.kind = Backend::kHeadless;
}

}  // namespace detail

// If SDL fails to start, this falls back to headless and returns false; asking for headless
// directly returns true.
bool InitWindowSystem(Backend backend) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (backend == Backend::kSdl) {
    if (auto sdl = detail::MakeSdlBackend()) {
      q.backend = std::move(sdl);
      q.kind = Backend::kSdl;
      return true;
    }
  }
  q.backend = detail::MakeHeadlessBackend();
  q.kind = Backend::kHeadless;
  return backend == Backend::kHeadless;
}

Backend ActiveBackend() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.kind;
}

// The visible bit is split out of style into state.visible, and GetWindowStyle adds it back. The
// rectangle is the outer frame: x=10, y=20, width 640, height 480 gives {10, 20, 650, 500}.
WindowHandle CreateWindow(const std::string& class_name, const std::string& title,
                          uint32_t style, uint32_t ex_style, int32_t x, int32_t y, int32_t width,
                          int32_t height, WindowProc proc) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  ClaimWindowThread(q);
  WindowRecord w;
  w.state.class_name = class_name;
  w.state.title = title;
  w.state.style = style & ~kStyleVisible;
  w.state.ex_style = ex_style;
  w.state.rect = {x, y, x + width, y + height};
  w.state.visible = (style & kStyleVisible) != 0;
  w.proc = proc;
  // A null native is kept: the window still exists and its state still changes, but nothing is
  // shown.
  w.native = BackendLocked(q).CreateNative(w.state);
  WindowHandle handle = q.next_handle++;
  q.windows.emplace(handle, std::move(w));
  return handle;
}

WindowHandle CreateLayeredWindow(const std::string& class_name, const std::string& title,
                                 int32_t x, int32_t y, uint32_t width, uint32_t height,
                                 const std::vector<uint32_t>& bgra) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  ClaimWindowThread(q);
  WindowRecord w;
  w.state.class_name = class_name;
  w.state.title = title;
  w.state.style = kStylePopup;
  w.state.ex_style = kExStyleLayered;
  w.state.rect = {x, y, x + int32_t(width), y + int32_t(height)};
  w.state.pixels = bgra;
  w.native = BackendLocked(q).CreateNative(w.state);
  // Under SDL, a layered window without a native object fails with 0 and takes no handle.
  // Headless, it is kept along with its pixels.
  if (w.native == nullptr && q.kind == Backend::kSdl) return 0;
  WindowHandle handle = q.next_handle++;
  q.windows.emplace(handle, std::move(w));
  return handle;
}

void AddNativeWindowGoneHook(NativeWindowGoneHook hook) {
  std::lock_guard lock(gone_hooks_mutex);
  // Adding the same hook twice keeps only one entry.
  if (std::find(gone_hooks.begin(), gone_hooks.end(), hook) == gone_hooks.end()) gone_hooks.push_back(hook);
}

// WM_DESTROY goes to the procedure with the lock released. The window is then looked up again,
// because the procedure may already have destroyed it.
bool DestroyWindow(WindowHandle window) {
  Queue& q = TheQueue();
  WindowProc proc;
  {
    std::lock_guard lock(q.mutex);
    WindowRecord* w = FindLocked(q, window);
    if (w == nullptr) return false;
    proc = w->proc;
  }
  if (proc != nullptr) proc(window, kWmDestroy, 0, 0);
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return true;  // destroyed again from inside WM_DESTROY
  // The native object is destroyed while q.mutex is held, so gone-hooks run under that lock.
  if (w->native != nullptr) {
    detail::WindowBackend& backend = BackendLocked(q);
    if (q.kind == Backend::kSdl) ReportNativeGone(backend.SystemWindow(w->native));
    backend.DestroyNative(w->native);
  }
  q.windows.erase(window);
  return true;
}

bool IsWindow(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return FindLocked(q, window) != nullptr;
}

bool IsWindowVisible(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  return w != nullptr && w->state.visible;
}

bool IsIconic(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  return w != nullptr && w->state.minimized;
}

// kMinimize keeps visible true and drops foreground. kHide and kShow leave minimized unchanged.
void ShowWindow(WindowHandle window, ShowCommand command) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  switch (command) {
    case ShowCommand::kHide: w->state.visible = false; break;
    case ShowCommand::kShow: w->state.visible = true; break;
    case ShowCommand::kMinimize:
      w->state.visible = true;
      w->state.minimized = true;
      w->state.foreground = false;
      break;
    case ShowCommand::kRestore:
      w->state.visible = true;
      w->state.minimized = false;
      break;
  }
  ApplyLocked(q, *w);
}

// A move keeps the current size, and a resize keeps the new top-left corner. From {0,0,100,50},
// x=10, y=20, width 200, height 80 with no flags gives {10,20,110,70} and then {10,20,210,100}.
void SetWindowPos(WindowHandle window, ZOrder z, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t flags) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  Rect& r = w->state.rect;
  if ((flags & kSwpNoMove) == 0) {
    int32_t width_now = r.width(), height_now = r.height();
    r = {x, y, x + width_now, y + height_now};
  }
  if ((flags & kSwpNoSize) == 0) {
    r.right = r.left + width;
    r.bottom = r.top + height;
  }
  // ZOrder::kNone leaves topmost alone even without kSwpNoZOrder; kNotTopmost clears it.
  if ((flags & kSwpNoZOrder) == 0 && z != ZOrder::kNone) w->state.topmost = z == ZOrder::kTopmost;
  if (flags & kSwpShowWindow) w->state.visible = true;
  // Counts every call that finds the window, including calls whose flags change nothing.
  ++w->state.set_pos_calls;
  ApplyLocked(q, *w);
}

// Rebuilds the visible and minimized bits from the state flags; returns 0 for an unknown window.
uint32_t GetWindowStyle(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return 0;
  return w->state.style | (w->state.visible ? kStyleVisible : 0) |
         (w->state.minimized ? kStyleMinimize : 0);
}

void SetWindowStyle(WindowHandle window, uint32_t style) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  // The minimized bit is dropped and state.minimized is left unchanged, so this cannot minimize or
  // restore a window.
  w->state.style = style & ~(kStyleVisible | kStyleMinimize);
  w->state.visible = (style & kStyleVisible) != 0;
  ApplyLocked(q, *w);
}

Rect GetWindowRect(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  return w != nullptr ? w->state.rect : Rect{};
}

void SetWindowTitle(WindowHandle window, const std::string& title) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  w->state.title = title;
  ApplyLocked(q, *w);
}

// Measures the frame by growing an empty rectangle at 96 DPI, then subtracts its size. An 800x600
// overlapped window has a 16x39 frame, so its client is {0,0,784,561}. Results below zero are
// clamped to 0.
Rect GetClientRect(WindowHandle window) {
  const WindowState state = GetWindowState(window);
  const Rect frame = AdjustWindowRectForDpi({0, 0, 0, 0}, state.style, 96);
  return {0, 0, std::max(0, state.rect.width() - frame.width()),
          std::max(0, state.rect.height() - frame.height())};
}

namespace {

// A fixed ring of reports where handle h lives in slot h % 1024. handles[] records which handle
// last filled each slot, so an old handle can be told apart from the newer one that overwrote it.
struct RawInputRing {
  std::mutex mutex;
  static constexpr size_t kSize = 1024;
  RawMouseInput inputs[kSize];
  intptr_t handles[kSize] = {};
  // Starts at 1, so no handle is 0 and the zeroed handles[] never matches a real one.
  intptr_t next = 1;
};

RawInputRing& TheRawInputRing() {
  static RawInputRing* ring = new RawInputRing;  // never destroyed, as the queue
  return *ring;
}

}  // namespace

intptr_t QueueRawMouseInput(const RawMouseInput& input) {
  RawInputRing& r = TheRawInputRing();
  std::lock_guard lock(r.mutex);
  // Handle 1025 overwrites slot 1, after which handle 1 reads back as not found.
  const intptr_t handle = r.next++;
  r.inputs[size_t(handle) % RawInputRing::kSize] = input;
  r.handles[size_t(handle) % RawInputRing::kSize] = handle;
  return handle;
}

bool GetRawMouseInput(intptr_t handle, RawMouseInput* out) {
  if (handle <= 0 || out == nullptr) return false;
  RawInputRing& r = TheRawInputRing();
  std::lock_guard lock(r.mutex);
  const size_t slot = size_t(handle) % RawInputRing::kSize;
  if (r.handles[slot] != handle) return false;
  *out = r.inputs[slot];
  return true;
}

// Marks this window foreground and clears every other window before asking the back end to focus
// it. Unknown handles change nothing.
void FocusWindow(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  for (auto& [handle, other] : q.windows) other.state.foreground = false;
  w->state.foreground = true;
  if (w->native != nullptr) BackendLocked(q).Focus(w->native);
}

// Returns a copy, so callers can read it after the lock is released; an unknown handle gives a
// default WindowState.
WindowState GetWindowState(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  return w != nullptr ? w->state : WindowState{};
}

void SetWindowPixels(WindowHandle window, std::vector<uint32_t> bgra) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return;
  w->state.pixels = std::move(bgra);
  if (w->native != nullptr) BackendLocked(q).ShowPixels(w->native, w->state.pixels);
}

// Returns null headless even when a native object exists, since only under SDL does SystemWindow
// give the renderer a window.
void* NativeWindow(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr || w->native == nullptr || q.kind != Backend::kSdl) return nullptr;
  return BackendLocked(q).SystemWindow(w->native);
}

// Window 0 is accepted as a thread message. The wake is skipped on the window thread, because its
// GetMessage checks the queue before waiting.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (window != 0 && FindLocked(q, window) == nullptr) return false;
  q.posted.push_back({window, message, wparam, lparam});
  if (!OnWindowThread(q)) BackendLocked(q).Wake();
  return true;
}

// On the window thread, or before any thread has claimed it, the procedure runs directly on the
// caller. From any other thread, the message waits in sent until the window thread's GetMessage or
// PeekMessage runs it.
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Queue& q = TheQueue();
  std::unique_lock lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return 0;
  if (OnWindowThread(q) || !q.window_thread_set) {
    WindowProc proc = w->proc;
    lock.unlock();
    return proc != nullptr ? proc(window, message, wparam, lparam) : 0;
  }
  // s lives in this stack frame and stays valid, because this call does not return until done is
  // set.
  SentMessage s{{window, message, wparam, lparam}};
  q.sent.push_back(&s);
  BackendLocked(q).Wake();
  q.done_cv.wait(lock, [&] { return s.done; });
  return s.result;
}

// Unlike PostMessage, this does not call the back end's Wake.
void PostQuitMessage(int exit_code) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  q.posted.push_back({0, kWmQuit, static_cast<uintptr_t>(exit_code), 0});
}

int GetMessage(Message* out) {
  Queue& q = TheQueue();
  std::unique_lock lock(q.mutex);
  // A thread other than the claimed window thread gets -1 and the queue is left untouched.
  ClaimWindowThread(q);
  if (!OnWindowThread(q)) return -1;
  for (;;) {
    // Sent messages run first on each turn. The oldest posted message is then returned, or 0 for
    // WM_QUIT. With nothing queued, the call blocks in the back end's WaitForEvents.
    RunSentLocked(q, lock);
    if (!q.posted.empty()) {
      *out = q.posted.front();
      q.posted.pop_front();
      return out->message == kWmQuit ? 0 : 1;
    }
    BackendLocked(q).WaitForEvents(lock);
  }
}

bool PeekMessage(Message* out, uint32_t first, uint32_t last, bool remove) {
  Queue& q = TheQueue();
  std::unique_lock lock(q.mutex);
  ClaimWindowThread(q);
  if (!OnWindowThread(q)) return false;
  // Like Windows, a peek also takes in what the system delivered meanwhile.
  detail::WindowBackend& backend = BackendLocked(q);
  // The lock is released during PollEvents so the back end can post the messages it translates,
  // since posting takes q.mutex.
  lock.unlock();
  backend.PollEvents();
  lock.lock();
  RunSentLocked(q, lock);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    // The range is inclusive: first=0x0100, last=0x0102 matches WM_KEYDOWN, WM_KEYUP and WM_CHAR.
    // Without remove, the message stays queued.
    bool any = first == 0 && last == 0;
    if (!any && (it->message < first || it->message > last)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  return false;
}

// Unknown windows, including 0 for thread messages such as WM_QUIT, return 0 without calling
// anything.
intptr_t DispatchMessage(const Message& message) {
  Queue& q = TheQueue();
  WindowProc proc;
  {
    std::lock_guard lock(q.mutex);
    WindowRecord* w = FindLocked(q, message.window);
    if (w == nullptr) return 0;
    proc = w->proc;
  }
  return proc != nullptr ? proc(message.window, message.message, message.wparam, message.lparam)
                         : 0;
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case kWmSysKeyDown:
      // Alt+F4 (context bit 29 = Alt held) asks the window to close.
      if (wparam == kVkF4 && (lparam & (intptr_t(1) << 29)) != 0)
        SendMessage(window, kWmClose, 0, 0);
      return 0;
    case kWmClose:
      // DestroyWindow sends WM_DESTROY to the procedure before the window goes.
      DestroyWindow(window);
      return 0;
    case kWmSetCursor:
      // Over the client area the window's class cursor is shown.
      if ((uint32_t(lparam) & 0xFFFF) != kHtClient) return 0;
      SetCursor(GetWindowState(window).class_cursor);
      return 1;
    default:
      return 0;
  }
}

std::vector<DisplayInfo> EnumerateDisplays() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return BackendLocked(q).Displays();
}

// Monitor handles are 1-based, so handle 2 reads displays[1]. Handle 0 and handles past the end
// return false and leave out untouched.
bool GetDisplay(MonitorHandle monitor, DisplayInfo* out) {
  if (monitor == 0) return false;
  std::vector<DisplayInfo> displays = EnumerateDisplays();
  if (monitor > displays.size()) return false;
  *out = displays[monitor - 1];
  return true;
}

// Picks the first display marked primary. If none is marked, returns 1 when any display exists,
// else 0.
MonitorHandle PrimaryMonitor() {
  std::vector<DisplayInfo> displays = EnumerateDisplays();
  for (size_t i = 0; i < displays.size(); ++i)
    if (displays[i].primary) return MonitorHandle(i + 1);
  return displays.empty() ? 0 : 1;
}

// Takes the display with the largest overlap, keeping the earlier one on a tie. With no overlap
// and default_to_primary false, it takes the nearest display by squared gap, again the earlier on
// a tie. An unknown window, or default_to_primary true, falls through to PrimaryMonitor.
MonitorHandle MonitorFromWindow(WindowHandle window, bool default_to_primary) {
  std::vector<DisplayInfo> displays = EnumerateDisplays();
  if (displays.empty()) return 0;
  Rect rect;
  bool have_window = false;
  {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    if (WindowRecord* w = FindLocked(q, window)) {
      rect = w->state.rect;
      have_window = true;
    }
  }
  if (have_window) {
    int64_t best = 0;
    MonitorHandle found = 0;
    for (size_t i = 0; i < displays.size(); ++i) {
      int64_t area = Overlap(rect, displays[i].monitor);
      if (area > best) best = area, found = MonitorHandle(i + 1);
    }
    if (found != 0) return found;
    if (!default_to_primary) {
      MonitorHandle nearest = 1;
      int64_t best_distance = DistanceSquared(rect, displays[0].monitor);
      for (size_t i = 1; i < displays.size(); ++i) {
        int64_t d = DistanceSquared(rect, displays[i].monitor);
        if (d < best_distance) best_distance = d, nearest = MonitorHandle(i + 1);
      }
      return nearest;
    }
  }
  return PrimaryMonitor();
}

// An empty name picks the primary display. The first match decides, and the back end receives that
// display's index in the list.
bool ChangeDisplayMode(const std::string& device_name, uint32_t width, uint32_t height) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  std::vector<DisplayInfo> displays = BackendLocked(q).Displays();
  for (size_t i = 0; i < displays.size(); ++i) {
    bool match = device_name.empty() ? displays[i].primary : displays[i].device_name == device_name;
    if (match) return BackendLocked(q).ChangeMode(i, width, height);
  }
  return false;
}

void RestoreDisplayMode(const std::string& device_name) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  std::vector<DisplayInfo> displays = BackendLocked(q).Displays();
  for (size_t i = 0; i < displays.size(); ++i) {
    bool match = device_name.empty() ? displays[i].primary : displays[i].device_name == device_name;
    // Unlike ChangeDisplayMode, this restores every matching display, not only the first.
    if (match) BackendLocked(q).RestoreMode(i);
  }
}

// An unknown window gives 0; a window without a native object passes null to the back end.
uint32_t GetWindowDpi(WindowHandle window) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowRecord* w = FindLocked(q, window);
  if (w == nullptr) return 0;
  return BackendLocked(q).WindowDpi(w->native);
}

Rect AdjustWindowRectForDpi(const Rect& client, uint32_t style, uint32_t dpi) {
  // Only styles containing every kStyleOverlappedWindow bit get a frame; any other style returns
  // the client rectangle unchanged.
  if ((style & kStyleOverlappedWindow) != kStyleOverlappedWindow) return client;
  if (dpi == 0) dpi = 96;
  // The frame of a sizable captioned window: 8 px of border on three sides
  // and a 31 px caption band at 96 DPI, scaled with the DPI.
  auto scale = [dpi](int32_t v) { return int32_t((int64_t(v) * dpi + 48) / 96); };
  return {client.left - scale(8), client.top - scale(31), client.right + scale(8),
          client.bottom + scale(8)};
}

namespace {

// A box without an answer counts as its way out: No, Cancel, or the OK that
// only acknowledges.
int NoAnswer(uint32_t flags) {
  // Only the low four bits choose the buttons, so icon bits are ignored. Both kMbRetryCancel and
  // kMbOkCancel give kIdCancel.
  switch (flags & 0xF) {
    case kMbOk: return kIdOk;
    case kMbYesNo: return kIdNo;
    default: return kIdCancel;
  }
}

const char* AnswerName(int answer) {
  switch (answer) {
    case kIdOk: return "OK";
    case kIdCancel: return "Cancel";
    case kIdRetry: return "Retry";
    case kIdYes: return "Yes";
    case kIdNo: return "No";
    default: return "?";
  }
}

}  // namespace

// An owner that is not a window is allowed; the back end then receives a null native. An answer of
// 0 from the back end means no answer and is replaced by NoAnswer.
int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                   uint32_t flags) {
  Queue& q = TheQueue();
  void* native = nullptr;
  detail::WindowBackend* backend;
  {
    std::lock_guard lock(q.mutex);
    if (WindowRecord* w = FindLocked(q, owner)) native = w->native;
    backend = &BackendLocked(q);
  }
  // The log keeps every box, also one nobody could see.
  LogPrint(kLogInfo, "message box: %s: %s", caption.c_str(), text.c_str());
  const int answer = backend->ShowMessageBox(owner, native, text, caption, flags);
  if (answer != 0) {
    // Plain OK boxes log no answer line, since their single button tells nothing.
    if ((flags & 0xF) != kMbOk) LogPrint(kLogInfo, "message box: answered %s", AnswerName(answer));
    return answer;
  }
  const int none = NoAnswer(flags);
  LogPrint(kLogInfo, "message box: no answer, taken as %s", AnswerName(none));
  return none;
}

bool IsKeyDown(uint32_t virtual_key) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  // The second argument tells the back end whether the caller is the window thread, or whether no
  // window thread exists yet.
  return BackendLocked(q).KeyDown(virtual_key, OnWindowThread(q) || !q.window_thread_set);
}

}  // namespace platform
