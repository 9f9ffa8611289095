/*
 * Checks platform::ReplaceFileContents, which writes a file through a temporary that is then
 * renamed over the target, and the two calls that sweep leftover temporaries. The names these
 * tests use show the temporary pattern "<name>.tmp.<pid>.<counter>". RemoveStaleTemporaries sweeps
 * a folder for such files whose process no longer runs. RemoveStaleTemporariesOf does the same for
 * one file's temporaries, looked up beside the file a link leads to. Entry counts after each write
 * prove no temporary was left behind.
 */
#include "platform/atomic_file/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Counts entries directly in the folder, including subfolders but not their contents; used to show
// no temporary file remains.
size_t CountEntries(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Creating and then replacing must leave exactly one entry, the target itself.
TEST(ReplaceFileContentsTest, CreatesAndReplacesLeavingNoTemporary) {
  TempDir dir;
  const auto target = dir / "settings.toml";
  ASSERT_TRUE(platform::ReplaceFileContents(target, "first\n"));
  EXPECT_EQ(ReadFile(target), "first\n");
  ASSERT_TRUE(platform::ReplaceFileContents(target, "second\n"));
  EXPECT_EQ(ReadFile(target), "second\n");
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

// When the parent path is a file, the temporary cannot be created and the error says "cannot
// create". When the target is a non-empty folder, the rename fails with "cannot replace". The
// count of 2 (blocker and folder) shows the temporary was removed afterwards.
TEST(ReplaceFileContentsTest, FailureLeavesTheTargetAndSaysWhy) {
  TempDir dir;
  WriteFile(dir / "blocker", "a file, not a folder");
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileContents(dir / "blocker" / "x.toml", "data", &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

  // The target is a folder: the rename fails and the temporary is removed.
  std::filesystem::create_directories(dir / "folder" / "inside");
  EXPECT_FALSE(platform::ReplaceFileContents(dir / "folder", "data", &error));
  EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
  EXPECT_EQ(CountEntries(dir.path()), 2u);
}

// Eight threads each write 64 KiB of a single letter 20 times over one target. The final file must
// be full length and made of one letter only, so no two writers' bytes interleave, and no
// temporary may remain.
TEST(ReplaceFileContentsTest, ConcurrentWritersNeverMixTheirBytes) {
  TempDir dir;
  const auto target = dir / "shared.txt";
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      const std::string body(64 * 1024, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(platform::ReplaceFileContents(target, body));
    });
  }
  for (std::thread& t : writers) t.join();
  const std::string result = ReadFile(target);
  ASSERT_EQ(result.size(), 64u * 1024);
  EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

// Writing through a link must replace the real file, keep the link as a link, keep the owner-only
// read and write mode, and put the temporary beside the real file, so the real folder ends with
// one entry.
TEST(ReplaceFileContentsTest, ALinkStaysALinkAndTheModeStays) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  WriteFile(dir / "real" / "settings.toml", "old");
  std::filesystem::permissions(dir / "real" / "settings.toml", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
  std::filesystem::create_symlink("real/settings.toml", dir / "settings.toml");
  ASSERT_TRUE(platform::ReplaceFileContents(dir / "settings.toml", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.toml"));
  EXPECT_EQ(ReadFile(dir / "real" / "settings.toml"), "new");
  EXPECT_EQ(std::filesystem::status(dir / "real" / "settings.toml").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(CountEntries(dir / "real"), 1u);
}

}  // namespace

namespace {

// A process id that no longer runs: a child that has exited and been reaped.
pid_t DeadProcessId() {
  // The child exits at once and waitpid reaps it, so its id names no running process when the
  // sweep runs.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Only files named "<base>.tmp.<dead pid>.<digits>" go. The ones kept are a base file, temporaries
// of running processes (the parent and this process), and a non-numeric pid. Also kept are a
// missing counter, an empty base name, a non-numeric counter, and a folder matching the pattern.
// The return value is the number removed; a missing folder gives 0.
TEST(RemoveStaleTemporariesTest, RemovesOnlyThoseOfProcessesThatAreGone) {
  TempDir dir;
  const std::string dead = std::to_string(DeadProcessId());
  const std::string parent = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> stale = {"shaders.bin.tmp." + dead + ".0", "psos_10DE_1234.bin.tmp." + dead + ".17"};
  const std::vector<std::string> kept = {
      "shaders.bin",
      "shaders.bin.tmp." + parent + ".3",  // a running writer
      "shaders.bin.tmp." + self + ".4",    // this process's own writer thread
      "notes.tmp.x.1",
      "notes.tmp." + dead,
      ".tmp." + dead + ".1",
      "notes.tmp." + dead + ".1a",
  };
  for (const std::string& name : stale) WriteFile(dir / name, "partial");
  for (const std::string& name : kept) WriteFile(dir / name, "keep");
  std::filesystem::create_directories(dir / ("folder.tmp." + dead + ".2"));

  EXPECT_EQ(platform::RemoveStaleTemporaries(dir.path()), stale.size());
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(dir / ("folder.tmp." + dead + ".2")));
  EXPECT_EQ(platform::RemoveStaleTemporaries(dir / "missing"), 0u);
}

// Only temporaries whose part before ".tmp." is exactly the file's name are removed. Other files,
// names ending the same way, nested ".tmp." names and running writers' temporaries stay.
TEST(RemoveStaleTemporariesTest, OneFilesOnlyAndBesideTheFileALinkLeadsTo) {
  TempDir dir, other;
  const std::string dead = std::to_string(DeadProcessId());
  const std::vector<std::string> stale = {"settings.toml.tmp." + dead + ".0", "settings.toml.tmp." + dead + ".12"};
  const std::vector<std::string> kept = {
      "settings.toml",
      "notes.txt.tmp." + dead + ".0",              // another file's
      "my.settings.toml.tmp." + dead + ".0",       // another name ending alike
      "settings.toml.tmp.x.tmp." + dead + ".0",    // not the file's name before ".tmp."
      "settings.toml.tmp." + std::to_string(::getppid()) + ".1",  // a running writer
  };
  for (const std::string& name : stale) WriteFile(dir / name, "partial");
  for (const std::string& name : kept) WriteFile(dir / name, "keep");
  EXPECT_EQ(platform::RemoveStaleTemporariesOf(dir / "settings.toml"), stale.size());
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

  // A link: the writer's temporaries are beside the file it leads to.
  WriteFile(dir / ("settings.toml.tmp." + dead + ".3"), "partial");
  std::filesystem::create_symlink(dir / "settings.toml", other / "link.toml");
  EXPECT_EQ(platform::RemoveStaleTemporariesOf(other / "link.toml"), 1u);
  EXPECT_EQ(platform::RemoveStaleTemporariesOf(other / "missing.toml"), 0u);
}

}  // namespace
