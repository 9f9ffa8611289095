/*
 * Forks a child that blocks reading one pipe until the parent closes its write end, then execs the
 * program; a second pipe carries exec's errno back. Both pipes are close-on-exec, so a successful
 * exec closes the child's error end, and the parent's read then sees end of file. That is how
 * ReleaseHeldProcess tells success from failure. StartHeldProcess must run first;
 * ReleaseHeldProcess closes both descriptors the parent kept.
 */
#include "platform/process/held_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/thread/thread.h"

namespace platform {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads exactly `size` bytes; false on end of file or error.
bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool StartHeldProcess(const std::string& path, const std::vector<std::string>& argv, HeldProcess& held,
                      int& error) {
  // Everything the child needs is prepared before the fork: between fork and
  // exec only async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int release[2];
  int exec_error[2];
  if (pipe2(release, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    error = errno;
    close(release[0]);
    close(release[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = errno;
    for (int fd : {release[0], release[1], exec_error[0], exec_error[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    close(release[1]);
    close(exec_error[0]);
    char go;
    // End of file, from the parent closing release_fd, lets the child go on; so does any read
    // error other than EINTR.
    while (read(release[0], &go, 1) < 0 && errno == EINTR) {
    }
    // Descriptors the parent opened without close-on-exec stay behind.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    UnpinForkedChild();
    execv(path.c_str(), args.data());
    int e = errno;
    ssize_t ignored = write(exec_error[1], &e, sizeof(e));
    (void)ignored;
    _exit(127);
  }
  close(release[0]);
  close(exec_error[1]);
  held.pid = pid;
  held.release_fd = release[1];
  held.exec_error_fd = exec_error[0];
  return true;
}

bool ReleaseHeldProcess(HeldProcess& held, int& error) {
  CloseFd(held.release_fd);
  int child_errno = 0;
  bool failed = ReadAll(held.exec_error_fd, &child_errno, sizeof(child_errno));
  CloseFd(held.exec_error_fd);
  // ReadAll succeeds only when a whole errno arrived, which means exec failed; end of file with no
  // bytes means exec ran and closed the pipe.
  if (!failed) return true;
  error = child_errno;
  while (waitpid(held.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

bool ProcessEnded(int pid) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  // ECHILD counts as ended: an id that is not a child of ours has nothing left to wait for.
  return r == pid || (r < 0 && errno == ECHILD);
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

void EndProcessNow(int code) { _exit(code); }

}  // namespace platform
