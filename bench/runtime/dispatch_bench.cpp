// A guest indirect call against a direct call, both made from a game-code
// library that the game-code builder builds (its translator stand-in,
// compiler, flags and linker) from the small title in icall_title/, loaded
// and bound as the program loads game code.
//
// BM_IndirectCallRatio runs batches of 1,000 calls of one routine from four
// loops in turns: x86_icall as translated code makes it, the direct call,
// the program's exported x86_icall through the library's import stub (the
// road libraries took before translated code dispatched in place,
// "imported_"), and a bare call through a function pointer in a register,
// which runs at one of two speeds by where it lies ("pointer_"). Each ratio
// is over the direct call: of the fastest batches ("ratio") and of the
// batches' medians ("ratio_median"); a batch is now and then preempted on a
// shared machine.
//
// BM_IndirectCallRatio_many runs batches of 100 rounds of 16 call sites, each
// calling a routine of its own through x86_icall, against 16 direct calls of
// the same routines: the indirect branches are predicted only where each
// site has one of its own.
// Run it pinned:
//   taskset -c 6 build/bench/runtime_dispatch_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "builder/build_paths.h"
#include "builder/build_worker.h"
#include "runtime/dispatch.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTarget = 0x11000;
constexpr uint32_t kIndirectLoop = 0x11100;
constexpr uint32_t kDirectLoop = 0x11200;
constexpr uint32_t kImportedLoop = 0x11300;
constexpr uint32_t kPointerLoop = 0x11400;
constexpr uint32_t kManyIndirectLoop = 0x11500;
constexpr uint32_t kManyDirectLoop = 0x11600;
constexpr uint32_t kManyTargets = 16;
constexpr uint32_t kManyTarget = 0x11800;
constexpr uint32_t kManyTable = 0x100;

fs::path BenchRoot() { return fs::temp_directory_path() / ("zemtar-dispatch-bench-" + std::to_string(getpid())); }

// A program folder whose compiler folder is the real one but for the
// title's sources, then the builder's whole build of it. False when it failed.
bool BuildTitle(fs::path* library) {
  const fs::path root = BenchRoot();
  const fs::path bin = ZEMTAR_BIN_DIR;
  fs::create_directories(root / "compiler");
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(BenchRoot(), ec);
  });
  for (const char* part : {"xbe_vorlix", "clang", "ld.lld", "include"})
    fs::create_symlink(bin / "compiler" / part, root / "compiler" / part);
  const fs::path game = root / "compiler" / "xdk" / "demo_game";
  fs::create_directories(game);
  for (const fs::directory_entry& entry : fs::directory_iterator(ZEMTAR_ICALL_TITLE))
    fs::copy_file(entry.path(), game / entry.path().filename());
  fs::copy_file(bin / "compiler" / "xdk" / "demo_game" / "exports.map", game / "exports.map");
  std::ofstream(root / "icall.toml") << "[xbe]\npath = \"default.xbe\"\nentry = 0x11000\npartitions = 3\n";
  setenv("XBE_EXE_DIR", root.c_str(), 1);

  std::ifstream in(ZEMTAR_DEMO_XBE, std::ios::binary);
  std::vector<uint8_t> xbe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static GameCodeTarget target{"IcallTitle", "default.xbe", root / "icall.toml"};
  fs::create_directories(BuildWorkDirectory(target));
  if (!BuildWorker({{&target, std::move(xbe), "bench"}})) return false;
  *library = GameDllPath(target);
  return true;
}

bool LoadTitle() {
  static const bool loaded = [] {
    fs::path library;
    if (!BuildTitle(&library) || !runtime::LoadGameCode(library.string())) return false;
    runtime::BuildDispatchTable();
    return true;
  }();
  return loaded;
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Runs batches of calls of each loop in turns, the order turning over every
// round so no loop always runs first; gives each loop's per-call times.
template <size_t kLoops>
void TimeLoops(benchmark::State& state, const uint32_t (&addresses)[kLoops], uint32_t batch, uint32_t calls_per_round,
               unsigned char* mem, std::vector<double> (&batches)[kLoops]) {
  TranslatedFunction loops[kLoops];
  for (size_t n = 0; n < kLoops; ++n) loops[n] = runtime::LookupGuestFunction(addresses[n]);
  X86Context ctx{};
  ctx.edx = kTarget;
  using Clock = std::chrono::steady_clock;
  uint32_t turn = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kLoops; ++k) {
      const uint32_t which = (turn + k) % kLoops;
      ctx.ecx = batch;
      const auto start = Clock::now();
      loops[which](ctx, mem);
      batches[which].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                               (batch * calls_per_round));
    }
    ++turn;
  }
}

double Fastest(const std::vector<double>& batches) { return *std::min_element(batches.begin(), batches.end()); }

// Sets "<name>ratio" and "<name>ratio_median" of a loop's batches over the
// direct call's.
void ReportRatio(benchmark::State& state, const std::string& name, const std::vector<double>& batches,
                 const std::vector<double>& direct) {
  state.counters[name + "ratio"] = Fastest(batches) / Fastest(direct);
  state.counters[name + "ratio_median"] = Median(batches) / Median(direct);
}

void BM_IndirectCallRatio(benchmark::State& state) {
  if (!LoadTitle()) {
    state.SkipWithError("building or loading the title failed");
    return;
  }
  std::vector<double> batches[4];
  TimeLoops(state, {kIndirectLoop, kDirectLoop, kImportedLoop, kPointerLoop}, 1000, 1, nullptr, batches);
  state.counters["icall_ns"] = Fastest(batches[0]);
  state.counters["direct_ns"] = Fastest(batches[1]);
  ReportRatio(state, "", batches[0], batches[1]);
  ReportRatio(state, "imported_", batches[2], batches[1]);
  ReportRatio(state, "pointer_", batches[3], batches[1]);
}
BENCHMARK(BM_IndirectCallRatio)->Iterations(30000);

// Many call sites, each calling a target of its own: a branch shared by all
// sites sees every target in turn, where one at each site sees one.
void BM_IndirectCallRatio_many(benchmark::State& state) {
  if (!LoadTitle()) {
    state.SkipWithError("building or loading the title failed");
    return;
  }
  std::vector<uint32_t> guest(kManyTable / 4 + kManyTargets);
  for (uint32_t n = 0; n < kManyTargets; ++n) guest[kManyTable / 4 + n] = kManyTarget + 0x10 * n;
  std::vector<double> batches[2];
  TimeLoops(state, {kManyIndirectLoop, kManyDirectLoop}, 100, kManyTargets,
            reinterpret_cast<unsigned char*>(guest.data()), batches);
  state.counters["icall_ns"] = Fastest(batches[0]);
  state.counters["direct_ns"] = Fastest(batches[1]);
  ReportRatio(state, "", batches[0], batches[1]);
}
BENCHMARK(BM_IndirectCallRatio_many)->Iterations(30000);

}  // namespace
