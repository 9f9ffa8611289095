/*
 * Exercises platform::ExtractZipArchive on archives built in memory by BuildZip and written to a
 * temporary folder, extracting into its "out" folder. The call takes a size limit in bytes and an
 * entry-count limit, reports an ExtractOutcome, and fills an error string. Most tests pass the
 * widest limits and vary one thing. SetEntryMode patches a built archive afterwards to give an
 * entry a mode BuildZip does not produce. Refusal tests check both the outcome and that nothing
 * was written where it must not be.
 */
#include "platform/archive/archive_extract.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::ZipEntry;

// All-ones values are the largest that fit, so these limits never stop an extraction.
constexpr uint64_t kNoLimit = ~uint64_t{0};
constexpr uint32_t kAnyCount = ~uint32_t{0};

struct Extraction {
  platform::ExtractOutcome outcome;
  std::string error;
};

// Writes the archive as a.zip, makes the out folder, and extracts with no size or count limit.
Extraction Extract(const test_support::TempDir& dir, const std::vector<ZipEntry>& entries) {
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip(entries));
  fs::create_directories(dir / "out");
  Extraction e;
  e.outcome = platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, kNoLimit, kAnyCount, &e.error);
  return e;
}

// Rewrites the mode an entry has in the central directory (Unix attributes
// in the high half of the external attributes), as a crafted archive would.
void SetEntryMode(std::string& zip, const std::string& name, uint32_t mode) {
  // Walks every central-directory header, found by its "PK\x01\x02" signature. At offset 28 is the
  // name length, the name starts at 46, and bytes 40–41 are the high half of the external
  // attributes, where the Unix mode sits. Each field is little-endian.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    const auto u16 = [&](size_t o) { return uint32_t(uint8_t(zip[at + o])) | uint32_t(uint8_t(zip[at + o + 1])) << 8; };
    // Skips headers whose stored name differs from name in length or bytes, so only an exact match
    // is patched.
    if (zip.compare(at + 46, u16(28), name) != 0 || u16(28) != name.size()) continue;
    zip[at + 40] = char(mode);
    zip[at + 41] = char(mode >> 8);
    return;
  }
  // Reached only when no header carries the name; the test fails here instead of extracting an
  // unpatched archive.
  FAIL() << "no entry " << name;
}

TEST(ArchiveExtractTest, UnpacksFilesAndFoldersWithTheirContent) {
  test_support::TempDir dir;
  Extraction e = Extract(dir, {{ZipEntry::Type::kFolder, "pkg/", "", ""},
                               {ZipEntry::Type::kFile, "pkg/Zemtar", "program", ""},
                               {ZipEntry::Type::kFile, "pkg/data/notes.txt", "hello", ""}});
  ASSERT_EQ(e.outcome, platform::ExtractOutcome::kOk) << e.error;
  EXPECT_EQ(test_support::ReadFile(dir / "out/pkg/Zemtar"), "program");
  EXPECT_EQ(test_support::ReadFile(dir / "out/pkg/data/notes.txt"), "hello");
}

// Each name tries a different way out of the target folder: relative parents, a nested parent that
// climbs two levels, an absolute path, a backslash parent and a drive letter. Each runs in a fresh
// folder. From out, "../escape.txt" would land at dir/escape.txt, which is what is checked.
TEST(ArchiveExtractTest, RefusesEntriesThatWouldLandOutsideTheFolder) {
  const char* names[] = {"../escape.txt", "a/../../escape.txt", "/tmp/zemtar-escape.txt", "..\\escape.txt",
                         "C:/escape.txt"};
  for (const char* name : names) {
    test_support::TempDir dir;
    Extraction e = Extract(dir, {{ZipEntry::Type::kFile, name, "x", ""}});
    EXPECT_EQ(e.outcome, platform::ExtractOutcome::kFailed) << name;
    EXPECT_FALSE(fs::exists(dir / "escape.txt")) << name;
    EXPECT_FALSE(fs::exists("/tmp/zemtar-escape.txt")) << name;
  }
}

