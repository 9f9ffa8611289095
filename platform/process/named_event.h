#pragma once

#include <cstdint>
#include <string>

// Named events between instances of the program (the relaunch handover).

namespace platform {

// A named manual-reset event shared between processes of the same user. The
// name may carry the Windows "Local\" prefix; it is mapped to a POSIX named
// semaphore private to the user.
struct NamedEvent {
  void* semaphore = nullptr;
  std::string name;     // the POSIX name
  bool creator = false;  // the creator removes the name on close
};

// Creates the event not signalled, replacing a stale one of the same name.
bool CreateNamedEvent(const std::string& name, NamedEvent& event);
// Opens an existing event; false when there is none.
bool OpenNamedEvent(const std::string& name, NamedEvent& event);
void SetNamedEvent(NamedEvent& event);
// Waits at most `timeout_ms` for the event; true when it is set.
bool WaitNamedEvent(NamedEvent& event, int64_t timeout_ms);
void CloseNamedEvent(NamedEvent& event);

enum class HandoverWait { kSignalled, kProcessEnded, kTimedOut };
// Waits until the event is set or process `pid` ends, at most `timeout_ms`.
HandoverWait WaitForEventOrExit(NamedEvent& event, int pid, int64_t timeout_ms);

}  // namespace platform
