#include <benchmark/benchmark.h>

#include "runtime/dispatch.h"

// The in-range indirect-call path (continuation bit test, table load, tail
// transfer) beside a direct call of the same translated function.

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

}  // namespace
