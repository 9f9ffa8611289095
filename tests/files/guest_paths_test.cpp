/*
 * Checks how guest path names are normalized and resolved. Disc names must map to entries of an
 * installed image, and drive and device names to host paths under per-letter partition folders.
 * ".." is clamped at the partition root, while embedded NUL bytes, host symbolic links and colons
 * inside a component are refused. Letter case is ignored for existing entries, and guest links are
 * substituted with cycles stopped. Each test starts from a reset file system with no disc;
 * MountFileSystem creates the folders named in SetUp.
 */
#include "files/guest_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tools/disc_writer/disc_writer.h"

namespace {

namespace fs = std::filesystem;
using disc_writer::File;
using disc_writer::Folder;

class GuestPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files::ResetGuestFileSystemForTest();
    files::InstallDiscImage(nullptr);
    hdd_ = (dir_ / "hdd").string();
    disc_folder_ = (dir_ / "disc").string();
  }
  void TearDown() override {
    files::InstallDiscImage(nullptr);
    files::ResetGuestFileSystemForTest();
  }

  // Tree used by disc tests, with default.xbe, a/f, b and data/foo/bar at the root, written to a
  // file and installed as the current disc image.
  void InstallDisc() {
    disc_writer::DiscNode root = Folder("", {File("default.xbe", "x"),
                                             Folder("a", {File("f", "1")}),
                                             File("b", "2"),
                                             Folder("data", {Folder("foo", {File("bar", "3")})})});
    std::string path = (dir_ / "game.iso").string();
    std::string error;
    ASSERT_TRUE(disc_writer::WriteDiscImage(root, path, {}, &error)) << error;
    auto image = files::NewDiscImage();
    ASSERT_TRUE(files::OpenDiscImage(*image, path, error)) << error;
    files::InstallDiscImage(std::move(image));
  }

  // Host path of a partition folder, optionally with a relative part joined after it.
  std::string Partition(const char* letter, const std::string& rest = "") {
    fs::path p = fs::path(hdd_) / letter;
    if (!rest.empty()) p /= rest;
    return p.string();
  }

  test_support::TempDir dir_;
  std::string hdd_, disc_folder_;
};

TEST_F(GuestPathsTest, NormalizesSeparators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a/b//c\\\\d\\", "a\\b\\c\\d"}, {"\\", "\\"}, {"//", "\\"}, {"", ""}, {"Ab", "Ab"}};
  for (const Case& c : cases) EXPECT_EQ(files::NormalizeGuestPath(c.in), c.out) << c.in;
}

TEST_F(GuestPathsTest, MountCreatesPartitionFolders) {
  files::MountFileSystem(disc_folder_, hdd_);
  for (const char* letter : {"E", "C", "X", "Y", "Z"}) EXPECT_TRUE(fs::is_directory(Partition(letter)));
  EXPECT_TRUE(fs::is_directory(disc_folder_));
  // Lower-case d: resolves through the link table to the CD-ROM device name.
  EXPECT_EQ(files::QueryGuestLink("\\??\\d:"), "\\Device\\CdRom0");
}

TEST_F(GuestPathsTest, DiscNamesResolveToEntries) {
  InstallDisc();
  // Mounting with an empty disc folder makes D: names resolve to the installed image instead of a
  // host folder.
  files::MountFileSystem("", hdd_);
  const files::DiscImage& image = *files::GetDiscImage();
  const files::DiscEntry* xbe = files::FindDiscEntry(image, "default.xbe");
  const files::DiscEntry* b = files::FindDiscEntry(image, "b");
  struct Case {
    const char* name;
    const files::DiscEntry* entry;
  } cases[] = {
      {"D:\\default.xbe", xbe},
      {"d:/default.xbe", xbe},
      {"\\Device\\CdRom0\\DEFAULT.XBE", xbe},
      {"D:", &image.root},
      {"D:\\", &image.root},
      {"\\??\\D:\\a\\..\\b", b},
      {"\\??\\D:\\..", &image.root},
      {"D:\\missing\\..\\b", nullptr},
      {"D:\\nothing", nullptr},
  };
  // Components are resolved in order, so a missing folder fails even when a later ".." would
  // cancel it, while ".." at the root stays at the root.
  for (const Case& c : cases) {
    files::ResolvedGuestPath r = files::ResolveGuestPathBelow("", c.name);
    EXPECT_TRUE(r.on_disc) << c.name;
    EXPECT_EQ(r.disc_entry, c.entry) << c.name;
    EXPECT_TRUE(r.host_path.empty()) << c.name;
  }
  // A colon inside a component gives no mapping.
  EXPECT_TRUE(files::ResolveGuestPathBelow("", "D:\\a:b").no_mapping());
  // A relative name is resolved below the root name given first.
  files::ResolvedGuestPath below = files::ResolveGuestPathBelow("D:\\data", "foo\\bar");
  EXPECT_EQ(below.disc_entry, files::FindDiscEntry(image, "data\\foo\\bar"));
}

