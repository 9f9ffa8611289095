#pragma once

#include <cstdint>
#include <vector>

#include "app/telemetry_state.h"

// Frame-time statistics of the performance report, over lists of records.

using PerfRecordList = std::vector<const PerfFrameRecord*>;

// The overall list and one list per game phase, each without the first record
// (frame 0, whose render time is always 0). A record whose phase code is
// outside the phase table counts only towards the overall list.
struct PerfPhaseLists {
  PerfRecordList overall;
  PerfRecordList by_phase[kGamePhaseCount];
};

PerfPhaseLists BuildPhaseLists(const std::vector<PerfFrameRecord>& records);

// Linear interpolation between the two nearest ranks; 0 for an empty list.
// Sorts `values`.
double PerfPercentile(std::vector<double>& values, double q);

// draw + clear + copy + sync + present.
double RenderHostMs(const PerfFrameRecord& r);

// Likely cause of a slow frame, by the first rule that holds.
const char* SpikeCause(const PerfFrameRecord& r);

// The figures of one phase block.
struct PhaseFigures {
  size_t frames = 0;
  double duration_s = 0, avg_fps = 0;
  double mean_ms = 0, p50_ms = 0, p95_ms = 0, p99_ms = 0, p99_9_ms = 0, max_ms = 0;
  double fps_1pct_low_mean = 0, fps_p99 = 0;
  uint64_t gt_16_67ms = 0, gt_33_33ms = 0, gt_50ms = 0, gt_100ms = 0;
  double guest_p50_ms = 0, guest_p99_ms = 0;
  double guest_work_ms_avg = 0, guest_capture_ms_avg = 0, pace_ms_avg = 0;
  double render_host_ms_avg = 0, render_host_ms_p99 = 0;
  double gpu_ms_avg = 0, gpu_ms_p99 = 0, draws_avg = 0;
  double g_dt_ms_min = 0, g_dt_ms_p50 = 0, g_dt_ms_p99 = 0, g_dt_ms_max = 0;
  uint64_t g_dt_le_15ms = 0, g_dt_eq_16ms = 0, g_dt_eq_17ms = 0, g_dt_18_32ms = 0, g_dt_ge_33ms = 0;
  double g_elapsed_delta_s = 0, g_elapsed_to_wall_ratio = 0;
};

PhaseFigures ComputePhaseFigures(const PerfRecordList& list);

// Records sorted by render time, slowest first, at most `limit`.
PerfRecordList TopSpikes(const PerfRecordList& list, size_t limit);
