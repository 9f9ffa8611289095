/*
 * Tests the runtime's dispatch of guest addresses to translated host functions. Before each test a
 * small mapping table and continuation list are installed and the dispatch table is built. The
 * tests then check indirect calls, kernel thunks, host callbacks, traps on undispatchable targets,
 * register restoration by CallGuest, resumption at a continuation, CPUID leaves, the time-stamp
 * counter and the register dump. The test functions move ctx.esp to pop their return address and
 * arguments, and mark last_called so a test can see which one ran.
 */
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "kernel/guest_access.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace runtime;

// SetUp resets this to 0 before each test.
uint32_t last_called = 0;

void FunctionAt1000(X86Context& ctx, unsigned char*) {
  last_called = 0x1000;
  // Only the return address is popped.
  ctx.esp += 4;
}
void FunctionAt1008(X86Context& ctx, unsigned char*) {
  last_called = 0x1008;
  ctx.esp += 4;
}
// Pops its two arguments and scribbles over every register.
void ScribblingCallee(X86Context& ctx, unsigned char*) {
  uint32_t a = kernel::ReadGuestU32(ctx.esp + 4);
  uint32_t b = kernel::ReadGuestU32(ctx.esp + 8);
  ctx.ecx = ctx.edx = ctx.ebx = ctx.ebp = ctx.esi = ctx.edi = 0xDEAD;
  // With arguments 4 and 2, eax becomes 42. Adding 12 to esp pops the return address and both
  // arguments.
  ctx.eax = a * 10 + b;
  ctx.esp += 12;
}
uint32_t sentinel_seen = 0;
void ReadsReturnAddress(X86Context& ctx, unsigned char*) {
  // This reads the return address the caller pushed, so the test can compare it with
  // kGuestReturnSentinel.
  sentinel_seen = kernel::ReadGuestU32(ctx.esp);
  ctx.eax = 5;
  ctx.esp += 4;
}
void PoolHandler(X86Context& ctx, unsigned char*) {
  last_called = 14;
  ctx.eax = 0x1234;
  // Adding 8 pops the return address and the single argument the kernel thunk test pushes.
  ctx.esp += 8;
}
void HostCallback(X86Context& ctx, unsigned char*) {
  last_called = 0xFD;
  ctx.esp += 4;
}

// The entry with a null function ends the table.
const X86FuncMapping kMappings[] = {
    {0x1000, 0, FunctionAt1000},     {0x1008, 0, FunctionAt1008},
    {0x1010, 0, ScribblingCallee},   {0x1018, 0, ReadsReturnAddress},
    {0x9000, 0, FunctionAt1000},  // outside the range: counted, skipped
    {0, 0, nullptr},
};
// 0x1000 is both a continuation and a function start, 0x100C is only a continuation, and 0 ends
// the list.
const uint32_t kContinuations[] = {0x1000, 0x100C, 0};

class DispatchTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // The code range starts at 0x1000 and ends before 0x2000, and the entry point is 0x1008, as
    // the table-query test confirms.
    InstallGameCodeExports({kMappings, kContinuations, 0x1000, 0x2000, 0x1008});
    BuildDispatchTable();
    last_called = 0;
    // The death tests run in child processes. With the threadsafe style, each child re-runs the
    // test from its own SetUp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(DispatchTest, ContinuationIsTestedBeforeFunctionStart) {
  ctx.esp = 0xD0001000;
  try {
    // 0x1000 is also a function start, but as a continuation it is tested first. The call
    // therefore throws X86Resume with the target and current esp instead of running
    // FunctionAt1000.
    x86_icall(ctx, mem(), 0x1000);
    FAIL() << "no X86Resume thrown";
  } catch (const X86Resume& resume) {
    EXPECT_EQ(resume.target, 0x1000u);
    EXPECT_EQ(resume.esp, 0xD0001000u);
  }
  EXPECT_EQ(last_called, 0u);
  // The target is recorded even though the call threw.
  EXPECT_EQ(ctx.last_icall_target, 0x1000u);
}