TEST_F(GuestPathsTest, HostNamesResolveBelowTheirPartition) {
  files::MountFileSystem(disc_folder_, hdd_);
  struct Case {
    const char* name;
    std::string host;  // empty: no mapping
  } cases[] = {
      {"\\Device\\Harddisk0\\Partition1\\saves\\game.dat", Partition("E", "saves/game.dat")},
      {"\\DEVICE\\HARDDISK0\\PARTITION10", ""},
      {"D:\\x", disc_folder_ + "/x"},
      {"foo\\bar", ""},
      {"\\Device\\Harddisk0\\Partition2\\a\\..\\b", Partition("C", "b")},
      {"\\Device\\Harddisk0\\Partition1\\a:b", ""},
      {"\\Device\\Harddisk0\\Partition1", Partition("E")},
  };
  // Partition1 maps to E and Partition2 to C; Partition10 is not taken as Partition1 followed by a
  // digit, and a name with no device or drive has no mapping.
  for (const Case& c : cases) {
    files::ResolvedGuestPath r = files::ResolveGuestPathBelow("", c.name);
    EXPECT_FALSE(r.on_disc) << c.name;
    EXPECT_EQ(r.host_path, c.host) << c.name;
  }
}

TEST_F(GuestPathsTest, EscapesStayInsideThePartition) {
  files::MountFileSystem(disc_folder_, hdd_);
  test_support::WriteFile(dir_ / "secret.txt", "host file");
  struct Case {
    const char* name;
    std::string host;
  } cases[] = {
      {"\\Device\\Harddisk0\\Partition1\\..\\..\\secret.txt", Partition("E", "secret.txt")},
      {"\\Device\\Harddisk0\\Partition1\\..\\C\\x", Partition("E", "C/x")},
      {"\\Device\\Harddisk0\\Partition1\\a\\..\\..\\..\\b", Partition("E", "b")},
      {"D:\\..\\hdd\\E\\x", disc_folder_ + "/hdd/E/x"},
  };
  // ".." stops at the partition folder, so neither another partition nor the hard-disk folder's
  // parent can be reached; on the host-backed D: the same rule keeps names inside the disc folder.
  for (const Case& c : cases) EXPECT_EQ(files::ResolveGuestPathBelow("", c.name).host_path, c.host) << c.name;
  // A root directory handle cannot lift a name out either.
  EXPECT_EQ(files::ResolveGuestPathBelow("\\Device\\Harddisk0\\Partition1\\saves", "..\\..\\..\\x").host_path,
            Partition("E", "x"));
  // A guest name is counted, not ended by a NUL, but a host name ends at
  // one: "..\0x" would open the partition's parent folder.
  for (const std::string& name : {std::string("\\Device\\Harddisk0\\Partition1\\..\0x", 33),
                                 std::string("\\Device\\Harddisk0\\Partition1\\a\\..\0\\b", 36)}) {
    // 33 and 36 are the lengths including the embedded NUL, which the string literals alone would
    // cut short.
    EXPECT_TRUE(files::ResolveGuestPathBelow("", name).no_mapping()) << name.size();
  }
}

TEST_F(GuestPathsTest, HostLinksBelowAPartitionAreNotFollowed) {
  files::MountFileSystem(disc_folder_, hdd_);
  fs::create_directories(dir_ / "outside");
  test_support::WriteFile(dir_ / "outside" / "f", "x");
  // Both a linked folder and a linked file below E are refused, whatever the letter case of the
  // name.
  fs::create_directory_symlink(dir_ / "outside", Partition("E", "out"));
  fs::create_symlink(dir_ / "outside" / "f", Partition("E", "f"));
  EXPECT_TRUE(files::ResolveGuestPathBelow("", "\\Device\\Harddisk0\\Partition1\\out\\f").no_mapping());
  EXPECT_TRUE(files::ResolveGuestPathBelow("", "\\Device\\Harddisk0\\Partition1\\OUT").no_mapping());
  EXPECT_TRUE(files::ResolveGuestPathBelow("", "\\Device\\Harddisk0\\Partition1\\f").no_mapping());
}

TEST_F(GuestPathsTest, HostNamesMatchWithoutRegardToCase) {
  files::MountFileSystem(disc_folder_, hdd_);
  test_support::WriteFile(Partition("E", "Saves/Slot1.DAT"), "x");
  // An existing host entry is found by case-insensitive match and returned with its host spelling.
  EXPECT_EQ(files::ResolveGuestPathBelow("", "\\Device\\Harddisk0\\Partition1\\SAVES\\slot1.dat").host_path,
            Partition("E", "Saves/Slot1.DAT"));
  // New components keep the guest's spelling.
  EXPECT_EQ(files::ResolveGuestPathBelow("", "\\Device\\Harddisk0\\Partition1\\saves\\New.bin").host_path,
            Partition("E", "Saves/New.bin"));
}

TEST_F(GuestPathsTest, LinksSubstituteAndStopOnCycles) {
  files::MountFileSystem(disc_folder_, hdd_);
  // Link names ignore case: created as z:, queried as Z:.
  EXPECT_TRUE(files::CreateGuestLink("\\??\\z:", "\\Device\\Harddisk0\\Partition5"));
  EXPECT_EQ(files::QueryGuestLink("\\??\\Z:"), "\\Device\\Harddisk0\\Partition5");
  EXPECT_EQ(files::ResolveGuestPathBelow("", "z:\\cache.bin").host_path, Partition("Z", "cache.bin"));

  files::CreateGuestLink("\\??\\P:", "\\??\\Q:");
  files::CreateGuestLink("\\??\\Q:", "\\??\\P:");
  // P and Q point at each other, so resolution stops with no mapping.
  EXPECT_TRUE(files::ResolveGuestPathBelow("", "P:\\x").no_mapping());

  // Deleting accepts a trailing backslash; a second delete fails because the link is gone.
  EXPECT_TRUE(files::DeleteGuestLink("\\??\\Z:\\"));
  EXPECT_FALSE(files::DeleteGuestLink("\\??\\Z:"));
  EXPECT_EQ(files::QueryGuestLink("\\??\\Z:"), "");
}

}  // namespace
