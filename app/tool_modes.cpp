/*
 * Runs one command-line job without a window and reports it as a single JSON line. RunToolModes
 * splits the raw command line and lets FindToolMode pick the first argument that names a mode. It
 * clears the display variables for every mode except the pacing query and hands the arguments to
 * RunToolMode, which dispatches to the per-mode function. Each mode returns a ToolModeResult; a
 * non-empty log tag sends its line to the log and stdout, and the exit code goes back to the
 * caller. JsonEscape, GpuListLine and PacingLine build the JSON text.
 */
#include "app/tool_modes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "app/desktop_shortcut.h"
#include "base/log.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "app/startup.h"
#include "builder/compile_jobs.h"
#include "files/disc_check.h"
#include "files/validate_iso_mode.h"
#include "platform/sysinfo/machine_info.h"

namespace {

constexpr uint64_t kAssumedPhysicalMemory = 0x400000000;  // 16 GiB

const char* Bool(bool value) { return value ? "true" : "false"; }

// JsonEscape runs before the quotes are added, so a quote inside the text is escaped and cannot
// end the string early.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '"');
  quoted += JsonEscape(text);
  quoted += '"';
  return quoted;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

enum class ToolMode {
  kNone,
  kValidateIso,
  kCreateShortcut,
  kSaveSettingsExit,
  kListGpus,
  kQueryPacing,
  kQueryCompileJobs,
};

// The first argument that names a mode decides; `at` is where it stands.
ToolMode FindToolMode(const std::vector<WideString>& args, size_t* at) {
  // Index 0 is the program and is skipped. The first argument that matches any mode wins, so
  // --list-gpus --query-pacing lists GPUs. `at` is written on every pass, so on kNone it holds the
  // last index looked at.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    *at = i;
    if (files::IsValidateIsoArgument(args[i])) return ToolMode::kValidateIso;
    if (arg == u"--create-shortcut" || StartsWith(arg, u"--create-shortcut=")) return ToolMode::kCreateShortcut;
    if (arg == u"--save-settings-exit") return ToolMode::kSaveSettingsExit;
    if (arg == u"--list-gpus") return ToolMode::kListGpus;
    if (arg == u"--query-pacing") return ToolMode::kQueryPacing;
    if (arg == u"--query-compile-jobs") return ToolMode::kQueryCompileJobs;
  }
  return ToolMode::kNone;
}

// The text behind "name=" when there is some, else empty.
std::u16string_view ValueAfterEquals(std::u16string_view arg, std::u16string_view name) {
  // Assumes `arg` begins with `name` followed by one character, the '='. For --create-shortcut=D
  // the size 19 exceeds 18 and D is returned, while --create-shortcut= alone gives empty.
  if (arg.size() > name.size() + 1) return arg.substr(name.size() + 1);
  return {};
}

