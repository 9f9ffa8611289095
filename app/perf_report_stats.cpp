/*
 * Computes the frame-time figures of the performance report from lists of record pointers.
 * BuildPhaseLists files each record into the overall list and into its phase list.
 * ComputePhaseFigures then reduces one list to a PhaseFigures, using PerfPercentile for ranks and
 * the two local helpers for game-clock figures. TopSpikes and SpikeCause pick out and label the
 * slowest frames. The lists point into the caller's record vector, which must stay alive and
 * unchanged while they are used.
 */
#include "app/perf_report_stats.h"

#include <algorithm>
#include <cmath>

namespace {

double Mean(double sum, size_t n) { return n > 0 ? sum / static_cast<double>(n) : 0.0; }

// Adds game-clock advance and render time only across adjacent frames whose clocks are both
// positive; a delta below 0 or of 2 s or more drops that pair. For example, frames of 16.67 ms
// with the clock advancing 0.01667 s each give a ratio of 1.0. With under 0.1 s of counted wall
// time the ratio stays 0.
void GameClockFigures(const PerfRecordList& list, PhaseFigures& f) {
  double elapsed = 0, wall = 0;
  const PerfFrameRecord* previous = nullptr;
  for (const PerfFrameRecord* r : list) {
    if (previous != nullptr && r->frame == previous->frame + 1 && r->g_elapsed_s > 0 &&
        previous->g_elapsed_s > 0) {
      double d = static_cast<double>(r->g_elapsed_s) - static_cast<double>(previous->g_elapsed_s);
      if (d >= 0 && d < 2.0) {
        elapsed += d;
        wall += r->render_ms / 1000.0;
      }
    }
    previous = r;
  }
  f.g_elapsed_delta_s = elapsed;
  f.g_elapsed_to_wall_ratio = wall > 0.1 ? elapsed / wall : 0.0;
}

void GameDeltaFigures(const PerfRecordList& list, PhaseFigures& f) {
  std::vector<double> dts;
  for (const PerfFrameRecord* r : list) {
    // The negated test also skips NaN, which a plain <= 0 test would let through.
    if (!(r->g_dt_ms > 0)) continue;
    double dt = r->g_dt_ms;
    dts.push_back(dt);
    // Bucket edges sit on half milliseconds: 16.4 counts as 16 ms, 17.5 as 17 ms, and 32.5 as 33
    // ms or more.
    if (dt <= 15.5) {
      ++f.g_dt_le_15ms;
    } else if (dt <= 16.5) {
      ++f.g_dt_eq_16ms;
    } else if (dt <= 17.5) {
      ++f.g_dt_eq_17ms;
    } else if (dt < 32.5) {
      ++f.g_dt_18_32ms;
    } else {
      ++f.g_dt_ge_33ms;
    }
  }
  if (dts.empty()) return;
  f.g_dt_ms_p50 = PerfPercentile(dts, 0.5);
  f.g_dt_ms_p99 = PerfPercentile(dts, 0.99);
  f.g_dt_ms_min = dts.front();  // sorted by the percentile
  f.g_dt_ms_max = dts.back();
}

}  // namespace

PerfPhaseLists BuildPhaseLists(const std::vector<PerfFrameRecord>& records) {
  PerfPhaseLists lists;
  for (const PerfFrameRecord& r : records) {
    if (r.frame == 0) continue;
    lists.overall.push_back(&r);
    if (r.phase < kGamePhaseCount) lists.by_phase[r.phase].push_back(&r);
  }
  return lists;
}

double PerfPercentile(std::vector<double>& values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  // Interpolates between ranks. Five values at q = 0.99 give position 3.96, so the result is 0.96
  // of values[4] plus 0.04 of values[3]. j is clamped so that q = 1 reads the last value twice.
  double position = q * static_cast<double>(n - 1);
  size_t i = static_cast<size_t>(std::floor(position));
  double frac = position - static_cast<double>(i);
  size_t j = std::min(i + 1, n - 1);
  return frac * values[j] + (1.0 - frac) * values[i];
}

double RenderHostMs(const PerfFrameRecord& r) {
  return r.draw_ms + r.clear_ms + r.copy_ms + r.sync_ms + r.present_ms;
}

