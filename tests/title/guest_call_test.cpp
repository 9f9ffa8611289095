/*
 * Tests CallGuestFromHook, which calls a guest address from inside a hook with chosen registers
 * and stack arguments. Routine is registered as a host callback: it records the registers, return
 * address and two arguments it sees, then clobbers registers and pops 12 bytes. The tests check
 * four things: that the hook's registers come back, that a call is refused without stack room,
 * that pushes stop at 512 bytes, and that an exception passes through without the restore.
 */
#include "title/guest_call.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/dispatch.h"
#include "tests/support/title_guest_fixture.h"

namespace {

struct Seen {
  uint32_t ecx = 0, esi = 0, esp = 0, return_address = 0;
  std::vector<uint32_t> args;
};
Seen seen;

void Routine(X86Context& ctx, unsigned char* mem) {
  seen.ecx = ctx.ecx;
  seen.esi = ctx.esi;
  seen.esp = ctx.esp;
  // The word at esp is the return address, and the arguments follow it.
  seen.return_address = kernel::ReadGuestU32(ctx.esp);
  seen.args = {kernel::ReadGuestU32(ctx.esp + 4), kernel::ReadGuestU32(ctx.esp + 8)};
  // The routine clobbers what a real one would.
  ctx.eax = ctx.ecx = ctx.edx = ctx.ebx = 0xDEAD;
  ctx.ebp = 0xBEEF;
  // Pops 12 bytes: the return address and two arguments.
  ctx.esp += 12;
}

void Throwing(X86Context& ctx, unsigned char*) {
  ctx.eax = 0x1234;
  throw std::runtime_error("guest exception");
}

class GuestCallTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    seen = Seen{};
    ctx.eax = 1;
    ctx.ecx = 2;
    ctx.edx = 3;
    ctx.ebx = 4;
    ctx.ebp = 5;
  }
};

TEST_F(GuestCallTest, CallsWithArgumentsAndRestoresTheHookRegisters) {
  const uint32_t target = runtime::RegisterHostCallback(Routine);
  const uint32_t esp = ctx.esp;
  // Arguments {2, 1} arrive as esp+4 = 2 and esp+8 = 1. At entry esp is 12 lower: the return
  // address plus two words.
  ASSERT_TRUE(CallGuestFromHook(ctx, mem(), target, {.ecx = 0x5ECC78u, .esi = 7u}, {2, 1}));
  EXPECT_EQ(seen.ecx, 0x5ECC78u);
  EXPECT_EQ(seen.esi, 7u);
  EXPECT_EQ(seen.return_address, runtime::kGuestReturnSentinel);
  EXPECT_EQ(seen.args, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(seen.esp, esp - 12);
  EXPECT_EQ(ctx.eax, 1u);
  EXPECT_EQ(ctx.ecx, 2u);
  EXPECT_EQ(ctx.edx, 3u);
  EXPECT_EQ(ctx.ebx, 4u);
  EXPECT_EQ(ctx.ebp, 5u);
  EXPECT_EQ(ctx.esp, esp);
}

TEST_F(GuestCallTest, SkippedWithoutStackRoom) {
  const uint32_t target = runtime::RegisterHostCallback(Routine);
  // Each of these esp values is refused. The call returns false, the routine never runs, and ecx
  // and esp are untouched.
  for (uint32_t esp : {0x103FFu, 0x7F000000u, 0u}) {
    ctx.esp = esp;
    EXPECT_FALSE(CallGuestFromHook(ctx, mem(), target, {.ecx = 9u})) << esp;
    EXPECT_EQ(ctx.ecx, 2u);
    EXPECT_EQ(ctx.esp, esp);
  }
  EXPECT_TRUE(seen.args.empty());
}

TEST_F(GuestCallTest, PushesStopAtFiveHundredTwelveBytes) {
  const uint32_t target = runtime::RegisterHostCallback(Routine);
  const uint32_t esp = ctx.esp;
  std::initializer_list<uint32_t> many = {
#define T16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
      T16, T16, T16, T16, T16, T16, T16, T16, T16, T16
#undef T16
  };
  ASSERT_TRUE(CallGuestFromHook(ctx, mem(), target, {}, many));
  // 160 arguments would need 640 bytes, but esp at entry is only 512 lower, return address
  // included, so the pushes beyond that are dropped.
  EXPECT_EQ(seen.esp, esp - 512);
}

TEST_F(GuestCallTest, AnExceptionPassesOnWithoutRestoring) {
  const uint32_t target = runtime::RegisterHostCallback(Throwing);
  EXPECT_THROW(CallGuestFromHook(ctx, mem(), target, {}), std::runtime_error);
  // eax keeps the 0x1234 the routine set, so the registers are not restored when the routine
  // throws.
  EXPECT_EQ(ctx.eax, 0x1234u);
}

}  // namespace
