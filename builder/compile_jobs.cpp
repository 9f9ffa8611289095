/*
 * Decides how many compilers run at once. ComputeCompileJobs resolves the override in this order:
 * the argument, then XBE_COMPILE_JOBS, then --compile-jobs. It then measures or simulates memory
 * and processors and passes the figures to CompileJobsFor, a pure rule that can be tested on given
 * numbers. PlanCompileJobs and RecommendedCompileJobs are thin wrappers around it.
 */
#include "builder/compile_jobs.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "platform/process/machine_status.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kJobMemory = 768 * kMiB;
constexpr uint64_t kMinReserve = 512 * kMiB;
constexpr uint64_t kMaxReserve = 2048 * kMiB;
constexpr uint32_t kMaxOverrideJobs = 64;
constexpr uint32_t kMaxPlannedJobs = 16;

// Accepts both "--compile-jobs N" and "--compile-jobs=N". The first token with a positive value
// wins, and zero or unparsable values keep the scan going, so "--compile-jobs 0 --compile-jobs=4"
// gives 4.
uint32_t CommandLineJobs() {
  const std::vector<WideString> tokens = SplitCommandLine(RawCommandLine());
  constexpr std::u16string_view kName = u"--compile-jobs";
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::u16string_view token = tokens[i];
    int32_t value = 0;
    if (token == kName) {
      if (i + 1 < tokens.size()) value = LeadingDecimal(std::u16string_view(tokens[i + 1]));
    } else if (token.size() >= kName.size() + 1 && token.substr(0, kName.size()) == kName &&
               token[kName.size()] == u'=') {
      value = LeadingDecimal(token.substr(kName.size() + 1));
    }
    if (value > 0) return uint32_t(value);
  }
  return 0;
}

uint32_t OverrideJobs(uint32_t argument) {
  if (argument != 0) return argument;
  if (const char* env = std::getenv("XBE_COMPILE_JOBS"); env != nullptr && env[0] != '\0') {
    const int32_t value = LeadingDecimal(std::string_view(env));
    if (value > 0) return uint32_t(value);
  }
  return CommandLineJobs();
}

}  // namespace

uint32_t CompileJobsFor(const MachineFigures& machine, uint32_t override_jobs) {
  // An override skips the memory and processor limits entirely; only the cap of 64 applies.
  if (override_jobs != 0) return std::min(override_jobs, kMaxOverrideJobs);
  // Example: 16 GiB total gives 4 GiB, clamped to a 2048 MiB reserve. With 10 GiB available, spare
  // is 8192 MiB, and 8192 / 768 gives 10 memory jobs.
  const uint64_t reserve = std::clamp(machine.total_bytes / 4, kMinReserve, kMaxReserve);
  const uint64_t spare =
      machine.available_bytes > reserve ? machine.available_bytes - reserve : 0;
  const uint64_t memory_jobs = std::max<uint64_t>(spare / kJobMemory, 1);
  const uint32_t cpus = machine.logical_cpus;
  // Leaves one processor free on small machines and two on larger ones: 4 processors give 3 jobs,
  // 12 give 10.
  const uint64_t cpu_jobs = cpus < 7 ? cpus - 1 : cpus - 2;
  uint64_t jobs = std::max<uint64_t>(std::min(cpu_jobs, memory_jobs), 1);
  jobs = std::min<uint64_t>(jobs, kMaxPlannedJobs);
  // Fewer than 3 processors always means one compiler, whatever memory allows.
  if (cpus < 3) jobs = 1;
  return uint32_t(jobs);
}

void ComputeCompileJobs(CompileJobPlan* plan, uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                        uint32_t override_jobs) {
  *plan = CompileJobPlan{};
  plan->override_jobs = OverrideJobs(override_jobs);

  MachineFigures machine;
  if (simulated_ram_mb != 0) {
    machine.total_bytes = machine.available_bytes = simulated_ram_mb * kMiB;
  } else if (platform::MemoryStatus status; platform::ReadMemoryStatus(&status)) {
    machine.total_bytes = status.total_physical;
    // The smaller of physical and commit space, so a full page file also limits the plan.
    machine.available_bytes = std::min(status.available_physical, status.available_commit);
  }
  plan->total_ram_mb = machine.total_bytes >> 20;
  plan->avail_ram_mb = machine.available_bytes >> 20;

  // Forces at least one processor, so a count of 0 from the platform is treated as 1.
  machine.logical_cpus =
      std::max(1u, simulated_cpus != 0 ? simulated_cpus : platform::OnlineProcessorCount());
  plan->logical_cpus = machine.logical_cpus;
  // This path never sets the flag.
  plan->cgroup_limited = false;
  plan->jobs = CompileJobsFor(machine, plan->override_jobs);
}

CompileJobPlan PlanCompileJobs(uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                               uint32_t override_jobs) {
  CompileJobPlan plan;
  ComputeCompileJobs(&plan, simulated_ram_mb, simulated_cpus, override_jobs);
  return plan;
}

uint32_t RecommendedCompileJobs() { return PlanCompileJobs(0, 0, 0).jobs; }
