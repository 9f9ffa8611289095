// Wall time of building game code (translator, parallel clang compiles,
// ld.lld) with one compile job and with more. Every build starts without
// objects, so every unit compiles.
//
// BM_BuildDemoUnits builds the demo title's three units. BM_BuildSyntheticUnits
// builds a synthetic title of 48 partitions plus the function map (49 units
// shaped like translated routines) in rounds: each round builds it with one
// job and with the planned count, the order turning over every round, and
// reports that round's speed-up as a share of linear ("efficiency_rN"). A
// change of load on a shared machine then falls inside one round, not between
// the two builds a ratio compares; the rounds' median and minimum are
// reported too.
//
// Run it unpinned (the compilers need the processors):
//   build/bench/builder_build_jobs_bench --benchmark_filter=Synthetic
// Three rounds took 12 minutes at a load average of 40-49 on 8 processors.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "builder/build_paths.h"
#include "builder/build_worker.h"
#include "builder/compile_jobs.h"
#include "builder/translator_config.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSyntheticPartitions = 48;
constexpr uint32_t kFunctionsPerUnit = 40;
constexpr uint32_t kRounds = 3;

fs::path BenchRoot() { return fs::temp_directory_path() / ("zemtar-build-bench-" + std::to_string(getpid())); }

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Routines of translated shape: registers in locals, guest stack and data
// loads and stores, branches, a loop and an indirect call, with constants
// that differ per function so nothing folds together.
std::string SyntheticUnit(uint32_t unit) {
  std::ostringstream out;
  out << "// Synthetic partition " << unit << ": routines shaped like translated code.\n"
      << "#include \"x86_vorlix_shared.h\"\n\nnamespace {\n"
      << "inline uint32_t& M32(unsigned char* mem, uint32_t a) { return *reinterpret_cast<uint32_t*>(mem + a); }\n"
      << "}  // namespace\n\n";
  for (uint32_t f = 0; f < kFunctionsPerUnit; ++f) {
    const uint32_t seed = unit * 7919 + f * 104729;
    out << "void syn_" << unit << "_" << f << "(X86Context& ctx, unsigned char* mem) {\n"
        << "  uint32_t eax = ctx.eax, ecx = ctx.ecx, edx = ctx.edx, ebx = ctx.ebx, esi = ctx.esi;\n";
    for (uint32_t k = 0; k < 12; ++k) {
      const uint32_t c = (seed + k * 2654435761u) & 0xFFFF;
      out << "  eax += M32(mem, ctx.esp + " << 4 * (k % 6) << ") ^ " << c << "u;\n"
          << "  ecx = (ecx << " << (k % 7 + 1) << ") | (eax >> " << (k % 5 + 2) << ");\n"
          << "  if ((ecx & " << (1u << (k % 9)) << "u) != 0) {\n"
          << "    M32(mem, 0x12000u + " << (c % 0x400) * 4 << "u) = ecx + edx;\n"
          << "    edx = eax * " << (c | 1) << "u + ebx;\n"
          << "  } else {\n"
          << "    ebx ^= M32(mem, 0x12000u + " << ((c * 3) % 0x400) * 4 << "u);\n"
          << "    esi = esi - ecx + " << c / 3 << "u;\n"
          << "  }\n";
    }
    out << "  for (uint32_t i = 0; i < (ecx & 15u); ++i) {\n"
        << "    edx += M32(mem, esi & 0xFFFCu) + i * " << seed % 97 << "u;\n"
        << "    esi += 4;\n"
        << "  }\n"
        << "  ctx.eax = eax; ctx.ecx = ecx; ctx.edx = edx; ctx.ebx = ebx; ctx.esi = esi;\n"
        << "  if ((eax & 3u) == 0) return x86_icall(ctx, mem, M32(mem, 0x12000u + (edx & 0xFFCu)));\n"
        << "  ctx.esp += 4;\n"
        << "}\n\n";
  }
  return out.str();
}

