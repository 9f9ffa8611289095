/*
 * Tests the file-information, volume-information, attribute, delete, flush, device-control and
 * symbolic-link exports through the FileSystemTest fixture, which provides disc names under D: and
 * host folders for the partitions. Each test opens or creates a file with the fixture's Create or
 * Open, calls an export with guest addresses from Alloc, and reads the records back from guest
 * memory. FileInfoTest adds Query and Set wrappers that supply a fresh status block unless the
 * test passes its own in order to inspect it.
 */
#include <gtest/gtest.h>

#include "files/file_statuses.h"
#include "files/guest_strings.h"
#include "tests/files/file_system_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::IoResult;

class FileInfoTest : public test_support::FileSystemTest {
 protected:
  // A block of 0 means a new 8-byte status block is allocated. Passing one lets the test read what
  // the call wrote there, such as the byte count at block + 4.
  uint32_t Query(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t info_class, uint32_t block = 0) {
    return Call(files::NtQueryInformationFile, {handle, block ? block : Alloc(8), buffer, length, info_class});
  }
  // Each call gets a fresh status block, so a test can check only the returned status.
  uint32_t Set(uint32_t handle, uint32_t buffer, uint32_t length, uint32_t info_class) {
    return Call(files::NtSetInformationFile, {handle, Alloc(8), buffer, length, info_class});
  }
  int64_t I64(uint32_t address) { return kernel::ReadGuest<int64_t>(address); }
};

// Device path of partition 1, whose files the tests find on the host under Partition("E").
constexpr const char* kE = "\\Device\\Harddisk0\\Partition1\\";

// The 10 written bytes are not flushed, yet the query reports an end of 10 at +8. The allocation
// size at +0 is rounded up to 4096, and 10000 bytes give 12288, which is 3 × 4096.
TEST_F(FileInfoTest, StandardInformationSeesUnflushedWrites) {
  IoResult f = Create(std::string(kE) + "grow.bin", 2);
  Transfer(files::NtWriteFile, f.handle, GuestText("0123456789"), 10);
  uint32_t info = Alloc(24);
  uint32_t block = Alloc(8);
  EXPECT_EQ(Query(f.handle, info, 24, 5, block), 0u);
  EXPECT_EQ(I64(info), 4096);
  EXPECT_EQ(I64(info + 8), 10);
  EXPECT_EQ(kernel::ReadGuestU32(info + 16), 1u);
  // The byte at +21 is 0 for a file and 1 for a directory, as the D:\data query below shows.
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(info + 21), 0);
  // The status block's second word reports the 24-byte record.
  EXPECT_EQ(kernel::ReadGuestU32(block + 4), 24u);

  IoResult d = Open("D:\\data");
  EXPECT_EQ(Query(d.handle, info, 24, 5), 0u);
  EXPECT_EQ(I64(info + 8), 0);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(info + 21), 1);

  IoResult big = Open("D:\\data\\big.bin");
  uint32_t open_info = Alloc(56);
  // This 56-byte record keeps the allocation at +32, the end at +40 and the attribute word at +48.
  // Its first time field equals the disc image's volume_time.
  EXPECT_EQ(Query(big.handle, open_info, 56, 34), 0u);
  EXPECT_EQ(I64(open_info + 32), 12288);
  EXPECT_EQ(I64(open_info + 40), 10000);
  EXPECT_EQ(kernel::ReadGuestU32(open_info + 48), 0x80u);
  EXPECT_EQ(I64(open_info), static_cast<int64_t>(files::GetDiscImage()->volume_time));
}

// For each class and record size, the buffer is framed with 0xAB bytes and the block is preset to
// 0x5555. A length one byte short must fail before either is touched. The exact length must
// succeed without writing past the record.
TEST_F(FileInfoTest, RecordsNeverRunPastTheBuffer) {
  IoResult f = Open("D:\\default.xbe");
  struct Case {
    uint32_t info_class, record;
  } cases[] = {{4, 40}, {5, 24}, {14, 8}, {34, 56}};
  for (const Case& c : cases) {
    uint32_t buffer = Alloc(c.record + 16);
    for (uint32_t i = 0; i < c.record + 16; ++i) kernel::WriteGuest<uint8_t>(buffer + i, 0xAB);
    uint32_t block = Alloc(8);
    kernel::WriteGuestU32(block, 0x5555);
    EXPECT_EQ(Query(f.handle, buffer, c.record - 1, c.info_class, block), files::kStatusInfoLengthMismatch)
        << c.info_class;
    EXPECT_EQ(kernel::ReadGuest<uint8_t>(buffer + c.record - 1), 0xAB) << c.info_class;
    EXPECT_EQ(kernel::ReadGuestU32(block), 0x5555u) << c.info_class;
    EXPECT_EQ(Query(f.handle, buffer, c.record, c.info_class), 0u) << c.info_class;
    EXPECT_EQ(kernel::ReadGuest<uint8_t>(buffer + c.record), 0xAB) << c.info_class;
  }
  // An unknown class (99) and a handle that was never issued each give their own failure status.
  EXPECT_EQ(Query(f.handle, Alloc(8), 8, 99), 0xC000000Du);
  EXPECT_EQ(Query(0x7FFFFFF0, Alloc(8), 8, 14), 0xC0000008u);
}

