#include "platform/hostfile/regular_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

RegularStream OpenRegularStream(const std::string& path, const char* mode) {
  RegularStream result;
  const std::string_view m(mode);
  int access;
  if (m == "rb") {
    access = O_RDONLY;
  } else if (m == "r+b") {
    access = O_RDWR;
  } else if (m == "w+b") {
    access = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    result.error = EINVAL;
    return result;
  }
  // The stat keeps a device from being opened at all; O_NONBLOCK keeps a
  // FIFO put there since from blocking the open, and the fstat refuses it.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result.not_regular = true;
    return result;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result.not_regular = true;
    return result;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  result.stream = ::fdopen(fd, mode);
  if (result.stream == nullptr) {
    result.error = errno;
    ::close(fd);
  }
  return result;
}

}  // namespace platform
