#pragma once

#include <string>
#include <vector>

// The start-up description of the machine in the log: the game and the time,
// the program's folder, the operating system, processor, memory, graphics
// adapters, desktop size and the effective settings.
void LogSystemInfo();

// The processor brand with blanks trimmed at both ends; "unknown" when empty.
std::string CpuBrandText(const std::string& raw);
// A display adapter as the log lists it.
struct AdapterLogEntry {
  std::string name;
  bool primary = false;
};
// The "GPU %zu: %s%s" lines: repeats of a name dropped (a primary flag on a
// repeat is not shown), in first-seen order, " (primary)" on the primary.
std::vector<std::string> AdapterLogLines(const std::vector<AdapterLogEntry>& adapters);
