/*
 * Drives the string exports by ordinal through ExportCallTest. String records are built with
 * PutRecord(length, maximum, buffer), sizes in bytes, and read back with RecordLength,
 * RecordMaximum and RecordBuffer; Ansi and Unicode build such a record around a text. Exports that
 * allocate take their buffers from the system memory pool, and one test fills that pool to reach
 * the failure path. The non-ASCII cases show that case mapping touches only ASCII letters and that
 * wide characters without a byte form become '?'.
 */
#include <gtest/gtest.h>

#include "kernel/rtl_strings.h"
#include "tests/support/export_call.h"

namespace {

using namespace kernel;

class RtlStringExportsTest : public test_support::ExportCallTest {
 protected:
  // The length is the byte count of text and the maximum defaults to it, so a maximum of 0 cannot
  // be asked for.
  uint32_t Ansi(const std::string& text, uint16_t maximum = 0) {
    return PutRecord(static_cast<uint16_t>(text.size()),
                     maximum != 0 ? maximum : static_cast<uint16_t>(text.size()), PutText(text));
  }
  uint32_t Unicode(const std::u16string& text, uint16_t maximum = 0) {
    // Sizes are in bytes, twice the number of UTF-16 units.
    uint16_t bytes = static_cast<uint16_t>(2 * text.size());
    return PutRecord(bytes, maximum != 0 ? maximum : bytes, PutWide(text));
  }
};

TEST_F(RtlStringExportsTest, CharacterCase) {
  struct Case {
    uint32_t ordinal;
    uint32_t in;
    uint32_t out;
  };
  // 275 lowers a UTF-16 unit and leaves 0xC4 alone; 313 keeps only the low 16 bits, so 0x1000061
  // becomes 'A', while 0x3B1 is returned as is.
  const Case cases[] = {
      {296, 'A', 'a'},      {296, 0x1C4, 0xC4},  // low byte; no mapping above ASCII
      {316, 'q', 'Q'},      {316, '5', '5'},      {275, u'Z', u'z'}, {275, 0xC4, 0xC4},
      {313, 0x1000061, 'A'}, {313, 0x3B1, 0x3B1},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.ordinal, {c.in}), c.out) << c.ordinal << " " << c.in;
}

TEST_F(RtlStringExportsTest, InitStrings) {
  uint32_t s = Alloc(8);
  // Only the maximum counts the NUL: "hello" gets length 5 and maximum 6, and the wide "hi" 4 and
  // 6 bytes.
  EXPECT_EQ(Call(289, {s, PutText("hello")}), 0u);
  EXPECT_EQ(RecordLength(s), 5u);
  EXPECT_EQ(RecordMaximum(s), 6u);
  EXPECT_EQ(Call(290, {s, PutWide(u"hi")}), 0u);
  EXPECT_EQ(RecordLength(s), 4u);
  EXPECT_EQ(RecordMaximum(s), 6u);
  // A null source leaves length, maximum and buffer all 0.
  EXPECT_EQ(Call(289, {s, 0}), 0u);
  EXPECT_EQ(RecordLength(s) + RecordMaximum(s) + RecordBuffer(s), 0u);
}

TEST_F(RtlStringExportsTest, CopyAndUpper) {
  uint32_t buffer = PutText("########");
  // The old length 7 is ignored; only the maximum of 4 limits the copy.
  uint32_t dst = PutRecord(7, 4, buffer);
  EXPECT_EQ(Call(272, {dst, Ansi("abcdef")}), 0u);  // cut to the maximum, no NUL
  EXPECT_EQ(RecordLength(dst), 4u);
  EXPECT_EQ(Bytes(buffer, 6), "abcd##");
  dst = PutRecord(0, 8, buffer);
  // With room for it, a NUL follows the uppercased copy.
  EXPECT_EQ(Call(317, {dst, Ansi("aBc")}), 0u);
  EXPECT_EQ(Bytes(buffer, 5), std::string("ABC\0#", 5));
  // A null source gives an empty string, not an error.
  EXPECT_EQ(Call(272, {dst, 0}), 0u);
  EXPECT_EQ(RecordLength(dst), 0u);

  uint32_t wide = PutWide(u"#####");
  dst = PutRecord(0, 5, wide);  // odd maximum rounds down
  // A 5-byte maximum holds 2 UTF-16 units, so "xyz" is cut to "xy" with length 4.
  EXPECT_EQ(Call(273, {dst, Unicode(u"xyz")}), 0u);
  EXPECT_EQ(RecordLength(dst), 4u);
  EXPECT_EQ(Wide(wide, 3), u"xy#");
  dst = PutRecord(0, 10, wide);
  EXPECT_EQ(Call(273, {dst, Unicode(u"xyz")}), 0u);
  EXPECT_EQ(Wide(wide, 4), std::u16string(u"xyz\0", 4));
}