// Class 14 moves a disc file's position. Class 20 is refused on the disc but on a host file cuts
// it to the given size: 4 leaves "0123". Class 19 with a value above the size leaves the file as
// it is.
TEST_F(FileInfoTest, SetInformationClasses) {
  IoResult disc = Open("D:\\default.xbe");
  uint32_t value = Alloc(8);
  kernel::WriteGuest<int64_t>(value, 2);
  EXPECT_EQ(Set(disc.handle, value, 8, 14), 0u);
  EXPECT_EQ(kernel::LookupFile(disc.handle)->position, 2);
  EXPECT_EQ(Set(disc.handle, value, 8, 20), 0xC0000022u);

  test_support::WriteFile(Partition("E") / "t.bin", "0123456789");
  IoResult host = Create(std::string(kE) + "t.bin", 1);
  kernel::WriteGuest<int64_t>(value, 20);
  EXPECT_EQ(Set(host.handle, value, 8, 19), 0u);  // allocation above the size: nothing
  EXPECT_EQ(fs::file_size(Partition("E") / "t.bin"), 10u);
  kernel::WriteGuest<int64_t>(value, 4);
  EXPECT_EQ(Set(host.handle, value, 8, 20), 0u);
  EXPECT_EQ(test_support::ReadFile(Partition("E") / "t.bin"), "0123");
  EXPECT_EQ(Set(host.handle, value, 8, 31), 0xC000000Du);

  // Rename: to a disc name is refused; to a host name moves the file.
  uint32_t rename = Alloc(16);
  // The rename record has a zero root at +4 and an 8-byte counted name copied to +8.
  kernel::WriteGuestU32(rename + 4, 0);
  std::string target = "D:\\new.bin";
  uint32_t name = Counted(target);
  kernel::CopyToGuest(rename + 8, kernel::GuestRange(name, 8), 8);
  EXPECT_EQ(Set(host.handle, rename, 16, 10), 0xC000003Au);
  name = Counted(std::string(kE) + "moved.bin");
  kernel::CopyToGuest(rename + 8, kernel::GuestRange(name, 8), 8);
  EXPECT_EQ(Set(host.handle, rename, 16, 10), 0u);
  EXPECT_TRUE(fs::exists(Partition("E") / "moved.bin"));
  EXPECT_FALSE(fs::exists(Partition("E") / "t.bin"));
  // Renaming the disc file itself is refused.
  EXPECT_EQ(Set(disc.handle, rename, 16, 10), 0xC0000022u);
}

