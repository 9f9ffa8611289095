/*
 * Exercises the disc image reader. OpenDiscImage reads the volume descriptor and folder tables of
 * an image into a DiscEntry tree with sorted children, FindDiscEntry resolves backslash paths
 * without regard to case, and ReadDiscEntry and ReadDiscFile copy bytes cut to the entry's size.
 * Well-formed images come from disc_writer, while RawImage lays out by hand the tables no writer
 * makes: cycles, names past a table's end, shared or oversize tables, and sizes past the image.
 * Failed opens are checked by their exact message and by the image keeping no cache. The installed
 * process image and a zero-length ReadOverlapped are tested last.
 */
#include "files/disc_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tools/disc_writer/disc_writer.h"

namespace {

using disc_writer::File;
using disc_writer::Folder;
using files::DiscEntry;
using files::DiscImage;

// Byte i is (i + seed) mod 251, so with seed 0 byte 300 is 49; a read from the wrong offset of a
// long file gives different bytes.
std::string Pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 251);
  return s;
}

// Mixed-case names and a name that is a prefix of another test the children's order. The empty
// file, the nested folders and a 5000-byte file spanning three 2048-byte sectors test lookup and
// reading.
disc_writer::DiscNode SampleTree() {
  return Folder("", {
      File("DEFAULT.XBE", "xbe bytes"),
      File("B", "b"),
      File("a1", "a one"),
      File("A", "a"),
      File("empty.bin", ""),
      Folder("media", {File("Intro.bik", Pattern(5000)),
                       Folder("Sub", {File("deep.txt", "deep")})}),
  });
}

// whole_disc asks the writer for the whole-disc layout, which the test below finds at
// kWholeDiscPartitionOffset; name lets one folder hold several images.
std::string WriteImage(const test_support::TempDir& dir, const disc_writer::DiscNode& root,
                       bool whole_disc = false, const char* name = "game.iso") {
  disc_writer::DiscImageOptions options;
  options.whole_disc = whole_disc;
  std::string path = (dir / name).string();
  std::string error;
  EXPECT_TRUE(disc_writer::WriteDiscImage(root, path, options, &error)) << error;
  return path;
}

// Raw images for what no mastering tool writes: a descriptor pointing at a
// root table the test lays out byte by byte.
struct RawImage {
  // The 0x20000 zero bytes cover the descriptor at 0x10000 and the root table at sector 33
  // (0x10800) for the small tables below.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x20000, 0);

