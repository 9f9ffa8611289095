/*
 * Turns performance telemetry on when a log path is given. PerfLogPathFrom picks the path from the
 * XBE_PERF_LOG value and the command line, and PerfFramesCsvPath derives the frames CSV name
 * beside it. StartPerfTelemetry then fills the shared PerfState and sets its enabled flag last.
 * InitPerfTelemetry ties these together and leaves telemetry off when no path is found.
 */
#include <cstdlib>
#include <cstring>

#include "base/command_line.h"
#include "base/log.h"
#include "app/telemetry.h"
#include "app/telemetry_state.h"

namespace {

constexpr char kPerfLogOption[] = "--perf-log";
constexpr char kPerfLogPrefix[] = "--perf-log=";

// The same six characters isspace accepts in the C locale, tested directly so the result never
// depends on the locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks off both ends, then one pair of enclosing double quotes.
std::string CleanPath(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

}  // namespace

// The environment value is read first and each matching argument replaces it, so the last one
// wins. For example, XBE_PERF_LOG=a.log with --perf-log=b.log gives b.log, while a bare
// --perf-log= gives an empty path, which leaves telemetry off. Starting at index 1 skips the
// program name.
std::string PerfLogPathFrom(const char* env_value, const std::vector<std::string>& args) {
  std::string path;
  if (env_value != nullptr && env_value[0] != 0) path = CleanPath(env_value);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kPerfLogOption) {
      // A trailing --perf-log with nothing after it is ignored and keeps the earlier path;
      // otherwise the next argument is consumed as the value and the loop skips past it.
      if (i + 1 < args.size()) path = CleanPath(args[++i]);
    } else if (arg.rfind(kPerfLogPrefix, 0) == 0) {
      path = CleanPath(std::string_view(arg).substr(std::strlen(kPerfLogPrefix)));
    }
  }
  return path;
}

std::string PerfFramesCsvPath(const std::string& path) {
  // Both slash kinds end a directory. For example, logs/run.txt gives logs/run.frames.csv, while
  // logs.d/run has its only dot before the name and gives logs.d/run.frames.csv, and .perf gives
  // .perf.frames.csv.
  size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  size_t dot = path.rfind('.');
  // A dot before the name, or a name's leading dot alone, is no extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".frames.csv";
  return path.substr(0, dot) + ".frames.csv";
}

void StartPerfTelemetry(const std::string& path) {
  PerfState& s = GetPerfState();
  s.path = path;
  s.csv_path = PerfFramesCsvPath(path);
  s.start_ns = PerfNowNs();
  s.process_cpu_start = platform::ProcessCpuTime100ns();
  uint32_t cpus = platform::LogicalProcessorCount();
  // A reported count of 0 is stored as 1, so logical_cpus is at least 1.
  s.logical_cpus = cpus == 0 ? 1 : cpus;
  platform::ProcessMemoryCounters memory;
  if (platform::QueryProcessMemory(&memory)) {
    s.host_memory_start = memory;
    // frame is guarded by frame_mutex, so even this first write takes the lock.
    std::lock_guard lock(s.frame_mutex);
    s.frame.host_ws_peak = memory.peak_working_set_bytes;
    s.frame.host_private_peak = memory.private_bytes;
  }
  {
    std::lock_guard lock(s.frame_mutex);
    // Reserving up front lets the first 16384 frame records append without reallocating; a vector
    // already that large is left as it is.
    if (s.frame.records.capacity() < kPerfReservedFrames) s.frame.records.reserve(kPerfReservedFrames);
  }
  // Stored last with release ordering, so every field written above is visible to a thread that
  // reads the flag with acquire ordering and finds it true.
  s.enabled.store(true, std::memory_order_release);
  LogPrint(kLogInfo, "perf: telemetry enabled -> %s", path.c_str());
}

void InitPerfTelemetry() {
  std::string path = PerfLogPathFrom(std::getenv("XBE_PERF_LOG"), GetCommandLineArgs());
  if (path.empty()) return;
  StartPerfTelemetry(path);
}
