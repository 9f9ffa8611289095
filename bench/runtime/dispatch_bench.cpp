#include <benchmark/benchmark.h>

#include <chrono>

#include "runtime/dispatch.h"

// The in-range indirect-call path (range test, slot load, tail transfer)
// beside a direct call of the same translated function.

namespace {

__attribute__((noinline)) void Target(X86Context& ctx, unsigned char*) {
  ++ctx.eax;
  ctx.esp += 4;
}

const X86FuncMapping kMappings[] = {{0x11000, 0, Target}, {0, 0, nullptr}};
const uint32_t kContinuations[] = {0x11800, 0};

void Install() {
  static const bool installed = [] {
    runtime::InstallGameCodeExports({kMappings, kContinuations, 0x10000, 0x90000, 0x11000});
    runtime::BuildDispatchTable();
    return true;
  }();
  (void)installed;
}

void BM_IndirectCallInRange(benchmark::State& state) {
  Install();
  X86Context ctx{};
  for (auto _ : state) {
    ctx.esp -= 4;
    x86_icall(ctx, nullptr, 0x11000);
    benchmark::DoNotOptimize(ctx.eax);
  }
}
BENCHMARK(BM_IndirectCallInRange);

void BM_DirectCall(benchmark::State& state) {
  X86Context ctx{};
  TranslatedFunction function = Target;
  benchmark::DoNotOptimize(function);
  for (auto _ : state) {
    ctx.esp -= 4;
    function(ctx, nullptr);
    benchmark::DoNotOptimize(ctx.eax);
  }
}
BENCHMARK(BM_DirectCall);

// Both in turn, in batches of 1,000 calls, so the ratio comes from one run
// under one load: "ratio" is x86_icall's time over the direct call's.
void BM_IndirectCallRatio(benchmark::State& state) {
  Install();
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 1000;
  X86Context ctx{};
  TranslatedFunction function = Target;
  uint32_t target = 0x11000;
  benchmark::DoNotOptimize(function);
  benchmark::DoNotOptimize(target);
  Clock::duration icall{}, direct{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      ctx.esp -= 4;
      x86_icall(ctx, nullptr, target);
      benchmark::DoNotOptimize(ctx.eax);
    }
    const auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      ctx.esp -= 4;
      function(ctx, nullptr);
      benchmark::DoNotOptimize(ctx.eax);
    }
    direct += Clock::now() - middle;
    icall += middle - start;
  }
  const double calls = double(state.iterations()) * kBatch;
  state.counters["icall_ns"] = std::chrono::duration<double, std::nano>(icall).count() / calls;
  state.counters["direct_ns"] = std::chrono::duration<double, std::nano>(direct).count() / calls;
  state.counters["ratio"] = std::chrono::duration<double>(icall).count() / std::chrono::duration<double>(direct).count();
}
BENCHMARK(BM_IndirectCallRatio);

}  // namespace
