/*
 * Checks the command-line and text helpers: splitting a UTF-16 command line by quotes and
 * whitespace, rebuilding one from argv so it splits back unchanged, matching flags and reading
 * environment flags. It also covers UTF-8 and UTF-16 conversion with their fallbacks,
 * leading-number parsing and finding the program's directory. Join brackets each argument so empty
 * ones and embedded spaces show up in the compared string.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ScopedEnv;

std::string Join(const std::vector<WideString>& args) {
  std::string out;
  for (const WideString& arg : args) out.append("[").append(WideToUtf8(arg)).append("]");
  return out;
}

TEST(SplitCommandLineTest, SplitsByTheTable) {
  struct Case {
    const char16_t* line;
    const char* expected;
  };
  // Tab, CR and LF separate arguments like spaces do, an empty quoted pair gives an empty
  // argument, and quotes may open and close inside a word.
  const Case cases[] = {
      {u"", ""},
      {u"   \t ", ""},
      {u"prog a b", "[prog][a][b]"},
      {u"  prog \t a\r\nb  ", "[prog][a][b]"},
      {u"prog \"two words\" c", "[prog][two words][c]"},
      {u"prog \"\" c", "[prog][][c]"},
      {u"prog \"\"", "[prog][]"},
      {u"prog a\"b c\"d", "[prog][ab cd]"},
      {u"prog \"unmatched rest  of line", "[prog][unmatched rest  of line]"},
      {u"prog C:\\path\\ \\\"x", "[prog][C:\\path\\][\\x]"},
      {u"\"C:\\Program Files\\z.exe\" --x=1", "[C:\\Program Files\\z.exe][--x=1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Join(SplitCommandLine(c.line)), c.expected) << WideToUtf8(c.line);
  }
  // A null line gives no arguments at all.
  EXPECT_TRUE(SplitCommandLine(static_cast<const char16_t*>(nullptr)).empty());
}

TEST(SplitCommandLineTest, ArgvSurvivesBuildAndSplit) {
  const char* argv[] = {"/opt/zemtar dir/Zemtar", "", "--iso", "my disc.iso", "a\tb", "plain",
                        "n\xC3\xA4me"};
  constexpr int argc = sizeof argv / sizeof argv[0];
  // Arguments holding spaces, a tab, an empty string or UTF-8 text all come back unchanged after
  // BuildCommandLine and SplitCommandLine.
  std::vector<WideString> args = SplitCommandLine(BuildCommandLine(argc, argv));
  ASSERT_EQ(args.size(), static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) EXPECT_EQ(WideToUtf8(args[i]), argv[i]) << i;

  SetCommandLineFromArgv(argc, argv);
  std::vector<std::string> utf8 = GetCommandLineArgs();
  // The stored command line returns the same arguments as UTF-8.
  EXPECT_EQ(utf8, std::vector<std::string>(argv, argv + argc));
}

TEST(HasArgTest, MatchesWholeArgumentOrNameWithValue) {
  const std::vector<WideString> args = {u"--launcher", u"--launcher=", u"--launcherx", u"--x=1",
                                        u"--gpu-adapter"};
  EXPECT_FALSE(HasArg(args, u"--launcher")) << "program path and bare '=' must not match";
  EXPECT_TRUE(HasArg(args, u"--x"));
  // A name must match a whole argument or be followed by '=' and a non-empty value, and '--gpu' is
  // only a prefix of '--gpu-adapter'.
  EXPECT_FALSE(HasArg(args, u"--gpu"));
  EXPECT_TRUE(HasArg(args, u"--gpu-adapter"));
  EXPECT_TRUE(HasArg(std::vector<WideString>{u"prog", u"--launcher"}, u"--launcher"));
  EXPECT_TRUE(HasArg(std::vector<WideString>{u"prog", u"--launcher=0"}, u"--launcher"));
  EXPECT_FALSE(HasArg(std::vector<WideString>{}, u"--launcher"));

  const std::vector<std::string> utf8 = {"prog", "--launcher=", "--fps-cap=30"};
  EXPECT_FALSE(HasArg(utf8, "--launcher"));
  EXPECT_TRUE(HasArg(utf8, "--fps-cap"));
}

TEST(EnvFlagTest, SetNonEmptyAndNotZero) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  // Only an unset, empty or exactly "0" variable counts as off; "00", " 0" and "false" all count
  // as on.
  const Case cases[] = {{std::nullopt, false}, {"", false},     {"0", false}, {"00", true},
                        {"false", true},       {" 0", true},    {"1", true}};
  for (const Case& c : cases) {
    ScopedEnv env("ZEMTAR_TEST_FLAG", c.value);
    EXPECT_EQ(EnvFlag("ZEMTAR_TEST_FLAG"), c.expected) << (c.value ? "'" + *c.value + "'" : "unset");
  }
}

TEST(TextConversionTest, Utf8AndUtf16RoundTrip) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";  // a é € 🎮
  const WideString wide = Utf8ToWide(text);
  // The last character becomes a surrogate pair, so four characters take five units.
  EXPECT_EQ(wide, (WideString{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFAE}));
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_EQ(wide.size(), 5u) << "counts are UTF-16 units";
  EXPECT_TRUE(Utf8ToWide("").empty());
  EXPECT_TRUE(WideToUtf8(u"").empty());
  // An embedded NUL is converted like any other character rather than ending the string.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)).size(), 3u);
}

TEST(TextConversionTest, InvalidUtf8FallsBackToLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"latin-1 file name", "caf\xE9.iso"},
      {"overlong slash", "\xC0\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut sequence", "ab\xE2\x82"},
      {"stray continuation", "\x80z"},
  };
  for (const Case& c : cases) {
    WideString expected;
    for (char b : c.bytes) expected.push_back(static_cast<unsigned char>(b));
    // Any invalid sequence makes the whole string fall back to Latin-1, so each byte becomes one
    // UTF-16 unit of the same value.
    EXPECT_EQ(Utf8ToWide(c.bytes), expected) << c.name;
  }
  // The replacing variant keeps the valid characters and puts U+FFFD in place of the bad byte.
  EXPECT_EQ(Utf8ToWideReplacing("caf\xE9!"), (WideString{u'c', u'a', u'f', 0xFFFD, u'!'}));
}

TEST(TextConversionTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // A lone surrogate at either end is written as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(WideToUtf8(WideString{u'x', 0xD800}), "x\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(WideString{0xDC00, u'y'}), "\xEF\xBF\xBDy");
}

TEST(LeadingDecimalTest, ReadsLikeWtoi) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // Leading spaces and a sign are accepted, and reading stops at the first non-digit. Text without
  // digits gives 0, and overflow saturates at the int32 limits.
  const Case cases[] = {{"42", 42},         {"  7x", 7},          {"-3", -3},
                        {"+5", 5},          {"abc", 0},           {"", 0},
                        {"=3", 0},          {"1.5", 1},           {"99999999999", INT32_MAX},
                        {"-99999999999", INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(LeadingDecimal(std::string_view(c.text)), c.expected) << c.text;
  EXPECT_EQ(LeadingDecimal(std::u16string_view(u" 12")), 12);
}

TEST(ExeDirectoryTest, ParentOfTheRunningProgramUnlessOverridden) {
  {
    ScopedEnv env("XBE_EXE_DIR", std::nullopt);
    std::filesystem::path dir = ExeDirectory();
    // With XBE_EXE_DIR unset, the result is the folder holding this test's own executable.
    EXPECT_TRUE(std::filesystem::exists(dir / "base_command_line_test")) << dir;
  }
  test_support::TempDir temp;
  ScopedEnv env("XBE_EXE_DIR", temp.path().string());
  // A set XBE_EXE_DIR is returned in place of that lookup.
  EXPECT_EQ(ExeDirectory(), temp.path());
}

}  // namespace
