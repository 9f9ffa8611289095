#pragma once

// The renderer's performance counters: milliseconds spent in its main
// operations and counts of the work they did, fed on the render thread and
// read by Present for the telemetry record and the "perf:" report.

#include <cstdint>

#include "app/telemetry.h"

namespace gpu {

struct RendererCounterBlock {
  double draw_ms = 0;
  double assemble_ms = 0;
  double bind_ms = 0;
  double check_ms = 0;
  double upload_ms = 0;
  double compile_ms = 0;
  double clear_ms = 0;
  double copy_ms = 0;
  double present_ms = 0;
  double wait_ms = 0;
  double swap_ms = 0;
  double sync_ms = 0;
  uint64_t draws = 0;
  uint64_t verts = 0;
  uint64_t upload_bytes = 0;
  uint64_t overflow = 0;
  uint64_t checks = 0;
  uint64_t hashed_bytes = 0;
  uint64_t tex_uploads = 0;
  uint64_t tex_upload_bytes = 0;
  uint64_t new_tex = 0;
  uint64_t new_targets = 0;
  uint64_t target_uploads = 0;
  uint64_t shrinks = 0;
  uint64_t read_backs = 0;
  uint64_t psos = 0;
  uint64_t shaders = 0;
  uint64_t raw = 0;
  uint64_t late = 0;
};

// The process-wide block; no lock (render thread only).
RendererCounterBlock& RendererCounters();

// XBE_PERF exists (read once) or telemetry is on.
bool RendererTimingOn();
// XBE_PERF exists (read once).
bool PerfReportOn();

// What Present knows that the block does not.
struct FrameFigures {
  double present_ms = 0;
  double gpu_ms = 0;
  uint64_t upload_ring_bytes = 0;
  uint64_t upload_ring_used = 0;
  uint32_t textures = 0;
  uint32_t render_targets = 0;
  uint32_t backbuffer_width = 0;
  uint32_t backbuffer_height = 0;
  float render_scale = 1.0f;
};

// Differences since the previous record; negative time deltas become 0.
PerfFrameStats BuildFrameStats(const RendererCounterBlock& now, const RendererCounterBlock& previous,
                               const FrameFigures& figures);

// Telemetry step: PerfRecordFrame and a new previous snapshot.
void RecordRendererFrame(const FrameFigures& figures);

// Report step: counts the frame; once 1,000 ms have passed logs the three
// "perf:" lines, zeroes the block and returns true. now_ns: steady clock.
bool ReportRendererPerf(uint64_t now_ns);

// The three report lines for n frames over window_ms (for tests).
struct PerfLines {
  char line[3][640];
};
PerfLines FormatPerfLines(const RendererCounterBlock& block, uint64_t frames, double window_ms);

}  // namespace gpu
