#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The number rules of the kernel's run-time library, on host values: text to
// integer, integer to digits, the magic divide, and NTSTATUS to Win32 errors.

namespace kernel {

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusBufferOverflow = 0x80000005;
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;

// Text (8-bit characters zero-extended, or 16-bit ones) to an integer. False
// (STATUS_INVALID_PARAMETER) for a rejected base; `value` is then untouched.
bool TextToInteger(std::u16string_view text, uint32_t base, uint32_t& value);

// The digits of `value`, most significant first, from the table
// "0123456789ABCDEF"; a base of 0 means 10. False for a base the table cannot
// serve (1, or above 16).
bool IntegerToDigits(uint32_t value, uint32_t base, std::string& digits);

// |dividend| x magic as a 128-bit product, high 64 bits shifted right by
// shift mod 64, negated for a negative dividend.
int64_t ExtendedMagicDivide(int64_t dividend, uint64_t magic, uint8_t shift);

uint32_t NtStatusToDosError(uint32_t status);

}  // namespace kernel
