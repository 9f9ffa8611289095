#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include "platform/thread/thread.h"

namespace platform {
namespace {

// Below-normal priority of the build tools.
constexpr int kChildNiceIncrement = 5;

// In a forked child: marks every descriptor above the standard three
// close-on-exec, so nothing a thread of the program opened without the flag
// leaks into the tool.
void MarkInheritedDescriptorsCloseOnExec() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In a forked child: dies with the thread that started it, and stops when
// that thread is already gone.
bool TieToParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return getppid() == parent;
}

void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

[[noreturn]] void FailInChild(int report_fd, int error) {
  ssize_t ignored = write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

bool OpenProcessGroup(ProcessGroup* group) {
  *group = {};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The holder: leads the group and waits to be killed with it. It keeps
    // no descriptor of the program open.
    setpgid(0, 0);
    if (!TieToParent(parent)) _exit(0);
    syscall(SYS_close_range, 0u, ~0u, 0u);
    for (;;) pause();
  }
  setpgid(pid, pid);  // also here, so the group exists before the first spawn
  group->holder_pid = pid;
  group->pgid = pid;
  return true;
}

void TerminateProcessGroup(const ProcessGroup& group) {
  if (group.pgid > 0) killpg(group.pgid, SIGKILL);
}

void CloseProcessGroup(ProcessGroup* group) {
  if (group->pgid <= 0) return;
  killpg(group->pgid, SIGKILL);
  // Reap every child of ours still in the group, the holder included.
  for (;;) {
    const pid_t reaped = waitpid(-group->pgid, nullptr, 0);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    break;
  }
  *group = {};
}

bool SpawnInGroup(const ProcessGroup& group, const std::vector<std::string>& argv,
                  const std::string& folder, int output_fd, ChildProcess* child, int* error) {
  *child = {};
  *error = 0;
  if (argv.empty() || group.pgid <= 0) {
    *error = EINVAL;
    return false;
  }
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *error = errno;
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    close(report[0]);
    if (setpgid(0, group.pgid) != 0) FailInChild(report[1], errno);
    if (!TieToParent(parent)) _exit(127);
    ResetSignals();
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) FailInChild(report[1], errno);
    const int out = output_fd >= 0 ? output_fd : null_fd;
    // dup2 clears close-on-exec on the copies: these three are inherited.
    if (dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) FailInChild(report[1], errno);
    MarkInheritedDescriptorsCloseOnExec();
    UnpinForkedChild();
    if (nice(kChildNiceIncrement) == -1 && errno != 0) {
      // A refused priority change is no reason not to build.
    }
    if (chdir(folder.c_str()) != 0) FailInChild(report[1], errno);
    execv(args[0], args.data());
    FailInChild(report[1], errno);
  }
  close(report[1]);
  setpgid(pid, group.pgid);
  int child_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    waitpid(pid, nullptr, 0);
    *error = child_error != 0 ? child_error : ECHILD;
    return false;
  }
  child->pid = pid;
  child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by default
  return true;
}

WaitResult WaitForAnyChild(const std::vector<ChildProcess>& children, int timeout_ms,
                           size_t* index) {
  std::vector<pollfd> fds;
  for (const ChildProcess& child : children) fds.push_back({child.pidfd, POLLIN, 0});
  if (fds.empty()) return WaitResult::kFailed;
  int ready;
  do {
    ready = poll(fds.data(), fds.size(), timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return WaitResult::kFailed;
  if (ready == 0) return WaitResult::kTimeout;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP)) {
      *index = i;
      return WaitResult::kEnded;
    }
  }
  return WaitResult::kFailed;
}

uint32_t ReapChild(ChildProcess* child) {
  uint32_t code = 1;
  if (child->pid > 0) {
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(child->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == child->pid) {
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    }
  }
  if (child->pidfd >= 0) close(child->pidfd);
  *child = {};
  return code;
}

int OpenAppendLogFile(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

void CloseOutputFile(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
