/*
 * Writes the start-up machine description to the log, one LogPrint line per item, and ends with
 * LogSettings. The two helpers work only on strings, so the log formatting can be checked apart
 * from the platform queries that feed them.
 */
#include "app/system_info.h"

#include <algorithm>
#include <ctime>

#include "base/command_line.h"
#include "app/gpu_enumeration.h"
#include "base/log.h"
#include "app/monitors.h"
#include "app/settings_file.h"
#include "platform/process_stats/process_stats.h"
#include "platform/sysinfo/machine_info.h"
#include "title/game_descriptor.h"

std::string CpuBrandText(const std::string& raw) {
  // Only spaces are trimmed, not tabs, and an empty or all-space brand reports "unknown". For
  // example, "  X 9 CPU  " gives first 2 and last 8, so substr(2, 7) is "X 9 CPU".
  const size_t first = raw.find_first_not_of(' ');
  if (first == std::string::npos) return "unknown";
  const size_t last = raw.find_last_not_of(' ');
  return raw.substr(first, last - first + 1);
}

std::vector<std::string> AdapterLogLines(const std::vector<AdapterLogEntry>& adapters) {
  std::vector<std::string> names, lines;
  for (const AdapterLogEntry& adapter : adapters) {
    // This is a linear search over the names kept so far. The number is names.size() after the
    // push, so unique adapters count 1, 2, 3 with no gaps. For example, {A, primary}, {B}, {A}
    // give "GPU 1: A (primary)" and "GPU 2: B".
    if (std::find(names.begin(), names.end(), adapter.name) != names.end()) continue;
    names.push_back(adapter.name);
    lines.push_back("GPU " + std::to_string(names.size()) + ": " + adapter.name +
                    (adapter.primary ? " (primary)" : ""));
  }
  return lines;
}

void LogSystemInfo() {
  const GameDescriptor& title = GetGameDescriptor();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  LogPrint(kLogInfo, "%s (%s), %s", WideToUtf8(title.title).c_str(), "default.xbe", when);
  LogPrint(kLogInfo, "Path: %s", ExeDirectory().string().c_str());
  LogPrint(kLogInfo, "OS: %s", platform::OperatingSystemText().c_str());
  LogPrint(kLogInfo, "CPU: %s (%u threads)", CpuBrandText(platform::RawCpuBrand()).c_str(),
           platform::LogicalProcessorCount());
  uint64_t memory = 0;
  platform::TotalPhysicalMemory(&memory);
  LogPrint(kLogInfo, "RAM: %.1f GB", double(memory) / 1073741824.0);

  // The runtime's first adapter is the primary one, as DXGI's adapter 0 is
  // the one the desktop is on.
  std::vector<AdapterLogEntry> adapters;
  for (const GpuInfo& gpu : EnumerateGpus()) adapters.push_back({gpu.name, adapters.empty()});
  for (const std::string& line : AdapterLogLines(adapters)) LogPrint(kLogInfo, "%s", line.c_str());

  const PixelSize desktop = SelectedDesktopResolution();
  LogPrint(kLogInfo, "Desktop: %ux%u", desktop.width, desktop.height);
  LogSettings();
}
