/*
 * Tests compile-job planning. CompileJobsFor turns total memory, free memory and processor count
 * into a job count. PlanCompileJobs fills a CompileJobPlan from simulated or measured values. It
 * applies an override taken first from its argument, then from XBE_COMPILE_JOBS, then from
 * --compile-jobs on the raw command line. CommandLineGuard sets the raw command line for one scope
 * and restores u"Zemtar" afterwards, so cases do not leak into each other.
 */
#include "builder/compile_jobs.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "tests/support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

constexpr uint64_t kGiB = 1ull << 30;

struct CommandLineGuard {
  explicit CommandLineGuard(const char16_t* line) { SetRawCommandLine(line); }
  ~CommandLineGuard() { SetRawCommandLine(u"Zemtar"); }
};

TEST(CompileJobsTest, PlansFromMemoryAndProcessors) {
  struct Case {
    const char* name;
    uint64_t total, available;
    uint32_t cpus;
    uint32_t jobs;
  } cases[] = {
      {"one processor", 64 * kGiB, 64 * kGiB, 1, 1},
      {"two processors", 64 * kGiB, 64 * kGiB, 2, 1},
      {"three processors", 64 * kGiB, 64 * kGiB, 3, 2},
      {"six processors", 64 * kGiB, 64 * kGiB, 6, 5},
      {"seven processors", 64 * kGiB, 64 * kGiB, 7, 5},
      {"eight processors", 64 * kGiB, 64 * kGiB, 8, 6},
      {"32 processors, 256 GiB", 256 * kGiB, 256 * kGiB, 32, 16},
      {"16 GiB with 3 GiB free, 12 processors", 16 * kGiB, 3 * kGiB, 12, 1},
      {"4 GiB all free", 4 * kGiB, 4 * kGiB, 16, 4},
      {"free below the reserve", 8 * kGiB, 1 * kGiB, 16, 1},
      {"small machine, reserve at its floor", 1 * kGiB, 1 * kGiB, 8, 1},
      {"nothing free", 16 * kGiB, 0, 16, 1},
  };
  for (const Case& c : cases) {
    // With ample memory, 1 or 2 processors give 1 job, 3 give 2, 6 and 7 give 5, 8 give 6, and 32
    // with 256 GiB give 16. Little free memory pulls the count down, and every case stays at 1 or
    // more, even with nothing free.
    EXPECT_EQ(CompileJobsFor({c.total, c.available, c.cpus}, 0), c.jobs) << c.name;
  }
}

TEST(CompileJobsTest, SimulatedMachineFillsThePlan) {
  ScopedEnv no_env("XBE_COMPILE_JOBS", std::nullopt);
  CommandLineGuard line(u"Zemtar");
  // 4096 MB and 16 processors: the plan records 768 MB per job and ends at 4 jobs, fewer than the
  // processors allow. The argument 0 means no override.
  const CompileJobPlan plan = PlanCompileJobs(4096, 16, 0);
  EXPECT_EQ(plan.total_ram_mb, 4096u);
  EXPECT_EQ(plan.avail_ram_mb, 4096u);
  EXPECT_EQ(plan.logical_cpus, 16u);
  EXPECT_EQ(plan.job_memory_mb, 768u);
  EXPECT_EQ(plan.override_jobs, 0u);
  EXPECT_FALSE(plan.cgroup_limited);
  EXPECT_EQ(plan.jobs, 4u);
}

TEST(CompileJobsTest, MeasuredMachineGivesAtLeastOneJob) {
  ScopedEnv no_env("XBE_COMPILE_JOBS", std::nullopt);
  CommandLineGuard line(u"Zemtar");
  // Zeros ask for measured values. Only bounds can be checked, and RecommendedCompileJobs must
  // agree with this plan.
  const CompileJobPlan plan = PlanCompileJobs(0, 0, 0);
  EXPECT_GT(plan.total_ram_mb, 0u);
  EXPECT_LE(plan.avail_ram_mb, plan.total_ram_mb);
  EXPECT_GE(plan.logical_cpus, 1u);
  EXPECT_GE(plan.jobs, 1u);
  EXPECT_LE(plan.jobs, 16u);
  EXPECT_EQ(RecommendedCompileJobs(), plan.jobs);
}

TEST(CompileJobsTest, OverridesComeFromArgumentEnvironmentThenCommandLine) {
  struct Case {
    const char* name;
    uint32_t argument;
    std::optional<std::string> env;
    const char16_t* command_line;
    uint32_t override_jobs;
    uint32_t jobs;
  } cases[] = {
      {"argument", 3, "9", u"Zemtar --compile-jobs 5", 3, 3},
      {"environment", 0, "9", u"Zemtar --compile-jobs 5", 9, 9},
      {"environment capped at 64", 0, "100", u"Zemtar", 100, 64},
      {"environment 0 falls through", 0, "0", u"Zemtar --compile-jobs 5", 5, 5},
      {"environment text falls through", 0, "abc", u"Zemtar --compile-jobs=7", 7, 7},
      {"empty environment falls through", 0, "", u"Zemtar --compile-jobs=7", 7, 7},
      {"zero value skipped, scan goes on", 0, std::nullopt, u"Zemtar --compile-jobs 0 --compile-jobs=3", 3, 3},
      {"quoted value", 0, std::nullopt, u"Zemtar \"--compile-jobs=4\"", 4, 4},
      {"no override", 0, std::nullopt, u"Zemtar --compile-jobsx=4", 0, 1},
  };
  // An environment value of 0, a non-number or an empty string falls through to the command line.
  // --compile-jobs 0 is skipped in favour of a later match, and --compile-jobsx does not match at
  // all.
  for (const Case& c : cases) {
    ScopedEnv env("XBE_COMPILE_JOBS", c.env);
    CommandLineGuard line(c.command_line);
    // One processor: without an override that is always 1 job.
    const CompileJobPlan plan = PlanCompileJobs(65536, 1, c.argument);
    EXPECT_EQ(plan.override_jobs, c.override_jobs) << c.name;
    // override_jobs keeps the raw 100, while jobs is capped at 64.
    EXPECT_EQ(plan.jobs, c.jobs) << c.name;
  }
}

}  // namespace
