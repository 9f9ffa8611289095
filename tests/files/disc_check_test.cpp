/*
 * Tests the disc image check end to end. ValidateDiscImage and CheckDiscImage fill a
 * DiscImageCheck with a code, an error message, the executable's SHA-1 and its title fields. On
 * success, ValidateDiscImage also hands over the opened DiscImage and the default.xbe bytes.
 * Failing inputs are files laid down in a temporary folder: either raw bytes, or images from
 * disc_writer patched in place. The AcceptingDescriptor fixture supplies the accepted digests and
 * the expected title ID, and its descriptor can be changed mid-test to switch the game test off or
 * add digest entries. Sha1Hex and IsAcceptedXbeDigest are also tested on their own.
 */
#include "files/disc_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/files/game_disc_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/disc_writer/disc_writer.h"

namespace {

using disc_writer::File;
using disc_writer::Folder;

// Writes the tree with default options. A failed write is recorded as a non-fatal failure carrying
// the writer's error text, and the path is returned anyway.
std::string WriteDisc(const test_support::TempDir& dir, const char* name, disc_writer::DiscNode root) {
  std::string path = (dir / name).string();
  std::string error;
  EXPECT_TRUE(disc_writer::WriteDiscImage(root, path, {}, &error)) << error;
  return path;
}

// Every failure path yields its own code and exact message, and none of them may keep data from an
// earlier check or hand over an image or bytes.
TEST(DiscCheckTest, EachFailureHasItsCodeAndMessage) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "folder.iso");
  // Five bytes gives ERR_OPEN_FAILED but six gives ERR_NOT_XISO, so the empty-or-unreadable case
  // ends between those two sizes.
  test_support::WriteFile(dir / "five.iso", "12345");
  test_support::WriteFile(dir / "six.iso", "123456");
  // These files start with the header bytes of the archive kind named in each file name, and all
  // must give ERR_COMPRESSED_ARCHIVE rather than ERR_NOT_XISO.
  test_support::WriteFile(dir / "zip.iso", std::string("PK\x03\x04 rest", 9));
  test_support::WriteFile(dir / "7z.iso", std::string("7z\xBC\xAF\x27\x1C..", 8));
  test_support::WriteFile(dir / "rar.iso", "Rar!\x1A\x07\x00");
  // The explicit length keeps the zero bytes; built from the bare literal, the string would stop
  // at the first \x00.
  test_support::WriteFile(dir / "gz.iso", std::string("\x1F\x8B\x08\x00\x00\x00", 6));
  // Differs from gz.iso only in its second byte and is refused as not an image, so the archive
  // test needs more than the first byte to match.
  test_support::WriteFile(dir / "almost_gz.iso", std::string("\x1F\x00\x08\x00\x00\x00", 6));
  std::string no_xbe = WriteDisc(dir, "no_xbe.iso", Folder("", {File("other.bin", "x")}));
  // This is the only failing case that keeps a digest: the executable is found and hashed, then
  // refused with the reader's reason "not an XBE".
  std::string bad_xbe = WriteDisc(dir, "bad_xbe.iso", Folder("", {File("DEFAULT.XBE", "not an executable")}));

  const std::string archive =
      "Selected file is a compressed archive (.7z/.zip/.rar/.gz). Extract the .xiso.iso or .iso file first, "
      "then select the extracted disc image.";
  // A failing image read appends the reader's own reason to this prefix, as "no Xbox disc image"
  // below.
  const std::string not_xiso =
      "Not a valid Original Xbox XISO / DVD image (missing MICROSOFT*XBOX*MEDIA header): ";
  // An empty path counts as not found, and its message ends with that empty path.
  struct Case {
    std::string path;
    const char* code;
    std::string error;
  } cases[] = {
      {"", "ERR_NOT_FOUND", "Disc image file does not exist: "},
      {(dir / "none.iso").string(), "ERR_NOT_FOUND", "Disc image file does not exist: " + (dir / "none.iso").string()},
      {(dir / "folder.iso").string(), "ERR_IS_DIRECTORY",
       "Selected path is a folder, not an Xbox disc image (.xiso.iso / .iso)."},
      {(dir / "five.iso").string(), "ERR_OPEN_FAILED", "Disc image is empty or unreadable."},
      {(dir / "six.iso").string(), "ERR_NOT_XISO", not_xiso + "no Xbox disc image"},
      {(dir / "zip.iso").string(), "ERR_COMPRESSED_ARCHIVE", archive},
      {(dir / "7z.iso").string(), "ERR_COMPRESSED_ARCHIVE", archive},
      {(dir / "rar.iso").string(), "ERR_COMPRESSED_ARCHIVE", archive},
      {(dir / "gz.iso").string(), "ERR_COMPRESSED_ARCHIVE", archive},
      {(dir / "almost_gz.iso").string(), "ERR_NOT_XISO", not_xiso + "no Xbox disc image"},
      {no_xbe, "ERR_NO_DEFAULT_XBE", "Xbox disc image does not contain default.xbe."},
      {bad_xbe, "ERR_INVALID_XBE", "Found default.xbe, but it is not a valid Xbox executable: not an XBE"},
  };
  for (const Case& c : cases) {
    // Seeding sha1, title_id and revision with stale values shows that a failing check resets them
    // rather than leaving the caller's values.
    files::DiscImageCheck check;
    check.sha1 = "stale";
    check.title_id = 7;
    check.revision = "stale";
    std::unique_ptr<files::DiscImage> keep;
    std::vector<uint8_t> xbe{1};
    // Both outputs are passed so the test can prove that a failure hands back neither an image nor
    // bytes.
    EXPECT_FALSE(files::ValidateDiscImage(c.path, check, &keep, &xbe)) << c.path;
    EXPECT_FALSE(check.ok) << c.path;
    EXPECT_EQ(check.code, c.code) << c.path;
    EXPECT_EQ(check.error, c.error) << c.path;
    EXPECT_EQ(check.title_id, 0u) << c.path;
    EXPECT_TRUE(check.revision.empty()) << c.path;
    // sha1 stays empty for every code except ERR_INVALID_XBE.
    EXPECT_EQ(check.sha1.empty(), std::string(c.code) != "ERR_INVALID_XBE") << c.path;
    EXPECT_EQ(keep, nullptr) << c.path;
    // The caller's vector keeps its one byte: a failure neither clears nor fills it.
    EXPECT_EQ(xbe, std::vector<uint8_t>{1}) << c.path;
  }
}

