/*
 * Tests creating, reading, writing, scatter reads, completion ports, delete-on-close and the flush
 * at process end through the FileSystemTest fixture. Each test checks the returned status, the
 * status block and the information value, and also what happened in the host partition folders.
 * Disc names under D: refuse writes, and names under kE land in Partition("E"). Real host objects
 * stand in for failure cases: a FIFO, a Unix socket, a thread holding a file's locks, and a child
 * process ended by EndProcess.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include "app/startup.h"
#include "files/file_statuses.h"
#include "kernel/io_completion.h"
#include "kernel/waits.h"
#include "tests/files/file_system_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::IoResult;

class FileIoTest : public test_support::FileSystemTest {};

constexpr const char* kE = "\\Device\\Harddisk0\\Partition1\\";

TEST_F(FileIoTest, HostCreateDispositions) {
  fs::create_directories(Partition("E") / "saves");
  test_support::WriteFile(Partition("E") / "saves" / "old.dat", "old contents");
  // Each row gives a name under kE, a disposition and create options, then the expected returned
  // status, status-block status and information value. The rows run in order against the same
  // folder, so later rows see what earlier rows made.
  struct Case {
    std::string name;
    uint32_t disposition, options;
    uint32_t status, block_status, information;
  } cases[] = {
      {"saves\\new.dat", 3, 0, 0, 0, 2},
      {"nofolder\\new.dat", 3, 0, 0xC000003A, 0xC000003A, 0},
      {"saves\\old.dat", 1, 0, 0, 0, 1},
      {"saves\\old.dat", 2, 0, 0xC0000035, 0xC0000035, 4},
      {"saves\\missing.dat", 1, 0, 0xC0000034, 0xC0000034, 5},
      {"saves\\missing.dat", 4, 0, 0xC0000034, 0xC0000034, 5},
      {"saves\\old.dat", 5, 0, 0, 0, 3},
      {"saves\\old.dat", 6, 0, 0xC000000D, 0xEEEEEEEE, 0xEEEEEEEE},
      {"a\\b\\c", 2, 1, 0, 0, 2},
      {"a\\b\\c", 2, 1, 0xC0000035, 0xC0000035, 4},
      {"a\\b", 1, 0x40, 0xC00000BA, 0xC00000BA, 0},
      {"saves\\old.dat", 1, 1, 0, 0, 1},  // a file opened as a directory
      {"x\\y", 1, 1, 0xC0000034, 0xC0000034, 5},
  };
  for (const Case& c : cases) {
    IoResult r = Create(kE + c.name, c.disposition, c.options);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.disposition;
    EXPECT_EQ(r.block_status, c.block_status) << c.name << " " << c.disposition;
    EXPECT_EQ(r.information, c.information) << c.name << " " << c.disposition;
  }
  EXPECT_TRUE(fs::is_directory(Partition("E") / "a" / "b" / "c"));
  // The disposition-5 row earlier in the table left old.dat empty.
  EXPECT_EQ(fs::file_size(Partition("E") / "saves" / "old.dat"), 0u);  // overwritten
  EXPECT_FALSE(fs::exists(Partition("E") / "nofolder"));
}

TEST_F(FileIoTest, DiscCreateDispositions) {
  struct Case {
    const char* name;
    uint32_t disposition;
    uint32_t status, information;
  } cases[] = {
      {"D:\\default.xbe", 0, 0xC0000022, 0}, {"D:\\nothing", 0, 0xC0000022, 0},
      {"D:\\default.xbe", 2, 0xC0000022, 0}, {"D:\\nothing", 2, 0xC0000022, 0},
      {"D:\\default.xbe", 5, 0xC0000022, 0}, {"D:\\nothing", 5, 0xC0000022, 0},
      {"D:\\default.xbe", 4, 0xC0000022, 0}, {"D:\\nothing", 4, 0xC0000034, 5},
      {"D:\\default.xbe", 3, 0, 1},          {"D:\\nothing", 3, 0xC0000022, 0},
      {"D:\\nothing", 1, 0xC0000034, 5},     {"d:/DEFAULT.XBE", 1, 0, 1},
  };
  for (const Case& c : cases) {
    IoResult r = Create(c.name, c.disposition);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.disposition;
    EXPECT_EQ(r.block_status, c.status) << c.name << " " << c.disposition;
    EXPECT_EQ(r.information, c.information) << c.name << " " << c.disposition;
  }
}

// Host failures under the hard disk (here a file where a folder must go,
// and a name longer than the host takes, which fails even for root) give
// the guest its error status, and the log says which folder and why, once
// per folder and reason.
TEST_F(FileIoTest, HostFailuresAreRefusedAndSaidOnce) {
  test_support::WriteFile(Partition("E") / "blocker", "a file");
  // The name is 304 characters, more than the host accepts for one name.
  const std::string name = std::string(300, 'n') + ".sav";
  testing::internal::CaptureStderr();
  IoResult folder = Create(std::string(kE) + "blocker\\sub", 2, 1);
  IoResult file = Create(kE + name, 3);
  IoResult again = Create(kE + name, 3);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(folder.status, 0xC0000022u);
  EXPECT_EQ(folder.block_status, 0xC0000022u);
  EXPECT_FALSE(fs::is_directory(Partition("E") / "blocker" / "sub"));
  EXPECT_EQ(file.status, 0xC0000022u);
  EXPECT_EQ(again.status, 0xC0000022u);
  const std::string e = Partition("E").string();
  // The message names the folder being made, the host path of its parent and the host's error
  // text.
  EXPECT_NE(said.find("cannot create the folder sub in " + e + "/blocker: Not a directory"), std::string::npos)
      << said;
  const std::string create = "cannot create " + name + " in " + e + ": File name too long";
  ASSERT_NE(said.find(create), std::string::npos) << said;
  // The search restarts one character past the first match. The second failing create must not
  // print the message again.
  EXPECT_EQ(said.find(create, said.find(create) + 1), std::string::npos) << "said twice: " << said;
}

TEST_F(FileIoTest, FifosAndSocketsAreNotFiles) {
  ASSERT_EQ(::mkfifo((Partition("E") / "fifo.sav").c_str(), 0600), 0);
  const std::string socket_path = (Partition("E") / "socket.sav").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for the terminator that the zeroed address already
  // provides.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  struct Way {
    uint32_t disposition, options;
  } ways[] = {{1, 0}, {3, 0}, {5, 0}, {0, 0x40}, {1, 1}};
  for (const char* name : {"fifo.sav", "socket.sav"}) {
    for (const Way& way : ways) {
      IoResult r = Create(kE + std::string(name), way.disposition, way.options);
      EXPECT_EQ(r.status, 0xC0000010u) << name << " " << way.disposition << " " << way.options;
      EXPECT_EQ(r.block_status, 0xC0000010u) << name;
      EXPECT_EQ(r.information, 0u) << name;
    }
    IoResult r = Open(kE + std::string(name));
    EXPECT_EQ(r.status, 0xC0000010u) << name;
  }
  ::close(sock);
  // None of the overwriting dispositions replaced the FIFO.
  EXPECT_EQ(fs::status(Partition("E") / "fifo.sav").type(), fs::file_type::fifo);
}

// A guest thread stuck in a transfer (a host read that never returns) holds
// the file's transfer mutex and its stream's lock: the flush before the
// process ends leaves that file after a short while and flushes the others.
TEST_F(FileIoTest, TheExitFlushDoesNotWaitForAStuckTransfer) {
  IoResult busy = Create(std::string(kE) + "busy.sav", 5);
  IoResult idle = Create(std::string(kE) + "idle.sav", 5);
  ASSERT_EQ(busy.status, 0u);
  ASSERT_EQ(idle.status, 0u);
  Transfer(files::NtWriteFile, busy.handle, GuestText("busy"), 4);
  Transfer(files::NtWriteFile, idle.handle, GuestText("idle"), 4);
  std::shared_ptr<kernel::File> stuck = kernel::LookupFile(busy.handle);
  testing::internal::CaptureStderr();  // before the stream is held: it flushes every stream
  std::promise<void> holding, release;
  // This thread takes the file's transfer mutex and then its stream lock, the same pair a stuck
  // transfer holds. It keeps them until the test fulfils release.
  std::thread transfer([&] {
    stuck->transfer_mutex.lock();
    flockfile(stuck->host_stream);
    holding.set_value();
    release.get_future().wait();
    funlockfile(stuck->host_stream);
    stuck->transfer_mutex.unlock();
  });
  holding.get_future().wait();
  // The flush runs on its own thread so the test can stop waiting for it instead of hanging.
  std::future<void> flushed = std::async(std::launch::async, [] { kernel::FlushAllGuestFiles(); });
  // A limit against a hang, far above the flush's own short wait.
  const bool returned = flushed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Releasing the locks before the waits lets the flush and the holder finish even when the flush
  // did block.
  release.set_value();
  flushed.wait();
  transfer.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(returned) << "the flush waited for the stuck transfer";
  // The idle file reaches the disk even though the busy one is skipped.
  EXPECT_EQ(test_support::ReadFile(Partition("E") / "idle.sav"), "idle");
  EXPECT_NE(said.find("busy.sav is busy in a transfer; left unflushed at exit"), std::string::npos) << said;
}

TEST_F(FileIoTest, NamesWithoutMappingAndEscapes) {
  // A one-part name with no drive mapping and a two-part one fail with different statuses. For the
  // Open form, the returned status and the block status differ.
  EXPECT_EQ(Create("foo", 3).status, 0xC0000034u);
  EXPECT_EQ(Create("foo\\bar", 3).status, 0xC000003Au);
  EXPECT_EQ(Open("foo\\bar").status, 0xC000003Au);
  EXPECT_EQ(Open("foo\\bar").block_status, 0xC0000034u);
  // ".." never leaves the partition folder.
  IoResult r = Create(std::string(kE) + "..\\..\\..\\escape.txt", 3);
  EXPECT_EQ(r.status, 0u);
  EXPECT_TRUE(fs::exists(Partition("E") / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(hdd / "escape.txt"));
}

TEST_F(FileIoTest, OpenDiscRootAsDirectory) {
  IoResult root = Open("D:\\");
  EXPECT_EQ(root.status, 0u);
  EXPECT_TRUE(kernel::LookupFile(root.handle)->is_directory);
  // The disc root opens as a folder, so options 0x40 are refused. Reading from it fails with the
  // same status as reading past the end of a file.
  EXPECT_EQ(Open("D:\\", 0x40).status, 0xC00000BAu);
  uint32_t buffer = Alloc(16);
  EXPECT_EQ(Transfer(files::NtReadFile, root.handle, buffer, 16).status, 0xC0000011u);
}

TEST_F(FileIoTest, DiscReadsFollowThePosition) {
  IoResult f = Create("D:\\data\\big.bin", 1);
  ASSERT_EQ(f.status, 0u);
  const std::string expected = test_support::Pattern(10000);
  uint32_t buffer = Alloc(10000);
  // The first read takes 4000 bytes. The second asks for 7000 from the current position but gets
  // 6000, which is 10000 − 4000. At position 10000 a read fails with 0 bytes, a 0-byte read still
  // succeeds, and 8 bytes at 9996 return 4.
  IoResult r = Transfer(files::NtReadFile, f.handle, buffer, 4000);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 4000u);
  r = Transfer(files::NtReadFile, f.handle, buffer + 4000, 7000, Offset(-1));  // negative: position
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 6000u);
  EXPECT_EQ(GuestBytes(buffer, 10000), expected);
  r = Transfer(files::NtReadFile, f.handle, buffer, 10);
  EXPECT_EQ(r.status, 0xC0000011u);
  EXPECT_EQ(r.information, 0u);
  r = Transfer(files::NtReadFile, f.handle, buffer, 0, Offset(5));
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 0u);
  r = Transfer(files::NtReadFile, f.handle, buffer, 8, Offset(9996));
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(GuestBytes(buffer, 4), expected.substr(9996));
}

TEST_F(FileIoTest, WritesToTheDiscAreRefusedAndSignalNothing) {
  IoResult f = Create("D:\\default.xbe", 1);
  auto event = std::make_shared<kernel::Object>(kernel::ObjectKind::Event);
  event->manual_reset = true;
  uint32_t event_handle = kernel::InsertHandle(event);
  uint32_t buffer = Alloc(4);
  // The refused write leaves the event unsignalled. The read that follows sets both the event and
  // the file object.
  IoResult r = Transfer(files::NtWriteFile, f.handle, buffer, 4, 0, event_handle);
  EXPECT_EQ(r.status, 0xC0000022u);
  EXPECT_EQ(event->signal_state, 0);
  // A read signals the event and the file.
  r = Transfer(files::NtReadFile, f.handle, buffer, 3, 0, event_handle);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(event->signal_state, 1);
  EXPECT_EQ(kernel::LookupFile(f.handle)->signal_state, 1);
  EXPECT_EQ(GuestBytes(buffer, 3), "xbe");
}

TEST_F(FileIoTest, HostWriteThenReadBack) {
  IoResult f = Create(std::string(kE) + "save.dat", 5);
  ASSERT_EQ(f.status, 0u);
  uint32_t text = GuestText("hello, disk");
  IoResult w = Transfer(files::NtWriteFile, f.handle, text, 11);
  EXPECT_EQ(w.status, 0u);
  EXPECT_EQ(w.information, 11u);
  uint32_t buffer = Alloc(16);
  // Reading 5 bytes from offset 7 of the 11-byte file returns 4, "disk".
  IoResult r = Transfer(files::NtReadFile, f.handle, buffer, 5, Offset(7));
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(GuestBytes(buffer, 4), "disk");
  // Overwrite in the middle after a read: the stream seeks before the write.
  w = Transfer(files::NtWriteFile, f.handle, GuestText("HELLO"), 5, Offset(0));
  EXPECT_EQ(w.status, 0u);
  kernel::FlushAllGuestFiles();
  EXPECT_EQ(test_support::ReadFile(Partition("E") / "save.dat"), "HELLO, disk");
  IoResult dir_handle = Open(kE);
  // A read on a folder handle and a read on a handle that was never issued give the same failure.
  EXPECT_EQ(Transfer(files::NtReadFile, dir_handle.handle, buffer, 4).status, 0xC0000008u);
  EXPECT_EQ(Transfer(files::NtReadFile, 0x7FFFFFF0, buffer, 4).status, 0xC0000008u);
}

TEST_F(FileIoTest, ScatterReadFillsWholePages) {
  IoResult f = Create("D:\\data\\big.bin", 1);
  uint32_t pages = kernel::AllocateSystemMemory(3 * 4096, 4096);
  uint32_t segments = Alloc(3 * 8);
  // Each 8-byte segment entry holds a page address in its first word. They are listed in reverse,
  // so the file's first 4096 bytes go to the last page.
  for (int i = 0; i < 3; ++i) kernel::WriteGuestU32(segments + 8 * i, pages + 4096 * (2 - i));  // reversed
  IoResult r = Transfer(files::NtReadFileScatter, f.handle, segments, 10000);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.information, 10000u);
  const std::string expected = test_support::Pattern(10000);
  EXPECT_EQ(GuestBytes(pages + 2 * 4096, 4096), expected.substr(0, 4096));
  EXPECT_EQ(GuestBytes(pages + 4096, 4096), expected.substr(4096, 4096));
  // The third segment gets the remaining 10000 − 8192 = 1808 bytes.
  EXPECT_EQ(GuestBytes(pages, 1808), expected.substr(8192));
}

TEST_F(FileIoTest, CompletionPortReceivesFinishedReads) {
  IoResult f = Create("D:\\default.xbe", 1);
  auto port = std::make_shared<kernel::IoCompletion>();
  uint32_t port_handle = kernel::InsertHandle(port);
  uint32_t info = Alloc(8);
  kernel::WriteGuestU32(info, port_handle);
  kernel::WriteGuestU32(info + 4, 0x1234);
  // Class 30 binds the port handle at info + 0 with the key 0x1234 at info + 4.
  EXPECT_EQ(Call(files::NtSetInformationFile, {f.handle, Alloc(8), info, 8, 30}), 0u);

  uint32_t buffer = Alloc(4);
  Transfer(files::NtReadFile, f.handle, buffer, 3, Offset(0), 0, 0, 0xC0C0);
  // A read that names an APC routine posts nothing. So only the first and third reads reach the
  // port.
  Transfer(files::NtReadFile, f.handle, buffer, 3, Offset(0), 0, 0x401000, 0xC0C1);  // APC instead: no post
  Transfer(files::NtReadFile, f.handle, buffer, 3, Offset(3), 0, 0, 0xC0C2);
  kernel::CompletionEntry entry;
  ASSERT_EQ(kernel::RemoveIoCompletion(*port, entry, 0), 0u);
  EXPECT_EQ(entry.key, 0x1234u);
  EXPECT_EQ(entry.apc_context, 0xC0C0u);
  EXPECT_EQ(entry.information, 3u);
  ASSERT_EQ(kernel::RemoveIoCompletion(*port, entry, 0), 0u);
  EXPECT_EQ(entry.apc_context, 0xC0C2u);
  // The third read starts at offset 3, past the file's content. It still posts, carrying the
  // end-of-file status.
  EXPECT_EQ(entry.status, 0xC0000011u);
  // With the port empty, a zero-timeout removal returns 0x102 and leaves the port unsignalled.
  EXPECT_EQ(kernel::RemoveIoCompletion(*port, entry, 0), 0x102u);
  EXPECT_EQ(port->signal_state, 0);

  // An event handle is the wrong kind of port; 0 clears the binding.
  uint32_t event_handle = kernel::InsertHandle(std::make_shared<kernel::Object>(kernel::ObjectKind::Event));
  kernel::WriteGuestU32(info, event_handle);
  // A handle of the wrong object kind is refused. A port handle of 0 clears the binding.
  EXPECT_EQ(Call(files::NtSetInformationFile, {f.handle, Alloc(8), info, 8, 30}), 0xC0000024u);
  kernel::WriteGuestU32(info, 0);
  EXPECT_EQ(Call(files::NtSetInformationFile, {f.handle, Alloc(8), info, 8, 30}), 0u);
  EXPECT_EQ(kernel::LookupFile(f.handle)->completion_port, nullptr);
}

TEST_F(FileIoTest, DeleteOnCloseRemovesTheFile) {
  // Options 0x1000 mark the file to be deleted when its last handle closes.
  IoResult f = Create(std::string(kE) + "temp.bin", 2, 0x1000);
  ASSERT_EQ(f.status, 0u);
  EXPECT_TRUE(fs::exists(Partition("E") / "temp.bin"));
  EXPECT_TRUE(kernel::CloseObjectHandle(f.handle));
  EXPECT_FALSE(fs::exists(Partition("E") / "temp.bin"));
}

TEST_F(FileIoTest, RootHandleRootsRelativeNames) {
  IoResult data = Open("D:\\data");
  ASSERT_EQ(data.status, 0u);
  // The relative name is looked up under the opened D:\data folder and finds the 10000-byte
  // big.bin.
  IoResult f = Create("big.bin", 1, 0, data.handle);
  EXPECT_EQ(f.status, 0u);
  EXPECT_EQ(kernel::LookupFile(f.handle)->disc_entry->size, 10000u);
}

}  // namespace

namespace {

// The process ends without destructors; what the guest wrote through a
// handle it still holds must reach the disk all the same.
TEST_F(FileIoTest, EndingTheProcessFlushesOpenFiles) {
  IoResult f = Create("\\Device\\Harddisk0\\Partition1\\slot.sav", 5);
  ASSERT_EQ(f.status, 0u);
  uint32_t text = GuestText("saved game");
  // The write and EndProcess run in a child process. The parent then reads the file the child
  // left, so the data must have been flushed before the process ended.
  EXPECT_EXIT(
      {
        Transfer(files::NtWriteFile, f.handle, text, 10);
        EndProcess(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(test_support::ReadFile(Partition("E") / "slot.sav"), "saved game");
}

}  // namespace
