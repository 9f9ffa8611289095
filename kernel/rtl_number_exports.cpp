/*
 * Guest-callable conversions between text and 32-bit integers. Parsing goes through TextToInteger
 * on UTF-16, with narrow text widened byte by byte first, and formatting through IntegerToDigits.
 * Each handler pops its stack arguments and returns an NT status.
 */
#include <string>

#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/guest_text.h"
#include "kernel/rtl_numbers.h"
#include "runtime/stdcall.h"

// Text-to-number and number-to-text conversions.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Reading narrow text stops after this many bytes.
constexpr uint32_t kNumberTextLimit = 0x10000;

// On a parse failure the out-pointer is not written. Every caller pops three arguments.
void StoreInteger(X86Context& ctx, std::u16string_view text, uint32_t base, uint32_t out) {
  uint32_t value = 0;
  if (!TextToInteger(text, base, value)) return StdcallReturn(ctx, 3, kStatusInvalidParameter);
  WriteGuestU32(out, value);
  StdcallReturn(ctx, 3, kStatusSuccess);
}

void RtlCharToInteger(X86Context& ctx, unsigned char*) {
  std::string text = ReadGuestText(StdcallArg(ctx, 1), kNumberTextLimit);
  std::u16string wide(text.begin(), text.end());
  // The constructor converts a negative char to 0xFF80 and above; going through uint8_t maps bytes
  // 0x80-0xFF to 0x0080-0x00FF instead.
  for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<uint8_t>(text[i]);
  StoreInteger(ctx, wide, StdcallArg(ctx, 2), StdcallArg(ctx, 3));
}

void RtlUnicodeStringToInteger(X86Context& ctx, unsigned char*) {
  std::u16string text = ReadGuestCountedWide(StdcallArg(ctx, 1));
  StoreInteger(ctx, text, StdcallArg(ctx, 2), StdcallArg(ctx, 3));
}

void RtlIntegerToChar(X86Context& ctx, unsigned char*) {
  uint32_t length = StdcallArg(ctx, 3);
  uint32_t dst = StdcallArg(ctx, 4);
  std::string digits;
  // Stack arguments: value, base, buffer length and buffer address.
  if (!IntegerToDigits(StdcallArg(ctx, 1), StdcallArg(ctx, 2), digits)) {
    return StdcallReturn(ctx, 4, kStatusInvalidParameter);
  }
  if (digits.size() > length) return StdcallReturn(ctx, 4, kStatusBufferOverflow);
  // A terminator is written only when there is room: "123" into length 3 writes 3 bytes, into
  // length 4 writes 4 with a NUL, and into length 2 overflows.
  CopyToGuest(dst, digits.data(), digits.size() + (digits.size() < length ? 1 : 0));
  StdcallReturn(ctx, 4, kStatusSuccess);
}

void RtlIntegerToUnicodeString(X86Context& ctx, unsigned char*) {
  uint32_t record = StdcallArg(ctx, 3);
  std::string digits;
  if (!IntegerToDigits(StdcallArg(ctx, 1), StdcallArg(ctx, 2), digits)) {
    return StdcallReturn(ctx, 3, kStatusInvalidParameter);
  }
  // The record is a counted string whose lengths are in bytes.
  GuestCountedString dst = ReadGuest<GuestCountedString>(record);
  uint32_t bytes = 2 * static_cast<uint32_t>(digits.size());
  // "255" needs 6 bytes. A maximum of 6 gets no terminator and a maximum of 8 gets one; either way
  // the length is set to 6.
  if (dst.maximum_length < bytes) return StdcallReturn(ctx, 3, kStatusBufferTooSmall);
  std::u16string wide(digits.begin(), digits.end());
  if (dst.maximum_length >= bytes + 2) wide.push_back(0);
  CopyToGuest(dst.buffer, wide.data(), wide.size() * 2);
  dst.length = static_cast<uint16_t>(bytes);
  WriteGuest(record, dst);
  StdcallReturn(ctx, 3, kStatusSuccess);
}

const KernelExportRow kRows[] = {
    {267, "RtlCharToInteger", RtlCharToInteger, ExportRegistrar::kRtl},
    {309, "RtlUnicodeStringToInteger", RtlUnicodeStringToInteger, ExportRegistrar::kRtl},
    {292, "RtlIntegerToChar", RtlIntegerToChar, ExportRegistrar::kRtl},
    {293, "RtlIntegerToUnicodeString", RtlIntegerToUnicodeString, ExportRegistrar::kRtl},
};

}  // namespace

void RegisterRtlNumberExports(ExportRegistrar registrar) { RegisterExportRows(kRows, registrar); }

}  // namespace kernel
