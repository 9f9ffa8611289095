#pragma once

#include <cstdint>

// Stand-in until the game-code builder lands: the processor rule of the
// builder's job planning, a memory limit of one job per 768 MiB available,
// and the job overrides.

struct CompileJobPlan {
  uint64_t total_ram_mb = 0;
  uint64_t avail_ram_mb = 0;  // with a simulated size both equal it
  uint32_t logical_cpus = 1;
  uint32_t job_memory_mb = 768;
  uint32_t override_jobs = 0;
  bool cgroup_limited = false;
  uint32_t jobs = 1;
};

// The plan the builder would use on a machine with this memory (MiB, 0 =
// measure) and these processors (0 = measure); `override_jobs` 0 consults
// XBE_COMPILE_JOBS and then --compile-jobs. Changes nothing.
CompileJobPlan PlanCompileJobs(uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                               uint32_t override_jobs);

uint32_t RecommendedCompileJobs();
