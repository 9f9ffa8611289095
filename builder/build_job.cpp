/*
 * Holds the one build-status record returned by GetBuildJob. Also provides the test reset that
 * zeroes each field, SetBuildFailure, which stores the reason and logs it, and a steady-clock
 * millisecond reading, the clock that compile_start_ms is recorded in.
 */
#include "builder/build_job.h"

#include <chrono>

#include "base/log.h"

namespace {

BuildJob build_job;

}  // namespace

BuildJob& GetBuildJob() { return build_job; }

void ResetBuildJobForTest() {
  build_job.failure_text.clear();
  build_job.phase = kBuildTranslating;
  build_job.compiled_bytes = 0;
  build_job.total_bytes = 0;
  build_job.files_done = 0;
  build_job.files_total = 0;
  build_job.parallel_jobs = 0;
  build_job.compile_start_ms = 0;
  build_job.cancel_requested = false;
}

void SetBuildFailure(const std::string& text) {
  build_job.failure_text = text;
  LogPrint(kLogError, "Game code: %s", text.c_str());
}

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
