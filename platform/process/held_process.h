#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starting another instance of the program held until the caller is ready
// for it, and ending the process at once.

namespace platform {

// A child process forked and held before it runs the new program, so the
// parent can prepare for it (a named event for its id) first.
struct HeldProcess {
  int pid = -1;
  int release_fd = -1;     // write end: closing it lets the child exec
  int exec_error_fd = -1;  // read end: the child's errno when exec fails
};

// Forks a child that waits, then runs `path` with `argv` (argv[0] included)
// and the current environment. Every descriptor but the standard three is
// closed in the new program. False with `error` (errno) when no child was made.
bool StartHeldProcess(const std::string& path, const std::vector<std::string>& argv, HeldProcess& held,
                      int& error);
// Lets the child run the program. False with `error` when exec failed (the
// child has then ended and is reaped).
bool ReleaseHeldProcess(HeldProcess& held, int& error);

// True once the process has ended (it is reaped then); false while it runs.
bool ProcessEnded(int pid);

int CurrentProcessId();

// Ends the process with `code` without static destructors or thread joins.
[[noreturn]] void EndProcessNow(int code);

}  // namespace platform
