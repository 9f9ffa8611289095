/*
 * Reads whole files, or their first bytes, only when the path names a regular file. OpenRegular
 * checks with stat before opening, opens non-blocking, then confirms with fstat, and every reader
 * goes through it. ReadRegularFile treats the reported size as a hint: its buffer is one byte
 * larger, so a short read proves the end of the file was reached. Otherwise it grows the buffer up
 * to the limit plus one byte to detect an oversized file. The string overload wraps the vector
 * reader.
 */
#include "platform/hostfile/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// ENOENT and ENOTDIR mean missing; any other errno, such as EACCES, means unreadable.
FileReadResult FromErrno(int error) {
  return error == ENOENT || error == ENOTDIR ? FileReadResult::kMissing : FileReadResult::kUnreadable;
}

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO's open from
// waiting for a writer; the stat before the open keeps a device from being
// opened at all, the one after it catches a swap in between.
FileReadResult OpenRegular(const std::string& path, int* fd, uint64_t* size) {
  if (path.empty()) return FileReadResult::kMissing;
  const FileReadResult found = CheckRegularFile(path);
  if (found != FileReadResult::kOk) return found;
  int opened;
  do {
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  // The errno of the open is mapped here, so a file removed after the stat reads as missing.
  if (opened < 0) return FromErrno(errno);
  struct stat st;
  // A failed fstat is also reported as kNotRegular.
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(opened);
    return FileReadResult::kNotRegular;
  }
  *fd = opened;
  *size = static_cast<uint64_t>(st.st_size);
  return FileReadResult::kOk;
}

// Reads up to `count` bytes; -1 on a read error.
ssize_t ReadFully(int fd, uint8_t* to, size_t count) {
  // Fewer than count bytes come back only at end of file; an error discards bytes already read and
  // returns -1.
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, to + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

FileReadResult CheckRegularFile(const std::string& path) {
  if (path.empty()) return FileReadResult::kMissing;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FromErrno(errno);
  return S_ISREG(st.st_mode) ? FileReadResult::kOk : FileReadResult::kNotRegular;
}

FileReadResult ReadRegularFile(const std::string& path, std::vector<uint8_t>& out, uint64_t limit) {
  out.clear();
  int fd = -1;
  uint64_t size = 0;
  const FileReadResult opened = OpenRegular(path, &fd, &size);
  if (opened != FileReadResult::kOk) return opened;
  if (size > limit) {
    ::close(fd);
    return FileReadResult::kTooLarge;
  }
  // The size is a hint: files under /proc say 0, and a file may grow.
  FileReadResult result = FileReadResult::kOk;
  // One byte of slack: for a 100-byte file the buffer holds 101, the read returns 100, and the
  // loop ends because the buffer was not filled.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t filled = 0;
  for (;;) {
    const ssize_t got = ReadFully(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      result = FileReadResult::kUnreadable;
      break;
    }
    filled += static_cast<size_t>(got);
    // A short read means the end of the file was reached.
    if (filled < bytes.size()) break;
    // With a limit of 100, a file that grew to 101 or more bytes fills the buffer to 101, which is
    // more than 100, giving kTooLarge.
    if (filled > limit) {
      result = FileReadResult::kTooLarge;
      break;
    }
    // The buffer grows to twice its size plus 4096, capped at limit + 1 so one byte past the limit
    // is enough to detect it. A /proc file reported as 0 bytes grows from 1 to 4098 and then to
    // 12292.
    bytes.resize(std::min<uint64_t>(bytes.size() * 2 + 4096, limit == kNoFileSizeLimit ? limit : limit + 1));
  }
  ::close(fd);
  // On failure out stays cleared, as the header promises.
  if (result != FileReadResult::kOk) return result;
  bytes.resize(filled);
  out = std::move(bytes);
  return FileReadResult::kOk;
}

FileReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t limit) {
  out.clear();
  std::vector<uint8_t> bytes;
  const FileReadResult result = ReadRegularFile(path, bytes, limit);
  if (result == FileReadResult::kOk) out.assign(bytes.begin(), bytes.end());
  return result;
}

FileReadResult ReadRegularFileHead(const std::string& path, void* out, size_t count, size_t* got) {
  *got = 0;
  int fd = -1;
  uint64_t size = 0;
  const FileReadResult opened = OpenRegular(path, &fd, &size);
  if (opened != FileReadResult::kOk) return opened;
  // Reads at most count bytes and ignores the size found by the open.
  const ssize_t read = ReadFully(fd, static_cast<uint8_t*>(out), count);
  ::close(fd);
  if (read < 0) return FileReadResult::kUnreadable;
  *got = static_cast<size_t>(read);
  return FileReadResult::kOk;
}

const char* FileReadResultText(FileReadResult result) {
  switch (result) {
    case FileReadResult::kOk: return "read";
    case FileReadResult::kMissing: return "missing";
    case FileReadResult::kNotRegular: return "not a regular file";
    case FileReadResult::kUnreadable: return "unreadable";
    case FileReadResult::kTooLarge: return "too large";
  }
  // Reached only for values outside the enum.
  return "unreadable";
}

}  // namespace platform
