#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/build_paths.h"

// The build's shared status: written by the build worker, read by the
// progress window on the main thread. One build runs at a time, so there is
// one record, zero at start and never reset.

enum BuildPhase : int32_t {
  kBuildTranslating = 0,
  kBuildCompiling = 1,
  kBuildLinking = 2,
  kBuildDone = 3,
};

struct BuildJob {
  std::string failure_text;  // worker only; read after the worker is joined
  std::atomic<int32_t> phase{kBuildTranslating};
  std::atomic<uint64_t> compiled_bytes{0};
  std::atomic<uint64_t> total_bytes{0};
  std::atomic<uint32_t> files_done{0};
  std::atomic<uint32_t> files_total{0};
  std::atomic<uint32_t> parallel_jobs{0};
  std::atomic<int64_t> compile_start_ms{0};
  std::atomic<bool> cancel_requested{false};
};

BuildJob& GetBuildJob();
// Tests run several builds in one process: puts the record back to zero.
void ResetBuildJobForTest();

// One image whose game-code library must be built.
struct PendingBuild {
  const GameCodeTarget* target = nullptr;  // not owned
  std::vector<uint8_t> xbe;
  std::string stamp;
};

// Records why the build failed (the last reason stands) and logs it.
void SetBuildFailure(const std::string& text);

// Steady clock in whole milliseconds, the clock of compile_start_ms.
int64_t SteadyMilliseconds();
