/*
 * Tests the number conversion exports and two helpers from kernel/rtl_numbers.h. Export calls go
 * through ExportCallTest, with text placed by PutText and PutWide and string records built by
 * PutRecord(length, maximum, buffer), all sizes in bytes. Output words are preset to a known
 * pattern so that a failed call can be shown to leave them untouched.
 */
#include "kernel/rtl_numbers.h"

#include <gtest/gtest.h>

#include "tests/support/export_call.h"

namespace {

using namespace kernel;

class RtlNumberExportsTest : public test_support::ExportCallTest {};

TEST_F(RtlNumberExportsTest, CharToInteger) {
  struct Case {
    const char* text;
    uint32_t base;
    uint32_t status;
    uint32_t value;  // 0xAAAAAAAA: untouched
  };
  // Leading whitespace and one sign are skipped, base 0 takes the base from a 0x, 0b or 0o prefix
  // and otherwise uses 10, and parsing stops quietly at the first character outside the base, as
  // "0x1A" in base 10 stops at 'x' with 0. Bases 3 and 17 are refused with a status and no write.
  const Case cases[] = {
      {"  -0x1A", 0, 0, static_cast<uint32_t>(-26)},
      {"0x1A", 10, 0, 0},
      {"0x1A", 3, 0xC000000D, 0xAAAAAAAA},
      {"12", 17, 0xC000000D, 0xAAAAAAAA},
      {"g12", 10, 0, 0},
      {"+0b101", 0, 0, 5},
      {"0o17", 0, 0, 15},
      {"0z9", 0, 0, 0},  // "0" then an ending character: base 10, value 0
      {"ff", 16, 0, 255},
      {"\t\n 42abc", 10, 0, 42},
      {"4294967297", 10, 0, 1},  // wraps at 32 bits
      {"7", 0, 0, 7},
  };
  for (const Case& c : cases) {
    uint32_t out = Alloc(4);
    WriteGuestU32(out, 0xAAAAAAAA);
    EXPECT_EQ(Call(267, {PutText(c.text), c.base, out}), c.status) << c.text;
    EXPECT_EQ(ReadGuestU32(out), c.value) << c.text << " base " << c.base;
  }
}

TEST_F(RtlNumberExportsTest, UnicodeStringToIntegerStopsAtWideCharacters) {
  uint32_t out = Alloc(4);
  std::u16string text = u"12\u263A3";
  // The smiley ends the digits, so only "12" is read.
  uint32_t record = PutRecord(static_cast<uint16_t>(2 * text.size()), 0, PutWide(text));
  EXPECT_EQ(Call(309, {record, 0, out}), 0u);
  EXPECT_EQ(ReadGuestU32(out), 12u);
  // Length, not the NUL, ends the text.
  record = PutRecord(2, 0, PutWide(u"98"));
  EXPECT_EQ(Call(309, {record, 10, out}), 0u);
  EXPECT_EQ(ReadGuestU32(out), 9u);
}

TEST_F(RtlNumberExportsTest, IntegerToChar) {
  struct Case {
    uint32_t value;
    uint32_t base;
    uint32_t length;
    uint32_t status;
    std::string written;  // the bytes at dst, over 6 bytes preset to '#'
  };
  // Digits fill dst without a NUL when they fit exactly and with one when there is room; when they
  // do not fit, 0x80000005 comes back and nothing is written. Base 0 means decimal.
  const Case cases[] = {
      {255, 16, 2, 0, "FF####"},
      {255, 16, 3, 0, std::string("FF\0###", 6)},
      {255, 16, 1, 0x80000005, "######"},
      {0, 10, 5, 0, std::string("0\0####", 6)},
      {1234, 0, 4, 0, "1234##"},
      {5, 2, 6, 0, std::string("101\0##", 6)},
      {7, 1, 6, 0xC000000D, "######"},   // base 1 would never end
      {7, 17, 6, 0xC000000D, "######"},  // beyond the digit table
      {7, 0xFFFFFFFF, 6, 0xC000000D, "######"},
  };
  for (const Case& c : cases) {
    uint32_t dst = PutText("######");
    EXPECT_EQ(Call(292, {c.value, c.base, c.length, dst}), c.status) << c.value << " base " << c.base;
    EXPECT_EQ(Bytes(dst, 6), c.written) << c.value << " base " << c.base;
  }
}

TEST_F(RtlNumberExportsTest, IntegerToUnicodeString) {
  uint32_t buffer = PutWide(u"######");
  // The maximum is in bytes: 4 bytes hold "AB" but not its NUL, while 6 bytes add it.
  uint32_t record = PutRecord(0, 4, buffer);
  EXPECT_EQ(Call(293, {0xAB, 16, record}), 0u);
  EXPECT_EQ(RecordLength(record), 4u);
  EXPECT_EQ(Wide(buffer, 3), u"AB#");  // no room for the NUL
  record = PutRecord(0, 6, buffer);
  EXPECT_EQ(Call(293, {0xAB, 16, record}), 0u);
  EXPECT_EQ(Wide(buffer, 3), std::u16string(u"AB\0", 3));
  record = PutRecord(9, 4, buffer);
  // "100" needs 6 bytes against a maximum of 4, so the call fails and the length keeps its 9; base
  // 20 is refused.
  EXPECT_EQ(Call(293, {100, 10, record}), 0xC0000023u);
  EXPECT_EQ(RecordLength(record), 9u);
  EXPECT_EQ(Call(293, {100, 20, record}), 0xC000000Du);
}

TEST(RtlNumbersTest, MagicDivideAndStatusTable) {
  // 2^64 / 10 rounded up, shift 3: division by 10 ... of 100 gives 100*M>>64>>3.
  EXPECT_EQ(ExtendedMagicDivide(1000, 0xCCCCCCCCCCCCCCCDull, 3), 100);
  EXPECT_EQ(ExtendedMagicDivide(-1000, 0xCCCCCCCCCCCCCCCDull, 3), -100);
  EXPECT_EQ(ExtendedMagicDivide(1000, 0xCCCCCCCCCCCCCCCDull, 67), 100);  // shift mod 64
  struct Case {
    uint32_t status;
    uint32_t error;
  };
  // 0x3FFFFFFF and 0x40000000 sit on either side of the point where the result changes from 0 to
  // 317, and 0xC0000001 also gives 317.
  const Case cases[] = {{0, 0},           {0x102, 1460},      {0xC0000034, 2},  {0xC0000121, 5},
                        {0xC0000103, 267}, {0x40000000, 317}, {0x3FFFFFFF, 0},  {0xC0000001, 317},
                        {0x80000006, 18}};
  for (const Case& c : cases) EXPECT_EQ(NtStatusToDosError(c.status), c.error) << std::hex << c.status;
}

}  // namespace
