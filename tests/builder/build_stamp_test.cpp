/*
 * Checks the build stamp helpers. WriteStampFile stores a line ending in CRLF and ReadStampLine
 * gives the first line back. ComputeBuildStamp joins a file's size, its write time and a hex
 * digest into one line, and FileWriteTime reports the write time in 100 ns units since 1601.
 */
#include "builder/build_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

TEST(BuildStampTest, WrittenStampReadsBackExactly) {
  TempDir dir;
  const std::string stamp = "123 133497000000000000 da39a3ee5e6b4b0d3255bfef95601890afd80709";
  WriteStampFile(dir / "built.txt", stamp);
  // Writing adds CRLF and reading strips it, so the round trip is exact.
  EXPECT_EQ(test_support::ReadFile(dir / "built.txt"), stamp + "\r\n");
  std::string line;
  ASSERT_TRUE(ReadStampLine(dir / "built.txt", &line));
  EXPECT_EQ(line, stamp);
}

TEST(BuildStampTest, FirstLineRules) {
  struct Case {
    const char* bytes;
    const char* line;
  } cases[] = {
      {"abc\r\nrest\r\n", "abc"},
      {"abc\nrest", "abc"},
      {"abc", "abc"},
      {"ab\rc\r\n", "ab\rc"},
      {"abc \r\n", "abc "},
      {"abc\r", "abc\r"},
      {"", ""},
  };
  // From the cases: only a final CRLF or LF ends the line. A CR elsewhere, even a lone trailing
  // one, stays in the line, as do trailing spaces. An empty file reads as an empty line and still
  // succeeds.
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "built.txt", c.bytes);
    std::string line;
    ASSERT_TRUE(ReadStampLine(dir / "built.txt", &line));
    EXPECT_EQ(line, c.line) << c.bytes;
  }
  TempDir dir;
  std::string line;
  EXPECT_FALSE(ReadStampLine(dir / "missing.txt", &line));
}

// A folder or a FIFO where built.txt belongs counts as no stamp (the build
// is judged as without one); nothing is read from it and nothing blocks.
TEST(BuildStampTest, AStampThatIsNotARegularFileCountsAsMissing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"folder", "fifo"}) {
    std::string line = "old";
    // line starts as "old" to show that a failed read still clears the output.
    EXPECT_FALSE(ReadStampLine(dir / name, &line)) << name;
    EXPECT_EQ(line, "") << name;
  }
}

TEST(BuildStampTest, StampIsSizeTimeAndDigest) {
  TempDir dir;
  WriteFile(dir / "Zemtar", "12345");
  std::string stamp;
  ASSERT_TRUE(ComputeBuildStamp(dir / "Zemtar", {'a', 'b', 'c'}, &stamp));
  const std::optional<int64_t> time = FileWriteTime(dir / "Zemtar");
  ASSERT_TRUE(time.has_value());
  // Fields are "<size> <write time> <digest>": size 5 for "12345", the time from FileWriteTime,
  // and a digest fixed by the inputs.
  EXPECT_EQ(stamp, "5 " + std::to_string(*time) + " a9993e364706816aba3e25717850c26c9cd0d89d");
  // Later than 2020 in 100 ns units since 1601.
  EXPECT_GT(*time, 132223104000000000);
  // A missing file gives false even with an empty byte list.
  EXPECT_FALSE(ComputeBuildStamp(dir / "missing", {}, &stamp));
}

}  // namespace
