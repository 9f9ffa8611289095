#include "kernel/guest_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

#include "tests/support/export_call.h"

namespace {

using namespace kernel;

class GuestFormatTest : public test_support::ExportCallTest {
 protected:
  // Argument words: a u32, a double (two words), or a text placed in the
  // scratch area (its address).
  using Arg = std::variant<uint32_t, double, std::string>;

  uint32_t PutArgs(const std::vector<Arg>& args) {
    std::vector<uint32_t> words;
    for (const Arg& a : args) {
      if (auto* u = std::get_if<uint32_t>(&a)) {
        words.push_back(*u);
      } else if (auto* d = std::get_if<double>(&a)) {
        uint32_t w[2];
        std::memcpy(w, d, 8);
        words.push_back(w[0]);
        words.push_back(w[1]);
      } else {
        words.push_back(PutText(std::get<std::string>(a)));
      }
    }
    words.push_back(0xA5A5A5A5);
    uint32_t at = Alloc(4 * static_cast<uint32_t>(words.size()));
    kernel::CopyToGuest(at, words.data(), 4 * words.size());
    return at;
  }

  std::string Format(const std::string& format, const std::vector<Arg>& args, bool trim = false) {
    std::string out;
    FormatGuestString(out, PutText(format), PutArgs(args), trim);
    return out;
  }
};

TEST_F(GuestFormatTest, Conversions) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string expected;
  };
  const Case cases[] = {
      {"%d|%5.2f|%s|%%|%08lx|%p", {7u, 1.5, std::string("abc"), 255u, 0x1234u}, "7| 1.50|abc|%|000000ff|1234"},
      {"%i %u %o %X %c", {static_cast<uint32_t>(-5), static_cast<uint32_t>(-5), 8u, 0xABu, uint32_t{'z'}},
       "-5 4294967291 10 AB z"},
      {"%-4d|%+d|% d|%#x|%hd|%I64d", {3u, 3u, 3u, 255u, 70000u, 9u},
       "3   |+3| 3|0xff|70000|" + std::string(63, ' ') + "9"},  // "I64": a width of 64
      {"%e %g", {1.5, 0.25}, "1.500000e+00 0.25"},
      {"%10s|%.1s", {std::string("ab"), std::string("xyz")}, "ab|xyz"},  // text ignores width and precision
      {"%s|", {0u}, "|"},
      {"tail %", {}, "tail "},
      {"tail %-08", {}, "tail "},
      {"line\r\n\n", {}, "line\r\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
  EXPECT_EQ(Format("line\r\n\n", {}, true), "line");
}

TEST_F(GuestFormatTest, GuestChosenSpecificationsNeverReachTheHostFormatter) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    std::string expected;
  };
  // %n would write through a guest-chosen pointer; %ls, %S and %* would read
  // host memory or extra arguments. Each consumes one word and prints
  // nothing; the conversions after it still get their own words.
  const Case cases[] = {
      {"a%nb%d", {0x1000u, 5u}, "ab5"},
      {"%ls|%d", {std::string("wide"), 6u}, "wide|6"},  // the length letter is dropped: a text
      {"%S|%d", {std::string("x"), 7u}, "|7"},
      {"%*d|%d", {4u, 8u}, "d|8"},
      {"%E|%d", {1u, 9u}, "|9"},
      {"%q%d", {1u, 2u}, "2"},
      {"%5-d|%1.2.3d", {1u, 2u}, "    1|02"},  // characters out of place are dropped
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;

  // Huge widths and precisions are clamped; output per conversion stays
  // inside 511 characters.
  std::string wide = Format("%999999999d", {1u});
  EXPECT_EQ(wide.size(), 480u);
  std::string precise = Format("%.99999f", {1e300});
  EXPECT_LE(precise.size(), 511u);
  EXPECT_EQ(precise.substr(0, 4), "1000");
}

TEST_F(GuestFormatTest, FormatAndTextArgumentsAreBounded) {
  std::string long_format(5000, 'a');
  EXPECT_EQ(Format(long_format, {}).size(), 4096u);
  std::string long_text(300, 't');
  EXPECT_EQ(Format("%s", {long_text}).size(), 256u);
  // A text on an uncommitted page reads as empty.
  EXPECT_EQ(Format("[%s]", {0x00700000u}), "[]");
}

}  // namespace