// A program folder of its own: the compiler's parts linked in, a work folder
// of its own. With `synthetic`, its translator reads an XDK folder whose
// title has kSyntheticPartitions partitions.
fs::path ProgramFolder(bool synthetic) {
  const fs::path path = BenchRoot() / (synthetic ? "synthetic" : "demo");
  if (!fs::exists(path)) {
    fs::create_directories(path / "compiler");
    const fs::path bin = ZEMTAR_BIN_DIR;
    for (const char* part : {"xbe_vorlix", "clang", "ld.lld", "include", "config"})
      fs::create_symlink(bin / "compiler" / part, path / "compiler" / part);
    if (!synthetic) {
      fs::create_symlink(bin / "compiler" / "xdk", path / "compiler" / "xdk");
    } else {
      const fs::path game = path / "compiler" / "xdk" / "demo_game";
      fs::create_directories(game);
      for (const fs::directory_entry& entry : fs::directory_iterator(bin / "compiler" / "xdk" / "demo_game"))
        fs::copy_file(entry.path(), game / entry.path().filename());
      for (uint32_t n = 2; n < kSyntheticPartitions; ++n)
        WriteText(game / ("x86_vorlix." + std::to_string(n) + ".cpp"), SyntheticUnit(n));
      WriteText(path / "synthetic.toml",
                "[xbe]\npath = \"default.xbe\"\nentry = 0x11000\npartitions = " +
                    std::to_string(kSyntheticPartitions) + "\n");
    }
    static const bool cleanup = [] {
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(BenchRoot(), ec);
      });
      return true;
    }();
    (void)cleanup;
  }
  setenv("XBE_EXE_DIR", path.c_str(), 1);
  return path;
}

std::vector<uint8_t> DemoXbe() {
  std::ifstream in(ZEMTAR_DEMO_XBE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One build from no objects with `jobs` compilers; false when it failed.
bool BuildOnce(const GameCodeTarget& target, const std::vector<PendingBuild>& builds, uint32_t jobs) {
  setenv("XBE_COMPILE_JOBS", std::to_string(jobs).c_str(), 1);
  for (const fs::directory_entry& entry : fs::directory_iterator(BuildWorkDirectory(target)))
    if (entry.path().extension() == ".o") fs::remove(entry.path());
  ResetBuildJobForTest();
  const bool built = BuildWorker(builds);
  unsetenv("XBE_COMPILE_JOBS");
  return built;
}

// range(0): compile jobs, 0 = the plan's.
void BM_BuildDemoUnits(benchmark::State& state) {
  ProgramFolder(false);
  const uint32_t jobs = state.range(0) != 0 ? uint32_t(state.range(0)) : RecommendedCompileJobs();
  GameCodeTarget target{"Zemtar", "default.xbe", SelectTranslatorConfig("default.xbe", DemoXbe())};
  fs::create_directories(BuildWorkDirectory(target));
  const std::vector<PendingBuild> builds = {{&target, DemoXbe(), "bench"}};
  for (auto _ : state) {
    state.PauseTiming();
    for (const fs::directory_entry& entry : fs::directory_iterator(BuildWorkDirectory(target)))
      if (entry.path().extension() == ".o") fs::remove(entry.path());
    ResetBuildJobForTest();
    setenv("XBE_COMPILE_JOBS", std::to_string(jobs).c_str(), 1);
    state.ResumeTiming();
    if (!BuildWorker(builds)) state.SkipWithError("the build failed");
  }
  state.counters["jobs"] = jobs;
  state.counters["units"] = double(GetBuildJob().files_total.load());
  unsetenv("XBE_COMPILE_JOBS");
}
BENCHMARK(BM_BuildDemoUnits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BuildSyntheticUnits(benchmark::State& state) {
  const fs::path folder = ProgramFolder(true);
  GameCodeTarget target{"Synthetic", "default.xbe", folder / "synthetic.toml"};
  fs::create_directories(BuildWorkDirectory(target));
  const std::vector<PendingBuild> builds = {{&target, DemoXbe(), "bench"}};
  const uint32_t planned = RecommendedCompileJobs();
  using Clock = std::chrono::steady_clock;
  auto seconds_of = [&](uint32_t jobs, double* seconds) {
    const auto start = Clock::now();
    if (!BuildOnce(target, builds, jobs)) return false;
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return true;
  };
  std::vector<double> efficiencies;
  double one_job_total = 0;
  for (auto _ : state) {
    for (uint32_t round = 0; round < kRounds; ++round) {
      double one = 0, many = 0;
      const bool built = round % 2 == 0 ? seconds_of(1, &one) && seconds_of(planned, &many)
                                        : seconds_of(planned, &many) && seconds_of(1, &one);
      if (!built) {
        state.SkipWithError("the build failed");
        return;
      }
      const double efficiency = one / many / planned;
      state.counters["efficiency_r" + std::to_string(round + 1)] = efficiency;
      efficiencies.push_back(efficiency);
      one_job_total += one;
    }
  }
  std::sort(efficiencies.begin(), efficiencies.end());
  state.counters["planned_jobs"] = planned;
  state.counters["efficiency_median"] = efficiencies[efficiencies.size() / 2];
  state.counters["efficiency_min"] = efficiencies.front();
  state.counters["one_job_s"] = one_job_total / double(efficiencies.size());
  state.counters["units"] = double(GetBuildJob().files_total.load());
}
BENCHMARK(BM_BuildSyntheticUnits)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
