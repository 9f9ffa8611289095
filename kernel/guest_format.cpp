/*
 * Implements the guest printf engine. It copies literal text, collects each specification's
 * characters, and picks the argument's size and type from the conversion letter, advancing the
 * argument pointer by 8 for doubles and 4 for every other word. Numeric conversions go through
 * Parse and Rebuild, which turn the guest's specification into one holding only flags, width and
 * precision for the host snprintf. AppendFormatted then appends at most 511 bytes per conversion.
 */
#include "kernel/guest_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kernel/guest_access.h"
#include "kernel/guest_text.h"

namespace kernel {
namespace {

constexpr uint32_t kFormatLimit = 4096;
constexpr uint32_t kTextArgumentLimit = 256;
constexpr int kMaxField = 480;  // keeps every conversion inside the 512-byte buffer's reach

// Characters allowed between '%' and the conversion letter; the first other character is taken as
// the conversion.
constexpr std::string_view kSpecificationCharacters = "-+ #0123456789.lhI";

// The parts of a collected specification that may reach snprintf.
struct Specification {
  std::string flags;
  int width = -1;
  int precision = -1;
};

// Drops the length letters, then reads flags, width and precision in that
// order; characters out of place are dropped.
Specification Parse(std::string_view collected) {
  // For example, "-08.3l" becomes flags "-0", width 8 and precision 3.
  std::string spec;
  for (char c : collected) {
    if (c != 'l' && c != 'h' && c != 'I') spec.push_back(c);
  }
  Specification s;
  size_t i = 0;
  while (i < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos) {
    // A repeated flag is kept once, so "0-0 5" gives flags "0- " and width 5.
    if (s.flags.find(spec[i]) == std::string::npos) s.flags.push_back(spec[i]);
    ++i;
  }
  auto number = [&](int& field) {
    bool any = false;
    int value = 0;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
      // Each digit clamps the value at kMaxField, so "99999" becomes 480 with no int overflow.
      value = std::min(value * 10 + (spec[i] - '0'), kMaxField);
      any = true;
      ++i;
    }
    if (any) field = value;
    return any;
  };
  number(s.width);
  if (i < spec.size() && spec[i] == '.') {
    ++i;
    // A '.' without digits means precision 0, as in printf.
    if (!number(s.precision)) s.precision = 0;
  }
  // Anything left after the precision is ignored.
  return s;
}

std::string Rebuild(const Specification& s, char conversion) {
  // For example, flags "-0", width 8, precision 3 and 'd' give "%-08.3d".
  std::string f = "%" + s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f.append(".").append(std::to_string(s.precision));
  f.push_back(conversion);
  return f;
}

void AppendFormatted(std::string& out, const std::string& format, auto value) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
  // snprintf returns the length it would have written; the append is capped at the 511 bytes
  // actually in the buffer, and a negative result appends nothing.
  if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

}  // namespace

void FormatGuestString(std::string& out, uint32_t format_address, uint32_t args, bool trim) {
  out.clear();
  const std::string format = ReadGuestText(format_address, kFormatLimit);
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    size_t start = i;
    while (i < format.size() && kSpecificationCharacters.find(format[i]) != std::string_view::npos) ++i;
    // The unfinished specification and its '%' are dropped.
    if (i >= format.size()) break;  // a specification that runs to the end
    const std::string_view spec(format.data() + start, i - start);
    const char conversion = format[i++];
    switch (conversion) {
      case 's':
        // The word is a guest pointer; ReadGuestU32 yields 0 when the word itself is uncommitted.
        out += ReadGuestText(ReadGuestU32(args), kTextArgumentLimit);
        args += 4;
        break;
      // "%%" consumes no argument word.
      case '%':
        out.push_back('%');
        break;
      case 'e':
      case 'f':
      case 'g':
        // A double takes two argument words.
        AppendFormatted(out, Rebuild(Parse(spec), conversion), ReadGuest<double>(args));
        args += 8;
        break;
      case 'd':
      case 'i':
        // The word is reinterpreted as signed, so negative values print with a minus sign.
        AppendFormatted(out, Rebuild(Parse(spec), conversion), static_cast<int32_t>(ReadGuestU32(args)));
        args += 4;
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'c':
      case 'p':
        // 'p' prints as lowercase hex without a prefix, and 'c' passes the word to %c.
        AppendFormatted(out, Rebuild(Parse(spec), conversion == 'p' ? 'x' : conversion),
                        static_cast<unsigned>(ReadGuestU32(args)));
        args += 4;
        break;
      default:
        // Not a conversion this engine serves: one argument word, no output.
        args += 4;
        break;
    }
  }
  // Only trailing carriage returns and line feeds go; other trailing whitespace stays.
  if (trim) {
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  }
}

}  // namespace kernel
