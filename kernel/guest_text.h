#pragma once

#include <cstdint>
#include <string>

// Reading the guest's texts and counted strings for host code. Reads stop at
// a NUL, at the byte limit, and at the first byte whose page is not
// committed, so a bad pointer from the guest reads as a short text instead of
// faulting inside a diagnostic.

namespace kernel {

// STRING, ANSI_STRING and UNICODE_STRING; both lengths count bytes.
struct GuestCountedString {
  uint16_t length;
  uint16_t maximum_length;
  uint32_t buffer;
};
static_assert(sizeof(GuestCountedString) == 8);

// Up to, not including, the first NUL; at most `max_bytes` bytes.
std::string ReadGuestText(uint32_t address, uint32_t max_bytes);
// 16-bit characters up to the first NUL; at most `max_chars` of them.
std::u16string ReadGuestWideText(uint32_t address, uint32_t max_chars);

// Bytes (or 16-bit characters) before the first NUL, counting at most
// `max` of them; a text that runs into an uncommitted page ends there.
uint32_t GuestTextLength(uint32_t address, uint32_t max);
uint32_t GuestWideTextLength(uint32_t address, uint32_t max);

// The `length` bytes a counted string holds; empty for a record address of 0
// or a buffer of 0.
std::string ReadGuestCountedBytes(uint32_t record);
// The same with 16-bit characters (length / 2 of them).
std::u16string ReadGuestCountedWide(uint32_t record);

}  // namespace kernel