TEST_F(RtlStringExportsTest, CaseMappedUnicodeStrings) {
  uint32_t src = Unicode(u"Ab\u00E9z");
  uint32_t dst = Alloc(8);
  // With the allocate flag a buffer of length + 2 bytes is taken for the NUL; only ASCII letters
  // are uppercased, so é stays.
  EXPECT_EQ(Call(314, {dst, src, 1}), 0u);  // allocate
  EXPECT_EQ(RecordLength(dst), 8u);
  EXPECT_EQ(RecordMaximum(dst), 10u);
  EXPECT_EQ(Wide(RecordBuffer(dst), 5), std::u16string(u"AB\u00E9Z\0", 5));
  // Freeing clears the buffer field of the record.
  EXPECT_EQ(Call(287, {dst}), 0u);
  EXPECT_EQ(RecordBuffer(dst), 0u);

  uint32_t small = PutRecord(3, 6, PutWide(u"###"));
  // Without allocation, 8 bytes cannot fit a 6-byte maximum: the status comes back and the length
  // keeps its 3.
  EXPECT_EQ(Call(276, {small, src, 0}), 0xC0000023u);
  EXPECT_EQ(RecordLength(small), 3u);
  // In place, as the guest does it: the source is the destination.
  EXPECT_EQ(Call(276, {src, src, 0}), 0u);
  EXPECT_EQ(Wide(RecordBuffer(src), 4), u"ab\u00E9z");
}

TEST_F(RtlStringExportsTest, CreateAndFree) {
  uint32_t dst = Alloc(8);
  // Returns 1 on success and allocates a copy with its NUL: "name" gives length 8 and maximum 10.
  EXPECT_EQ(Call(274, {dst, PutWide(u"name")}), 1u);
  EXPECT_EQ(RecordLength(dst), 8u);
  EXPECT_EQ(RecordMaximum(dst), 10u);
  EXPECT_EQ(Wide(RecordBuffer(dst), 5), std::u16string(u"name\0", 5));
  EXPECT_EQ(Call(287, {dst}), 0u);
  EXPECT_EQ(RecordLength(dst) + RecordMaximum(dst) + RecordBuffer(dst), 0u);
  EXPECT_EQ(Call(286, {dst}), 0u);  // already empty: nothing freed
}

TEST_F(RtlStringExportsTest, PoolExhaustionIsReportedNotWrittenThroughZero) {
  // Fill the pool, then ask for more.
  while (AllocateSystemMemory(0x100000, 16) != 0) {
  }
  // After the large blocks, small ones take what is left, so no 0x1000-byte request can succeed
  // before the string calls try to allocate.
  while (AllocateSystemMemory(0x1000, 16) != 0) {
  }
  uint32_t dst = PutRecord(1, 2, 0x1234);
  // Failure returns 0 and leaves the preset buffer field untouched.
  EXPECT_EQ(Call(274, {dst, PutWide(u"name")}), 0u);
  EXPECT_EQ(RecordBuffer(dst), 0x1234u);
  // Each allocating conversion reports 0xC0000017 and keeps the destination record as it was.
  EXPECT_EQ(Call(314, {dst, Unicode(u"ab"), 1}), 0xC0000017u);
  EXPECT_EQ(Call(260, {dst, Ansi("ab"), 1}), 0xC0000017u);
  EXPECT_EQ(Call(308, {dst, Unicode(u"ab"), 1}), 0xC0000017u);
  EXPECT_EQ(RecordLength(dst), 1u);
  EXPECT_EQ(RecordBuffer(dst), 0x1234u);
}

TEST_F(RtlStringExportsTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    bool ci;
    int sign;
  };
  // The signed compares are checked only for their sign; the equality exports return 1 or 0, and
  // 279 is given its case flag as 0x101 or 0x100.
  const Case cases[] = {
      {"abc", "ABD", true, -1}, {"ab", "abc", false, -1}, {"abc", "ABC", true, 0},
      {"abc", "ABC", false, 1}, {"b", "a", false, 1},     {"", "", false, 0},
  };
  for (const Case& c : cases) {
    int32_t r = static_cast<int32_t>(Call(270, {Ansi(c.a), Ansi(c.b), c.ci ? 1u : 0u}));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(Call(279, {Ansi(c.a), Ansi(c.b), c.ci ? 0x101u : 0x100u}), c.sign == 0 ? 1u : 0u)
        << c.a << " " << c.b;
    std::u16string wa(c.a, c.a + strlen(c.a)), wb(c.b, c.b + strlen(c.b));
    r = static_cast<int32_t>(Call(271, {Unicode(wa), Unicode(wb), c.ci ? 1u : 0u}));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(Call(280, {Unicode(wa), Unicode(wb), c.ci ? 1u : 0u}), c.sign == 0 ? 1u : 0u);
  }
  // When one text is a prefix of the other the result is the length difference: 2 - 3 = -1.
  EXPECT_EQ(static_cast<int32_t>(Call(270, {Ansi("ab"), Ansi("abc"), 0})), -1);
  EXPECT_EQ(static_cast<int32_t>(Call(270, {0, Ansi("ab"), 0})), -2);  // a null record is empty
  // Case folding covers only ASCII: é (0xE9) and É (0xC9) stay different and their difference 0x20
  // is returned.
  EXPECT_EQ(CompareGuestUnicodeStrings(Unicode(u"\u00E9"), Unicode(u"\u00C9"), true), 0x20);
}