// For example, "  42x" skips the two blanks, reads 4 and 2 and stops at x, giving 42, while "-5"
// gives 0.
uint64_t UnsignedValue(std::u16string_view text) {
  std::string narrow = WideToUtf8(text);
  // Base-10 digits after optional blanks; anything else reads as 0.
  size_t i = 0;
  while (i < narrow.size() && (narrow[i] == ' ' || narrow[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) {
    const uint64_t next = value * 10 + uint64_t(narrow[i] - '0');
    if (next < value) return UINT64_MAX;
    value = next;
  }
  return value;
}

// The JSON line describes the check whether or not it passed; only the exit code, 1 on failure,
// tells the two apart.
ToolModeResult ValidateIso(const std::vector<WideString>& args, size_t at) {
  files::DiscImageCheck check;
  const bool ok = files::CheckDiscImage(files::ValidateIsoPath(args, at), check);
  return {true, ok ? 0 : 1, files::ValidateIsoJsonLine(check), "validate_iso"};
}

ToolModeResult CreateShortcut(const std::vector<WideString>& args, size_t at) {
  constexpr std::u16string_view kName = u"--create-shortcut";
  WideString folder;
  // In the two-word form the next argument is the folder only when it is non-empty and does not
  // start with '-', so --create-shortcut --list-gpus leaves the folder empty. The = form takes the
  // text after '='.
  if (args[at] == kName) {
    if (at + 1 < args.size() && !args[at + 1].empty() && args[at + 1][0] != u'-')
      folder = args[at + 1];
  } else {
    folder = WideString(ValueAfterEquals(args[at], kName));
  }
  WideString path;
  std::string error;
  const bool ok = CreateDesktopShortcut(folder, path, error);
  // path and error go into the line in both outcomes, escaped and quoted, so the line stays valid
  // JSON for a failed call too.
  std::string line = "{\"ok\":" + std::string(Bool(ok)) + ",\"path\":" + Quoted(WideToUtf8(path)) +
                     ",\"error\":" + Quoted(error) + "}";
  return {true, ok ? 0 : 1, line, "create_shortcut"};
}

ToolModeResult SaveSettingsAndExit() {
  // Run-only overrides on the same command line are not written. A failed
  // save is reported by the exit code rather than passed off as done.
  const bool saved = SaveSettings();
  LogPrint(kLogInfo, "save_settings_exit: %s", saved ? "ok" : "failed");
  // With an empty log tag RunToolModes prints no line for this mode; only the exit code reports
  // the outcome.
  return {true, saved ? 0 : 1, "", ""};
}

ToolModeResult ListGpus() {
  uint64_t memory = 0;
  // When the total cannot be read, the assumed 16 GiB feeds UploadRingMb instead of 0.
  if (!platform::TotalPhysicalMemory(&memory)) memory = kAssumedPhysicalMemory;
  return {true, 0, GpuListLine(EnumerateGpus(), memory), "list_gpus"};
}

ToolModeResult QueryPacing() {
  // The window system is started for this mode, and RunToolModes keeps the display variables for
  // it, so the refresh rate can be read. A rate of 0 falls back to 60 Hz.
  StartWindowSystem();  // the display's refresh rate
  const Settings& s = GetSettings();
  const uint32_t hz = QueryRefreshRateHz();
  const PacingPlan plan =
      ComputePacingPlan(hz != 0 ? hz : 60, s.fps_cap, s.present_mode, true, s.display_mode);
  return {true, 0, PacingLine(plan), "query_pacing"};
}

ToolModeResult QueryCompileJobs(const std::vector<WideString>& args) {
  uint64_t ram_mb = 0;
  uint32_t cpus = 0, jobs = 0;
  // Each option is accepted as --name value or --name=value, and a later occurrence overwrites an
  // earlier one. --simulate-ram-mb and --simulate-avail-ram-mb both set the same ram_mb. Options
  // not given stay 0 for PlanCompileJobs.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::u16string_view arg = args[i];
    for (std::u16string_view name : {u"--simulate-ram-mb", u"--simulate-avail-ram-mb",
                                     u"--simulate-cpus", u"--compile-jobs"}) {
      std::u16string_view value;
      // In the = form, the test for '=' right after the name keeps --compile-jobsX from matching
      // --compile-jobs.
      if (arg == name) {
        // A bare option as the last argument has no value, so the loop moves on to the next name
        // without reading anything.
        if (i + 1 >= args.size()) continue;
        value = args[++i];
      } else if (StartsWith(arg, name) && arg.size() > name.size() && arg[name.size()] == u'=') {
        value = arg.substr(name.size() + 1);
      } else {
        continue;
      }
      const uint64_t number = UnsignedValue(value);
      // The CPU and job counts keep only the low 32 bits of the parsed value.
      if (name == u"--simulate-cpus") cpus = uint32_t(number);
      else if (name == u"--compile-jobs") jobs = uint32_t(number);
      else ram_mb = number;
      // Once a name has matched, the other names are not tried for this argument; in the two-word
      // form i already points at the consumed value.
      break;
    }
  }
  const CompileJobPlan plan = PlanCompileJobs(ram_mb, cpus, jobs);
  char line[384];
  // slots is printed with the same value as jobs. The 384-byte buffer bounds the line, and
  // snprintf truncates anything longer.
  std::snprintf(line, sizeof line,
                "{\"avail_ram_mb\":%" PRIu64 ",\"total_ram_mb\":%" PRIu64
                ",\"logical_cpus\":%u,\"job_memory_mb\":%u,\"override_jobs\":%u,"
                "\"cgroup_limited\":%s,\"jobs\":%u,\"slots\":%u}",
                plan.avail_ram_mb, plan.total_ram_mb, plan.logical_cpus, plan.job_memory_mb,
                plan.override_jobs, Bool(plan.cgroup_limited), plan.jobs, plan.jobs);
  return {true, 0, line, "query_compile_jobs"};
}

}  // namespace

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

// The newline is appended before a single fwrite, and the flush pushes the line out at once rather
// than leaving it in the stdio buffer.
void WriteStdoutLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A unified-memory GPU looks only at host memory: total >> 30 is whole GiB, so 11 GiB or more
// gives 32, else 16. Otherwise the byte thresholds apply in order. For example, the assumed
// 0x400000000 host bytes with 0x100000000 dedicated bytes passes the first test, falls under
// 0x180000000 and gives 32.
uint32_t UploadRingMb(const GpuInfo& gpu, uint64_t total_physical_memory) {
  if (gpu.uma) return (total_physical_memory >> 30) >= 11 ? 32 : 16;
  if (total_physical_memory <= 0x220000000 || gpu.dedicated_video_memory < 0xC0000000) return 16;
  if (gpu.dedicated_video_memory < 0x180000000) return 32;
  return 64;
}

