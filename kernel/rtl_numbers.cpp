/*
 * Host-only helpers behind the Rtl exports: tolerant text-to-integer parsing, integer-to-digits
 * formatting, the 64-bit magic-number divide and a table lookup from NT status to error code.
 */
#include "kernel/rtl_numbers.h"

#include "kernel/guest_memory.h"

namespace kernel {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// Upper-case digits for bases up to 16.
constexpr char kDigitTable[] = "0123456789ABCDEF";

// 0-15 for a digit, 255 for anything that ends a number.
uint32_t DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 255;
}

struct StatusError {
  uint32_t status;
  uint32_t error;
};

constexpr StatusError kStatusErrors[] = {
    {0x00000000, 0},    {0x00000102, 1460}, {0x00000103, 997}, {0x80000006, 18},
    {0xC0000002, 120},  {0xC0000008, 6},    {0xC000000D, 87},  {0xC000000F, 2},
    {0xC0000034, 2},    {0xC0000011, 38},   {0xC0000017, 8},   {0xC0000022, 5},
    {0xC00000BA, 5},    {0xC0000121, 5},    {0xC0000023, 122}, {0xC0000033, 123},
    {0xC0000035, 183},  {0xC000003A, 3},    {0xC000007F, 112}, {0xC000009D, 1167},
    {0xC00000BB, 50},   {0xC0000103, 267},
};

}  // namespace

bool TextToInteger(std::u16string_view text, uint32_t base, uint32_t& value) {
  // Leading characters at or below 0x20 (space and control codes) are skipped before an optional
  // sign.
  size_t i = 0;
  while (i < text.size() && text[i] <= 0x20) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Base 0 picks the base from a prefix: "0x1F" parses as 31 in base 16, while "012" has no
  // recognised prefix and stays base 10, giving 12.
  if (base == 0) {
    base = 10;
    if (text.size() - i >= 2 && text[i] == u'0') {
      char16_t prefix = text[i + 1];
      uint32_t chosen = prefix == u'x' || prefix == u'X'   ? 16
                        : prefix == u'o' || prefix == u'O' ? 8
                        : prefix == u'b' || prefix == u'B' ? 2
                                                           : 0;
      if (chosen != 0) {
        base = chosen;
        i += 2;
      }
    }
  } else if (base != 2 && base != 8 && base != 10 && base != 16) {
    // Explicit bases other than 2, 8, 10 and 16 are rejected.
    return false;
  }
  uint32_t result = 0;
  for (; i < text.size(); ++i) {
    uint32_t digit = DigitValue(text[i]);
    // Parsing stops quietly at the first character that is not a digit in this base: "12z" gives
    // 12 and "" gives 0, both succeeding. Large values wrap modulo 2^32.
    if (digit >= base) break;
    result = result * base + digit;
  }
  // A minus sign negates in unsigned arithmetic: "-1" yields 0xFFFFFFFF.
  value = negative ? 0u - result : result;
  return true;
}

bool IntegerToDigits(uint32_t value, uint32_t base, std::string& digits) {
  if (base == 0) base = 10;
  // The table holds 16 digits; base 1 would never end.
  if (base < 2 || base > 16) return false;
  digits.clear();
  do {
    // Digits come least significant first and are inserted at the front: 255 in base 16 builds
    // "F", then "FF". The do-while makes 0 give "0".
    digits.insert(digits.begin(), kDigitTable[value % base]);
    value /= base;
  } while (value != 0);
  return true;
}

int64_t ExtendedMagicDivide(int64_t dividend, uint64_t magic, uint8_t shift) {
  bool negative = dividend < 0;
  // Unsigned negation gives the magnitude even for the most negative 64-bit value.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(dividend) : static_cast<uint64_t>(dividend);
  Uint128 product = static_cast<Uint128>(magnitude) * magic;
  // Takes the high 64 bits of the 128-bit product, then shifts by shift mod 64. Dividend 10 with
  // magic 0x8000000000000000 and shift 0 gives product 5 * 2^64, so high is 5.
  uint64_t high = static_cast<uint64_t>(product >> 64) >> (shift % 64);
  return negative ? static_cast<int64_t>(0 - high) : static_cast<int64_t>(high);
}

uint32_t NtStatusToDosError(uint32_t status) {
  for (const StatusError& row : kStatusErrors) {
    // Linear search; the first matching row wins.
    if (row.status == status) return row.error;
  }
  // Unlisted statuses below 0x40000000 map to 0 and all others to 317.
  return status < 0x40000000 ? 0 : 317;
}

}  // namespace kernel
