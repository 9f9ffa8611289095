#pragma once

#include <functional>
#include <string>

// A lock named across processes: the stand-in for a named mutex. A lock file
// under the user's runtime folder, held with flock, so a holder that dies
// releases it (an abandoned lock counts as acquired).
namespace platform {

struct NamedLock {
  int fd = -1;
};

// Blocks until the lock is held; `on_wait` runs once first when another
// process holds it, so the caller can say what it waits for. False when the
// lock file cannot be opened; the caller then goes on without it.
bool AcquireNamedLock(const std::string& name, NamedLock* lock,
                      const std::function<void()>& on_wait = {});
void ReleaseNamedLock(NamedLock* lock);

}  // namespace platform
