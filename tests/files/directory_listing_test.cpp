/*
 * Tests NtQueryDirectoryFile on host-folder and disc directories through the file-system fixture,
 * which calls guest functions with arguments in guest memory, and tests the wildcard matcher
 * MatchFileMask. Next issues a single query and decodes the entry written to the guest buffer. All
 * restarts a listing and collects names until a call fails.
 */
#include <gtest/gtest.h>

#include "files/file_statuses.h"
#include "tests/files/file_system_fixture.h"

namespace {

using test_support::IoResult;

class DirectoryListingTest : public test_support::FileSystemTest {
 protected:
  // The outcome of one query: the returned status, the status left in the I/O status block and, on
  // success, the entry's fields.
  struct Entry {
    uint32_t status = 0;
    uint32_t block_status = 0;
    std::string name;
    uint32_t attributes = 0;
    int64_t end_of_file = 0, allocation = 0;
  };
  Entry Next(uint32_t handle, const char* mask = nullptr, bool restart = false, uint32_t length = 512) {
    uint32_t buffer = Alloc(512), block = Alloc(8);
    // Fills the status block with 0xEEEE first, so a call that leaves it untouched can be told
    // apart.
    kernel::WriteGuestU32(block, 0xEEEE);
    Entry e;
    // The arguments in order are the handle, three zeros, the status block, the buffer, its
    // length, information class 1, an optional counted mask and the restart flag.
    e.status = Call(files::NtQueryDirectoryFile, {handle, 0, 0, 0, block, buffer, length, 1,
                                                  mask ? Counted(mask) : 0, restart ? 1u : 0u});
    e.block_status = kernel::ReadGuestU32(block);
    if (e.status == 0) {
      // The entry layout read here puts end of file at 40, allocation at 48, attributes at 56, the
      // name length at 60 and the name at 64.
      e.name = GuestBytes(buffer + 64, kernel::ReadGuestU32(buffer + 60));
      e.attributes = kernel::ReadGuestU32(buffer + 56);
      e.end_of_file = kernel::ReadGuest<int64_t>(buffer + 40);
      e.allocation = kernel::ReadGuest<int64_t>(buffer + 48);
    }
    return e;
  }
  std::vector<std::string> All(uint32_t handle, const char* mask) {
    std::vector<std::string> names;
    Entry e = Next(handle, mask, true);
    while (e.status == 0) {
      names.push_back(e.name);
      e = Next(handle);
    }
    // An empty listing fails with no-such-file and one that had entries with no-more-files; the
    // status block says no more files either way.
    EXPECT_EQ(e.status, names.empty() ? files::kStatusNoSuchFile : files::kStatusNoMoreFiles);
    EXPECT_EQ(e.block_status, files::kStatusNoMoreFiles);
    return names;
  }
};

TEST_F(DirectoryListingTest, HostFolderIsSortedAndFiltered) {
  for (const char* name : {"b.txt", "A.TXT", "c"}) test_support::WriteFile(Partition("E") / name, "12345");
  // Partition1 lists the host folder E, where the files were written.
  IoResult dir = Open("\\Device\\Harddisk0\\Partition1");
  ASSERT_EQ(dir.status, 0u);
  EXPECT_EQ(All(dir.handle, "*"), (std::vector<std::string>{"A.TXT", "b.txt", "c"}));
  // The mask *.TXT also matches b.txt, so matching ignores case.
  EXPECT_EQ(All(dir.handle, "*.TXT"), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(All(dir.handle, "nothing*"), std::vector<std::string>{});

  // A short buffer consumes the entry all the same.
  Entry e = Next(dir.handle, "*", true, 64 + 5 - 1);
  EXPECT_EQ(e.status, files::kStatusBufferTooSmall);
  EXPECT_EQ(e.block_status, 0xEEEEu);
  e = Next(dir.handle);
  EXPECT_EQ(e.name, "b.txt");
  EXPECT_EQ(e.end_of_file, 5);
  // A 5-byte file reports a 4096-byte allocation.
  EXPECT_EQ(e.allocation, 4096);
  EXPECT_EQ(e.attributes, 0x80u);
}

TEST_F(DirectoryListingTest, DiscRootInTreeOrder) {
  IoResult root = Open("D:\\");
  Entry e = Next(root.handle, "*", true);
  EXPECT_EQ(e.name, "data");
  EXPECT_EQ(e.attributes, 0x10u);
  EXPECT_EQ(e.end_of_file, 0);
  e = Next(root.handle);
  EXPECT_EQ(e.name, "default.xbe");
  EXPECT_EQ(e.end_of_file, 3);
  // 3 bytes also report a 4096-byte allocation.
  EXPECT_EQ(e.allocation, 4096);
  EXPECT_EQ(Next(root.handle).name, "media");
  EXPECT_EQ(Next(root.handle).status, files::kStatusNoMoreFiles);
}

TEST_F(DirectoryListingTest, ErrorsForFilesAndClasses) {
  IoResult file = Open("D:\\default.xbe");
  // A handle to a file cannot be listed.
  EXPECT_EQ(Next(file.handle).status, files::kStatusInvalidHandle);
  IoResult root = Open("D:\\");
  uint32_t buffer = Alloc(128);
  // Information class 2 is rejected.
  EXPECT_EQ(Call(files::NtQueryDirectoryFile, {root.handle, 0, 0, 0, Alloc(8), buffer, 128, 2, 0, 0}),
            files::kStatusInvalidParameter);
}

TEST(FileMaskTest, Wildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"ABC", "a?c", true},  {"abc", "a?c", true},   {"ac", "a?c", false},  {"abcd", "a?c", false},
      {"ab", "*b", true},    {"b", "*b", true},      {"bb", "*b", true},    {"ba", "*b", false},
      {"noext", "*.*", false}, {"a.b", "*.*", true}, {"x", "", false},      {"", "*", true},
      {"save1.dat", "SAVE*.DAT", true}, {"aXbXc", "a*b*c", true}, {"abcbd", "*b?", true},
  };
  // '?' takes exactly one character and '*' takes any run including none, both ignoring case; *.*
  // needs a dot, an empty mask matches nothing, and "abcbd" matches *b? only when the star takes
  // "abc".
  for (const Case& c : cases) EXPECT_EQ(files::MatchFileMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

}  // namespace
