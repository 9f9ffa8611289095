#pragma once

#include <string>
#include <vector>

// The start-up description of the machine in the log: the game and the time,
// the program's folder, the operating system, processor, memory, graphics
// adapters, desktop size and the effective settings.
void LogSystemInfo();

// The processor brand with blanks trimmed at both ends; "unknown" when empty.
std::string CpuBrandText(const std::string& raw);
// Adapter descriptions with repeats dropped, in first-seen order.
std::vector<std::string> DistinctAdapterNames(const std::vector<std::string>& names);
