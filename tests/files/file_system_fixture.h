/*
 * Builds a guest file system for file-handler tests. Each test gets a written disc image installed
 * as the disc and a temporary hard-disk folder mounted, then calls translated kernel handlers
 * through a stdcall frame. Guest arguments such as counted names, attribute blocks, status blocks
 * and offsets are carved in order from one scratch allocation by a bump pointer, so their
 * addresses stay valid until the test ends. Create, Open and Transfer wrap a handler call together
 * with its status block and handle output into an IoResult.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/disc_image.h"
#include "files/file_exports.h"
#include "files/file_object.h"
#include "files/guest_paths.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/disc_writer/disc_writer.h"

namespace test_support {

// Deterministic filler whose bytes can be checked by offset: each byte is (i*7 + i/4096) % 251, so
// byte 0 is 0, byte 1 is 7 and byte 37 is 8, and the i>>12 term shifts the sequence by one every
// 4096 bytes so equal offsets in different blocks differ.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + (i >> 12)) % 251);
  return s;
}

struct IoResult {
  uint32_t status = 0;      // eax
  // Status and information words read back from the eight-byte status block after the call.
  uint32_t block_status = 0;
  uint32_t information = 0;
  uint32_t handle = 0;
};

// The guest file system over a test disc and a hard-disk folder, with guest
// scratch memory for names, status blocks and buffers.
class FileSystemTest : public GuestTest {
 protected:
  // The file system is reset before the disc is written and installed, and the disc is installed
  // before the hard-disk folder is mounted with an empty disc folder, so D: resolves to the image;
  // the 0x40000-byte scratch area at 4096-byte alignment is what Alloc hands out.
  void SetUp() override {
    GuestTest::SetUp();
    files::ResetGuestFileSystemForTest();
    using disc_writer::File;
    using disc_writer::Folder;
    disc_writer::DiscNode root = Folder("", {File("default.xbe", "xbe"),
                                             Folder("data", {File("big.bin", Pattern(10000)), File("empty", "")}),
                                             Folder("media", {})});
    std::string image_path = (dir / "game.iso").string();
    std::string error;
    ASSERT_TRUE(disc_writer::WriteDiscImage(root, image_path, {}, &error)) << error;
    auto image = files::NewDiscImage();
    ASSERT_TRUE(files::OpenDiscImage(*image, image_path, error)) << error;
    files::InstallDiscImage(std::move(image));
    hdd = dir / "hdd";
    files::MountFileSystem("", hdd.string());
    scratch = kernel::AllocateSystemMemory(0x40000, 4096);
    ASSERT_NE(scratch, 0u);
    next = scratch;
  }
  void TearDown() override {
    // Uninstalling the image and resetting leave no disc or mount behind for the next test.
    files::InstallDiscImage(nullptr);
    files::ResetGuestFileSystemForTest();
  }

  // Guest bytes from the scratch area.
  uint32_t Alloc(uint32_t size) {
    // Rounds each size up to 16 bytes: 5 gives 16, 17 gives 32, and 0 advances nothing, so the
    // next allocation gets the same address.
    uint32_t at = next;
    next += (size + 15) & ~15u;
    return at;
  }
  // Lays out a counted string: a 16-bit length, a 16-bit maximum (the length when maximum is 0)
  // and a 32-bit pointer to the characters, of which only text.size() bytes are copied.
  uint32_t Counted(const std::string& text, uint16_t maximum = 0) {
    uint32_t chars = Alloc(static_cast<uint32_t>(text.size()) + 1);
    kernel::CopyToGuest(chars, text.data(), text.size());
    uint32_t s = Alloc(8);
    kernel::WriteGuest<uint16_t>(s, static_cast<uint16_t>(text.size()));
    kernel::WriteGuest<uint16_t>(s + 2, maximum ? maximum : static_cast<uint16_t>(text.size()));
    kernel::WriteGuestU32(s + 4, chars);
    return s;
  }
  // Twelve-byte attribute block: root handle (0 for an absolute name), pointer to a new counted
  // name, then the fixed word 0x40.
  uint32_t Attributes(const std::string& name, uint32_t root = 0) {
    uint32_t a = Alloc(12);
    kernel::WriteGuestU32(a, root);
    kernel::WriteGuestU32(a + 4, Counted(name));
    kernel::WriteGuestU32(a + 8, 0x40);
    return a;
  }

  // Calls a handler with a stdcall frame; checks that it popped its frame.
  uint32_t Call(TranslatedFunction handler, std::initializer_list<uint32_t> args) {
    // The handler must remove its own arguments as a stdcall callee; esp is restored either way,
    // so a mismatch fails only this call and later calls start from the same stack.
    const uint32_t esp = ctx.esp;
    PushCall(0xDEAD0000, args);
    handler(ctx, mem());
    EXPECT_EQ(ctx.esp, esp) << "handler popped the wrong number of bytes";
    ctx.esp = esp;
    return ctx.eax;
  }

  IoResult Create(const std::string& name, uint32_t disposition, uint32_t options = 0, uint32_t root = 0) {
    uint32_t handle_out = Alloc(4), block = Alloc(8);
    // The status block is prefilled with a marker so a test can tell whether the handler wrote it;
    // Open and Transfer do not prefill, so there an unwritten block reads back whatever the
    // scratch held.
    kernel::WriteGuestU32(block, 0xEEEEEEEE);
    kernel::WriteGuestU32(block + 4, 0xEEEEEEEE);
    IoResult r;
    // Argument order: handle output, a zero, attributes, status block, three zeros, disposition,
    // options.
    r.status = Call(files::NtCreateFile,
                    {handle_out, 0, Attributes(name, root), block, 0, 0, 0, disposition, options});
    r.block_status = kernel::ReadGuestU32(block);
    r.information = kernel::ReadGuestU32(block + 4);
    r.handle = kernel::ReadGuestU32(handle_out);
    return r;
  }
  IoResult Open(const std::string& name, uint32_t options = 0) {
    uint32_t handle_out = Alloc(4), block = Alloc(8);
    IoResult r;
    r.status = Call(files::NtOpenFile, {handle_out, 0, Attributes(name), block, 0, options});
    r.block_status = kernel::ReadGuestU32(block);
    r.information = kernel::ReadGuestU32(block + 4);
    r.handle = kernel::ReadGuestU32(handle_out);
    return r;
  }
  // Passes the eight arguments in the order handle, event, APC routine, APC context, status block,
  // buffer, length, offset pointer; an offset_pointer of 0 passes no offset, and the result's
  // handle field stays 0.
  IoResult Transfer(TranslatedFunction handler, uint32_t handle, uint32_t buffer, uint32_t length,
                    uint32_t offset_pointer = 0, uint32_t event = 0, uint32_t apc_routine = 0,
                    uint32_t apc_context = 0) {
    uint32_t block = Alloc(8);
    IoResult r;
    r.status = Call(handler, {handle, event, apc_routine, apc_context, block, buffer, length, offset_pointer});
    r.block_status = kernel::ReadGuestU32(block);
    r.information = kernel::ReadGuestU32(block + 4);
    return r;
  }
  // Stores a 64-bit offset in guest memory and returns its address, for Transfer's offset_pointer.
  uint32_t Offset(int64_t value) {
    uint32_t at = Alloc(8);
    kernel::WriteGuest<int64_t>(at, value);
    return at;
  }
  std::string GuestBytes(uint32_t address, uint32_t n) {
    std::string s(n, '\0');
    kernel::CopyFromGuest(s.data(), address, n);
    return s;
  }
  // Unlike Counted, returns the bare characters with no length header.
  uint32_t GuestText(const std::string& text) {
    uint32_t at = Alloc(static_cast<uint32_t>(text.size()) + 1);
    kernel::CopyToGuest(at, text.data(), text.size());
    return at;
  }

  // Host folder of a partition letter under the mounted hard-disk folder.
  std::filesystem::path Partition(const char* letter) const { return hdd / letter; }

  TempDir dir;
  std::filesystem::path hdd;
  uint32_t scratch = 0;
  uint32_t next = 0;
};

}  // namespace test_support
