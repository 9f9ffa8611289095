#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Each of the program's never-ending host workers, busy while its process
// returns from main: exit must not destroy anything the worker still uses.
// A fault shows as a crash (a call through freed memory) or, in the
// sanitized build, as a sanitizer's report.
TEST(WorkerExitChildProcessTest, ExitLeavesBusyWorkersWhatTheyUse) {
  for (const char* worker : {"pad ports", "dsound", "timer"}) {
    test_support::TempDir dir;
    const test_support::ChildResult result = test_support::RunChild(WORKER_EXIT_PROGRAM, {worker}, {}, dir.path());
    EXPECT_FALSE(result.timed_out) << worker;
    EXPECT_EQ(result.exit_code, 0) << worker << "\n" << result.err;
  }
}

}  // namespace
