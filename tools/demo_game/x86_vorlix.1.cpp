// The demo title's file worker, a guest thread: reads a file from the disc,
// writes a file on the hard disk and reads it back, loads the frame loop's
// sound and texture from the disc, signals the event it was given and ends
// itself.
#include "x86_vorlix_shared.h"

using namespace demo;

namespace {

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kSynchronize = 0x00100000;
constexpr uint32_t kFileShareRead = 1;
constexpr uint32_t kFileOpen = 1;
constexpr uint32_t kFileOverwriteIf = 5;
constexpr uint32_t kSynchronousNonDirectory = 0x20 | 0x40;
constexpr uint32_t kCaseInsensitive = 0x40;

uint32_t& M32(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint32_t*>(mem + address); }
uint16_t& M16(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint16_t*>(mem + address); }

void Push(X86Context& ctx, unsigned char* mem, uint32_t value) {
  ctx.esp -= 4;
  M32(mem, ctx.esp) = value;
}

template <int N>
void CallImport(X86Context& ctx, unsigned char* mem, uint32_t return_address, Import import,
                const uint32_t (&args)[N]) {
  for (int i = N - 1; i >= 0; --i) Push(ctx, mem, args[i]);
  Push(ctx, mem, return_address);
  x86_icall(ctx, mem, M32(mem, kThunkTable + 4 * import));
}

template <int N>
void Print(X86Context& ctx, unsigned char* mem, uint32_t return_address, const uint32_t (&args)[N]) {
  CallImport(ctx, mem, return_address, kDbgPrint, args);
  ctx.esp += 4 * N;
}

// OBJECT_ATTRIBUTES naming the guest text at `path`.
void NameObject(unsigned char* mem, uint32_t path) {
  uint16_t length = 0;
  while (mem[path + length] != 0) ++length;
  M16(mem, kName) = length;
  M16(mem, kName + 2) = length + 1;
  M32(mem, kName + 4) = path;
  M32(mem, kAttributes) = 0;
  M32(mem, kAttributes + 4) = kName;
  M32(mem, kAttributes + 8) = kCaseInsensitive;
}

// Opens `path`; false (and a log line) on failure.
bool Open(X86Context& ctx, unsigned char* mem, uint32_t at, uint32_t path, uint32_t access,
          uint32_t disposition) {
  NameObject(mem, path);
  CallImport(ctx, mem, at, kNtCreateFile,
             {kFileHandle, access | kSynchronize, kAttributes, kIoStatus, 0, 0x80, kFileShareRead,
              disposition, kSynchronousNonDirectory});
  if (ctx.eax == 0) return true;
  Print(ctx, mem, at + 4, {kTextFailed, ctx.eax});
  return false;
}

// Reads up to kBufferSize bytes at offset 0 into `buffer`; the byte count.
uint32_t ReadAll(X86Context& ctx, unsigned char* mem, uint32_t at, uint32_t buffer) {
  M32(mem, kByteOffset) = 0;
  M32(mem, kByteOffset + 4) = 0;
  CallImport(ctx, mem, at, kNtReadFile, {M32(mem, kFileHandle), 0, 0, 0, kIoStatus, buffer, kBufferSize, kByteOffset});
  const uint32_t status = ctx.eax;
  CallImport(ctx, mem, at + 4, kNtClose, {M32(mem, kFileHandle)});
  if (status != 0) {
    Print(ctx, mem, at + 8, {kTextFailed, status});
    return 0;
  }
  return M32(mem, kIoStatus + 4);
}

}  // namespace

void sub_00011100(X86Context& ctx, unsigned char* mem) {
  const uint32_t event = M32(mem, ctx.esp + 4);
  const uint32_t base = kFileWorker;

  uint32_t read = 0;
  if (Open(ctx, mem, base + 0x10, kTextReadmePath, kGenericRead, kFileOpen))
    read = ReadAll(ctx, mem, base + 0x20, kBuffer);
  M32(mem, kResults + kBytesRead) = read;
  Print(ctx, mem, base + 0x30, {kTextRead, read});

  uint32_t written = 0, matches = 0;
  if (read != 0 && Open(ctx, mem, base + 0x40, kTextSavePath, kGenericWrite, kFileOverwriteIf)) {
    CallImport(ctx, mem, base + 0x50, kNtWriteFile,
               {M32(mem, kFileHandle), 0, 0, 0, kIoStatus, kBuffer, read, kByteOffset});
    const uint32_t status = ctx.eax;
    written = status == 0 ? M32(mem, kIoStatus + 4) : 0;
    CallImport(ctx, mem, base + 0x60, kNtClose, {M32(mem, kFileHandle)});
    if (status != 0) Print(ctx, mem, base + 0x64, {kTextFailed, status});
    if (written != 0 && Open(ctx, mem, base + 0x70, kTextSavePath, kGenericRead, kFileOpen)) {
      const uint32_t again = ReadAll(ctx, mem, base + 0x80, kReadBack);
      matches = again == written;
      for (uint32_t i = 0; matches && i < again; ++i) matches = mem[kBuffer + i] == mem[kReadBack + i];
    }
  }
  M32(mem, kResults + kBytesWritten) = written;
  M32(mem, kResults + kReadBackMatches) = matches;
  Print(ctx, mem, base + 0x90, {kTextWrote, written, matches});

  uint32_t tone = 0, texels = 0;
  if (Open(ctx, mem, base + 0x94, kTextTonePath, kGenericRead, kFileOpen)) tone = ReadAll(ctx, mem, base + 0x98, kTone);
  // The GPU reads textures from contiguous physical memory, never from the
  // executable's own sections.
  CallImport(ctx, mem, base + 0x9A, kMmAllocateContiguousMemory, {0x1000});
  M32(mem, kTexelMemory) = ctx.eax;
  if (M32(mem, kTexelMemory) != 0 && Open(ctx, mem, base + 0x9C, kTextTexturePath, kGenericRead, kFileOpen))
    texels = ReadAll(ctx, mem, base + 0x9E, M32(mem, kTexelMemory));
  M32(mem, kResults + kToneRead) = tone;
  M32(mem, kResults + kTexelsRead) = texels;
  Print(ctx, mem, base + 0x9F, {kTextMedia, tone, texels});

  CallImport(ctx, mem, base + 0xA0, kKeSetEvent, {event, 0, 0});
  CallImport(ctx, mem, base + 0xB0, kPsTerminateSystemThread, {0});
}

// The game's own reference-count helpers of its Direct3D objects (the low
// 16 bits of the object's first word) and the tail of its device set-up,
// which the library's device code calls back.
void sub_00483160(X86Context& ctx, unsigned char* mem) {
  M32(mem, M32(mem, ctx.esp + 4)) += 1;
  ctx.esp += 8;
}

void sub_00483560(X86Context& ctx, unsigned char* mem) {
  M32(mem, M32(mem, ctx.esp + 4)) -= 1;
  ctx.esp += 8;
}

// The device set-up's tail writes the library's default hardware state. A
// fresh device's state block is all zero, which leaves every colour channel
// masked; the default is all four on (the colour write-enable method 0x358,
// one byte per channel), through the library's method writer: method in
// ecx, value in edx.
void sub_00489D50(X86Context& ctx, unsigned char* mem) {
  constexpr uint32_t kColourWriteEnableMethod = 0x358;
  constexpr uint32_t kAllChannels = 0x01010101;
  ctx.ecx = kColourWriteEnableMethod;
  ctx.edx = kAllChannels;
  Push(ctx, mem, kGuestDeviceInitTail + 0x10);
  sub_004798B0(ctx, mem);
  ctx.esp += 4;
}
