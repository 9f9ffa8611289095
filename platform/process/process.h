#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Child processes that live and die together: the stand-in for a job object.
//
// Every child runs in one process group held by a small holder process, so
// ending the group (killpg) reaches every child, also those the children
// started. Children get PR_SET_PDEATHSIG, so a program that dies takes its
// tools with it. Every descriptor this layer opens is close-on-exec; a child
// inherits only its standard output/error (the given output file) and
// /dev/null as standard input.
namespace platform {

struct ProcessGroup {
  int holder_pid = -1;  // the group leader; -1 when the group could not be made
  int pgid = -1;
};

struct ChildProcess {
  int pid = -1;
  int pidfd = -1;  // readable once the child has ended
};

// Makes an empty group. False when no holder process could be started.
bool OpenProcessGroup(ProcessGroup* group);
// Ends every process of the group (SIGKILL) and reaps the holder.
void CloseProcessGroup(ProcessGroup* group);
// Ends every process of the group at once; the group stays usable for waits.
void TerminateProcessGroup(const ProcessGroup& group);

// Starts argv[0] (a path) with `argv` in `folder`, inside the group, at a
// lower priority, its standard output and error going to `output_fd` (-1:
// /dev/null). Returns false with the system error in `error` when the
// program could not be started (also when exec failed in the child).
bool SpawnInGroup(const ProcessGroup& group, const std::vector<std::string>& argv,
                  const std::string& folder, int output_fd, ChildProcess* child, int* error);

enum class WaitResult { kEnded, kTimeout, kFailed };
// Waits at most `timeout_ms` until one of `children` has ended; `index`
// names it. Several ended: the first in the list.
WaitResult WaitForAnyChild(const std::vector<ChildProcess>& children, int timeout_ms,
                           size_t* index);
// Reaps an ended child and returns its exit code (128 + signal when it was
// killed; 1 when it cannot be read); closes its pidfd.
uint32_t ReapChild(ChildProcess* child);

// Opens `path` for appending, created anew (truncated), close-on-exec. -1 on
// failure; the folder is not created.
int OpenAppendLogFile(const std::string& path);
void CloseOutputFile(int fd);

}  // namespace platform
