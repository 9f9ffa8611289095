#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/perf_report_stats.h"
#include "app/telemetry_state.h"

// Text of the two report files, built from a snapshot of the telemetry.

struct PerfUpscalerFigures {
  uint32_t requested = 0;  // settings' upscaler index
  uint32_t active = 0;     // status's active upscaler index
  bool fallback = false;
  bool temporal_active = false;
  uint32_t dlss_preset = 0;  // settings' dlss_preset index
  uint32_t render_w = 0, render_h = 0;
  uint32_t display_w = 0, display_h = 0;
  uint32_t bb_w = 0, bb_h = 0;
  bool dlss_available = false, fsr3_available = false, xess_available = false;
  std::string detail;
};

struct PerfHostMemoryFigures {
  uint64_t ws_start = 0, ws_peak = 0, ws_final = 0;
  uint64_t private_start = 0, private_peak = 0, private_final = 0;
  uint64_t page_faults = 0;
};

struct PerfReportInput {
  // Settings and machine.
  uint32_t fps_cap = 0;
  bool vsync = false;
  std::string present_mode;
  uint32_t display_refresh_hz = 0;
  uint32_t compile_jobs_recommended = 0;
  uint32_t logical_cpus = 1;
  bool shader_cache_enabled = false;
  PerfAdapterInfo adapter;
  uint32_t sync_interval_last = 0;
  bool vsync_pacing_active = false;
  double boot_prewarm_ms = 0;
  uint32_t boot_prewarm_psos = 0;
  std::string csv_path;

  double wall_s = 0.001;
  uint64_t process_cpu = 0, title_cpu = 0, render_cpu = 0;  // 100-ns units

  std::vector<PerfFrameRecord> records;
  PerfFrameGuarded frame;  // figures only; its record list is not used
  PerfHostMemoryFigures host;
  std::vector<double> disc_samples_us;
  const PerfTotals* totals = nullptr;
  PerfUpscalerFigures upscaler;
};

// printf into the end of `out`, whatever the length.
void PerfAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// JSON string content: quote and backslash escaped, bytes outside 0x20..0x7E
// dropped.
std::string PerfJsonEscape(const std::string& text);

std::string FormatFramesCsv(const std::vector<PerfFrameRecord>& records);

void WritePhaseBlock(std::string& out, const char* name, const PerfRecordList& list, bool comma);
void WriteTopSpikes(std::string& out, const char* name, const PerfRecordList& list, bool comma);

std::string FormatPerfSummary(const PerfReportInput& in);

// Names the report gives the settings' upscaler and DLSS preset indexes.
const char* PerfUpscalerName(uint32_t index);
const char* PerfDlssPresetName(uint32_t index);
// The status's active upscaler, or the requested one when its index is
// outside the table.
const char* PerfActiveUpscalerName(const PerfUpscalerFigures& upscaler);

// Display size of the upscaler section: the status's display size, a zero
// component taken from the back buffer, then from the last frame's window.
void PerfDisplaySize(const PerfReportInput& in, uint32_t* w, uint32_t* h);
