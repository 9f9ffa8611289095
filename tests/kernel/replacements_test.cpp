/*
 * Runs host replacement routines against the fake game code fixture, whose guest routines append
 * entries to a journal in guest memory. The maths replacements work on the x87 register stack held
 * in the X86Context; the others decide from their stack arguments whether the game's routine runs,
 * which shows up as a journal entry. The journal is cleared by zeroing its first word at
 * test_support::kJournal before each call that is checked.
 */
#include "kernel/replacements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "tests/kernel/fake_game_code/fake_game_code.h"

namespace {

using namespace kernel;
using test_support::JournalEntry;

class ReplacementsTest : public test_support::FakeGameCodeTest {
 protected:
  // Pushes the arguments and kReturnAddress the way a guest call would, then runs the replacement
  // directly on the fixture's context and guest memory.
  void CallReplacement(TranslatedFunction f, std::initializer_list<uint32_t> args) {
    PushCall(kReturnAddress, args);
    f(ctx, mem());
  }
};

TEST_F(ReplacementsTest, MathsOnTheTopOfTheRegisterStack) {
  struct Case {
    TranslatedFunction f;
    double in;
    double out;
  };
  // Each case puts its input in ST(0) at physical slot 5 with top 5 and expects the result in the
  // same slot; for example 16.0 comes back as 4.0 and 1000.0 as 3.0.
  const Case cases[] = {
      {sub_FFFF0022, std::numbers::pi / 2, 1.0},  {sub_FFFF001F, 0.0, 1.0},
      {sub_FFFF0024, std::numbers::pi / 4, 1.0},  {sub_004434ED, 1.0, std::numbers::pi / 2},
      {sub_004434D0, 0.5, std::asin(0.5)},        {sub_0037DA8D, 1.0, 0.0},
      {sub_0037DA70, 0.0, std::numbers::pi / 2},  {sub_FFFF001E, 1.0, std::numbers::pi / 4},
      {sub_FFFF0023, 16.0, 4.0},                  {sub_FFFF0020, std::numbers::e, 1.0},
      {sub_FFFF0021, 1000.0, 3.0},
  };
  int i = 0;
  for (const Case& c : cases) {
    ctx.x87_top = 5;
    ctx.x87[5] = c.in;
    ctx.x87[6] = 42.0;  // ST(1)
    ctx.eax = 7;
    uint32_t esp = ctx.esp;
    c.f(ctx, mem());
    EXPECT_NEAR(ctx.x87[5], c.out, 1e-12) << "case " << i;
    EXPECT_EQ(ctx.x87[6], 42.0);
    EXPECT_EQ(ctx.x87_top, 5u);
    // Only the return address is popped, so esp rises by 4 while ST(1), the top index and eax stay
    // as they were.
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.eax, 7u);
    ++i;
  }
  // A negative input to the routine that turned 16.0 into 4.0 yields NaN, not an error.
  ctx.x87[ctx.x87_top & 7] = -1.0;
  sub_FFFF0023(ctx, mem());
  EXPECT_TRUE(std::isnan(ctx.x87[5]));
}

TEST_F(ReplacementsTest, PowTakesItsOperandsFromTheStackWithoutPushing) {
  uint32_t words[4];
  const double x = 2.0, y = 10.0;
  // Copying the doubles into 32-bit words lets them be pushed as four stack arguments, x first;
  // 2.0 to the power 10.0 gives 1024 in ST(0) without a push.
  std::memcpy(words, &x, 8);
  std::memcpy(words + 2, &y, 8);
  ctx.x87_top = 0;
  ctx.x87[0] = 99.0;
  CallReplacement(sub_0037E048, {words[0], words[1], words[2], words[3]});
  EXPECT_EQ(ctx.x87[0], 1024.0);
  EXPECT_EQ(ctx.x87_top, 0u);
  EXPECT_EQ(ReadGuest<double>(ctx.esp), 2.0) << "the operands stay for the caller to pop";
}

TEST_F(ReplacementsTest, SkippedArgumentsPairUp) {
  // 0: the game's routine, without asking the pseudo-routine.
  CallReplacement(sub_FFFF0000, {0});
  // Entries of 0x10000 plus a small number are written by the game's routines; entry 3 records the
  // pseudo-routine being asked about an argument.
  std::vector<JournalEntry> expected = {{0x10000, 0, 0, 0}};
  EXPECT_EQ(Journal(), expected);

  // 6 is refused by the pseudo-routine (even): the game's routine runs.
  WriteGuestU32(test_support::kJournal, 0);
  CallReplacement(sub_FFFF0000, {6});
  expected = {{3, 6, 0, 0}, {0x10000, 6, 0, 0}};
  EXPECT_EQ(Journal(), expected);

  // 7 is accepted: skipped with eax 0, and its first sub_FFFF0002 too.
  WriteGuestU32(test_support::kJournal, 0);
  uint32_t esp = ctx.esp;
  ctx.eax = 0x55;
  CallReplacement(sub_FFFF0000, {7});
  // The stack pointer comes back to its value from before the arguments were pushed.
  EXPECT_EQ(ctx.eax, 0u);
  EXPECT_EQ(ctx.esp, esp);
  ctx.eax = 0x1234;
  CallReplacement(sub_FFFF0002, {7});
  EXPECT_EQ(ctx.eax, 0x1234u);
  EXPECT_EQ(ctx.esp, esp);
  // The second sub_FFFF0002 with 7 is not skipped: the game's routine journals 0x10002 and sets
  // eax to 0x600D, and the pseudo-routine was asked only once for the pair.
  CallReplacement(sub_FFFF0002, {7});
  expected = {{3, 7, 0, 0}, {0x10002, 7, 0, 0}};
  EXPECT_EQ(Journal(), expected);
  EXPECT_EQ(ctx.eax, 0x600Du);
}

TEST_F(ReplacementsTest, RaisedFieldBeforeTheGameRoutine) {
  struct Case {
    uint32_t at308;
    uint32_t at316;
    uint32_t after;
  };
  // The word at 316 is raised to a floor chosen by the word at 308: with 0x80000000 the floor is
  // 500, so 100 becomes 500 while 700 stays; 0xFFFFFFFF lifts 0 to 999; with 0 nothing changes.
  const Case cases[] = {{0x80000000, 100, 500}, {0x80000000, 700, 700}, {0xFFFFFFFF, 0, 999}, {0, 0, 0}};
  for (const Case& c : cases) {
    uint32_t record = Alloc(320);
    WriteGuestU32(record + 308, c.at308);
    WriteGuestU32(record + 316, c.at316);
    WriteGuestU32(test_support::kJournal, 0);
    CallReplacement(sub_FFFF0001, {record});
    EXPECT_EQ(ReadGuestU32(record + 316), c.after) << std::hex << c.at308 << " " << c.at316;
    const std::vector<JournalEntry> expected = {{0x10001, record, 0, 0}};
    EXPECT_EQ(Journal(), expected);
  }
  WriteGuestU32(test_support::kJournal, 0);
  // A null record skips the field update, but the game's routine is still called once.
  CallReplacement(sub_FFFF0001, {0});
  EXPECT_EQ(Journal().size(), 1u);
}

}  // namespace
