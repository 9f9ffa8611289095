// Wall time of building the demo title's units (translator, parallel clang
// compiles, ld.lld) with one compile job and with the planned number of jobs.
// Every iteration starts without objects, so every unit compiles.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "builder/build_paths.h"
#include "builder/build_worker.h"
#include "builder/compile_jobs.h"
#include "builder/translator_config.h"

namespace {

namespace fs = std::filesystem;

// A program folder of its own: the compiler's parts linked in, a work folder
// of its own.
const fs::path& ProgramFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("zemtar-build-bench-" + std::to_string(getpid()));
    fs::create_directories(path / "compiler");
    const fs::path bin = ZEMTAR_BIN_DIR;
    for (const char* part : {"xbe_vorlix", "clang", "ld.lld", "include", "xdk", "config"})
      fs::create_symlink(bin / "compiler" / part, path / "compiler" / part);
    setenv("XBE_EXE_DIR", path.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("zemtar-build-bench-" + std::to_string(getpid())), ec);
    });
    return path;
  }();
  return folder;
}

std::vector<uint8_t> DemoXbe() {
  std::ifstream in(ZEMTAR_DEMO_XBE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// range(0): compile jobs, 0 = the plan's.
void BM_BuildDemoUnits(benchmark::State& state) {
  ProgramFolder();
  const uint32_t jobs = state.range(0) != 0 ? uint32_t(state.range(0)) : RecommendedCompileJobs();
  setenv("XBE_COMPILE_JOBS", std::to_string(jobs).c_str(), 1);
  GameCodeTarget target{"Zemtar", "default.xbe", SelectTranslatorConfig("default.xbe", DemoXbe())};
  fs::create_directories(BuildWorkDirectory(target));
  const std::vector<PendingBuild> builds = {{&target, DemoXbe(), "bench"}};
  for (auto _ : state) {
    state.PauseTiming();
    for (const fs::directory_entry& entry : fs::directory_iterator(BuildWorkDirectory(target)))
      if (entry.path().extension() == ".o") fs::remove(entry.path());
    ResetBuildJobForTest();
    state.ResumeTiming();
    if (!BuildWorker(builds)) state.SkipWithError("the build failed");
  }
  state.counters["jobs"] = jobs;
  state.counters["units"] = double(GetBuildJob().files_total.load());
  unsetenv("XBE_COMPILE_JOBS");
}
BENCHMARK(BM_BuildDemoUnits)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
