/*
 * Holds a cross-process lock as an exclusive flock on a per-user lock file; the kernel drops it
 * when the descriptor closes, also when the holder dies. AcquireNamedLock first tries without
 * blocking, so on_wait runs only when another holder exists.
 */
#include "platform/process/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::string LockFilePath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
    return std::string(runtime) + "/" + name + ".lock";
  // The shared temp folder: the user id keeps users apart.
  return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

}  // namespace

bool AcquireNamedLock(const std::string& name, NamedLock* lock, const std::function<void()>& on_wait) {
  lock->fd = -1;
  // O_NOFOLLOW makes the open fail when the path is a symbolic link; the file stays after release,
  // since only its lock matters.
  const int fd = open(LockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  int result = flock(fd, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    if (on_wait) on_wait();
    do {
      result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) {
    close(fd);
    return false;
  }
  lock->fd = fd;
  return true;
}

void ReleaseNamedLock(NamedLock* lock) {
  // A lock that was never acquired, or was already released, has fd -1 and is left alone.
  if (lock->fd < 0) return;
  flock(lock->fd, LOCK_UN);
  close(lock->fd);
  lock->fd = -1;
}

}  // namespace platform