// The Nt form reports a 15-byte record with "UDF\0" at +12 for the disc and a 16-byte record with
// "FATX" for the hard disk. Too short a length, 7 for class 4, and class 2 each fail.
TEST_F(FileInfoTest, VolumeInformationForDiscAndHardDisk) {
  IoResult disc = Open("D:\\default.xbe");
  IoResult host = Create(std::string(kE) + "v.bin", 2);
  uint32_t buffer = Alloc(64);
  uint32_t block = Alloc(8);
  EXPECT_EQ(Call(files::NtQueryVolumeInformationFile, {disc.handle, block, buffer, 64, 5}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(block + 4), 15u);
  EXPECT_EQ(GuestBytes(buffer + 12, 4), std::string("UDF\0", 4));
  EXPECT_EQ(Call(files::NtQueryVolumeInformationFile, {host.handle, block, buffer, 64, 5}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(block + 4), 16u);
  EXPECT_EQ(GuestBytes(buffer + 12, 4), "FATX");
  EXPECT_EQ(Call(files::NtQueryVolumeInformationFile, {disc.handle, block, buffer, 7, 4}), 0xC0000023u);
  EXPECT_EQ(Call(files::NtQueryVolumeInformationFile, {disc.handle, block, buffer, 64, 2}), 0xC000000Du);

  // The Io form reaches the file through its guest file object.
  uint32_t file_object = Alloc(96);
  std::shared_ptr<kernel::File> file = kernel::LookupFile(disc.handle);
  // The file is bound to the 96-byte guest object first, then its fields are filled in.
  kernel::BindGuestObject(file, file_object);
  kernel::FillGuestFileObject(file, file_object);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(file_object), 5);
  // Word +64 holds the disc entry's offset in 2048-byte sectors.
  EXPECT_EQ(kernel::ReadGuestU32(file_object + 64), file->disc_entry->offset / 2048);
  uint32_t returned = Alloc(4);
  // Through the file object the disc reports "GDFX" rather than the "UDF" seen through the handle.
  // On failure the returned-length word is reset to 0.
  EXPECT_EQ(Call(files::IoQueryVolumeInformation, {file_object, 5, 64, buffer, returned}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(returned), 16u);
  EXPECT_EQ(GuestBytes(buffer + 12, 4), "GDFX");
  EXPECT_EQ(Call(files::IoQueryVolumeInformation, {file_object, 1, 23, buffer, returned}), 0xC0000023u);
  EXPECT_EQ(kernel::ReadGuestU32(returned), 0u);
}

TEST_F(FileInfoTest, AttributesDeleteFlushAndDeviceControl) {
  uint32_t record = Alloc(56);
  // The attribute word at +48 reads 0x10 for the D:\data folder. A missing disc name fails.
  EXPECT_EQ(Call(files::NtQueryFullAttributesFile, {Attributes("D:\\data"), record}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(record + 48), 0x10u);
  EXPECT_EQ(Call(files::NtQueryFullAttributesFile, {Attributes("D:\\none"), record}), 0xC0000034u);
  test_support::WriteFile(Partition("E") / "f.txt", "abc");
  // The host lookup ignores case: F.TXT finds f.txt, and its size of 3 is at +40.
  EXPECT_EQ(Call(files::NtQueryFullAttributesFile, {Attributes(std::string(kE) + "F.TXT"), record}), 0u);
  EXPECT_EQ(kernel::ReadGuest<int64_t>(record + 40), 3);

  // Deleting a disc file fails just as a missing name does. A host file is removed, and a second
  // delete then fails.
  EXPECT_EQ(Call(files::NtDeleteFile, {Attributes("D:\\default.xbe")}), 0xC0000034u);
  EXPECT_EQ(Call(files::NtDeleteFile, {Attributes(std::string(kE) + "f.txt")}), 0u);
  EXPECT_FALSE(fs::exists(Partition("E") / "f.txt"));
  EXPECT_EQ(Call(files::NtDeleteFile, {Attributes(std::string(kE) + "f.txt")}), 0xC0000034u);

  // A flush on a handle that was never issued still reports success.
  EXPECT_EQ(Call(files::NtFlushBuffersFile, {0x7FFFFFF0, Alloc(8)}), 0u);

  uint32_t geometry = Alloc(24), block = Alloc(8);
  // The device-control call with handle 0 fills a 24-byte geometry record: 1000 in the first
  // 64-bit field and 512 at +20. The block reports 24 bytes.
  EXPECT_EQ(Call(files::NtDeviceIoControlFile, {0, 0, 0, 0, block, 0x70000, 0, 0, geometry, 24}), 0u);
  EXPECT_EQ(kernel::ReadGuest<int64_t>(geometry), 1000);
  EXPECT_EQ(kernel::ReadGuestU32(geometry + 20), 512u);
  EXPECT_EQ(kernel::ReadGuestU32(block + 4), 24u);
}

TEST_F(FileInfoTest, SymbolicLinks) {
  EXPECT_EQ(Call(files::IoCreateSymbolicLink,
                 {Counted("\\??\\z:"), Counted("\\Device\\Harddisk0\\Partition5")}),
            0u);
  EXPECT_EQ(Create("Z:\\cache.bin", 2).status, 0u);
  EXPECT_TRUE(fs::exists(Partition("Z") / "cache.bin"));

  uint32_t handle_out = Alloc(4);
  EXPECT_EQ(Call(files::NtOpenSymbolicLinkObject, {handle_out, Attributes("\\??\\D:")}), 0u);
  uint32_t link = kernel::ReadGuestU32(handle_out);
  // The output string's maximum length is 13, one short of the 14 characters of "\Device\CdRom0".
  // The call fails and reports 14 as needed. Raising the maximum at +2 to 14 lets it succeed.
  uint32_t target = Counted(std::string(32, ' '), 13);
  uint32_t returned = Alloc(4);
  EXPECT_EQ(Call(files::NtQuerySymbolicLinkObject, {link, target, returned}), 0xC0000023u);
  EXPECT_EQ(kernel::ReadGuestU32(returned), 14u);
  kernel::WriteGuest<uint16_t>(target + 2, 14);
  EXPECT_EQ(Call(files::NtQuerySymbolicLinkObject, {link, target, returned}), 0u);
  EXPECT_EQ(files::ReadGuestObjectString(target), "\\Device\\CdRom0");

  EXPECT_EQ(Call(files::IoDeleteSymbolicLink, {Counted("\\??\\Z:")}), 0u);
  // A second delete and an open after the delete both fail, so the link is gone.
  EXPECT_EQ(Call(files::IoDeleteSymbolicLink, {Counted("\\??\\Z:")}), 0xC0000034u);
  EXPECT_EQ(Call(files::NtOpenSymbolicLinkObject, {handle_out, Attributes("\\??\\Z:")}), 0xC0000034u);
}

}  // namespace