// The archive first creates a link pointing outside, then writes a file below it. Extraction must
// fail without the file appearing in the folder the link leads to.
TEST(ArchiveExtractTest, RefusesToWriteThroughALinkFromTheArchive) {
  test_support::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  Extraction e = Extract(dir, {{ZipEntry::Type::kSymlink, "link", "", (dir / "elsewhere").string()},
                               {ZipEntry::Type::kFile, "link/planted.txt", "x", ""}});
  EXPECT_EQ(e.outcome, platform::ExtractOutcome::kFailed);
  EXPECT_FALSE(fs::exists(dir / "elsewhere/planted.txt"));
}

// Only links that come from the archive are refused; a destination folder that is itself a link
// must still work, and the file lands in the real folder.
TEST(ArchiveExtractTest, WorksWhenTheFolderIsReachedThroughALink) {
  test_support::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "via");
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip({{ZipEntry::Type::kFile, "f.txt", "x", ""}}));
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "via", 120000, kNoLimit, kAnyCount, &error), platform::ExtractOutcome::kOk)
      << error;
  EXPECT_TRUE(fs::exists(dir / "real/f.txt"));
}

TEST(ArchiveExtractTest, RefusesDevicesAndSockets) {
  // (libarchive's zip reader already reads a pipe entry as a plain file.)
  for (uint32_t type : {0020000u /* character device */, 0060000u /* block device */, 0140000u /* socket */}) {
    test_support::TempDir dir;
    std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "pkg/Zemtar", "program", ""},
                                              {ZipEntry::Type::kFile, "pkg/node", "", ""}});
    // The entry is stored as a plain empty file and then given a device or socket type with 0644
    // permissions. symlink_status makes the existence check see anything at that path, even a
    // dangling link.
    SetEntryMode(zip, "pkg/node", type | 0644);
    test_support::WriteFile(dir / "a.zip", zip);
    fs::create_directories(dir / "out");
    std::string error;
    EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, kNoLimit, kAnyCount, &error),
              platform::ExtractOutcome::kFailed)
        << std::oct << type;
    EXPECT_EQ(error, "special entry refused: pkg/node") << std::oct << type;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/pkg/node"))) << std::oct << type;
  }
}

// 4 MiB of zeros compresses to well under 64 KiB. With a 1 MiB limit, extraction must stop at
// "bomb", leaving at most 1 MiB of it. The second run allows 4 MiB + 1, exactly the 1-byte "small"
// plus "bomb", so a total equal to the limit is accepted.
TEST(ArchiveExtractTest, StopsAtTheUnpackedSizeLimit) {
  test_support::TempDir dir;
  // A few KiB that unpack to 4 MiB.
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip({{ZipEntry::Type::kFile, "small", "x", ""},
                                                                 {ZipEntry::Type::kFile, "bomb", std::string(4 << 20, '\0'), ""}}));
  EXPECT_LT(fs::file_size(dir / "a.zip"), 64u << 10);
  fs::create_directories(dir / "out");
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, 1 << 20, kAnyCount, &error),
            platform::ExtractOutcome::kFailed);
  EXPECT_EQ(error, "unpacked size beyond the limit at bomb");
  EXPECT_LE(fs::exists(dir / "out/bomb") ? fs::file_size(dir / "out/bomb") : 0, 1u << 20);
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, (4 << 20) + 1, kAnyCount, &error),
            platform::ExtractOutcome::kOk)
      << error;
}

// Four entries f0 to f3 against a limit of 3 must fail before f3 is written. A limit of 4, equal
// to the count, succeeds.
TEST(ArchiveExtractTest, StopsAtTheEntryLimit) {
  test_support::TempDir dir;
  std::vector<ZipEntry> entries;
  for (char i = '0'; i < '4'; ++i) entries.push_back({ZipEntry::Type::kFile, std::string("f") + i, "x", ""});
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip(entries));
  fs::create_directories(dir / "out");
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, kNoLimit, 3, &error),
            platform::ExtractOutcome::kFailed);
  EXPECT_EQ(error, "more than 3 entries");
  EXPECT_FALSE(fs::exists(dir / "out/f3"));
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, kNoLimit, 4, &error),
            platform::ExtractOutcome::kOk)
      << error;
}

// Plain text in place of an archive must fail with some error text, whatever its wording.
TEST(ArchiveExtractTest, NotAnArchiveFails) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "a.zip", "this is not a zip file");
  fs::create_directories(dir / "out");
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, kNoLimit, kAnyCount, &error),
            platform::ExtractOutcome::kFailed);
  EXPECT_FALSE(error.empty());
}

}  // namespace
