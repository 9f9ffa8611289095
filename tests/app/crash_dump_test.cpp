/*
 * Runs crash-reporting code inside death-test child processes, then checks from the parent the
 * report files left in the CrashDumps folder under the temporary directory named by XBE_EXE_DIR. A
 * fake guest-state hook gives the handler a thread id, eight registers and a memory base, so a
 * report can show guest registers and the words at the guest stack pointer. Each test checks the
 * child's stderr and exit, then counts or reads the reports.
 */
#include "app/crash_dump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "app/runtime_hooks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Stands in for guest memory: SetUp fills word i with 0xAB000000 + i, so any stack word in a
// report shows which word it came from.
uint32_t guest_memory[64];

bool FakeGuestThread(CrashGuestState* out) {
  out->thread_id = 0x1A;
  for (uint32_t i = 0; i < 8; ++i) out->regs[i] = 0x100 + i;
  // Overrides the 0x104 set by the loop. With memory_base at guest_memory, guest address 16 is
  // word 4, so the stack dump must start AB000004 AB000005.
  out->regs[4] = 16;  // esp: guest address 16 of the fake guest memory
  out->memory_base = reinterpret_cast<uintptr_t>(guest_memory);
  return true;
}

// The fault itself is the test: the sanitizers must not take it first.
__attribute__((no_sanitize("undefined"))) void CrashOnGuestThread(bool hold_log_mutex) {
  // The child installs the handlers and the guest-state hook before faulting, so the handler can
  // ask the hook for guest state.
  InstallCrashHandlers();
  GuestRuntimeHooks hooks;
  hooks.crash_guest_state = FakeGuestThread;
  SetGuestRuntimeHooks(hooks);
  // Takes the log mutex before the fault, so the handler must still write the report and the
  // stderr line while the log lock is taken.
  if (hold_log_mutex) HoldLogMutexForTest(true);
  *static_cast<volatile int*>(nullptr) = 1;
}

// Gives an empty list when no report folder exists: the error_code overload does not throw on a
// missing directory.
std::vector<std::filesystem::path> Reports(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "CrashDumps", ec))
    out.push_back(entry.path());
  return out;
}

class CrashDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t i = 0; i < 64; ++i) guest_memory[i] = 0xAB000000 + i;
  }
  test_support::TempDir dir_;
  // Points XBE_EXE_DIR at the temporary directory, which is where the tests look for the
  // CrashDumps folder.
  test_support::ScopedEnv exe_dir_{"XBE_EXE_DIR", dir_.path().string()};
};

TEST_F(CrashDumpTest, ChildProcessGuestFaultLeavesAReportAndLogsTheGuestState) {
  EXPECT_EXIT(CrashOnGuestThread(false), ::testing::KilledBySignal(SIGSEGV),
              "error: exception C0000005 at 0x[0-9A-F]+ on guest thread 0000001A");
  std::vector<std::filesystem::path> reports = Reports(dir_.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string name = reports[0].filename().string();
  // A 30-character name: 7 for "Zemtar.", 4 for ".dmp", so 19 characters between them.
  EXPECT_TRUE(name.rfind("Zemtar.", 0) == 0 && name.size() == 30 &&
              name.substr(name.size() - 4) == ".dmp")
      << name;
  const std::string report = test_support::ReadFile(reports[0]);
  EXPECT_NE(report.find("exception C0000005"), std::string::npos);
  // The store went to address zero, so the report names a write at a zero address.
  EXPECT_NE(report.find("  write 0000000000000000"), std::string::npos);
  EXPECT_NE(report.find("  rip "), std::string::npos);
  EXPECT_NE(report.find("guest thread 0000001A"), std::string::npos);
  EXPECT_NE(report.find("  esp 00000010"), std::string::npos);
  EXPECT_NE(report.find("  esp+000 AB000004 AB000005"), std::string::npos);  // guest stack words
  EXPECT_NE(report.find("modules:"), std::string::npos);
}

TEST_F(CrashDumpTest, ChildProcessCrashWhileHoldingTheLogMutexStillReports) {
  EXPECT_EXIT(CrashOnGuestThread(true), ::testing::KilledBySignal(SIGSEGV), "on guest thread");
  EXPECT_EQ(Reports(dir_.path()).size(), 1u);
}

TEST_F(CrashDumpTest, ChildProcessAbortLeavesAReportWithoutExceptionInformation) {
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::vector<std::filesystem::path> reports = Reports(dir_.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = test_support::ReadFile(reports[0]);
  EXPECT_NE(report.find("abort"), std::string::npos);
  // An abort has no exception record, so the report must not contain the word at all.
  EXPECT_EQ(report.find("exception"), std::string::npos);
}

// Three reports written back to back fall in the same second; all must be kept, so their file
// names must differ. _Exit ends the child without running exit handlers.
TEST_F(CrashDumpTest, ChildProcessReportsWithinOneSecondAreAllKept) {
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        for (int i = 0; i < 3; ++i) WriteCrashDump(nullptr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Reports(dir_.path()).size(), 3u);
}

}  // namespace
