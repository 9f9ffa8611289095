#pragma once

// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP): turned
// into a call on a thread of its own, so the program can take the same path
// as when its window is closed.

namespace platform {

// Asks the program to end; returns false when it cannot end cleanly now
// (then the signal's default action ends the process at once).
using ExitSignalHandler = bool (*)(int signal);

// Installs the handlers and starts the watching thread; once per process.
// A second signal, or a clean end that has not come within `grace_ms`,
// ends the process with the signal's default action.
void WatchExitSignals(ExitSignalHandler handler, int grace_ms);

// The signal's name ("SIGTERM"), for the log.
const char* ExitSignalName(int signal);

}  // namespace platform