  // Lays the descriptor at sector 32: the magic, the root table's sector at +20 and its size at
  // +24, and the magic again at +2028 so it ends at the sector end. Without the second copy, the
  // reader refuses the image.
  void Descriptor(uint32_t root_sector, uint32_t root_size, bool tail_magic = true) {
    std::memcpy(&bytes[0x10000], files::kXboxMediaMagic, 20);
    Put32(0x10000 + 20, root_sector);
    Put32(0x10000 + 24, root_size);
    if (tail_magic) std::memcpy(&bytes[0x10000 + 2028], files::kXboxMediaMagic, 20);
  }
  void Put16(size_t at, uint16_t v) {
    // Little-endian; Grow comes first so a write past the end extends the buffer with zeros.
    Grow(at + 2);
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Put32(size_t at, uint32_t v) {
    Grow(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Entry at absolute offset `at`.
  void Entry(size_t at, uint16_t left, uint16_t right, uint32_t sector, uint32_t size, bool dir,
             const std::string& name) {
    // left and right give sibling entries as offsets within the same table in units of 4 bytes,
    // with 0 meaning none, so 24 / 4 points at the entry 24 bytes in.
    Put16(at, left);
    Put16(at + 2, right);
    Put32(at + 4, sector);
    Put32(at + 8, size);
    // The attribute, length and name bytes are written directly, so the buffer is grown to cover
    // them first.
    Grow(at + 14 + name.size());
    // Attribute 0x10 marks a folder and 0x20 a file; the name follows at +14 with a one-byte
    // length and no terminator.
    bytes[at + 12] = dir ? 0x10 : 0x20;
    bytes[at + 13] = static_cast<uint8_t>(name.size());
    std::memcpy(&bytes[at + 14], name.data(), name.size());
  }
  void Grow(size_t n) {
    if (bytes.size() < n) bytes.resize(n, 0);
  }
  std::string Write(const test_support::TempDir& dir, const char* name = "raw.iso") {
    std::string path = (dir / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

std::vector<std::string> ChildNames(const DiscEntry& e) {
  std::vector<std::string> names;
  // Keeps the stored order, which the tests compare against the expected sort.
  for (const DiscEntry& c : e.children) names.push_back(c.name);
  return names;
}

TEST(DiscImageTest, OpensTreeWithSortedChildrenAndNestedFolders) {
  test_support::TempDir dir;
  std::string path = WriteImage(dir, SampleTree());
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, path, error)) << error;
  // A plain image's partition starts at the start of the file.
  EXPECT_EQ(image.partition_offset, 0u);
  EXPECT_TRUE(image.root.is_directory);
  // Upper-cased order: a lower-case name sorts as its upper-case form, and a
  // prefix sorts before the longer name.
  EXPECT_EQ(ChildNames(image.root),
            (std::vector<std::string>{"A", "a1", "B", "DEFAULT.XBE", "empty.bin", "media"}));
  const DiscEntry* deep = files::FindDiscEntry(image, "media\\Sub\\deep.txt");
  ASSERT_NE(deep, nullptr);
  std::vector<uint8_t> bytes;
  // Lookup ignores case, and the later read finds media\Intro.bik as intro.BIK.
  ASSERT_TRUE(files::ReadDiscFile(image, "MEDIA\\sub\\DEEP.TXT", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "deep");
  ASSERT_TRUE(files::ReadDiscFile(image, "media\\intro.BIK", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Pattern(5000));
}

TEST(DiscImageTest, LookupPathVariantsFindTheSameEntry) {
  test_support::TempDir dir;
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, WriteImage(dir, SampleTree()), error)) << error;
  const DiscEntry* target = files::FindDiscEntry(image, "media\\Sub\\deep.txt");
  ASSERT_NE(target, nullptr);
  // "." is skipped and ".." goes up one folder, stopping at the root. Empty parts from leading,
  // trailing or doubled backslashes are skipped. A path through a file, or one using forward
  // slashes, finds nothing.
  struct Case {
    const char* path;
    const DiscEntry* expected;
  } cases[] = {
      {"MEDIA\\SUB\\DEEP.TXT", target},
      {"media\\.\\Sub\\deep.txt", target},
      {"media\\Sub\\..\\Sub\\deep.txt", target},
      {"\\media\\Sub\\deep.txt", target},
      {"media\\Sub\\deep.txt\\", target},
      {"media\\\\Sub\\deep.txt", target},
      {"..\\..\\media\\Sub\\deep.txt", target},
      {"", &image.root},
      {"..", &image.root},
      {"media\\Sub\\deep.txt\\x", nullptr},
      {"media\\missing", nullptr},
      {"media/Sub/deep.txt", nullptr},  // only backslash separates
  };
  for (const Case& c : cases) EXPECT_EQ(files::FindDiscEntry(image, c.path), c.expected) << c.path;
}

TEST(DiscImageTest, ReadsEntriesAndWholeFiles) {
  test_support::TempDir dir;
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, WriteImage(dir, SampleTree()), error)) << error;
  const DiscEntry* intro = files::FindDiscEntry(image, "media\\intro.bik");
  ASSERT_NE(intro, nullptr);
  char buf[200];
  // An offset equal to the 5000-byte size reads nothing; from 4990, only the last 10 of the 100
  // requested bytes are read.
  EXPECT_EQ(files::ReadDiscEntry(image, *intro, 5000, buf, 10), 0u);
  EXPECT_EQ(files::ReadDiscEntry(image, *intro, 4990, buf, 100), 10u);
  EXPECT_EQ(std::string(buf, 10), Pattern(5000).substr(4990));
  // A folder reads as no bytes.
  EXPECT_EQ(files::ReadDiscEntry(image, *files::FindDiscEntry(image, "media"), 0, buf, 10), 0u);

  std::vector<uint8_t> out{1, 2, 3};
  // An empty file is found and read, and the vector's old contents are replaced.
  EXPECT_TRUE(files::ReadDiscFile(image, "empty.bin", out));
  EXPECT_TRUE(out.empty());
  out = {7};
  EXPECT_FALSE(files::ReadDiscFile(image, "media", out));
  EXPECT_FALSE(files::ReadDiscFile(image, "nothing", out));
  // Failed reads of a folder or a missing path leave the vector as it was.
  EXPECT_EQ(out, std::vector<uint8_t>{7});
}

TEST(DiscImageTest, WholeDiscImageOpensAtPartitionOffset) {
  test_support::TempDir dir;
  std::string path = WriteImage(dir, SampleTree(), true);
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, path, error)) << error;
  EXPECT_EQ(image.partition_offset, files::kWholeDiscPartitionOffset);
  // Entry offsets are absolute in the host file, so the root and every non-empty file lie at or
  // past the partition start.
  EXPECT_GE(image.root.offset, files::kWholeDiscPartitionOffset);
  for (const DiscEntry& c : image.root.children) {
    if (c.size > 0) {
      EXPECT_GE(c.offset, files::kWholeDiscPartitionOffset) << c.name;
    }
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(files::ReadDiscFile(image, "default.xbe", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xbe bytes");
}

TEST(DiscImageTest, OpenFailuresGiveTheirMessages) {
  test_support::TempDir dir;
  RawImage tail;
  // The root table's size is 0 but the second magic copy is missing, so the image is refused as no
  // disc image, even though the same descriptor with the copy opens.
  tail.Descriptor(33, 0, /*tail_magic=*/false);
  std::string tail_path = tail.Write(dir, "tail.iso");
  // Holds only the magic text, far short of the descriptor at 0x10000.
  test_support::WriteFile(dir / "short.iso", "MICROSOFT*XBOX*MEDIA");

  // A root table that runs past the end of the image.
  RawImage past;
  // 63 * 2048 = 129024, plus 4096 ends at 133120, past the 131072-byte image.
  past.Descriptor(63, 4096);
  std::string past_path = past.Write(dir, "past.iso");

  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {(dir / "missing.iso").string(), "cannot open the file"},
      {dir.path().string(), "cannot open the file"},
      {tail_path, "no Xbox disc image"},
      {(dir / "short.iso").string(), "no Xbox disc image"},
      {past_path, "its folders cannot be read"},
  };
  for (const Case& c : cases) {
    DiscImage image;
    // The seeded text shows that a failure replaces the message.
    std::string error = "old text";
    EXPECT_FALSE(files::OpenDiscImage(image, c.path, error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    // A failed open leaves no cache behind.
    EXPECT_FALSE(image.cache) << c.path;
  }
}

TEST(DiscImageTest, EmptyRootOpens) {
  test_support::TempDir dir;
  RawImage raw;
  // Size 0 with both magic copies gives a root with no children.
  raw.Descriptor(33, 0);
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, raw.Write(dir), error)) << error;
  EXPECT_TRUE(image.root.children.empty());
  EXPECT_EQ(files::FindDiscEntry(image, ""), &image.root);
}

TEST(DiscImageTest, DepthLimitIs32BelowTheRoot) {
  // nested(n) builds n folders named d under the root, the deepest holding one file.
  auto nested = [](int depth) {
    disc_writer::DiscNode node = Folder("d", {File("f", "x")});
    for (int i = 1; i < depth; ++i) node = Folder("d", {node});
    return Folder("", {node});
  };
  test_support::TempDir dir;
  DiscImage image;
  std::string error;
  // 32 levels open; 33 fail with the folder-reading message.
  EXPECT_TRUE(files::OpenDiscImage(image, WriteImage(dir, nested(32), false, "ok.iso"), error)) << error;
  EXPECT_FALSE(files::OpenDiscImage(image, WriteImage(dir, nested(33), false, "deep.iso"), error));
  EXPECT_EQ(error, "its folders cannot be read");
}

TEST(DiscImageTest, TableOfSixteenMebibytesIsReadOneByteMoreIsNot) {
  test_support::TempDir dir;
  for (uint32_t size : {files::kMaxDirectoryTableBytes, files::kMaxDirectoryTableBytes + 1}) {
    RawImage raw;
    raw.Descriptor(33, size);
    // The single entry has no siblings, so only the table's size differs between the two runs.
    raw.Entry(33 * 2048, 0, 0, 0, 0, false, "only");
    // Making the image reach past the table's end leaves the size bound as the only reason to
    // refuse.
    raw.bytes.resize(33 * 2048 + size + 2048, 0xFF);  // filler after the one entry
    DiscImage image;
    std::string error;
    bool ok = files::OpenDiscImage(image, raw.Write(dir), error);
    EXPECT_EQ(ok, size == files::kMaxDirectoryTableBytes) << size;
    if (ok) {
      EXPECT_EQ(ChildNames(image.root), std::vector<std::string>{"only"});
    }
  }
}

TEST(DiscImageTest, CyclicLinksAndNamesPastTheEndAreSurvived) {
  test_support::TempDir dir;
  RawImage raw;
  const size_t t = 33 * 2048;
  raw.Descriptor(33, 96);
  // ROOTFILE(0) -> left AFILE(24), right the entry at 64 whose name runs past
  // the table end; AFILE -> left BFILE(44); BFILE -> right back to AFILE.
  raw.Entry(t + 0, 24 / 4, 64 / 4, 40, 1, false, "ROOTFILE");
  raw.Entry(t + 24, 44 / 4, 0, 40, 1, false, "AFILE");
  raw.Entry(t + 44, 0, 24 / 4, 40, 1, false, "BFILE");
  // With the table 96 bytes long, this entry's name runs from byte 78 to 138, past the end, and
  // the entry is left out of the children.
  raw.Entry(t + 64, 0, 0, 40, 1, false, std::string(60, 'N'));
  // 41 sectors hold the files' one byte at sector 40.
  raw.bytes.resize(41 * 2048);
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, raw.Write(dir), error)) << error;
  // The link back to AFILE is followed once, so each name appears once, in sorted order.
  EXPECT_EQ(ChildNames(image.root), (std::vector<std::string>{"AFILE", "BFILE", "ROOTFILE"}));
}

