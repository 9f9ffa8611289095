#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "base/clock.h"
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

// The adaptive margin the pacer used before, for comparison in the same
// run: an absolute-deadline sleep that ends the second latest of the last
// 256 wake latenesses less 50 us before the deadline, within 50-300 us.
struct AdaptiveMargin {
  int64_t late[256] = {};
  uint32_t count = 0, next = 0;
  int64_t margin = 300'000;

  void SleepUntil(int64_t deadline_ns) {
    if (deadline_ns - SteadyNowNs() > margin + 50'000) {
      const int64_t wake = deadline_ns - margin;
      RealSleepOps().timer_wait_until(wake);
      late[next] = std::max<int64_t>(SteadyNowNs() - wake, 0);
      next = (next + 1) % 256;
      count = std::min(count + 1, 256u);
      int64_t sorted[256];
      std::copy(late, late + count, sorted);
      const uint32_t rank = (count * 995 + 999) / 1000 - 1;
      std::nth_element(sorted, sorted + rank, sorted + count);
      margin = std::clamp<int64_t>(sorted[rank] - 50'000, 50'000, 300'000);
    }
    while (SteadyNowNs() < deadline_ns) __builtin_ia32_pause();
  }
};

struct PacedErrors {
  std::vector<double> errors_ms;  // |interval - period|
  int64_t waited_cpu_ns = 0;
  int frames = 0;
  // Frames that ended over 0.1 ms after their deadline, by cause: the timed
  // wait woke after the deadline, or it woke in time and the spin ran late
  // (the processor was taken away while spinning).
  int late_wake = 0;
  int late_spin = 0;

  double CpuMsPerFrame() const { return double(waited_cpu_ns) / 1e6 / frames; }
  double P99Ms() {
    std::sort(errors_ms.begin(), errors_ms.end());
    return errors_ms[errors_ms.size() * 99 / 100];
  }
};

// `frames` frames paced at 60 Hz through PaceFrameWith, each with 2 ms of
// work (a spin) before it. A frame ends when the pacer took the time of its
// return (PacerState::last), so the measurement's own calls are not in the
// interval; the processor time counted is that of the wait alone.
// `woke`, when given, is where the wait keeps the time its timed wait ended.
template <typename Sleep>
void RunPaced(int frames, Sleep sleep_until, PacedErrors& out, int64_t* woke = nullptr) {
  PacerState state;
  const PacerInputs inputs{60, false, false};
  int64_t previous = 0;
  for (int i = 0; i < frames; ++i) {
    const int64_t work_end = SteadyNowNs() + 2'000'000;
    while (SteadyNowNs() < work_end) __builtin_ia32_pause();
    if (woke) *woke = 0;
    const int64_t cpu = ThreadCpuNs();
    PaceFrameWith(state, inputs, SteadyNowNs, sleep_until);
    out.waited_cpu_ns += ThreadCpuNs() - cpu;
    ++out.frames;
    if (woke && state.last - state.deadline > 100'000) ++(*woke > state.deadline ? out.late_wake : out.late_spin);
    if (i > 1) out.errors_ms.push_back(std::fabs(double(state.last - previous) - 1e9 / 60) / 1e6);
    previous = state.last;
  }
}

// One iteration: five rounds of 120 frames with each wait in turn (the
// pacer's, the previous adaptive margin), about 20 s; the p99 of each is
// taken over its 590 intervals. Counters: processor time spent waiting per
// frame and the p99 frame-interval error; for the pacer's wait, its frames
// over 0.1 ms late by cause and how late its timed waits woke.
void BM_PacedFrames60Hz(benchmark::State& state) {
  OpenThreadTimer();  // as PaceFrame does on its first call
  int64_t woke = 0;
  std::vector<int64_t> wake_late;
  SleepOps timed = RealSleepOps();
  timed.timer_wait_until = [&woke, &wake_late](int64_t wake_ns) {
    const bool waited = RealSleepOps().timer_wait_until(wake_ns);
    woke = SteadyNowNs();
    wake_late.push_back(std::max<int64_t>(woke - wake_ns, 0));
    return waited;
  };
  auto pacer_sleep = [&timed](int64_t deadline) { PreciseSleepUntilWith(deadline, true, timed); };
  AdaptiveMargin adaptive;
  auto adaptive_sleep = [&adaptive](int64_t deadline) { adaptive.SleepUntil(deadline); };
  PacedErrors warm;
  RunPaced(30, adaptive_sleep, warm);  // the adaptive margin learns from its first waits
  for (auto _ : state) {
    PacedErrors pacer, before;
    wake_late.clear();
    for (int round = 0; round < 5; ++round) {
      RunPaced(120, pacer_sleep, pacer, &woke);
      RunPaced(120, adaptive_sleep, before);
    }
    state.counters["wait_cpu_ms"] = pacer.CpuMsPerFrame();
    state.counters["p99_error_ms"] = pacer.P99Ms();
    state.counters["adaptive_wait_cpu_ms"] = before.CpuMsPerFrame();
    state.counters["adaptive_p99_error_ms"] = before.P99Ms();
    state.counters["late_frames_wake"] = pacer.late_wake;
    state.counters["late_frames_spin"] = pacer.late_spin;
    // How late the pacer's timed waits woke: the machine's share of the error.
    std::sort(wake_late.begin(), wake_late.end());
    state.counters["wake_late_p50_ms"] = double(wake_late[wake_late.size() / 2]) / 1e6;
    state.counters["wake_late_p99_ms"] = double(wake_late[wake_late.size() * 99 / 100]) / 1e6;
    state.counters["wake_late_max_ms"] = double(wake_late.back()) / 1e6;
  }
}
BENCHMARK(BM_PacedFrames60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
