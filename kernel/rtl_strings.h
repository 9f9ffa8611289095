#pragma once

#include <cstdint>

// Comparison of the guest's counted strings, shared by the Rtl exports and
// the object-name code.

namespace kernel {

// Over the shorter length, the first differing bytes (upper-cased when
// `case_insensitive`) give byte(a) - byte(b); else Length(a) - Length(b). A
// record address of 0 or a buffer of 0 counts as empty.
int32_t CompareGuestStrings(uint32_t a, uint32_t b, bool case_insensitive);
// The same over 16-bit characters (upper case below 128), lengths in
// characters.
int32_t CompareGuestUnicodeStrings(uint32_t a, uint32_t b, bool case_insensitive);

}  // namespace kernel
