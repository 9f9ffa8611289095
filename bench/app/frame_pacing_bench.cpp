#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/clock.h"
#include "app/frame_pacing.h"
#include "app/monitors.h"
#include "platform/window/window_headless.h"

namespace {

// How late PreciseSleepUntil returns for a 5 ms wait; the pacer needs this
// well under a millisecond.
void BM_PreciseSleepOvershoot(benchmark::State& state) {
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

}  // namespace
