/*
 * Tests guest exception dispatch and unwinding through the fake game-code handlers. Each handler
 * journals its id, the record's code and flags, and the registration it was called for. Link
 * pushes registrations onto the chain at the thread information block, so the last one linked is
 * searched first. Record builds exception records in guest memory. Ordinals 302 and 26 dispatch a
 * record and 312 unwinds. The death tests check the report printed for an unhandled raise and the
 * trap that follows.
 */
#include "kernel/guest_exceptions.h"

#include <gtest/gtest.h>

#include "tests/kernel/fake_game_code/fake_game_code.h"

namespace {

using namespace kernel;
using test_support::JournalEntry;
using test_support::kHandlerContinue;
using test_support::kHandlerSearchOn;

class GuestExceptionsTest : public test_support::FakeGameCodeTest {
 protected:
  uint32_t Record(uint32_t code, std::initializer_list<uint32_t> parameters, uint32_t flags = 0) {
    uint32_t r = Alloc(80);
    GuestExceptionRecord record{};
    record.code = code;
    record.flags = flags;
    // A fixed fault address, so the unhandled report always shows 00012345.
    record.address = 0x12345;
    record.parameter_count = static_cast<uint32_t>(parameters.size());
    uint32_t i = 0;
    for (uint32_t p : parameters) record.information[i++] = p;
    WriteGuest(r, record);
    return r;
  }
};

TEST_F(GuestExceptionsTest, FirstHandlerThatContinuesEndsTheSearch) {
  // The search starts at inner, which searches on, and ends at middle, which continues. Both are
  // called with flags 0, and outer is never reached.
  uint32_t outer = Link(kHandlerContinue);  // never reached
  uint32_t middle = Link(kHandlerContinue);
  uint32_t inner = Link(kHandlerSearchOn);
  uint32_t r = Record(0xC0000005, {});
  for (uint32_t ordinal : {302u, 26u}) {
    WriteGuestU32(test_support::kJournal, 0);
    uint32_t esp = ctx.esp;
    EXPECT_EQ(Call(ordinal, {r}), 0u);
    EXPECT_EQ(ctx.esp, esp);
    const std::vector<JournalEntry> expected = {{0x110, 0xC0000005, 0, inner}, {0x100, 0xC0000005, 0, middle}};
    EXPECT_EQ(Journal(), expected) << ordinal;
  }
  EXPECT_EQ(ReadGuestU32(ctx.tib), inner);  // dispatch leaves the chain alone
  (void)outer;
}

TEST_F(GuestExceptionsTest, HandlersGetScratchBelowTheAlignedStack) {
  Link(kHandlerContinue);
  uint32_t r = Record(1, {});
  // The 4-byte offset leaves esp off 16-byte alignment. The dispatcher must still place its
  // scratch below the aligned value and zero the area 600 bytes down, while restoring esp
  // afterwards.
  ctx.esp -= 4;  // misaligned on purpose
  PushCall(0x4000, {r});
  uint32_t esp = ctx.esp;
  uint32_t aligned = ctx.esp & ~15u;
  kernel::WriteGuestU32(aligned - 600, 0xFFFFFFFF);
  DispatchGuestException(ctx, ctx.esp);
  EXPECT_EQ(kernel::ReadGuestU32(aligned - 600), 0u);  // zeroed context record area
  EXPECT_EQ(ctx.esp, esp);
}

TEST_F(GuestExceptionsTest, CatchClauseUnwindsAndResumesThroughTheLibrary) {
  // The raiser links its catch registration and an inner one that searches
  // on; the catch unwinds the inner frame and resumes after the catch.
  uint32_t before = ReadGuestU32(ctx.tib);
  uint32_t r = Record(0xE0000001, {});
  const uint32_t args[2] = {r, test_support::kHandlerSearchOn};
  // 0xCA7C4 is what the code after the catch returns, so getting it proves the catch clause
  // resumed through X86Resume rather than the raise returning normally.
  EXPECT_EQ(runtime::CallGuest(ctx, test_support::kRaiser, args, 2), 0xCA7C4u);
  // The journal order is: search (inner searches on, flags 0), the catch clause, its unwind
  // calling inner again with flag 2, then the code after the catch. That code unlinks the raiser's
  // registration, so the chain head is back to its value before the call.
  std::vector<JournalEntry> journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].id, 0x110u);  // search
  EXPECT_EQ(journal[0].b, 0u);
  EXPECT_EQ(journal[1].id, 0x120u);  // the catch clause
  EXPECT_EQ(journal[2].id, 0x110u);  // unwound, with the unwinding flag
  EXPECT_EQ(journal[2].b, 2u);
  EXPECT_EQ(journal[3].id, 0x200u);  // after the catch
  EXPECT_EQ(ReadGuestU32(ctx.tib), before);
}

