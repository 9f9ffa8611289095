#include "builder/compile_jobs.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/command_line.h"
#include "platform/sysinfo/machine_info.h"

namespace {

constexpr uint32_t kJobMemoryMb = 768;
constexpr uint32_t kMaxOverrideJobs = 64;

uint32_t CpuRule(uint32_t cpus) {
  if (cpus < 3) return 1;
  uint32_t jobs = cpus < 7 ? cpus - 1 : cpus - 2;
  return std::min(jobs, 16u);
}

uint32_t OverrideFromEnvironmentOrCommandLine() {
  if (const char* env = std::getenv("XBE_COMPILE_JOBS")) {
    const int32_t value = LeadingDecimal(std::string_view(env));
    if (value > 0) return uint32_t(value);
  }
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  constexpr std::u16string_view kName = u"--compile-jobs";
  for (size_t i = 1; i < args.size(); ++i) {
    std::u16string_view arg = args[i];
    int32_t value = 0;
    if (arg == kName && i + 1 < args.size()) value = LeadingDecimal(std::u16string_view(args[i + 1]));
    else if (arg.size() > kName.size() + 1 && arg.substr(0, kName.size()) == kName &&
             arg[kName.size()] == u'=')
      value = LeadingDecimal(arg.substr(kName.size() + 1));
    if (value > 0) return uint32_t(value);
  }
  return 0;
}

}  // namespace

CompileJobPlan PlanCompileJobs(uint64_t simulated_ram_mb, uint32_t simulated_cpus,
                               uint32_t override_jobs) {
  CompileJobPlan plan;
  if (simulated_ram_mb != 0) {
    plan.total_ram_mb = plan.avail_ram_mb = simulated_ram_mb;
  } else {
    uint64_t bytes = 0;
    if (platform::TotalPhysicalMemory(&bytes)) plan.total_ram_mb = bytes >> 20;
    plan.avail_ram_mb = platform::AvailablePhysicalMemory(&bytes) ? bytes >> 20 : plan.total_ram_mb;
  }
  plan.logical_cpus =
      std::max(1u, simulated_cpus != 0 ? simulated_cpus : std::thread::hardware_concurrency());
  plan.job_memory_mb = kJobMemoryMb;
  plan.override_jobs = override_jobs != 0 ? override_jobs : OverrideFromEnvironmentOrCommandLine();
  if (plan.override_jobs != 0) {
    plan.jobs = std::min(plan.override_jobs, kMaxOverrideJobs);
  } else {
    const uint64_t by_memory = plan.avail_ram_mb / kJobMemoryMb;
    plan.jobs = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(CpuRule(plan.logical_cpus), by_memory)));
  }
  return plan;
}

uint32_t RecommendedCompileJobs() { return PlanCompileJobs(0, 0, 0).jobs; }
