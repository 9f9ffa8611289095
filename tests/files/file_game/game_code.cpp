// A hand-written game-code library whose entry routine uses the kernel's
// file exports the way a title does: read a file from the disc, make a
// drive link, create a folder and a save file on the hard disk and write it.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/x86_abi.h"
#include "tests/files/file_game/file_game_layout.h"

using namespace file_game;

namespace {

// Returns a reference to the 32-bit word at a guest address in the flat memory block, so the same
// call both reads and writes guest memory.
uint32_t& M32(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint32_t*>(mem + address); }

// Works like an x86 push: esp moves down 4 first, then the value is stored at the new top.
void Push(X86Context& ctx, unsigned char* mem, uint32_t value) {
  ctx.esp -= 4;
  M32(mem, ctx.esp) = value;
}

// Arguments are pushed last to first, so the first one ends at the lowest address, just above the
// return address kEntry + 0x80. The call goes through the word in the import's thunk-table slot, 4
// bytes per slot, so kNtClose reads 0x1400C. The result comes back from eax.
uint32_t CallImport(X86Context& ctx, unsigned char* mem, Import import, std::initializer_list<uint32_t> args) {
  const uint32_t* first = args.begin();
  for (const uint32_t* a = args.end(); a != first;) Push(ctx, mem, *--a);
  Push(ctx, mem, kEntry + 0x80);
  x86_icall(ctx, mem, M32(mem, kThunkTable + 4 * import));
  return ctx.eax;
}

// Guest scratch in .data, handed out in order.
struct Scratch {
  unsigned char* mem;
  uint32_t next = kDataBase;
  uint32_t Take(uint32_t bytes) {
    uint32_t at = next;
    next += (bytes + 15) & ~15u;
    return at;
  }
  // Copies the text, without a terminator, into guest memory. It then builds an 8-byte counted
  // string: the length in both 16-bit halves of the first word and the characters' address in the
  // second.
  uint32_t Counted(const char* text) {
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    uint32_t chars = Take(length);
    std::memcpy(mem + chars, text, length);
    uint32_t s = Take(8);
    M32(mem, s) = length | (length << 16);
    M32(mem, s + 4) = chars;
    return s;
  }
  // A 12-byte record: a zero word, the counted name at +4 and the flag word 0x40 at +8.
  uint32_t Attributes(const char* name) {
    uint32_t a = Take(12);
    M32(mem, a) = 0;
    M32(mem, a + 4) = Counted(name);
    M32(mem, a + 8) = 0x40;
    return a;
  }
};

// Writes one word at its offset in the result area, which the boot test reads afterwards.
void Record(unsigned char* mem, Result result, uint32_t value) { M32(mem, kResults + result) = value; }

}  // namespace

// handle receives each handle an NtCreateFile call makes. block is the 8-byte status block, whose
// second word gives the byte count of the last read or write.
void sub_00011000(X86Context& ctx, unsigned char* mem) {
  Scratch s{mem};
  const uint32_t handle = s.Take(4), block = s.Take(8);

  Record(mem, kOpenDisc, CallImport(ctx, mem, kNtCreateFile,
                                    {handle, 0x80100000, s.Attributes(kDiscFile), block, 0, 0, 1, 1, 0x40}));
  // The handle is copied out of the shared word before a later create overwrites it.
  const uint32_t disc_file = M32(mem, handle);
  Record(mem, kReadDisc, CallImport(ctx, mem, kNtReadFile,
                                    {disc_file, 0, 0, 0, block, kResults + kReadBuffer, 256, 0}));
  Record(mem, kReadBytes, M32(mem, block + 4));
  CallImport(ctx, mem, kNtClose, {disc_file});

  // E: is linked to partition 1 before any E: name is opened, since both creates below use that
  // drive.
  Record(mem, kLink, CallImport(ctx, mem, kIoCreateSymbolicLink,
                                {s.Counted("\\??\\E:"), s.Counted("\\Device\\Harddisk0\\Partition1")}));
  Record(mem, kCreateFolder, CallImport(ctx, mem, kNtCreateFile,
                                        {handle, 0, s.Attributes(kSaveFolder), block, 0, 0, 0, 3, 0x1}));
  CallImport(ctx, mem, kNtClose, {M32(mem, handle)});
  Record(mem, kCreateSave, CallImport(ctx, mem, kNtCreateFile,
                                      {handle, 0, s.Attributes(kSaveFile), block, 0, 0x80, 0, 5, 0x40}));
  const uint32_t save = M32(mem, handle);
  // Room is taken for the terminator, but only the 17 visible characters are copied and written.
  const uint32_t text = s.Take(sizeof(kSaveText));
  std::memcpy(mem + text, kSaveText, sizeof(kSaveText) - 1);
  Record(mem, kWriteSave, CallImport(ctx, mem, kNtWriteFile,
                                     {save, 0, 0, 0, block, text, static_cast<uint32_t>(sizeof(kSaveText) - 1), 0}));
  Record(mem, kWrittenBytes, M32(mem, block + 4));
  CallImport(ctx, mem, kNtClose, {save});

  Record(mem, kDone, 1);
  // Leaves kExitCode in eax and drops 8 bytes from the stack before returning.
  ctx.eax = kExitCode;
  ctx.esp += 8;
}

// Maps the entry address to this routine. The all-zero row ends the table.
extern "C" const X86FuncMapping X86FuncMappings[] = {
    {kEntry, 0, sub_00011000},
    {0, 0, nullptr},
};
extern "C" const uint32_t X86Continuations[] = {0};
extern "C" const uint32_t X86CodeBase = kCodeBase;
extern "C" const uint32_t X86CodeEnd = kCodeEnd;
extern "C" const uint32_t X86EntryPoint = kEntry;