TEST_F(GuestExceptionsTest, UnwindToAFrameOrTheWholeChain) {
  uint32_t outer = Link(kHandlerSearchOn);
  uint32_t target = Link(kHandlerSearchOn);
  uint32_t inner = Link(kHandlerContinue);
  uint32_t r = Record(0x1234, {});
  // Unwinding to target calls only the frames above it, here inner with flag 2. Target becomes the
  // chain head, and the fourth argument, 77, comes back in eax.
  EXPECT_EQ(Call(312, {target, 0xDEAD, r, 77}), 77u);
  const std::vector<JournalEntry> to_target = {{0x100, 0x1234, 2, inner}};
  EXPECT_EQ(Journal(), to_target);
  EXPECT_EQ(ReadGuestU32(ctx.tib), target);

  WriteGuestU32(test_support::kJournal, 0);
  // A null frame unwinds the whole chain. With no record given, the handlers see kStatusUnwind
  // with flags 6, target and outer in that order, and the head ends at 0xFFFFFFFF.
  EXPECT_EQ(Call(312, {0, 0, 0, 5}), 5u);  // exit unwind with a record of its own
  const std::vector<JournalEntry> exit_unwind = {{0x110, kStatusUnwind, 6, target}, {0x110, kStatusUnwind, 6, outer}};
  EXPECT_EQ(Journal(), exit_unwind);
  EXPECT_EQ(ReadGuestU32(ctx.tib), 0xFFFFFFFFu);
}

TEST_F(GuestExceptionsTest, UnhandledRaiseReportsAndTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t text = PutWide(u"bad \u00E9vent");
  uint32_t object = Alloc(4);
  WriteGuestU32(object, text);
  uint32_t thrown = Record(kThrowExceptionCode, {0x19930520, object, 0x5000});
  PushCall(0x4321, {thrown});
  EXPECT_DEATH(Call(302, {thrown}),
               "RtlRaiseException code E06D7363 flags 0 address 00012345 params 3, not handled.*"
               "  param 0 = 19930520.*  param 1 = .*  param 2 = 00005000.*"
               "  thrown: bad \\?vent.*guest trap at 00004000: guest raised an exception");
  // A thrown object on an uncommitted page gives no text.
  uint32_t unreadable = Record(kThrowExceptionCode, {0x19930520, 0x00700000});
  EXPECT_DEATH(Call(302, {unreadable}), "params 2, not handled");
}

// Only the first throw is counted. The second points at an uncommitted page, and the third has no
// object parameter. The continuing handler keeps all three from trapping.
TEST_F(GuestExceptionsTest, ThrowsAreCountedWhenTheirObjectIsReadable) {
  Link(kHandlerContinue);
  uint32_t object = Alloc(4);
  WriteGuestU32(object, PutWide(u"x"));
  uint32_t before = ThrowExceptionCount();
  Call(302, {Record(kThrowExceptionCode, {0, object})});
  Call(302, {Record(kThrowExceptionCode, {0, 0x00700000})});
  Call(302, {Record(kThrowExceptionCode, {0})});
  EXPECT_EQ(ThrowExceptionCount(), before + 1);
}

}  // namespace
