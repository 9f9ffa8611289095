/*
 * Tests the ADX lock hooks on the guest memory of the TitleGuestTest fixture. It checks that the
 * nesting depth comes back in eax and is mirrored in a guest word, that a thread ending while it
 * holds the lock releases it, how the border-wait hook steps its counter or ends the wait, and
 * that the hooks survive a reset guest memory.
 */
#include "title/adx_lock_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/title_guest_fixture.h"

namespace {

class AdxLockHooksTest : public test_support::TitleGuestTest {};

TEST_F(AdxLockHooksTest, NestedLocksCountAndMirrorTheDepth) {
  X86Context c{};
  ctx.eax = 99;
  EXPECT_TRUE(Hook_AdxUnlock(ctx, mem()));  // without a lock: 0, mutex untouched
  EXPECT_EQ(ctx.eax, 0u);
  // Each lock raises the depth by one, and both eax and the guest word show it.
  for (uint32_t expected : {1u, 2u, 3u}) {
    EXPECT_TRUE(Hook_AdxLock(ctx, mem()));
    EXPECT_EQ(ctx.eax, expected);
    EXPECT_EQ(Get<int32_t>(0x56C360), int32_t(expected));
  }
  for (uint32_t expected : {2u, 1u, 0u}) {
    EXPECT_TRUE(Hook_AdxUnlock(ctx, mem()));
    EXPECT_EQ(ctx.eax, expected);
  }
  // Fully released: another thread takes it at once.
  std::thread other([&] {
    // If the lock were still held, this would block and the join would never return.
    Hook_AdxLock(c, mem());
    Hook_AdxUnlock(c, mem());
  });
  other.join();
}

TEST_F(AdxLockHooksTest, AThreadEndingWithTheLockReleasesIt) {
  // This thread ends while still holding two levels of the lock.
  std::thread holder([this] {
    X86Context c{};
    Hook_AdxLock(c, mem());
    Hook_AdxLock(c, mem());
  });
  holder.join();
  std::atomic<bool> got{false};
  // This thread can finish, letting the join return, only if the lock was released when the holder
  // ended.
  std::thread waiter([&] {
    X86Context c{};
    Hook_AdxLock(c, mem());
    got = true;
    Hook_AdxUnlock(c, mem());
  });
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(AdxLockHooksTest, BorderWaitAdvancesTheLoopCounterOrEndsTheWait) {
  Put<uint32_t>(0x56C364, 1);
  Put<uint32_t>(0x604EA4, 1);  // neither end condition
  // Pairs of esi in and expected esi out: 1000 advances to 1299, 2999800 stops at 2999998, and
  // 2999999 and 2999998 are left as they are.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1000, 1299}, {2999800, 2999998}, {2999999, 2999999}, {2999998, 2999998}};
  for (const auto& [esi, expected] : cases) {
    ctx.esi = esi;
    Hook_AdxMwidleBorderWait(ctx, mem());
    EXPECT_EQ(ctx.esi, expected) << esi;
  }
  EXPECT_EQ(Get<uint32_t>(0x56C364), 1u);
  // Setting this word ends the wait: the hook clears the word at 0x56C364 and leaves esi alone.
  Put<uint32_t>(0x56C39C, 1);
  ctx.esi = 5;
  Hook_AdxMwidleBorderWait(ctx, mem());
  EXPECT_EQ(Get<uint32_t>(0x56C364), 0u);
  EXPECT_EQ(ctx.esi, 5u);
}

TEST_F(AdxLockHooksTest, UncommittedWordsAreSkipped) {
  // With guest memory reset, the hooks find their words unreadable and must neither fault nor
  // change esi.
  kernel::ResetGuestMemoryForTest();
  ctx.esi = 7;
  Hook_AdxMwidleBorderWait(ctx, mem());
  EXPECT_EQ(ctx.esi, 7u);
  EXPECT_TRUE(Hook_AdxLock(ctx, mem()));
  EXPECT_TRUE(Hook_AdxUnlock(ctx, mem()));
}

}  // namespace