TEST_F(DispatchTest, FunctionStartsAndTableQueries) {
  PushCall(0x4000, {});
  x86_icall(ctx, mem(), 0x1008);
  EXPECT_EQ(last_called, 0x1008u);
  EXPECT_EQ(GuestEntryPoint(), 0x1008u);
  EXPECT_TRUE(IsGuestCodeAddress(0x1FFF));
  EXPECT_FALSE(IsGuestCodeAddress(0x2000));
  EXPECT_EQ(LookupGuestFunction(0x1008), &FunctionAt1008);
  EXPECT_EQ(LookupGuestFunction(0x1004), nullptr);
  // 0x9000 is mapped but lies outside the code range, so lookup finds nothing.
  EXPECT_EQ(LookupGuestFunction(0x9000), nullptr);
  // A continuation: its own function when it is also a start, else none.
  EXPECT_EQ(LookupGuestFunction(0x1000), &FunctionAt1000);
  EXPECT_EQ(LookupGuestFunction(0x100C), nullptr);
}

TEST_F(DispatchTest, KernelThunkIgnoresLowBits) {
  // The previous handler is kept and restored at the end, so later tests see export 14 as it was.
  TranslatedFunction previous = KernelExportHandler(14);
  RegisterKernelExport(14, "ExAllocatePool", PoolHandler);
  // Export 14's thunk is 0xFE000000 + 14 × 4 = 0xFE000038. 0xFE00003A, with low bits set, reaches
  // the same export.
  for (uint32_t target : {0xFE000038u, 0xFE00003Au}) {
    last_called = 0;
    PushCall(0x4000, {0x10});
    uint32_t esp = ctx.esp;
    x86_icall(ctx, mem(), target);
    EXPECT_EQ(last_called, 14u) << std::hex << target;
    // esp rises by 8: the return address plus the one argument PoolHandler pops.
    EXPECT_EQ(ctx.esp, esp + 8);
  }
  last_called = 0;
  x86_kernel(ctx, mem(), 14);
  EXPECT_EQ(last_called, 14u);
  RegisterKernelExport(14, "ExAllocatePool", previous);
}

TEST_F(DispatchTest, HostCallbacksAnswerAtTheirSyntheticAddress) {
  uint32_t address = RegisterHostCallback(HostCallback);
  EXPECT_GE(address, kHostCallbackBase);
  // Registering the same function again gives back the same address.
  EXPECT_EQ(RegisterHostCallback(HostCallback), address);
  PushCall(0x4000, {});
  x86_icall(ctx, mem(), address);
  EXPECT_EQ(last_called, 0xFDu);
}

TEST_F(DispatchTest, UndispatchableTargetsTrap) {
  struct Case {
    uint32_t target;
    const char* message;
  };
  // 0xFE00001C is 0xFE000000 + 7 × 4, so it reaches kernel export 7. The message reports the
  // 0x4000 return address pushed below.
  const Case cases[] = {
      {0x1004, "indirect call to 00001004 has no recompiled function.*indirect call to unknown code"},
      {0xFE000640, "indirect call to FE000640 has no recompiled function"},
      {0xFFFFFFF0, "indirect call to FFFFFFF0 has no recompiled function"},
      {0xFD0FFFFC, "indirect call to FD0FFFFC has no recompiled function"},
      {0xFE00001C, "kernel export 7 \\(DbgLoadImageSymbols\\) is not implemented, return address 00004000"},
  };
  PushCall(0x4000, {});
  for (const Case& c : cases) {
    EXPECT_DEATH(x86_icall(ctx, mem(), c.target), c.message) << std::hex << c.target;
  }
  // Direct kernel calls trap as well. An ordinal with no known name is printed as "?".
  EXPECT_DEATH(x86_kernel(ctx, mem(), 7), "unimplemented kernel export");
  EXPECT_DEATH(x86_kernel(ctx, mem(), 400), "kernel export 400 \\(\\?\\)");
}