// Patches the little-endian word at `offset` of the file at `path`.
void Patch32(const std::string& path, uint64_t offset, uint32_t value) {
  // The file is opened for reading and writing so the rest of its bytes survive, since an
  // output-only stream would truncate it; the value is written low byte first.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
  f.write(bytes, 4);
}

TEST(DiscCheckTest, AnExecutableFarBeyondAnyRealOneIsRefusedUnread) {
  test_support::TempDir dir;
  const std::string path = WriteDisc(dir, "huge.iso", Folder("", {File("DEFAULT.XBE", "XBEH")}));
  // The entry now names almost 4 GiB, and a sparse tail makes them "there".
  const std::string image = test_support::ReadFile(path);
  const size_t name = image.find("DEFAULT.XBE");
  ASSERT_NE(name, std::string::npos);
  // In an entry the size field sits 6 bytes before the name, so this sets DEFAULT.XBE's size to
  // 0xFFFFF000 bytes, 4 GiB less 4096, which the message rounds down to 4095 MiB.
  Patch32(path, name - 6, 0xFFFFF000u);
  // At 5 GiB the file reaches past the entry's end, so clamping sizes to the image keeps the full
  // size, and only the size limit can refuse it.
  std::filesystem::resize_file(path, 5ull << 30);

  files::DiscImageCheck check;
  std::vector<uint8_t> xbe;
  // Passing nullptr for the image output shows that the caller may skip it.
  EXPECT_FALSE(files::ValidateDiscImage(path, check, nullptr, &xbe));
  EXPECT_EQ(check.code, "ERR_INVALID_XBE");
  EXPECT_EQ(check.error,
            "Found default.xbe, but it is not a valid Xbox executable: its 4095 MiB are far more "
            "than any Xbox executable.");
  EXPECT_TRUE(check.sha1.empty()) << "refused before it was read";
}

// Other programs read the code, and only the nine known codes: the reader's
// own words say what is wrong with the tree.
TEST(DiscCheckTest, ARefusedFolderTreeIsNotAnXisoWithTheReadersReason) {
  test_support::TempDir dir;
  const std::string path = WriteDisc(dir, "tree.iso", Folder("", {File("DEFAULT.XBE", "XBEH")}));
  // The root table's size in the volume descriptor, past the reader's bound.
  Patch32(path, files::kVolumeDescriptorOffset + 24, files::kMaxDirectoryTableBytes + 2048);
  files::DiscImageCheck check;
  EXPECT_FALSE(files::ValidateDiscImage(path, check, nullptr, nullptr));
  EXPECT_EQ(check.code, "ERR_NOT_XISO");
  // OpenDiscImage refuses a table over kMaxDirectoryTableBytes with "its folders cannot be read";
  // the check keeps the not-XISO code and appends that reason.
  EXPECT_EQ(check.error,
            "Not a valid Original Xbox XISO / DVD image (missing MICROSOFT*XBOX*MEDIA header): its folders "
            "cannot be read");
}

