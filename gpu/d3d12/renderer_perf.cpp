/*
 * Gathers the renderer's counters for two consumers. RecordRendererFrame turns the change since
 * the last snapshot into a per-frame telemetry record. ReportRendererPerf accumulates frames and,
 * once a second has passed, logs per-frame averages of the block and of the title thread's
 * counters. Both share the process-wide counter block and a file-static previous snapshot. The
 * report zeroes both, so the telemetry deltas must cope with counters that went backwards.
 */
#include "gpu/d3d12/renderer_perf.h"

#include "base/log.h"
#include "gpu/frontend/threaded.h"

#include <cstdio>
#include <cstdlib>

namespace gpu {
namespace {

// The block as it stood at the last RecordRendererFrame, zeroed together with the block by each
// report.
RendererCounterBlock previous_block;
uint64_t report_window_start_ns = 0;
uint64_t report_frames = 0;

// Clamps a negative time difference to 0.
double Positive(double value) { return value < 0 ? 0 : value; }

}  // namespace

RendererCounterBlock& RendererCounters() {
  static RendererCounterBlock block;
  return block;
}

bool PerfReportOn() {
  // The environment is read on the first call only; later changes have no effect.
  static const bool set = std::getenv("XBE_PERF") != nullptr;
  return set;
}

bool RendererTimingOn() { return PerfReportOn() || PerfTelemetryEnabled(); }

PerfFrameStats BuildFrameStats(const RendererCounterBlock& now, const RendererCounterBlock& previous,
                               const FrameFigures& figures) {
  PerfFrameStats stats;
  stats.draw_ms = Positive(now.draw_ms - previous.draw_ms);
  stats.assemble_ms = Positive(now.assemble_ms - previous.assemble_ms);
  stats.bind_ms = Positive(now.bind_ms - previous.bind_ms);
  stats.sig_ms = Positive(now.check_ms - previous.check_ms);
  stats.texup_ms = Positive(now.upload_ms - previous.upload_ms);
  stats.clear_ms = Positive(now.clear_ms - previous.clear_ms);
  stats.copy_ms = Positive(now.copy_ms - previous.copy_ms);
  stats.sync_ms = Positive(now.sync_ms - previous.sync_ms);
  // Present time, GPU time and the sizes come from `figures`, not from the block.
  stats.present_ms = figures.present_ms;
  stats.swap_call_ms = Positive(now.swap_ms - previous.swap_ms);
  stats.fence_wait_ms = Positive(now.wait_ms - previous.wait_ms);
  stats.gpu_ms = figures.gpu_ms;
  // The report may have zeroed the block since the previous record.
  auto delta = [](uint64_t a, uint64_t b) { return a >= b ? a - b : a; };
  stats.draws = static_cast<uint32_t>(delta(now.draws, previous.draws));
  stats.raw_draws = static_cast<uint32_t>(delta(now.raw, previous.raw));
  stats.vertices = delta(now.verts, previous.verts);
  stats.upload_bytes = delta(now.upload_bytes, previous.upload_bytes);
  stats.upload_overflows = static_cast<uint32_t>(delta(now.overflow, previous.overflow));
  stats.upload_ring_bytes = figures.upload_ring_bytes;
  stats.upload_ring_peak_bytes = figures.upload_ring_used;
  stats.textures = figures.textures;
  stats.targets = figures.render_targets;
  stats.window_width = figures.backbuffer_width;
  stats.window_height = figures.backbuffer_height;
  stats.render_scale = figures.render_scale;
  return stats;
}

void RecordRendererFrame(const FrameFigures& figures) {
  // The delta is taken against the old snapshot before the snapshot is replaced; swapping these
  // two steps would make every delta zero.
  PerfRecordFrame(BuildFrameStats(RendererCounters(), previous_block, figures));
  previous_block = RendererCounters();
}

PerfLines FormatPerfLines(const RendererCounterBlock& b, uint64_t frames, double t) {
  PerfLines lines;
  // Zero frames are treated as one to avoid dividing by zero.
  const double n = frames == 0 ? 1.0 : static_cast<double>(frames);
  // Host time is the sum of the top-level timers; "other" is the rest of the window, t minus host,
  // per frame.
  const double host = b.draw_ms + b.clear_ms + b.copy_ms + b.present_ms + b.sync_ms;
  std::snprintf(lines.line[0], sizeof(lines.line[0]),
                "perf: %.1f fps %.2f ms/frame | host %.2f (draw %.2f: assemble %.2f bind %.2f [check %.2f, upload "
                "%.2f] compile %.2f; clear %.2f copy %.2f sync %.2f present %.2f [swap %.2f wait %.2f]) other %.2f",
                t > 0 ? 1000.0 * n / t : 0.0, t / n, host / n, b.draw_ms / n, b.assemble_ms / n, b.bind_ms / n,
                b.check_ms / n, b.upload_ms / n, b.compile_ms / n, b.clear_ms / n, b.copy_ms / n, b.sync_ms / n,
                b.present_ms / n, b.swap_ms / n, b.wait_ms / n, (t - host) / n);
  TitleThreadStats& title = GetTitleThreadStats();
  // Title-thread counters are in nanoseconds; dividing by 1e6 × n gives milliseconds per frame.
  const double ms = 1e6 * n;
  double by_reason[6];
  // exchange(0) reads and resets each title-thread counter, so every call of FormatPerfLines
  // starts the next window from zero, tests included.
  for (int i = 0; i < 6; ++i) by_reason[i] = static_cast<double>(title.wait_ns_by_reason[i].exchange(0)) / ms;
  std::snprintf(lines.line[1], sizeof(lines.line[1]),
                "perf: title thread per frame: recording %.2f ms, waiting %.2f ms (%.1f waits: read-back %.2f "
                "resource %.2f fence %.2f flush %.2f copy %.2f, next frame %.2f) | read-backs waited for: %.1f lock, "
                "%.1f NOOVERWRITE",
                static_cast<double>(title.record_ns.exchange(0)) / ms, static_cast<double>(title.wait_ns.exchange(0)) / ms,
                static_cast<double>(title.named_waits.exchange(0)) / n, by_reason[0], by_reason[1], by_reason[2],
                by_reason[3], by_reason[4], by_reason[5], static_cast<double>(title.lock_read_backs.exchange(0)) / n,
                static_cast<double>(title.nooverwrite_read_backs.exchange(0)) / n);
  auto per = [n](uint64_t v) { return static_cast<double>(v) / n; };
  std::snprintf(lines.line[2], sizeof(lines.line[2]),
                "perf: per frame %.0f draws (%.0f raw) %.0fk verts %.1f MB upload %.1f overflow | %.0f checks %.2f MB "
                "hashed | %.1f tex uploads %.2f MB, %.1f new tex, %.1f new targets, %.1f target uploads, %.1f "
                "shrinks, %.1f read-backs %.1f late | %llu shaders %llu psos this second",
                per(b.draws), per(b.raw), per(b.verts) / 1000.0, per(b.upload_bytes) / 1048576.0, per(b.overflow),
                per(b.checks), per(b.hashed_bytes) / 1048576.0, per(b.tex_uploads), per(b.tex_upload_bytes) / 1048576.0,
                per(b.new_tex), per(b.new_targets), per(b.target_uploads), per(b.shrinks), per(b.read_backs),
                per(b.late), static_cast<unsigned long long>(b.shaders), static_cast<unsigned long long>(b.psos));
  return lines;
}

bool ReportRendererPerf(uint64_t now_ns) {
  // Only the very first call sets the window start; after a report, the start is set to that
  // report's time.
  if (report_frames == 0 && report_window_start_ns == 0) report_window_start_ns = now_ns;
  ++report_frames;
  const double t = static_cast<double>(now_ns - report_window_start_ns) / 1e6;
  // Under one second, the frame is counted and nothing is reset. Starting at 0 ns, a call at 1.2e9
  // ns gives t = 1200 ms and produces a report.
  if (t < 1000.0) return false;
  const PerfLines lines = FormatPerfLines(RendererCounters(), report_frames, t);
  for (const char* line : lines.line) LogPrint(kLogDebug, "%s", line);
  // Zeroing previous_block along with the block keeps the next telemetry delta measured from zero.
  RendererCounters() = RendererCounterBlock{};
  previous_block = RendererCounterBlock{};
  report_window_start_ns = now_ns;
  report_frames = 0;
  return true;
}

}  // namespace gpu