// Produces a JSON array, [] when no GPU is given, with one object per GPU in input order. IDs are
// printed as four-digit uppercase hex both bare and with 0x. Memory sizes are whole MiB by integer
// division, so 1.5 MiB shows as 1.
std::string GpuListLine(const std::vector<GpuInfo>& gpus, uint64_t total_physical_memory) {
  std::string line = "[";
  for (size_t i = 0; i < gpus.size(); ++i) {
    const GpuInfo& g = gpus[i];
    char vid[16], did[16];
    std::snprintf(vid, sizeof vid, "%04X", g.vendor_id);
    std::snprintf(did, sizeof did, "%04X", g.device_id);
    if (i != 0) line += ",";
    line += "{\"index\":" + std::to_string(i) + ",\"key\":" + Quoted(g.key) +
            ",\"name\":" + Quoted(g.name) + ",\"vid\":" + Quoted(vid) + ",\"did\":" + Quoted(did) +
            ",\"vendor_id\":" + Quoted(std::string("0x") + vid) +
            ",\"device_id\":" + Quoted(std::string("0x") + did) +
            ",\"dedicated_vram_mb\":" + std::to_string(g.dedicated_video_memory / 1048576) +
            ",\"shared_mem_mb\":" + std::to_string(g.shared_system_memory / 1048576) +
            ",\"uma\":" + Bool(g.uma) + ",\"software\":" + Bool(g.software) +
            ",\"upload_ring_mb\":" + std::to_string(UploadRingMb(g, total_physical_memory)) + "}";
  }
  return line + "]";
}

// Some keys repeat one value under a second name: hz and refresh_hz, mode and present_mode,
// vsync_paces and vsync_pacing_active. pace_target_ms has three decimals.
std::string PacingLine(const PacingPlan& plan) {
  char line[512];
  const char* mode = PresentModeName(plan.present_mode);
  std::snprintf(line, sizeof line,
                "{\"hz\":%u,\"refresh_hz\":%u,\"fps_cap\":%u,\"mode\":\"%s\",\"present_mode\":"
                "\"%s\",\"exact_multiple\":%s,\"sync_interval\":%u,\"allow_tearing\":%s,"
                "\"vsync_paces\":%s,\"vsync_pacing_active\":%s,\"double_vblank_wait\":%s,"
                "\"pace_target_ms\":%.3f}",
                plan.refresh_hz, plan.refresh_hz, plan.fps_cap, mode, mode,
                Bool(plan.exact_multiple), plan.sync_interval, Bool(plan.allow_tearing),
                Bool(plan.vsync_paces), Bool(plan.vsync_paces), Bool(plan.double_vblank_wait),
                plan.pace_target_ms);
  return line;
}

// The mode is found again here, so the function needs only the split arguments. kNone gives a
// default ToolModeResult with ran false.
ToolModeResult RunToolMode(const std::vector<WideString>& args) {
  size_t at = 0;
  switch (FindToolMode(args, &at)) {
    case ToolMode::kNone: return {};
    case ToolMode::kValidateIso: return ValidateIso(args, at);
    case ToolMode::kCreateShortcut: return CreateShortcut(args, at);
    case ToolMode::kSaveSettingsExit: return SaveSettingsAndExit();
    case ToolMode::kListGpus: return ListGpus();
    case ToolMode::kQueryPacing: return QueryPacing();
    case ToolMode::kQueryCompileJobs: return QueryCompileJobs(args);
  }
  return {};
}

// Returns false with exit_code untouched when no mode is named, leaving the caller to go on with
// its normal start.
bool RunToolModes(int* exit_code) {
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  size_t at = 0;
  const ToolMode mode = FindToolMode(args, &at);
  if (mode == ToolMode::kNone) return false;
  // With no display named, no library connects to one: the Vulkan driver's
  // device selection would, and a display server another client holds (a
  // screenshot tool grabs it) keeps such a connection waiting for seconds.
  if (mode != ToolMode::kQueryPacing) {
    // Done before RunToolMode, so the mode's libraries start with both variables already gone.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  const ToolModeResult result = RunToolMode(args);
  // Only modes with a log tag print; the line goes to the log first, then to stdout.
  if (!result.log_tag.empty()) {
    LogPrint(kLogInfo, "%s: %s", result.log_tag.c_str(), result.line.c_str());
    WriteStdoutLine(result.line);
  }
  // Flushed before returning, so the log entries are written before control goes back with the
  // exit code.
  LogFlush();
  *exit_code = result.exit_code;
  return true;
}
