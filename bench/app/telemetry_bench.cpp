// Cost of the telemetry on the hot path, beside an empty loop: one counter
// update and one timed scope (two clock reads and a duration call), with
// telemetry on and off, and a contended update from several threads.

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "app/telemetry.h"
#include "app/telemetry_state.h"

namespace {

void SetEnabled(bool on) {
  ResetPerfStateForTest();
  if (on) GetPerfState().enabled.store(true);
}

void BM_EmptyLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(BM_EmptyLoop);

void BM_CounterUpdate(benchmark::State& state) {
  SetEnabled(state.range(0) != 0);
  for (auto _ : state) {
    PerfCountShaderCacheHit();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CounterUpdate)->ArgName("on")->Arg(0)->Arg(1);

// A duration feed with per-frame, total and count updates.
void BM_DurationUpdate(benchmark::State& state) {
  SetEnabled(state.range(0) != 0);
  for (auto _ : state) {
    PerfAddShaderCompile(0.25);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DurationUpdate)->ArgName("on")->Arg(0)->Arg(1);

// What a caller does around a timed piece of work.
void BM_TimedScope(benchmark::State& state) {
  SetEnabled(state.range(0) != 0);
  for (auto _ : state) {
    int64_t start = PerfTelemetryEnabled() ? SteadyNowNs() : 0;
    benchmark::ClobberMemory();
    if (PerfTelemetryEnabled()) PerfAddD3dLockWait(static_cast<double>(SteadyNowNs() - start) / 1e6, false);
  }
}
BENCHMARK(BM_TimedScope)->ArgName("on")->Arg(0)->Arg(1);

void BM_CounterUpdateContended(benchmark::State& state) {
  if (state.thread_index() == 0) SetEnabled(true);
  for (auto _ : state) {
    PerfAddContigAlloc(64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CounterUpdateContended)->Threads(1)->Threads(4);

}  // namespace