TEST_F(DispatchTest, CallGuestRestoresRegisters) {
  ctx.eax = 1;
  ctx.ecx = 2;
  ctx.edx = 3;
  ctx.ebx = 4;
  ctx.ebp = 6;
  ctx.esi = 7;
  ctx.edi = 8;
  const X86Context before = ctx;
  const uint32_t args[2] = {4, 2};
  EXPECT_EQ(CallGuest(ctx, 0x1010, args, 2), 42u);
  // The first 32 bytes of the context are unchanged, even though the callee overwrote every
  // register.
  EXPECT_EQ(std::memcmp(&ctx, &before, 32), 0);
  // The callee saw args[0] at esp+4.
  EXPECT_EQ(kernel::ReadGuestU32(before.esp - 8), 4u);

  EXPECT_EQ(CallGuest(ctx, 0x1018, nullptr, 0), 5u);
  // A call with no arguments still gives the callee the sentinel as its return address.
  EXPECT_EQ(sentinel_seen, kGuestReturnSentinel);
  EXPECT_EQ(std::memcmp(&ctx, &before, 32), 0);
}

TEST_F(DispatchTest, ResumeContinuesAtTheContinuationWithItsStack) {
  // Resuming runs FunctionAt1008 with esp 0xD0000800. That function pops 4, leaving 0xD0000804.
  x86_resume(ctx, mem(), X86Resume{0x1008, 0xD0000800});
  EXPECT_EQ(last_called, 0x1008u);
  EXPECT_EQ(ctx.esp, 0xD0000804u);
}

TEST_F(DispatchTest, CpuidAnswers) {
  struct Case {
    uint32_t leaf;
    uint32_t eax, ebx, ecx, edx;
  };
  const Case cases[] = {
      {0, 2, 0x756E6547, 0x6C65746E, 0x49656E69},
      {1, 0x68A, 0, 0, 0x0383F9FF},
      {2, 0, 0, 0, 0},
      {0x80000000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ctx.eax = c.leaf;
    // Seeding 0x55 shows that each leaf writes all four registers, including the leaves answered
    // with zeros.
    ctx.ebx = ctx.ecx = ctx.edx = 0x55;
    x86_cpuid(ctx);
    EXPECT_EQ(ctx.eax, c.eax) << c.leaf;
    EXPECT_EQ(ctx.ebx, c.ebx) << c.leaf;
    EXPECT_EQ(ctx.ecx, c.ecx) << c.leaf;
    EXPECT_EQ(ctx.edx, c.edx) << c.leaf;
  }
}

TEST_F(DispatchTest, TimeStampCounterStartsNearZeroAndNeverDecreases) {
  unsigned long long first = x86_rdtsc();
  EXPECT_LT(first, 733333333ull);  // well under a second's worth of ticks
  unsigned long long previous = first;
  // A thousand consecutive reads must never go backwards.
  for (int i = 0; i < 1000; ++i) {
    unsigned long long now = x86_rdtsc();
    EXPECT_GE(now, previous);
    previous = now;
  }
}

TEST_F(DispatchTest, RegisterDumpStopsAtAnUncommittedPage) {
  // No stack words are printed at this address, only the registers, because the dump stops at an
  // uncommitted page.
  ctx.esp = 0x00500000;
  testing::internal::CaptureStderr();
  DumpGuestRegisters(ctx, 64);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("esp 00500000"), std::string::npos) << out;
  EXPECT_EQ(out.find("[esp+"), std::string::npos) << out;

  // Moving esp into the fixture's stack lets the dump read the words pushed next.
  ctx.esp = stack_top - 0x100;
  PushCall(0x1234, {0x9999, 0x1F00});
  testing::internal::CaptureStderr();
  DumpGuestRegisters(ctx, 3);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[esp+000] 00001234"), std::string::npos) << out;
  EXPECT_NE(out.find("[esp+008] 00001F00"), std::string::npos) << out;
  EXPECT_EQ(out.find("00009999"), std::string::npos) << out;
}

}  // namespace
