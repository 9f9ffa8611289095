#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "app/frame_pacing.h"
#include "app/gpu_enumeration.h"

// The command-line tool modes: one job without a window, one JSON line on
// stdout and in the log, and an exit code.

// True when the command line named a mode; `exit_code` then holds its code.
bool RunToolModes(int* exit_code);

// The chosen mode's line and code, without printing (for RunToolModes and tests).
struct ToolModeResult {
  bool ran = false;
  int exit_code = 0;
  std::string line;     // empty: nothing goes to stdout
  std::string log_tag;  // "list_gpus", ...
};
ToolModeResult RunToolMode(const std::vector<WideString>& args);

std::string JsonEscape(const std::string& text);
void WriteStdoutLine(const std::string& text);

// Pieces of the lines.
uint32_t UploadRingMb(const GpuInfo& gpu, uint64_t total_physical_memory);
std::string GpuListLine(const std::vector<GpuInfo>& gpus, uint64_t total_physical_memory);
std::string PacingLine(const PacingPlan& plan);
