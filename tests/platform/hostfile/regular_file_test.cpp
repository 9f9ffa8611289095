/*
 * Tests that CheckRegularFile, ReadRegularFile and ReadRegularFileHead give the same result for
 * every kind of path. It also tests how ReadRegularFile applies its size limit, including to files
 * that report a size of 0.
 */
#include "platform/hostfile/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using platform::FileReadResult;
using test_support::TempDir;
using test_support::WriteFile;

// Whatever sits where a file belongs, each reader gives the same answer and
// none blocks (a FIFO without a writer would hang an ordinary open).
TEST(RegularFileTest, EveryReaderRefusesWhatIsNotARegularFile) {
  TempDir dir;
  WriteFile(dir / "file", "stamp\r\n");
  WriteFile(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  // An ordinary open of this FIFO would block because it has no writer, so it must be reported as
  // not regular instead.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    FileReadResult expected;
    std::string contents;
  };
  // "file/below" is a path under a regular file and counts as missing. The string output is
  // cleared from "old" on failure. The head read fills the 4-byte buffer with "stam" from
  // "stamp\r\n", and sets got to the bytes read, or to 0 instead of the preset 99.
  const Case cases[] = {
      {"file", FileReadResult::kOk, "stamp\r\n"},
      {"empty", FileReadResult::kOk, ""},
      {"missing", FileReadResult::kMissing, ""},
      {"file/below", FileReadResult::kMissing, ""},
      {"folder", FileReadResult::kNotRegular, ""},
      {"fifo", FileReadResult::kNotRegular, ""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.name).string();
    EXPECT_EQ(platform::CheckRegularFile(path), c.expected) << c.name;
    std::string text = "old";
    EXPECT_EQ(platform::ReadRegularFile(path, text), c.expected) << c.name;
    EXPECT_EQ(text, c.contents) << c.name;
    char head[4] = {};
    size_t got = 99;
    EXPECT_EQ(platform::ReadRegularFileHead(path, head, sizeof head, &got), c.expected) << c.name;
    EXPECT_EQ(std::string(head, got), c.contents.substr(0, 4)) << c.name;
  }
  EXPECT_STREQ(platform::FileReadResultText(FileReadResult::kNotRegular), "not a regular file");
}

TEST(RegularFileTest, TheLimitRefusesLargerFilesWhateverTheirSizeSays) {
  TempDir dir;
  WriteFile(dir / "file", std::string(5000, 'x'));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(platform::ReadRegularFile((dir / "file").string(), bytes, 5000), FileReadResult::kOk);
  EXPECT_EQ(bytes.size(), 5000u);
  // A limit one byte below the file size is refused, and the output vector is emptied.
  EXPECT_EQ(platform::ReadRegularFile((dir / "file").string(), bytes, 4999), FileReadResult::kTooLarge);
  EXPECT_TRUE(bytes.empty());
  // Files under /proc give their size as 0 and are read to their end.
  EXPECT_EQ(platform::ReadRegularFile("/proc/self/status", bytes), FileReadResult::kOk);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Pid:"), std::string::npos);
  // Although this file reports a size of 0, the 16-byte limit is applied to what is actually read.
  EXPECT_EQ(platform::ReadRegularFile("/proc/self/status", bytes, 16), FileReadResult::kTooLarge);
}

}  // namespace