const char* SpikeCause(const PerfFrameRecord& r) {
  // Rules are tried in order, so a frame with 6 ms of compile time and a 30 ms swap call is
  // labelled shader_pso_compile.
  if (r.compile_ms + r.pso_ms >= 5) return "shader_pso_compile";
  if (r.wait_ms[0] + r.wait_ms[1] + r.wait_ms[2] + r.wait_ms[3] >= 5) return "render_wait";
  if (r.disc_ms + r.z_write_ms + r.z_read_ms >= 5) return "io_stall";
  if (r.fence_wait_ms + r.wait_gpu_ms >= 5) return "gpu_wait";
  if (r.swap_call_ms >= 20) return "swap_vsync";
  if (r.draw_ms + r.present_ms >= 10) return "render_cpu";
  if (r.guest_ms - r.pace_ms >= 10) return "guest_cpu";
  return "pacing_or_other";
}

PhaseFigures ComputePhaseFigures(const PerfRecordList& list) {
  PhaseFigures f;
  size_t n = list.size();
  f.frames = n;
  if (n == 0) return f;

  std::vector<double> render, guest, host, gpu;
  double render_sum = 0, guest_work_sum = 0, capture_sum = 0, pace_sum = 0, host_sum = 0, gpu_sum = 0;
  double draws_sum = 0;
  for (const PerfFrameRecord* r : list) {
    render.push_back(r->render_ms);
    render_sum += r->render_ms;
    if (r->render_ms > 16.67) ++f.gt_16_67ms;
    if (r->render_ms > 33.33) ++f.gt_33_33ms;
    if (r->render_ms > 50) ++f.gt_50ms;
    if (r->render_ms > 100) ++f.gt_100ms;
    // Only frames with guest time enter the guest percentiles, so frames without it do not pull
    // p50 toward 0.
    if (r->guest_ms > 0) guest.push_back(r->guest_ms);
    // Guest time minus pacing, capture and GPU wait, floored at 0. The average below divides by
    // all n frames, including those with no guest time.
    guest_work_sum += std::max(r->guest_ms - r->pace_ms - r->guest_capture_ms - r->wait_gpu_ms, 0.0);
    capture_sum += r->guest_capture_ms;
    pace_sum += r->pace_ms;
    double h = RenderHostMs(*r);
    host.push_back(h);
    host_sum += h;
    gpu.push_back(r->gpu_ms);
    gpu_sum += r->gpu_ms;
    draws_sum += r->draws;
  }

  f.duration_s = render_sum / 1000.0;
  f.mean_ms = Mean(render_sum, n);
  f.avg_fps = f.mean_ms > 0 ? 1000.0 / f.mean_ms : 0.0;
  f.p50_ms = PerfPercentile(render, 0.5);
  f.p95_ms = PerfPercentile(render, 0.95);
  f.p99_ms = PerfPercentile(render, 0.99);
  f.p99_9_ms = PerfPercentile(render, 0.999);
  f.max_ms = render.back();  // sorted by the percentile

  // ceil(n x 1%) in integers: 200 frames give 2, 201 give 3.
  size_t k = std::max<size_t>((n + 99) / 100, 1);
  double slowest_sum = 0;
  // render is sorted ascending by the percentile calls, so its last k entries are the slowest. For
  // 200 frames, the two slowest averaging 50 ms give 20.00 fps.
  for (size_t i = 0; i < k; ++i) slowest_sum += render[n - 1 - i];
  double slowest_mean = slowest_sum / static_cast<double>(k);
  f.fps_1pct_low_mean = slowest_mean > 0 ? 1000.0 / slowest_mean : 0.0;
  f.fps_p99 = f.p99_ms > 0 ? 1000.0 / f.p99_ms : 0.0;

  f.guest_p50_ms = PerfPercentile(guest, 0.5);
  f.guest_p99_ms = PerfPercentile(guest, 0.99);
  f.guest_work_ms_avg = Mean(guest_work_sum, n);
  f.guest_capture_ms_avg = Mean(capture_sum, n);
  f.pace_ms_avg = Mean(pace_sum, n);
  f.render_host_ms_avg = Mean(host_sum, n);
  f.render_host_ms_p99 = PerfPercentile(host, 0.99);
  f.gpu_ms_avg = Mean(gpu_sum, n);
  f.gpu_ms_p99 = PerfPercentile(gpu, 0.99);
  f.draws_avg = Mean(draws_sum, n);

  GameDeltaFigures(list, f);
  GameClockFigures(list, f);
  return f;
}

PerfRecordList TopSpikes(const PerfRecordList& list, size_t limit) {
  PerfRecordList sorted = list;
  // stable_sort keeps frames with equal render time in list order. The list is copied, so the
  // caller's order is untouched.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PerfFrameRecord* a, const PerfFrameRecord* b) { return a->render_ms > b->render_ms; });
  if (sorted.size() > limit) sorted.resize(limit);
  return sorted;
}
