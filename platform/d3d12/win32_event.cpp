/*
 * Emulates Win32 events and a counting handle with one heap Event type built from a mutex, a
 * condition variable and a count. Handles are raw Event pointers. FromHandle accepts a handle only
 * while its magic word is intact, and CloseHandle clears that word before freeing. A wait blocks
 * until the count is positive and then takes one unless the event is manual-reset. SetEvent and
 * ReleaseCountedHandle raise the count and wake every waiter.
 */
#include "platform/d3d12/win32_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr uint32_t kEventMagic = 0x45564e54;  // "EVNT"

// `references` starts at 1 for the creator; ShareHandle adds one per extra holder and CloseHandle
// frees at zero.
struct Event {
  uint32_t magic = kEventMagic;
  std::mutex mutex;
  std::condition_variable changed;
  bool manual_reset = false;
  bool counted = false;
  int count = 0;  // 0/1 for events
  int maximum = 1;
  std::atomic<int> references{1};
};

Event* FromHandle(HANDLE handle) {
  auto* event = static_cast<Event*>(handle);
  // Null or unrecognised handles map to nullptr, which callers turn into FALSE, WAIT_FAILED or a
  // silent return.
  return event && event->magic == kEventMagic ? event : nullptr;
}

}  // namespace

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
  auto* event = new Event;
  event->manual_reset = manual_reset != 0;
  event->count = initial_state ? 1 : 0;
  return event;
}

HANDLE CreateEventA(const SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR) {
  return CreateEventW(attributes, manual_reset, initial_state, nullptr);
}

BOOL SetEvent(HANDLE handle) {
  Event* event = FromHandle(handle);
  if (!event) return FALSE;
  // Notified under the lock: a waiter may close the event as soon as its wait
  // returns, which it cannot do before this thread lets the mutex go.
  std::lock_guard lock(event->mutex);
  // Set rather than incremented: signalling twice before a wait still releases only one auto-reset
  // waiter.
  event->count = 1;
  event->changed.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  Event* event = FromHandle(handle);
  if (!event) return FALSE;
  std::lock_guard lock(event->mutex);
  event->count = 0;
  return TRUE;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL) {
  Event* event = FromHandle(handle);
  if (!event) return WAIT_FAILED;
  std::unique_lock lock(event->mutex);
  auto ready = [&] { return event->count > 0; };
  if (milliseconds == INFINITE) {
    event->changed.wait(lock, ready);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Manual-reset events stay signalled after a wait; auto-reset events and counted handles lose
  // one. A counted handle at 2 lets two waits through, and the third blocks.
  if (event->counted || !event->manual_reset) --event->count;
  return WAIT_OBJECT_0;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

BOOL CloseHandle(HANDLE handle) {
  Event* event = FromHandle(handle);
  if (!event) return FALSE;
  // Atomic, so only the last closer deletes.
  if (--event->references == 0) {
    event->magic = 0;
    delete event;
  }
  return TRUE;
}

namespace d3d12 {

HANDLE CreateCountedHandle(int initial, int maximum) {
  auto* event = new Event;
  event->counted = true;
  event->count = initial;
  event->maximum = maximum;
  return event;
}

HANDLE ShareHandle(HANDLE handle) {
  Event* event = FromHandle(handle);
  if (event) ++event->references;
  return handle;
}

void ReleaseCountedHandle(HANDLE handle) {
  Event* event = FromHandle(handle);
  if (!event) return;
  std::lock_guard lock(event->mutex);  // as in SetEvent
  // Capped: with maximum 1 and count 1, a release leaves count at 1 but still wakes waiters.
  if (event->count < event->maximum) ++event->count;
  event->changed.notify_all();
}

void SetCountedHandleMaximum(HANDLE handle, int maximum) {
  Event* event = FromHandle(handle);
  if (!event) return;
  std::lock_guard lock(event->mutex);
  // Lowering the maximum does not reduce a count already above it.
  event->maximum = maximum;
}

}  // namespace d3d12
