#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "app/clock.h"
#include "app/frame_pacing.h"
#include "app/monitors.h"
#include "platform/window/window_headless.h"

namespace {

// How late PreciseSleepUntil returns for a 5 ms wait; the pacer needs this
// well under a millisecond.
void BM_PreciseSleepOvershoot(benchmark::State& state) {
  OpenThreadTimer();  // as PaceFrame does on its first call
  int64_t worst = 0, total = 0;
  for (auto _ : state) {
    const int64_t deadline = SteadyNowNs() + 5'000'000;
    PreciseSleepUntil(deadline);
    const int64_t late = SteadyNowNs() - deadline;
    worst = std::max(worst, late);
    total += late;
    state.SetIterationTime(5e-3);
  }
  state.counters["worst_late_us"] = double(worst) / 1000.0;
  state.counters["mean_late_us"] = double(total) / 1000.0 / double(state.iterations());
}
BENCHMARK(BM_PreciseSleepOvershoot)->Iterations(200)->UseManualTime();

// OutputSize is asked for during every frame; the cache keeps it cheap.
void BM_OutputSizeCached(benchmark::State& state) {
  platform::headless::Reset();
  for (auto _ : state) benchmark::DoNotOptimize(OutputSize());
}
BENCHMARK(BM_OutputSizeCached);

int64_t ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The waiting of the earlier pacer, for comparison in the same run: a
// relative sleep to 1.5 ms before the deadline, then a spin.
void FixedMarginSleepUntil(int64_t deadline_ns) {
  const int64_t remaining = deadline_ns - SteadyNowNs();
  if (remaining > 1'700'000) std::this_thread::sleep_for(std::chrono::nanoseconds(remaining - 1'500'000));
  while (SteadyNowNs() < deadline_ns) __builtin_ia32_pause();
}

struct PacedRun {
  double cpu_ms_per_frame;
  double p99_error_ms;
};

// `frames` frames paced at 60 Hz through PaceFrameWith, each with 2 ms of
// work (a spin) before it: the processor time the wait itself took per frame,
// and the 99th percentile of |interval - period|.
template <typename Sleep>
PacedRun RunPaced(int frames, Sleep sleep_until) {
  PacerState state;
  const PacerInputs inputs{60, false, false};
  std::vector<double> errors;
  int64_t waited_cpu = 0, previous = 0;
  for (int i = 0; i < frames; ++i) {
    const int64_t work_end = SteadyNowNs() + 2'000'000;
    while (SteadyNowNs() < work_end) __builtin_ia32_pause();
    const int64_t cpu = ThreadCpuNs();
    PaceFrameWith(state, inputs, SteadyNowNs, sleep_until);
    waited_cpu += ThreadCpuNs() - cpu;
    const int64_t now = SteadyNowNs();
    if (i > 1) errors.push_back(std::fabs(double(now - previous) - 1e9 / 60) / 1e6);
    previous = now;
  }
  std::sort(errors.begin(), errors.end());
  return {double(waited_cpu) / 1e6 / frames, errors[errors.size() * 99 / 100]};
}

// One iteration: 120 frames with the pacer's wait, then 120 with the fixed
// 1.5 ms margin. Counters: processor time spent waiting per frame and the
// p99 frame-interval error, for both.
void BM_PacedFrames60Hz(benchmark::State& state) {
  OpenThreadTimer();  // as PaceFrame does on its first call
  WakeMargin margin;
  auto adaptive_sleep = [&margin](int64_t deadline) {
    PreciseSleepUntilWith(deadline, true, RealSleepOps(), margin);
  };
  RunPaced(30, adaptive_sleep);  // the margin learns from its first waits
  for (auto _ : state) {
    const PacedRun adaptive = RunPaced(120, adaptive_sleep);
    const PacedRun fixed = RunPaced(120, FixedMarginSleepUntil);
    state.counters["wait_cpu_ms"] = adaptive.cpu_ms_per_frame;
    state.counters["p99_error_ms"] = adaptive.p99_error_ms;
    state.counters["fixed_wait_cpu_ms"] = fixed.cpu_ms_per_frame;
    state.counters["fixed_p99_error_ms"] = fixed.p99_error_ms;
    state.counters["margin_ms"] = double(margin.margin_ns) / 1e6;
    // How late the last timed waits woke: the machine's share of the error.
    std::vector<int64_t> late(margin.late_ns, margin.late_ns + margin.count);
    std::sort(late.begin(), late.end());
    state.counters["wake_late_p50_ms"] = double(late[late.size() / 2]) / 1e6;
    state.counters["wake_late_max_ms"] = double(late.back()) / 1e6;
  }
}
BENCHMARK(BM_PacedFrames60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