TEST(DiscCheckTest, Sha1HexIsLowerCaseHex) {
  EXPECT_EQ(files::Sha1Hex({'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Empty input still hashes to a full 40-digit digest.
  EXPECT_EQ(files::Sha1Hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace

namespace {

using test_support::AcceptingDescriptor;
using test_support::TestXbe;

TEST(DiscCheckTest, AcceptedImagePassesAndHandsOverImageAndBytes) {
  test_support::TempDir dir;
  std::vector<uint8_t> xbe = TestXbe(0x5A520016, u"Zemtar: The Quellmark", 5933);
  // The descriptor accepts this executable's digest, so both layouts reach "Verified Release".
  AcceptingDescriptor accepted({test_support::DigestOf(xbe)});
  // Runs once with the plain layout and once with the whole-disc layout.
  for (bool whole : {false, true}) {
    std::string path = (dir / (whole ? "whole.iso" : "game.iso")).string();
    ASSERT_TRUE(test_support::WriteGameDisc(path, xbe, "DEFAULT.XBE", whole));
    files::DiscImageCheck check;
    std::unique_ptr<files::DiscImage> keep;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(files::ValidateDiscImage(path, check, &keep, &bytes)) << check.error;
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.code, "OK");
    EXPECT_EQ(check.error, "");
    EXPECT_EQ(check.revision, "Verified Release");
    EXPECT_EQ(check.title_id, 0x5A520016u);
    EXPECT_EQ(check.title_name, "Zemtar: The Quellmark");
    EXPECT_EQ(check.xdk_build, 5933);
    EXPECT_EQ(check.sha1, test_support::DigestOf(xbe));
    ASSERT_NE(keep, nullptr);
    // The handed-over image stays open and can find other files written by WriteGameDisc.
    EXPECT_NE(files::FindDiscEntry(*keep, "media\\readme.txt"), nullptr);
    EXPECT_EQ(bytes, xbe);
  }
}

TEST(DiscCheckTest, WrongGameAndUnsupportedRevision) {
  test_support::TempDir dir;
  std::vector<uint8_t> other = TestXbe(0x4D530004, u"Other Game");
  // A nameless executable of another title is called "Unknown Title" in the wrong-game message;
  // with the expected title ID, the revision message uses the descriptor's expected name instead.
  std::vector<uint8_t> nameless = TestXbe(0x4D530004, u"");
  std::vector<uint8_t> ours = TestXbe();
  std::vector<uint8_t> ours_nameless = TestXbe(0x5A520016, u"");
  AcceptingDescriptor accepted({"0000000000000000000000000000000000000000"});
  struct Case {
    const std::vector<uint8_t>* xbe;
    const char* code;
    std::string error;
  } cases[] = {
      {&other, "ERR_WRONG_GAME",
       "Wrong Xbox game: \"Other Game\" (Title ID 0x4D530004). Expected Zemtar: The Quellmark (Title ID 0x5A520016)."},
      {&nameless, "ERR_WRONG_GAME",
       "Wrong Xbox game: \"Unknown Title\" (Title ID 0x4D530004). Expected Zemtar: The Quellmark (Title ID 0x5A520016)."},
      {&ours, "ERR_UNSUPPORTED_REVISION",
       "Unsupported revision of \"Zemtar: The Quellmark\" (XDK 5849, SHA-1 " + test_support::DigestOf(ours) +
           "). Supported: USA Retail (extract-xiso or Redump)."},
      {&ours_nameless, "ERR_UNSUPPORTED_REVISION",
       "Unsupported revision of \"Zemtar: The Quellmark\" (XDK 5849, SHA-1 " + test_support::DigestOf(ours_nameless) +
           "). Supported: USA Retail (extract-xiso or Redump)."},
  };
  // Numbers the files so each case writes its own image.
  int n = 0;
  for (const Case& c : cases) {
    std::string path = (dir / ("case" + std::to_string(n++) + ".iso")).string();
    ASSERT_TRUE(test_support::WriteGameDisc(path, *c.xbe));
    files::DiscImageCheck check;
    EXPECT_FALSE(files::CheckDiscImage(path, check));
    EXPECT_EQ(check.code, c.code);
    EXPECT_EQ(check.error, c.error);
    // The digest is filled even when the check fails, so the revision message can quote it.
    EXPECT_EQ(check.sha1, test_support::DigestOf(*c.xbe));
    // These executables are built without a build argument, which the check reports as 5849.
    EXPECT_EQ(check.xdk_build, 5849);
  }

  // A title ID of 0 in the descriptor turns the game test off.
  accepted.descriptor().title_id = 0;
  // With the game test off, another title's executable goes on to the digest test and fails there
  // as an unsupported revision.
  std::string path = (dir / "other.iso").string();
  ASSERT_TRUE(test_support::WriteGameDisc(path, other));
  files::DiscImageCheck check;
  EXPECT_FALSE(files::CheckDiscImage(path, check));
  EXPECT_EQ(check.code, "ERR_UNSUPPORTED_REVISION");
}

TEST(DiscCheckTest, AcceptedDigestsMatchExactlyAndOnlyForDefaultXbe) {
  std::vector<uint8_t> xbe = TestXbe();
  std::string digest = test_support::DigestOf(xbe);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The accepted entry is the upper-case form of the digest.
  AcceptingDescriptor accepted({upper});
  accepted.descriptor().accepted_xbe_sha1.push_back({"other.xbe", digest.c_str()});
  // Neither entry counts: the upper-case one does not match the lower-case digest, and the
  // matching one is listed under a name other than default.xbe.
  EXPECT_FALSE(files::IsAcceptedXbeDigest(digest));
  accepted.descriptor().accepted_xbe_sha1.push_back({"default.xbe", digest.c_str()});
  // Only an entry named default.xbe with the exact digest makes the digest accepted.
  EXPECT_TRUE(files::IsAcceptedXbeDigest(digest));
}

}  // namespace