TEST_F(RtlStringExportsTest, Append) {
  uint32_t buffer = PutText("ab######");
  uint32_t dst = PutRecord(2, 5, buffer);
  EXPECT_EQ(Call(261, {dst, Ansi("cde")}), 0u);  // fills exactly, no terminator
  EXPECT_EQ(RecordLength(dst), 5u);
  EXPECT_EQ(Bytes(buffer, 6), "abcde#");
  // A full destination refuses more and keeps its length.
  EXPECT_EQ(Call(261, {dst, Ansi("f")}), 0xC0000023u);
  EXPECT_EQ(RecordLength(dst), 5u);

  uint32_t wide = PutWide(u"a#####");
  dst = PutRecord(2, 8, wide);
  EXPECT_EQ(Call(262, {dst, Unicode(u"b")}), 0u);
  // 263 appends a NUL-terminated wide text rather than a record.
  EXPECT_EQ(Call(263, {dst, PutWide(u"c")}), 0u);  // room for the NUL: 6 + 2 <= 8
  EXPECT_EQ(Wide(wide, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(Call(263, {dst, PutWide(u"d")}), 0u);  // fills exactly: no NUL
  EXPECT_EQ(RecordLength(dst), 8u);
  EXPECT_EQ(Call(263, {dst, PutWide(u"e")}), 0xC0000023u);
  // A null source appends nothing and succeeds.
  EXPECT_EQ(Call(263, {dst, 0}), 0u);
}

TEST_F(RtlStringExportsTest, WidenAndNarrow) {
  uint32_t dst = Alloc(8);
  // Widening with allocation: 2 bytes give length 4 and maximum 6, and byte 0xE9 becomes U+00E9.
  EXPECT_EQ(Call(260, {dst, Ansi("h\xE9"), 1}), 0u);
  EXPECT_EQ(RecordLength(dst), 4u);
  EXPECT_EQ(RecordMaximum(dst), 6u);
  EXPECT_EQ(Wide(RecordBuffer(dst), 3), std::u16string(u"h\u00E9\0", 3));
  uint32_t small = PutRecord(0, 3, PutWide(u"##"));
  // Two characters need 4 bytes against a maximum of 3.
  EXPECT_EQ(Call(260, {small, Ansi("ab"), 0}), 0xC0000023u);

  // Narrowing turns U+263A into '?' and U+00E9 into byte 0xE9; the allocation is length + 1 for
  // the NUL.
  EXPECT_EQ(Call(308, {dst, Unicode(u"\u263A\u00E9x"), 1}), 0u);
  EXPECT_EQ(RecordLength(dst), 3u);
  EXPECT_EQ(RecordMaximum(dst), 4u);
  EXPECT_EQ(Bytes(RecordBuffer(dst), 4), std::string("\x3F\xE9x\0", 4));
  uint32_t exact = PutRecord(0, 2, PutText("###"));
  EXPECT_EQ(Call(308, {exact, Unicode(u"ab"), 0}), 0u);  // n == maximum: no NUL
  EXPECT_EQ(Bytes(RecordBuffer(exact), 3), "ab#");
  // Three characters need 3 bytes against a maximum of 2.
  EXPECT_EQ(Call(308, {exact, Unicode(u"abc"), 0}), 0xC0000023u);

  uint32_t out = Alloc(8);
  uint32_t written = Alloc(4);
  // Output limits are in bytes: 5 bytes hold 2 UTF-16 units, so 4 bytes are reported.
  EXPECT_EQ(Call(299, {out, 5, written, PutText("wxyz"), 4}), 0u);  // room for 2 characters
  EXPECT_EQ(ReadGuestU32(written), 4u);
  EXPECT_EQ(Wide(out, 2), u"wx");
  uint32_t narrow = PutText("######");
  // 6 source bytes are 3 units; U+0100 has no byte form and becomes '?'.
  EXPECT_EQ(Call(310, {narrow, 8, written, PutWide(u"a\u0100b"), 6}), 0u);
  EXPECT_EQ(ReadGuestU32(written), 3u);
  EXPECT_EQ(Bytes(narrow, 4), "a?b#");
  // Uppercases while narrowing; the 2-byte limit stops after "QR", and a null count pointer is
  // accepted.
  EXPECT_EQ(Call(315, {narrow, 2, 0, PutWide(u"qrs"), 6}), 0u);
  EXPECT_EQ(Bytes(narrow, 4), "QRb#");
  // 300 and 311 only compute sizes: 7 narrow bytes need 14 wide bytes, and 7 wide bytes give 3
  // narrow ones, rounded down.
  EXPECT_EQ(Call(300, {written, 0, 7}), 0u);
  EXPECT_EQ(ReadGuestU32(written), 14u);
  EXPECT_EQ(Call(311, {written, 0, 7}), 0u);
  EXPECT_EQ(ReadGuestU32(written), 3u);
}

}  // namespace
