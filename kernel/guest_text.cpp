/*
 * Host-side readers of NUL-terminated and counted guest strings. Every byte is checked with
 * Readable before it is touched, so a read stops at the first uncommitted page or at the top of
 * the 4 GB space. The text and length readers share that byte-by-byte check. The counted readers
 * instead check the whole buffer at once with IsGuestRangeCommitted.
 */
#include "kernel/guest_text.h"

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace kernel {
namespace {

// True when the byte at `address` may be read without a host fault.
bool Readable(uint64_t address) {
  // Positions are 64-bit, so a text running past 0xFFFFFFFF ends here instead of wrapping to guest
  // address 0.
  return address < 0x100000000ull && IsGuestPageCommitted(static_cast<uint32_t>(address));
}

}  // namespace

std::string ReadGuestText(uint32_t address, uint32_t max_bytes) {
  std::string out;
  if (address == 0 || GetGuestBase() == nullptr) return out;
  for (uint64_t at = address; out.size() < max_bytes; ++at) {
    if (!Readable(at)) break;
    char c = static_cast<char>(GetGuestBase()[at]);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

std::u16string ReadGuestWideText(uint32_t address, uint32_t max_chars) {
  std::u16string out;
  if (address == 0 || GetGuestBase() == nullptr) return out;
  for (uint64_t at = address; out.size() < max_chars; at += 2) {
    // Both bytes are checked because a character at an odd address can straddle a page boundary.
    if (!Readable(at) || !Readable(at + 1)) break;
    char16_t c = ReadGuest<char16_t>(static_cast<uint32_t>(at));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

uint32_t GuestTextLength(uint32_t address, uint32_t max) {
  if (address == 0 || GetGuestBase() == nullptr) return 0;
  uint32_t n = 0;
  while (n < max && Readable(uint64_t{address} + n) && GetGuestBase()[uint64_t{address} + n] != 0) ++n;
  return n;
}

uint32_t GuestWideTextLength(uint32_t address, uint32_t max) {
  if (address == 0 || GetGuestBase() == nullptr) return 0;
  uint32_t n = 0;
  for (uint64_t at = address; n < max; at += 2, ++n) {
    if (!Readable(at) || !Readable(at + 1) || ReadGuest<char16_t>(static_cast<uint32_t>(at)) == 0) break;
  }
  return n;
}

std::string ReadGuestCountedBytes(uint32_t record) {
  if (record == 0) return {};
  GuestCountedString s = ReadGuest<GuestCountedString>(record);
  // One check covers the whole buffer, so a buffer with any uncommitted page reads as empty rather
  // than truncated.
  if (s.buffer == 0 || !IsGuestRangeCommitted(s.buffer, s.length)) return {};
  return std::string(reinterpret_cast<const char*>(GetGuestBase() + s.buffer), s.length);
}

std::u16string ReadGuestCountedWide(uint32_t record) {
  std::string bytes = ReadGuestCountedBytes(record);
  // An odd byte count drops the last byte: a length of 5 gives 2 characters, each built low byte
  // first.
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                   (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace kernel
