/*
 * Tests the debug-print, formatting, assertion, trap and I/O-completion kernel exports, called by
 * ordinal from the fake game-code fixture. That fixture places text in guest memory and gives a
 * journal of guest calls. The death tests use gtest's threadsafe style, which re-executes the test
 * binary for each death check instead of forking the current process.
 */
#include <gtest/gtest.h>

#include "tests/kernel/fake_game_code/fake_game_code.h"

namespace {

using namespace kernel;
using test_support::JournalEntry;

class DebugExportsTest : public test_support::FakeGameCodeTest {
 protected:
  void SetUp() override {
    FakeGameCodeTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(DebugExportsTest, VariadicExportsPopOnlyTheReturnAddress) {
  uint32_t buffer = PutText(std::string(16, '#'));
  EXPECT_EQ(Call(8, {PutText("x=%d\n"), 5}, 0), 0u);
  // Ordinal 362 formats "ab" and 12 into the buffer and returns 7, the length of "ab-12\r\n"
  // without its NUL.
  EXPECT_EQ(Call(362, {buffer, PutText("%s-%u\r\n"), PutText("ab"), 12}, 0), 7u);
  EXPECT_EQ(Bytes(buffer, 9), std::string("ab-12\r\n\0#", 9));  // line ends kept, NUL copied
}

TEST_F(DebugExportsTest, SnprintfIsBoundedByItsCount) {
  struct Case {
    uint32_t count;
    uint32_t eax;
    std::string buffer;  // 8 bytes after the call, preset to '#'
  };
  // "ab%s" with "cd" formats to "abcd", 4 bytes. A count of 5 or more also fits the NUL and
  // returns 4. Counts 0 to 4 write only the first count bytes and return 0xFFFFFFFF.
  const Case cases[] = {
      {0, 0xFFFFFFFF, "########"},
      {3, 0xFFFFFFFF, "abc#####"},
      {4, 0xFFFFFFFF, "abcd####"},  // count equal to the length: no NUL
      {5, 4, std::string("abcd\0###", 8)},
      {100, 4, std::string("abcd\0###", 8)},
  };
  for (const Case& c : cases) {
    uint32_t buffer = PutText("########");
    EXPECT_EQ(Call(361, {buffer, c.count, PutText("ab%s"), PutText("cd")}, 0), c.eax) << c.count;
    EXPECT_EQ(Bytes(buffer, 8), c.buffer) << c.count;
  }
}

TEST_F(DebugExportsTest, SprintfStopsAtTheEndOfCommittedMemory) {
  // The last 3 bytes of a committed page: the copy stops there instead of
  // faulting on the next page.
  uint32_t page = AllocateSystemMemory(0x1000, 0x1000);
  ASSERT_NE(page, 0u);
  // The buffer starts 3 bytes before the page end. Formatting "abcdef" still returns 6, but only
  // "abc" lands in memory.
  uint32_t buffer = page + 0x1000 - 3;
  // The bounded copy only shows when the following page is uncommitted. Otherwise the write would
  // simply continue.
  if (IsGuestPageCommitted(page + 0x1000)) GTEST_SKIP() << "the next page is committed";
  EXPECT_EQ(Call(362, {buffer, PutText("abcdef")}, 0), 6u);
  EXPECT_EQ(Bytes(buffer, 3), "abc");
}

TEST_F(DebugExportsTest, AssertionsAndBreakPointsOnlyLog) {
  testing::internal::CaptureStderr();
  // The arguments are the expression, file, line and an optional message. With a null message the
  // logged line ends in a space and a newline.
  EXPECT_EQ(Call(264, {PutText("x > 0"), PutText("game.c"), 42, 0}), 0u);
  EXPECT_EQ(Call(264, {PutText("y"), PutText("f.c"), 7, PutText("why")}), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: RtlAssert: x > 0 at game.c:42 \n"), std::string::npos) << err;
  EXPECT_NE(err.find("error: RtlAssert: y at f.c:7 why"), std::string::npos) << err;
  // Ordinals 5 and 6 return 0 and the test goes on, so neither traps.
  EXPECT_EQ(Call(5, {}), 0u);
  EXPECT_EQ(Call(6, {0x77}), 0u);
}

TEST_F(DebugExportsTest, RipAndBugCheckTrap) {
  EXPECT_DEATH(Call(352, {PutText("Api"), 0, PutText("gone")}),
               "RtlRip: Api  gone.*guest trap at 00004000: RtlRip");
  EXPECT_DEATH(Call(95, {0xDEAD}), "KeBugCheck 0000DEAD.*guest trap at 00004000: KeBugCheck");
}

TEST_F(DebugExportsTest, IoApcDispatcherCallsTheCompletionRoutine) {
  struct Case {
    uint32_t status;
    uint32_t information;
    uint32_t error;
    uint32_t bytes;
  };
  // Each case maps a status and information pair to the error and byte count handed to the
  // routine. 0xC0000011 gives error 38 with 0 bytes; 0x103, 0 and 0xBFFFFFFF pass the information
  // through with error 0; 0xC0000001 gives 317.
  const Case cases[] = {
      {0xC0000011, 99, 38, 0},
      {0x103, 99, 0, 99},
      {0, 4096, 0, 4096},
      {0xBFFFFFFF, 5, 0, 5},
      {0xC0000001, 5, 317, 0},
  };
  for (const Case& c : cases) {
    WriteGuestU32(test_support::kJournal, 0);
    uint32_t iosb = Alloc(8);
    WriteGuestU32(iosb, c.status);
    WriteGuestU32(iosb + 4, c.information);
    EXPECT_EQ(Call(232, {test_support::kCompletionRoutine, iosb, 0}), 0u);
    // The journal entry mirrors completion(error, bytes, status block), and the status block
    // passed is the iosb itself.
    const std::vector<JournalEntry> expected = {{0x400, c.error, c.bytes, iosb}};
    EXPECT_EQ(Journal(), expected) << std::hex << c.status;
  }
}

}  // namespace
