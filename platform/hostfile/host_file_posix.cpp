#include "platform/hostfile/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenHostFileForRead(const std::string& path) {
  if (path.empty()) return kInvalidHostFile;
  int fd;
  // Non-blocking, so a FIFO or a device cannot hold the open; only a
  // regular file is kept (a folder also opens read-only on POSIX).
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidHostFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidHostFile;
  }
  return fd;
}

void CloseHostFile(int file) {
  if (file >= 0) ::close(file);
}

bool HostFileSize(int file, uint64_t* size) {
  struct stat st;
  if (file < 0 || ::fstat(file, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

uint32_t ReadHostFileAt(int file, uint64_t offset, void* destination, uint32_t count) {
  if (file < 0) return 0;
  // pread may return fewer bytes than asked; keep going until the end or an error.
  uint32_t done = 0;
  auto* out = static_cast<unsigned char*>(destination);
  while (done < count) {
    ssize_t got = ::pread(file, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t ReadHostFileScattered(int file, uint64_t offset, const HostReadPart* parts, uint32_t part_count) {
  if (file < 0) return 0;
  constexpr uint32_t kMaxParts = 8;
  iovec vectors[kMaxParts];
  uint32_t count = 0;
  uint64_t wanted = 0;
  for (uint32_t i = 0; i < part_count && count < kMaxParts; ++i) {
    if (parts[i].count == 0) continue;
    vectors[count++] = {parts[i].destination, parts[i].count};
    wanted += parts[i].count;
  }
  // Like pread, preadv may stop short; continue from where it stopped.
  uint64_t done = 0;
  iovec* next = vectors;
  while (done < wanted && count > 0) {
    ssize_t got = ::preadv(file, next, static_cast<int>(count), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
    for (size_t left = static_cast<size_t>(got); left > 0 && count > 0;) {
      if (left >= next->iov_len) {
        left -= next->iov_len;
        ++next;
        --count;
      } else {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + left;
        next->iov_len -= left;
        left = 0;
      }
    }
  }
  return static_cast<uint32_t>(done);
}

}  // namespace platform
