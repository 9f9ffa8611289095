#include "platform/archive/archive_extract.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using test_support::ZipEntry;

struct Extraction {
  platform::ExtractOutcome outcome;
  std::string error;
};

Extraction Extract(const test_support::TempDir& dir, const std::vector<ZipEntry>& entries) {
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip(entries));
  fs::create_directories(dir / "out");
  Extraction e;
  e.outcome = platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, &e.error);
  return e;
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

TEST(ArchiveExtractTest, RefusesToWriteThroughALinkFromTheArchive) {
  test_support::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  Extraction e = Extract(dir, {{ZipEntry::Type::kSymlink, "link", "", (dir / "elsewhere").string()},
                               {ZipEntry::Type::kFile, "link/planted.txt", "x", ""}});
  EXPECT_EQ(e.outcome, platform::ExtractOutcome::kFailed);
  EXPECT_FALSE(fs::exists(dir / "elsewhere/planted.txt"));
}

TEST(ArchiveExtractTest, WorksWhenTheFolderIsReachedThroughALink) {
  test_support::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "via");
  test_support::WriteFile(dir / "a.zip", test_support::BuildZip({{ZipEntry::Type::kFile, "f.txt", "x", ""}}));
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "via", 120000, &error), platform::ExtractOutcome::kOk)
      << error;
  EXPECT_TRUE(fs::exists(dir / "real/f.txt"));
}

TEST(ArchiveExtractTest, NotAnArchiveFails) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "a.zip", "this is not a zip file");
  fs::create_directories(dir / "out");
  std::string error;
  EXPECT_EQ(platform::ExtractZipArchive(dir / "a.zip", dir / "out", 120000, &error),
            platform::ExtractOutcome::kFailed);
  EXPECT_FALSE(error.empty());
}

}  // namespace
