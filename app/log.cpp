/*
 * Writes timestamped log lines, under one mutex, to an optional file and always to stderr. OpenLog
 * swaps in a new file and LogPrint formats and writes each line. The file's descriptor is also
 * kept in an atomic, so the crash path can write without taking the mutex.
 */
#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <atomic>

#include "platform/crash/crash_signals.h"

#include "app/clock.h"

namespace {

constexpr size_t kMessageBytes = 4096;
constexpr size_t kLineBytes = 4300;

std::mutex log_mutex;
FILE* log_file = nullptr;   // guarded by log_mutex
std::string log_path;       // guarded by log_mutex
std::atomic<int> log_fd{-1};  // the file's descriptor, for the crash path

// Set during static initialisation; timestamps and LogElapsedNs both count from this point.
const int64_t clock_origin = SteadyNowNs();

}  // namespace

void OpenLog(const std::string& folder, const std::string& base_name, bool append) {
  std::lock_guard lock(log_mutex);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // failure shows as fopen failing
  std::string path = (std::filesystem::path(folder) / (base_name + ".log")).string();
  // The new file is opened before the old one is closed, so a failed open leaves the previous log
  // in use.
  FILE* f = std::fopen(path.c_str(), append ? "ae" : "we");
  if (f == nullptr) return;
  if (log_file != nullptr) std::fclose(log_file);
  log_file = f;
  log_fd.store(fileno(f));
  log_path = path;
}

void LogPrint(int level, const char* format, ...) {
  // Levels below kLogError return here, before any formatting is done.
  if (level < kLogError) return;

  // The message is formatted before the lock is taken, and a message longer than 4095 bytes is cut
  // short.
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
  // snprintf returns the length it wanted, so a line longer than the buffer is clamped to what was
  // actually written.
  size_t len = std::min<size_t>(static_cast<size_t>(n), kLineBytes - 1);
  if (log_file != nullptr) {
    std::fwrite(line, 1, len, log_file);
    // Errors are flushed at once; other levels wait for LogFlush or for the stream's own
    // buffering.
    if (level == kLogError) std::fflush(log_file);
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
  // Takes no lock, so it can run while another thread holds log_mutex. Descriptor 2 is stderr.
  const int fd = log_fd.load();
  if (fd >= 0) platform::WriteAll(fd, text, size);
  platform::WriteAll(2, text, size);
}

void HoldLogMutexForTest(bool hold) {
  if (hold) log_mutex.lock();
  else log_mutex.unlock();
}
