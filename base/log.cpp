#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/crash/crash_signals.h"

#include "base/clock.h"

namespace {

constexpr size_t kMessageBytes = 4096;
constexpr size_t kLineBytes = 4300;

std::mutex log_mutex;
FILE* log_file = nullptr;   // guarded by log_mutex
std::string log_path;       // guarded by log_mutex
std::atomic<int> log_fd{-1};  // the file's descriptor, for the crash path

const int64_t clock_origin = SteadyNowNs();

// Opens `path` for appending and takes a shared-nothing claim on it (flock,
// released when the process ends): -1 when it cannot be opened, and *busy
// when another running copy holds the claim.
int OpenClaimedLog(const std::string& path, bool* busy) {
  *busy = false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) *busy = true;
  return fd;
}

// Without a log file the user still learns where it should be and why not.
void ReportNoLogFile(const std::string& path, int error) {
  const std::string note = "Log: cannot write " + path + ": " + std::strerror(error) +
                           "; lines go to the terminal only\n";
  std::fputs(note.c_str(), stderr);
}

}  // namespace

void OpenLog(const std::string& folder, const std::string& base_name, bool append) {
  std::lock_guard lock(log_mutex);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // This process's own earlier file gives up its claim first.
  if (log_file != nullptr) {
    std::fclose(log_file);
    log_file = nullptr;
    log_fd.store(-1);
    log_path.clear();
  }
  const std::filesystem::path dir(folder);
  std::string path = (dir / (base_name + ".log")).string();
  bool busy = false;
  int fd = OpenClaimedLog(path, &busy);
  // A folder that could not be made is the reason, not the missing file.
  if (fd < 0) return ReportNoLogFile(path, ec ? ec.value() : errno);
  std::string shared_with;
  // A copy already running logs to this file: truncating it would lose that
  // copy's log. A relaunched instance appends behind its predecessor anyway.
  if (busy && !append) {
    close(fd);
    shared_with = path;
    path = (dir / (base_name + "-" + std::to_string(getpid()) + ".log")).string();
    fd = OpenClaimedLog(path, &busy);
    if (fd < 0) return ReportNoLogFile(path, errno);
  }
  if (!append && !busy && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return ReportNoLogFile(path, error);
  }
  FILE* f = fdopen(fd, "a");
  if (f == nullptr) {
    close(fd);
    return;
  }
  // Line-buffered: a process that is killed keeps every line it logged.
  std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  log_file = f;
  log_fd.store(fd);
  log_path = path;
  if (!shared_with.empty()) {
    const std::string note = "Log: another running copy writes " + shared_with + "; this copy logs here\n";
    std::fputs(note.c_str(), log_file);
    std::fputs(note.c_str(), stderr);
  }
}

void LogPrint(int level, const char* format, ...) {
  if (level < kLogError) return;

  char message[kMessageBytes] = {};
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message, sizeof message, format, args) < 0) message[sizeof message - 1] = 0;
  va_end(args);

  const double seconds = static_cast<double>(SteadyNowNs() - clock_origin) / 1e9;
  const char* prefix = level == kLogError ? "error: " : "";

  std::lock_guard lock(log_mutex);
  char line[kLineBytes];
  int n = std::snprintf(line, sizeof line, "[%9.3f] %s%s\n", seconds, prefix, message);
  if (n < 1) return;
  size_t len = std::min<size_t>(static_cast<size_t>(n), kLineBytes - 1);
  if (log_file != nullptr) {
    std::fwrite(line, 1, len, log_file);
  }
  std::fwrite(line, 1, len, stderr);
}

void LogFlush() {
  std::lock_guard lock(log_mutex);
  if (log_file != nullptr) std::fflush(log_file);
}

int64_t LogElapsedNs() { return SteadyNowNs() - clock_origin; }

std::string LogFilePath() {
  std::lock_guard lock(log_mutex);
  return log_path;
}

void CloseLogForTest() {
  std::lock_guard lock(log_mutex);
  if (log_file != nullptr) std::fclose(log_file);
  log_file = nullptr;
  log_fd.store(-1);
  log_path.clear();
}

void LogWriteFromCrash(const char* text, size_t size) {
  const int fd = log_fd.load();
  if (fd >= 0) platform::WriteAll(fd, text, size);
  platform::WriteAll(2, text, size);
}

void HoldLogMutexForTest(bool hold) {
  if (hold) log_mutex.lock();
  else log_mutex.unlock();
}
