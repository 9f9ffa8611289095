#pragma once

#include <cstdint>
#include <string>

// The printf-style engine of the kernel's formatted-output exports, reading
// its arguments from guest memory. Only the conversions below reach the host
// formatter, each with a specification rebuilt from its parsed flags, width
// and precision; anything else the guest writes ("%n", "*" widths, wide-text
// and other letters) is consumed as one 32-bit argument and produces no
// output.
//
//   s        guest text, up to 256 bytes (flags, width and precision ignored)
//   %        a percent sign
//   e f g    a double (8 bytes)
//   d i u o x X c p    a u32 ("p" as "x"; length letters dropped)

namespace kernel {

// Formats the NUL-terminated guest format at `format` (at most 4096 bytes)
// with the argument words from `args` on. With `trim`, trailing carriage
// returns and line feeds are removed.
void FormatGuestString(std::string& out, uint32_t format, uint32_t args, bool trim);

}  // namespace kernel
