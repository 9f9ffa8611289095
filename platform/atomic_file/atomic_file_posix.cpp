/*
 * Replaces a file's contents atomically on POSIX and clears temporaries left by dead writers.
 * ReplaceFileContents resolves a link and writes to a uniquely named temporary created with
 * O_EXCL. It copies the old file's mode, flushes and closes the temporary, renames it over the
 * target, then flushes the folder. The removers scan a folder, parse each name's owner pid from
 * its "<name>.tmp.<pid>.<n>" suffix, and delete only regular files whose owner is neither this
 * process nor running.
 */
#include "platform/atomic_file/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// Shared by all threads, so two replacements of one target within this process never pick the same
// temporary name.
std::atomic<uint64_t> temp_counter{0};

bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

// Loops over short writes. EINTR retries, and a zero-byte write counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The writer's process id when `name` is one of our temporaries, else 0.
pid_t TemporaryOwner(const std::string& name) {
  // For example, "save.dat.tmp.1234.7" gives 1234. A name that starts with ".tmp.", lacks a
  // counter or holds non-digits gives 0, as does a pid outside 1..INT32_MAX.
  const size_t tmp = name.rfind(".tmp.");
  if (tmp == std::string::npos || tmp == 0) return 0;
  const std::string rest = name.substr(tmp + 5);
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size()) return 0;
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid_text(rest.data(), dot);
  const std::string_view counter(rest.data() + dot + 1, rest.size() - dot - 1);
  if (!digits(pid_text) || !digits(counter)) return 0;
  const long long pid = std::stoll(std::string(pid_text));
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 only tests for the process: EPERM means it exists under another user, so it counts as
// running.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the stale temporaries in `folder`; with `of` set, only those of
// the file of that name.
size_t RemoveStale(const std::filesystem::path& folder, const std::string& of) {
  size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // With `of` set, ".tmp." must start right after that file name. For "a.txt", "a.txt.tmp.5.0"
    // passes, while "ba.txt.tmp.5.0" and "a.txt.bak.tmp.5.0" fail.
    if (!of.empty() && name.rfind(".tmp.") != of.size()) continue;
    if (!of.empty() && name.compare(0, of.size(), of) != 0) continue;
    const pid_t owner = TemporaryOwner(name);
    std::error_code entry_ec;
    if (owner == 0 || owner == ::getpid() || !it->is_regular_file(entry_ec) || ProcessRuns(owner)) continue;
    if (std::filesystem::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

}  // namespace

size_t RemoveStaleTemporaries(const std::filesystem::path& folder) { return RemoveStale(folder, {}); }

size_t RemoveStaleTemporariesOf(const std::filesystem::path& target) {
  // Beside the file a link leads to, where the writer puts them.
  std::error_code ec;
  std::filesystem::path file = target;
  if (std::filesystem::is_symlink(target, ec)) {
    file = std::filesystem::weakly_canonical(target, ec);
    if (ec) return 0;
  }
  const std::string name = file.filename().string();
  if (name.empty()) return 0;
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  return RemoveStale(folder, name);
}

bool ReplaceFileContents(const std::filesystem::path& link_or_target, std::string_view bytes,
                         std::string* error) {
  // A link stays a link: the file it leads to is the one replaced.
  std::error_code ec;
  std::filesystem::path target = link_or_target;
  if (std::filesystem::is_symlink(link_or_target, ec)) {
    target = std::filesystem::weakly_canonical(link_or_target, ec);
    if (ec) {
      // Fail builds its message from errno, so the filesystem error is copied there first.
      errno = ec.value();
      return Fail(error, "cannot follow " + link_or_target.string());
    }
  }
  std::filesystem::path temp = target;
  temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(temp_counter++);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(error, "cannot create " + temp.string());
  // The replaced file's permissions stay (a private file stays private).
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    // Fail reads errno before close and unlink can change it, so the message names the step that
    // failed.
    Fail(error, "cannot set the mode of " + temp.string());
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  // The fsync comes before the rename so a crash cannot leave the target naming a file whose data
  // never reached disk.
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    Fail(error, "cannot write " + temp.string());
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    Fail(error, "cannot write " + temp.string());
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Fail(error, "cannot replace " + target.string());
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::filesystem::path folder = target.parent_path();
  // A failure to open or sync the folder is ignored, since the rename has already taken effect.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace platform
