#include "builder/compile_jobs.h"

#include <algorithm>
#include <thread>

uint32_t RecommendedCompileJobs() {
  uint32_t cpus = std::max(1u, std::thread::hardware_concurrency());
  if (cpus < 3) return 1;
  uint32_t jobs = cpus < 7 ? cpus - 1 : cpus - 2;
  return std::min(jobs, 16u);
}