TEST(DiscImageTest, TableReachedFromTwoEntriesFailsTheOpen) {
  test_support::TempDir dir;
  RawImage raw;
  const size_t t = 33 * 2048;
  raw.Descriptor(33, 2048);
  // Two folders sharing the table at sector 34, which holds a file.
  raw.Entry(t, 0, 8, 34, 2048, true, "ONE");
  raw.Entry(t + 32, 0, 0, 34, 2048, true, "TWO");
  raw.Entry(34 * 2048, 0, 0, 35, 1, false, "F");
  // Extends the image past sector 35 so F's byte lies inside it; the refusal then comes only from
  // the shared table.
  raw.Grow(36 * 2048);
  DiscImage image;
  std::string error;
  EXPECT_FALSE(files::OpenDiscImage(image, raw.Write(dir), error));
  EXPECT_EQ(error, "its folders cannot be read");

  // A folder whose table is the root's own.
  RawImage self;
  self.Descriptor(33, 2048);
  // The folder's table is sector 33, the root table itself.
  self.Entry(t, 0, 0, 33, 2048, true, "LOOP");
  self.Grow(34 * 2048);
  EXPECT_FALSE(files::OpenDiscImage(image, self.Write(dir, "self.iso"), error));
}

TEST(DiscImageTest, FileSizesAreClampedToTheImage) {
  test_support::TempDir dir;
  RawImage raw;
  const size_t t = 33 * 2048;
  raw.Descriptor(33, 2048);
  // 0xFFFFFFF0 bytes from sector 34 run far past the 35-sector image, so the size is cut to the
  // 2048 bytes left: 35 * 2048 - 34 * 2048.
  raw.Entry(t, 0, 8, 34, 0xFFFFFFF0u, false, "HUGE");
  // A start sector beyond the image gives size 0.
  raw.Entry(t + 32, 0, 0, 0x7FFFFFFF, 100, false, "OUTSIDE");
  raw.bytes.resize(35 * 2048);
  DiscImage image;
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(image, raw.Write(dir), error)) << error;
  EXPECT_EQ(files::FindDiscEntry(image, "HUGE")->size, 2048u);
  EXPECT_EQ(files::FindDiscEntry(image, "OUTSIDE")->size, 0u);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(files::ReadDiscFile(image, "HUGE", bytes));
  // The whole clamped size is read.
  EXPECT_EQ(bytes.size(), 2048u);
}

TEST(DiscImageTest, InstalledImageIsTheProcessImage) {
  test_support::TempDir dir;
  auto image = files::NewDiscImage();
  std::string error;
  ASSERT_TRUE(files::OpenDiscImage(*image, WriteImage(dir, SampleTree()), error));
  DiscImage* raw = image.get();
  // Installing hands over ownership, and GetDiscImage returns the same pointer.
  files::InstallDiscImage(std::move(image));
  EXPECT_EQ(files::GetDiscImage(), raw);
  // Installing nullptr clears it, leaving no image installed for later tests.
  files::InstallDiscImage(nullptr);
  EXPECT_EQ(files::GetDiscImage(), nullptr);
}

TEST(DiscImageTest, ReadOverlappedOfNothingReadsNothing) {
  DiscImage image;
  char c = 'x';
  // A default image with no file, asked for zero bytes, returns 0 and leaves the buffer untouched.
  EXPECT_EQ(files::ReadOverlapped(image, 0, &c, 0), 0u);
  EXPECT_EQ(c, 'x');
}

}  // namespace
