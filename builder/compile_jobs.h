#pragma once

#include <cstdint>

// How many compilers the game-code build runs at once, from the machine's
// memory and processors or from an explicit override.

struct CompileJobPlan {
  uint64_t total_ram_mb = 0;
  uint64_t avail_ram_mb = 0;  // with a simulated size both equal it
  uint32_t logical_cpus = 1;
  uint32_t job_memory_mb = 768;
  uint32_t override_jobs = 0;  // the override in effect, 0 when none
  bool cgroup_limited = false;
  uint32_t jobs = 1;
};

// Memory and processors of a machine, as the planning sees them.
struct MachineFigures {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;  // the smaller of free memory and free commit
  uint32_t logical_cpus = 1;
};

// Fills `plan`. Zero in `simulated_ram_mb` or `simulated_cpus` means measure;
// zero `override_jobs` consults XBE_COMPILE_JOBS, then --compile-jobs on the
// command line (positive values only).
void ComputeCompileJobs(CompileJobPlan* plan, uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                        uint32_t override_jobs);
// The same, returned. Reads the environment, the command line and the
// memory status; changes nothing.
CompileJobPlan PlanCompileJobs(uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                               uint32_t override_jobs);
// `jobs` of a plan with nothing simulated and no override argument.
uint32_t RecommendedCompileJobs();

// The rule itself, on given figures: the override capped at 64, else the
// smaller of the processor and memory limits, between 1 and 16, and 1 on
// machines with fewer than 3 processors.
uint32_t CompileJobsFor(const MachineFigures& machine, uint32_t override_jobs);
