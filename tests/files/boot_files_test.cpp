// Boots a synthetic executable from a synthetic disc; its game code reads a
// file from the disc and writes a save to the hard-disk folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/disc_image.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "runtime/boot.h"
#include "runtime/dispatch.h"
#include "tests/files/file_game/file_game_layout.h"
#include "tests/support/temp_dir.h"
#include "tools/disc_writer/disc_writer.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace {

using namespace file_game;

// The synthetic executable has a .text section spanning the game code's range, a .data section of
// kDataSize bytes and the kernel imports the game calls, with the entry point the file_game layout
// expects.
xbe_writer::XbeSpec FileGameSpec() {
  xbe_writer::XbeSpec spec;
  spec.entry_point = kEntry;
  spec.stack_commit = 0x8000;
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, kCodeBase, kCodeEnd - kCodeBase,
                           std::string(16, '\xCC')});
  spec.sections.push_back({".data", xbe_writer::kSectionPreload, kDataBase, kDataSize, std::string(8, '\0')});
  spec.kernel_imports.assign(std::begin(kImportOrdinals), std::end(kImportOrdinals));
  return spec;
}

// Reads one 32-bit result slot that the game code writes at kResults plus the slot's offset.
uint32_t Result(Result r) { return kernel::ReadGuestU32(kResults + r); }

TEST(BootFilesTest, GameReadsFromTheDiscAndWritesToTheHardDisk) {
  // Loads the compiled game code for the synthetic executable, then sets up a clean guest address
  // space and boot state.
  ASSERT_TRUE(runtime::LoadGameCode(FILE_GAME_PATH));
  ASSERT_TRUE(kernel::ReserveGuestSpace());
  kernel::ResetGuestMemoryForTest();
  runtime::ResetBootForTest();

  test_support::TempDir dir;
  std::vector<uint8_t> xbe = xbe_writer::BuildXbe(FileGameSpec());
  // The game code reaches the kernel through a fixed thunk table address, so the writer must place
  // the table exactly there.
  ASSERT_EQ(xbe_writer::KernelThunkAddress(FileGameSpec()), kThunkTable);
  disc_writer::DiscNode root = disc_writer::Folder(
      "", {disc_writer::File("default.xbe", std::string(xbe.begin(), xbe.end())),
           disc_writer::Folder("MEDIA", {disc_writer::File("ReadMe.txt", "hello from the disc")})});
  std::string image_path = (dir / "game.iso").string();
  std::string error;
  // The disc holds default.xbe at its root and MEDIA/ReadMe.txt, the file the game reads.
  ASSERT_TRUE(disc_writer::WriteDiscImage(root, image_path, {}, &error)) << error;
  auto image = files::NewDiscImage();
  ASSERT_TRUE(files::OpenDiscImage(*image, image_path, error)) << error;
  files::InstallDiscImage(std::move(image));

  const std::filesystem::path hdd = dir / "hdd";
  // The last argument is the host folder for the hard disk; the save check below finds partition E
  // in its E subfolder.
  ASSERT_TRUE(runtime::BootTitle(xbe, "default.xbe", "", hdd.string()));
  std::shared_ptr<kernel::Object> main_thread = runtime::MainGuestThread();
  ASSERT_NE(main_thread, nullptr);
  // Waits for the main guest thread; a result of 0 means it ended within the timeout.
  ASSERT_EQ(kernel::WaitForObjects({main_thread}, false, -300'000'000, false), 0u);
  EXPECT_EQ(runtime::MainGuestThread()->exit_status, kExitCode);

  EXPECT_EQ(Result(kOpenDisc), 0u);
  EXPECT_EQ(Result(kReadDisc), 0u);
  // 19 is the length of "hello from the disc", the whole file.
  EXPECT_EQ(Result(kReadBytes), 19u);
  std::string read(19, '\0');
  kernel::CopyFromGuest(read.data(), kResults + kReadBuffer, 19);
  EXPECT_EQ(read, "hello from the disc");

  EXPECT_EQ(Result(kLink), 0u);
  EXPECT_EQ(Result(kCreateFolder), 0u);
  EXPECT_EQ(Result(kCreateSave), 0u);
  EXPECT_EQ(Result(kWriteSave), 0u);
  // sizeof also counts the terminating zero, so one is subtracted.
  EXPECT_EQ(Result(kWrittenBytes), sizeof(kSaveText) - 1);
  EXPECT_EQ(Result(kDone), 1u);
  EXPECT_EQ(test_support::ReadFile(hdd / "E" / "saves" / "slot1.sav"), kSaveText);
  // Removes the installed disc image so later tests do not see it.
  files::InstallDiscImage(nullptr);
}

}  // namespace
