/*
 * Implements the guest's counted-string services as stdcall handlers over guest memory. Each
 * handler reads its arguments with StdcallArg, copies a GuestCountedString record (length,
 * maximum_length, buffer) and its text into host vectors, transforms them, writes text and record
 * back, and returns with its argument count through StdcallReturn. Record lengths are in bytes, so
 * 16-bit strings carry twice their character count. A failed guest read yields an empty vector
 * rather than partial text, and empty vectors are never written. The handlers are listed with
 * their ordinals and a kRtl or kSystem tag in kRows, and the two comparison routines are also
 * exported for other kernel code.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/guest_text.h"
#include "kernel/rtl_numbers.h"
#include "kernel/rtl_strings.h"
#include "runtime/stdcall.h"

// The guest's counted strings: init, copy, case, append, create and free,
// compare, and conversion between 8-bit and 16-bit text. Case mapping is
// ASCII only; narrowing writes "?" for characters above 255.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Upper bound on characters scanned when measuring a zero-terminated guest text, passed to both
// GuestTextLength and GuestWideTextLength.
constexpr uint32_t kTextScanLimit = 0x1000000;

// The byte is passed to std::toupper and std::tolower as an unsigned value, so bytes 128-255 are
// valid input; their mapping follows the current C locale.
uint8_t UpperByte(uint8_t c) { return static_cast<uint8_t>(std::toupper(c)); }
uint8_t LowerByte(uint8_t c) { return static_cast<uint8_t>(std::tolower(c)); }
// Characters of 128 and above pass through unchanged, so only ASCII letters change case: 'a'
// (0x61) becomes 0x41 while 0x00E9 stays 0x00E9.
char16_t UpperWide(char16_t c) { return c < 128 ? static_cast<char16_t>(std::toupper(c)) : c; }
char16_t LowerWide(char16_t c) { return c < 128 ? static_cast<char16_t>(std::tolower(c)) : c; }
// Characters 0-255 keep their low byte and every larger one becomes '?': 0x00FC gives 0xFC, 0x0394
// gives 0x3F.
uint8_t NarrowWide(char16_t c) { return c < 256 ? static_cast<uint8_t>(c) : '?'; }

// Whole-record copies between host and guest; length, maximum_length and buffer always travel
// together.
GuestCountedString ReadRecord(uint32_t address) { return ReadGuest<GuestCountedString>(address); }
void WriteRecord(uint32_t address, const GuestCountedString& s) { WriteGuest(address, s); }

// `length` bytes at a guest address (short when out of range).
std::vector<uint8_t> ReadBytes(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  // A zero length skips the guest call, and a failed copy drops every byte instead of returning
  // zero-filled ones.
  if (length != 0 && !CopyFromGuest(bytes.data(), address, length)) bytes.clear();
  return bytes;
}

std::vector<char16_t> ReadWide(uint32_t address, uint32_t chars) {
  std::vector<char16_t> text(chars);
  // The byte count is widened to 64 bits before doubling, so no character count can overflow the
  // size passed to CopyFromGuest.
  if (chars != 0 && !CopyFromGuest(text.data(), address, uint64_t{chars} * 2)) text.clear();
  return text;
}

void WriteBytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  // Empty vectors write nothing, so the result of a failed read can be passed on without touching
  // guest memory.
  if (!bytes.empty()) CopyToGuest(address, bytes.data(), bytes.size());
}

void WriteWide(uint32_t address, const std::vector<char16_t>& text) {
  if (!text.empty()) CopyToGuest(address, text.data(), text.size() * 2);
}

// A block from the guest system pool, or 0 after logging: the string services
// report the failure to the guest instead of writing through address 0.
uint32_t AllocateStringBlock(uint32_t size, const char* who) {
  uint32_t block = AllocateSystemMemory(size, 16);
  if (block == 0) LogPrint(kLogError, "rtl: %s could not allocate %u bytes of pool", who, size);
  return block;
}

void RtlLowerChar(X86Context& ctx, unsigned char*) {
  // Each character export truncates its one stack argument to 8 or 16 bits before mapping and
  // returns the mapped value with an argument count of 1.
  StdcallReturn(ctx, 1, LowerByte(static_cast<uint8_t>(StdcallArg(ctx, 1))));
}
void RtlUpperChar(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, UpperByte(static_cast<uint8_t>(StdcallArg(ctx, 1))));
}
void RtlDowncaseUnicodeChar(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, LowerWide(static_cast<char16_t>(StdcallArg(ctx, 1))));
}
void RtlUpcaseUnicodeChar(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, UpperWide(static_cast<char16_t>(StdcallArg(ctx, 1))));
}

// Points the record at the caller's text without copying it: "abc" gives Length 3 and
// MaximumLength 4, the extra byte covering the terminator. A null text leaves Length,
// MaximumLength and buffer all 0.
void RtlInitAnsiString(X86Context& ctx, unsigned char*) {
  uint32_t text = StdcallArg(ctx, 2);
  GuestCountedString s{0, 0, text};
  if (text != 0) {
    s.length = static_cast<uint16_t>(GuestTextLength(text, kTextScanLimit));
    s.maximum_length = static_cast<uint16_t>(s.length + 1);
  }
  WriteRecord(StdcallArg(ctx, 1), s);
  StdcallReturn(ctx, 2, 0);
}

// Lengths here are bytes of 16-bit characters: L"abc" gives Length 6 and MaximumLength 8, the
// extra 2 covering the 16-bit terminator.
void RtlInitUnicodeString(X86Context& ctx, unsigned char*) {
  uint32_t text = StdcallArg(ctx, 2);
  GuestCountedString s{0, 0, text};
  if (text != 0) {
    s.length = static_cast<uint16_t>(2 * GuestWideTextLength(text, kTextScanLimit));
    s.maximum_length = static_cast<uint16_t>(s.length + 2);
  }
  WriteRecord(StdcallArg(ctx, 1), s);
  StdcallReturn(ctx, 2, 0);
}

// RtlCopyString and RtlUpperString.
void CopyString(X86Context& ctx, bool upper) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  uint32_t src_record = StdcallArg(ctx, 2);
  GuestCountedString dst = ReadRecord(dst_record);
  // A null source record empties the destination without touching its buffer or MaximumLength.
  if (src_record == 0) {
    dst.length = 0;
  } else {
    GuestCountedString src = ReadRecord(src_record);
    // At most the destination's MaximumLength is copied: a source Length of 10 into MaximumLength
    // 6 copies 6 bytes and leaves no room for a terminator.
    uint16_t n = std::min(dst.maximum_length, src.length);
    std::vector<uint8_t> bytes = ReadBytes(src.buffer, n);
    if (upper) {
      for (uint8_t& c : bytes) c = UpperByte(c);
    }
    // The terminator is added only when a byte of room remains after the text, so the write never
    // passes MaximumLength.
    if (n < dst.maximum_length) bytes.push_back(0);
    WriteBytes(dst.buffer, bytes);
    dst.length = n;
  }
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 2, 0);
}

void RtlCopyString(X86Context& ctx, unsigned char*) { CopyString(ctx, false); }
void RtlUpperString(X86Context& ctx, unsigned char*) { CopyString(ctx, true); }

void RtlCopyUnicodeString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  uint32_t src_record = StdcallArg(ctx, 2);
  GuestCountedString dst = ReadRecord(dst_record);
  if (src_record == 0) {
    dst.length = 0;
  } else {
    GuestCountedString src = ReadRecord(src_record);
    // Rounding down to even copies only whole characters: MaximumLength 7 and source Length 10
    // give n = 6, three characters.
    uint16_t n = std::min(dst.maximum_length, src.length) & ~1u;
    std::vector<char16_t> text = ReadWide(src.buffer, n / 2u);
    // The terminator needs two more bytes; with MaximumLength 7 and n = 6 only one remains, so
    // none is written.
    if (dst.maximum_length >= n + 2u) text.push_back(0);
    WriteWide(dst.buffer, text);
    dst.length = n;
  }
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 2, 0);
}

// RtlUpcaseUnicodeString and RtlDowncaseUnicodeString.
void CaseUnicodeString(X86Context& ctx, char16_t (*map)(char16_t), const char* who) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  GuestCountedString src = ReadRecord(StdcallArg(ctx, 2));
  // The third argument is a BOOLEAN, so only its low byte is tested.
  bool allocate = (StdcallArg(ctx, 3) & 0xFF) != 0;
  GuestCountedString dst = ReadRecord(dst_record);
  // Both records and the source text are read before anything is written, so the same record may
  // serve as source and destination for an in-place case change.
  std::vector<char16_t> text = ReadWide(src.buffer, src.length / 2u);
  if (allocate) {
    // An allocated buffer holds the source bytes plus a 16-bit terminator; on pool failure the
    // destination record keeps its old contents.
    uint32_t block = AllocateStringBlock(uint32_t{src.length} + 2, who);
    if (block == 0) return StdcallReturn(ctx, 3, kStatusNoMemory);
    dst.buffer = block;
    dst.maximum_length = static_cast<uint16_t>(src.length + 2);
  } else if (dst.maximum_length < src.length) {
    // Without allocation the caller's buffer must hold the whole source; there is no partial copy.
    return StdcallReturn(ctx, 3, kStatusBufferTooSmall);
  }
  // After the checks above MaximumLength is at least the source Length, so n is that Length
  // rounded down to even.
  uint16_t n = std::min(dst.maximum_length, src.length) & ~1u;
  // The text already holds source Length / 2 characters, which equals n / 2, or none after a
  // failed read, so this resize never grows it.
  text.resize(std::min<size_t>(text.size(), n / 2u));
  for (char16_t& c : text) c = map(c);
  if (dst.maximum_length >= n + 2u) text.push_back(0);
  WriteWide(dst.buffer, text);
  dst.length = n;
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 3, kStatusSuccess);
}

void RtlUpcaseUnicodeString(X86Context& ctx, unsigned char*) {
  CaseUnicodeString(ctx, UpperWide, "RtlUpcaseUnicodeString");
}
void RtlDowncaseUnicodeString(X86Context& ctx, unsigned char*) {
  CaseUnicodeString(ctx, LowerWide, "RtlDowncaseUnicodeString");
}

// Returns 1 with the copy, or 0 (and the record unchanged) when the pool is
// exhausted.
void RtlCreateUnicodeString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  uint32_t text = StdcallArg(ctx, 2);
  // count is the byte size of the copy with its terminator: L"ab" gives 2 * 2 + 2 = 6, then Length
  // 4 and MaximumLength 6.
  uint32_t count = 2 * GuestWideTextLength(text, kTextScanLimit) + 2;
  uint32_t block = AllocateStringBlock(count, "RtlCreateUnicodeString");
  if (block == 0) return StdcallReturn(ctx, 2, 0);
  // count / 2 - 1 gives back the character count; the terminator is appended on the host rather
  // than read from the guest.
  std::vector<char16_t> copy = ReadWide(text, count / 2 - 1);
  copy.push_back(0);
  WriteWide(block, copy);
  WriteRecord(dst_record, {static_cast<uint16_t>(count - 2), static_cast<uint16_t>(count), block});
  StdcallReturn(ctx, 2, 1);
}

// Both free exports share this because their records have the same layout; zeroing the record
// means a second free sees buffer 0 and releases nothing.
void FreeString(X86Context& ctx) {
  uint32_t record = StdcallArg(ctx, 1);
  GuestCountedString s = ReadRecord(record);
  if (s.buffer != 0) FreeSystemMemory(s.buffer);
  WriteRecord(record, {0, 0, 0});
  StdcallReturn(ctx, 1, 0);
}

void RtlFreeUnicodeString(X86Context& ctx, unsigned char*) { FreeString(ctx); }
void RtlFreeAnsiString(X86Context& ctx, unsigned char*) { FreeString(ctx); }

void RtlCompareString(X86Context& ctx, unsigned char*) {
  // The cast to uint32_t keeps the bit pattern, so a comparison result of -1 is returned as
  // 0xFFFFFFFF.
  StdcallReturn(ctx, 3, static_cast<uint32_t>(CompareGuestStrings(StdcallArg(ctx, 1), StdcallArg(ctx, 2),
                                                                  (StdcallArg(ctx, 3) & 0xFF) != 0)));
}
void RtlEqualString(X86Context& ctx, unsigned char*) {
  // Equality means a zero comparison result, so the lengths must match too, under the same case
  // flag.
  bool equal = CompareGuestStrings(StdcallArg(ctx, 1), StdcallArg(ctx, 2), (StdcallArg(ctx, 3) & 0xFF) != 0) == 0;
  StdcallReturn(ctx, 3, equal ? 1 : 0);
}
void RtlCompareUnicodeString(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 3,
                static_cast<uint32_t>(CompareGuestUnicodeStrings(StdcallArg(ctx, 1), StdcallArg(ctx, 2),
                                                                 (StdcallArg(ctx, 3) & 0xFF) != 0)));
}
void RtlEqualUnicodeString(X86Context& ctx, unsigned char*) {
  bool equal =
      CompareGuestUnicodeStrings(StdcallArg(ctx, 1), StdcallArg(ctx, 2), (StdcallArg(ctx, 3) & 0xFF) != 0) == 0;
  StdcallReturn(ctx, 3, equal ? 1 : 0);
}

// RtlAppendStringToString and RtlAppendUnicodeStringToString: no terminator.
void RtlAppendStringToString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  GuestCountedString dst = ReadRecord(dst_record);
  GuestCountedString src = ReadRecord(StdcallArg(ctx, 2));
  // The sum is taken in 32 bits so two large Lengths cannot wrap past the check: 40000 + 30000 =
  // 70000 exceeds any 16-bit MaximumLength.
  if (dst.maximum_length < uint32_t{dst.length} + src.length) {
    return StdcallReturn(ctx, 2, kStatusBufferTooSmall);
  }
  // The new bytes start right at the old Length, overwriting whatever followed the old text.
  WriteBytes(dst.buffer + dst.length, ReadBytes(src.buffer, src.length));
  dst.length = static_cast<uint16_t>(dst.length + src.length);
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 2, kStatusSuccess);
}

void RtlAppendUnicodeToString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  uint32_t text = StdcallArg(ctx, 2);
  // The source is a zero-terminated 16-bit text rather than a record; a null text succeeds with
  // nothing changed.
  if (text == 0) return StdcallReturn(ctx, 2, kStatusSuccess);
  GuestCountedString dst = ReadRecord(dst_record);
  uint32_t chars = GuestWideTextLength(text, kTextScanLimit);
  uint32_t n = 2 * chars;
  // dst.length promotes to a wider type, so the sum cannot wrap: Length 10 plus L"abc" (n = 6)
  // needs MaximumLength 16.
  if (dst.maximum_length < dst.length + n) return StdcallReturn(ctx, 2, kStatusBufferTooSmall);
  std::vector<char16_t> copy = ReadWide(text, chars);
  uint32_t new_length = dst.length + n;
  // A terminator follows only when two bytes remain past the new Length: MaximumLength 18 with new
  // Length 16 gets one, 16 does not.
  if (dst.maximum_length >= new_length + 2) copy.push_back(0);
  WriteWide(dst.buffer + dst.length, copy);
  dst.length = static_cast<uint16_t>(new_length);
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 2, kStatusSuccess);
}

void RtlAnsiStringToUnicodeString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  GuestCountedString src = ReadRecord(StdcallArg(ctx, 2));
  bool allocate = (StdcallArg(ctx, 3) & 0xFF) != 0;
  GuestCountedString dst = ReadRecord(dst_record);
  // Each source byte widens to one 16-bit character, so the text needs 2a bytes plus 2 for a
  // terminator.
  uint32_t a = src.length;
  if (allocate) {
    uint32_t block = AllocateStringBlock(2 * a + 2, "RtlAnsiStringToUnicodeString");
    if (block == 0) return StdcallReturn(ctx, 3, kStatusNoMemory);
    dst.buffer = block;
    dst.maximum_length = static_cast<uint16_t>(2 * a + 2);
  } else if (dst.maximum_length < 2 * a) {
    // A caller buffer must hold all 2a bytes of text; the terminator is optional.
    return StdcallReturn(ctx, 3, kStatusBufferTooSmall);
  }
  std::vector<uint8_t> bytes = ReadBytes(src.buffer, a);
  // Building the vector from the byte range zero-extends each byte: 0xE9 becomes 0x00E9, with no
  // code-page lookup.
  std::vector<char16_t> text(bytes.begin(), bytes.end());
  if (dst.maximum_length >= 2 * a + 2) text.push_back(0);
  WriteWide(dst.buffer, text);
  dst.length = static_cast<uint16_t>(2 * a);
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 3, kStatusSuccess);
}

void RtlUnicodeStringToAnsiString(X86Context& ctx, unsigned char*) {
  uint32_t dst_record = StdcallArg(ctx, 1);
  GuestCountedString src = ReadRecord(StdcallArg(ctx, 2));
  bool allocate = (StdcallArg(ctx, 3) & 0xFF) != 0;
  GuestCountedString dst = ReadRecord(dst_record);
  // n counts 16-bit characters and equals the narrowed byte count; an odd source Length drops its
  // last byte.
  uint32_t n = src.length / 2u;
  if (allocate) {
    uint32_t block = AllocateStringBlock(n + 1, "RtlUnicodeStringToAnsiString");
    if (block == 0) return StdcallReturn(ctx, 3, kStatusNoMemory);
    dst.buffer = block;
    dst.maximum_length = static_cast<uint16_t>(n + 1);
  } else if (dst.maximum_length < n) {
    return StdcallReturn(ctx, 3, kStatusBufferTooSmall);
  }
  std::vector<char16_t> text = ReadWide(src.buffer, n);
  std::vector<uint8_t> bytes;
  for (char16_t c : text) bytes.push_back(NarrowWide(c));
  // An allocated buffer of n + 1 bytes always fits the terminator; a caller buffer fits it only
  // when MaximumLength exceeds n.
  if (n < dst.maximum_length) bytes.push_back(0);
  WriteBytes(dst.buffer, bytes);
  dst.length = static_cast<uint16_t>(n);
  WriteRecord(dst_record, dst);
  StdcallReturn(ctx, 3, kStatusSuccess);
}

// Stores the produced byte count when an out pointer was given; a null pointer skips the write.
void StoreWritten(uint32_t out, uint32_t bytes) {
  if (out != 0) WriteGuestU32(out, bytes);
}

void RtlMultiByteToUnicodeN(X86Context& ctx, unsigned char*) {
  // Each source byte takes two destination bytes, so the count is limited by half the destination
  // size: 10 source bytes into a 12-byte destination converts 6.
  uint32_t n = std::min(StdcallArg(ctx, 5), StdcallArg(ctx, 2) / 2);
  std::vector<uint8_t> bytes = ReadBytes(StdcallArg(ctx, 4), n);
  WriteWide(StdcallArg(ctx, 1), std::vector<char16_t>(bytes.begin(), bytes.end()));
  StoreWritten(StdcallArg(ctx, 3), 2 * n);
  StdcallReturn(ctx, 5, 0);
}

void UnicodeToMultiByteN(X86Context& ctx, bool upper) {
  // The count is the smaller of the destination bytes (argument 2) and the source characters
  // (argument 5 halved): a 4-byte destination and 10-byte source give 4.
  uint32_t n = std::min(StdcallArg(ctx, 2), StdcallArg(ctx, 5) / 2);
  std::vector<char16_t> text = ReadWide(StdcallArg(ctx, 4), n);
  std::vector<uint8_t> bytes;
  // The upcase variant maps ASCII case before narrowing; characters above 255 become '?' in both
  // variants.
  for (char16_t c : text) bytes.push_back(NarrowWide(upper ? UpperWide(c) : c));
  WriteBytes(StdcallArg(ctx, 1), bytes);
  StoreWritten(StdcallArg(ctx, 3), n);
  StdcallReturn(ctx, 5, 0);
}

void RtlUnicodeToMultiByteN(X86Context& ctx, unsigned char*) { UnicodeToMultiByteN(ctx, false); }
void RtlUpcaseUnicodeToMultiByteN(X86Context& ctx, unsigned char*) { UnicodeToMultiByteN(ctx, true); }

void RtlMultiByteToUnicodeSize(X86Context& ctx, unsigned char*) {
  // Size queries read no text: 8-bit to 16-bit doubles the byte count.
  StoreWritten(StdcallArg(ctx, 1), StdcallArg(ctx, 3) * 2);
  StdcallReturn(ctx, 3, 0);
}

void RtlUnicodeToMultiByteSize(X86Context& ctx, unsigned char*) {
  // Halving rounds down, so a 5-byte source reports 2.
  StoreWritten(StdcallArg(ctx, 1), StdcallArg(ctx, 3) / 2);
  StdcallReturn(ctx, 3, 0);
}

constexpr ExportRegistrar kRtl = ExportRegistrar::kRtl;
constexpr ExportRegistrar kSystem = ExportRegistrar::kSystem;

// Each row pairs an ordinal and export name with its handler and registrar tag;
// RtlAppendUnicodeStringToString shares the 8-bit append handler, whose arithmetic works for
// either record since Lengths are in bytes.
const KernelExportRow kRows[] = {
    {296, "RtlLowerChar", RtlLowerChar, kRtl},
    {316, "RtlUpperChar", RtlUpperChar, kSystem},
    {275, "RtlDowncaseUnicodeChar", RtlDowncaseUnicodeChar, kRtl},
    {313, "RtlUpcaseUnicodeChar", RtlUpcaseUnicodeChar, kSystem},
    {289, "RtlInitAnsiString", RtlInitAnsiString, kSystem},
    {290, "RtlInitUnicodeString", RtlInitUnicodeString, kSystem},
    {272, "RtlCopyString", RtlCopyString, kRtl},
    {273, "RtlCopyUnicodeString", RtlCopyUnicodeString, kRtl},
    {317, "RtlUpperString", RtlUpperString, kRtl},
    {314, "RtlUpcaseUnicodeString", RtlUpcaseUnicodeString, kRtl},
    {276, "RtlDowncaseUnicodeString", RtlDowncaseUnicodeString, kRtl},
    {274, "RtlCreateUnicodeString", RtlCreateUnicodeString, kRtl},
    {287, "RtlFreeUnicodeString", RtlFreeUnicodeString, kRtl},
    {286, "RtlFreeAnsiString", RtlFreeAnsiString, kSystem},
    {271, "RtlCompareUnicodeString", RtlCompareUnicodeString, kRtl},
    {280, "RtlEqualUnicodeString", RtlEqualUnicodeString, kRtl},
    {270, "RtlCompareString", RtlCompareString, kSystem},
    {279, "RtlEqualString", RtlEqualString, kSystem},
    {261, "RtlAppendStringToString", RtlAppendStringToString, kRtl},
    {262, "RtlAppendUnicodeStringToString", RtlAppendStringToString, kRtl},
    {263, "RtlAppendUnicodeToString", RtlAppendUnicodeToString, kRtl},
    {260, "RtlAnsiStringToUnicodeString", RtlAnsiStringToUnicodeString, kSystem},
    {308, "RtlUnicodeStringToAnsiString", RtlUnicodeStringToAnsiString, kSystem},
    {299, "RtlMultiByteToUnicodeN", RtlMultiByteToUnicodeN, kRtl},
    {310, "RtlUnicodeToMultiByteN", RtlUnicodeToMultiByteN, kRtl},
    {315, "RtlUpcaseUnicodeToMultiByteN", RtlUpcaseUnicodeToMultiByteN, kRtl},
    {300, "RtlMultiByteToUnicodeSize", RtlMultiByteToUnicodeSize, kRtl},
    {311, "RtlUnicodeToMultiByteSize", RtlUnicodeToMultiByteSize, kRtl},
};

}  // namespace

int32_t CompareGuestStrings(uint32_t a, uint32_t b, bool case_insensitive) {
  // Both strings are copied whole to the host first, then compared as unsigned bytes so values
  // above 127 sort after ASCII: "abc" vs "abd" gives -1, "ab" vs "abc" gives 2 - 3 = -1.
  std::string x = ReadGuestCountedBytes(a);
  std::string y = ReadGuestCountedBytes(b);
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t cx = static_cast<uint8_t>(x[i]);
    uint8_t cy = static_cast<uint8_t>(y[i]);
    if (case_insensitive) {
      cx = UpperByte(cx);
      cy = UpperByte(cy);
    }
    if (cx != cy) return int32_t{cx} - int32_t{cy};
  }
  return static_cast<int32_t>(x.size()) - static_cast<int32_t>(y.size());
}

int32_t CompareGuestUnicodeStrings(uint32_t a, uint32_t b, bool case_insensitive) {
  std::u16string x = ReadGuestCountedWide(a);
  std::u16string y = ReadGuestCountedWide(b);
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    // Case folding applies only below 128, so 'a' and 'A' match while 0x00E9 and 0x00C9 still
    // differ by 0x20.
    char16_t cx = case_insensitive ? UpperWide(x[i]) : x[i];
    char16_t cy = case_insensitive ? UpperWide(y[i]) : y[i];
    if (cx != cy) return int32_t{cx} - int32_t{cy};
  }
  return static_cast<int32_t>(x.size()) - static_cast<int32_t>(y.size());
}

void RegisterRtlStringExports(ExportRegistrar registrar) { RegisterExportRows(kRows, registrar); }

}  // namespace kernel
