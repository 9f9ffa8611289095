// The demo title's translated code: what every partition shares. The same
// header gives the demo disc maker the layout it lays the executable out by.
#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

namespace demo {

// ".text" at 0x11000, ".data" at 0x12000, the data of the Direct3D and
// controller libraries where the game has them, the kernel import table
// after them. The game's own Direct3D helper routines sit in its
// library code, so the code range reaches them.
constexpr uint32_t kEntry = 0x11000;
constexpr uint32_t kFileWorker = 0x11100;
constexpr uint32_t kFrameLoop = 0x11200;
constexpr uint32_t kCodeBase = 0x11000;
constexpr uint32_t kCodeEnd = 0x490000;
constexpr uint32_t kDataBase = 0x12000;
constexpr uint32_t kDataSize = 0x2000;
constexpr uint32_t kD3dDataBase = 0x499000;
constexpr uint32_t kD3dDataSize = 0x6F000;
constexpr uint32_t kThunkTable = 0x508000;

// The game's Direct3D helpers the library's device code calls back.
constexpr uint32_t kGuestAddRef = 0x483160;
constexpr uint32_t kGuestRelease = 0x483560;
constexpr uint32_t kGuestDeviceInitTail = 0x489D50;

// Kernel imports in table order.
enum Import : uint32_t {
  kDbgPrint,
  kKeQuerySystemTime,
  kKeInitializeEvent,
  kPsCreateSystemThreadEx,
  kKeWaitForSingleObject,
  kNtWaitForSingleObject,
  kKeDelayExecutionThread,
  kKeSetEvent,
  kPsTerminateSystemThread,
  kNtClose,
  kNtCreateFile,
  kNtReadFile,
  kNtWriteFile,
  kHalReturnToFirmware,
  kMmAllocateContiguousMemory,
  kMmGetPhysicalAddress,
  kImportCount,
};
constexpr uint32_t kImportOrdinals[kImportCount] = {8, 128, 108, 255, 159, 233, 99, 145, 258, 187, 190, 219, 236, 49,
                                                    165, 173};

// Guest data.
constexpr uint32_t kEvent = kDataBase + 0x000;
constexpr uint32_t kTimeout = kDataBase + 0x020;
constexpr uint32_t kInterval = kDataBase + 0x028;
constexpr uint32_t kSystemTime = kDataBase + 0x030;
constexpr uint32_t kIoStatus = kDataBase + 0x040;     // status, information
constexpr uint32_t kByteOffset = kDataBase + 0x048;   // LARGE_INTEGER 0
constexpr uint32_t kFileHandle = kDataBase + 0x050;
constexpr uint32_t kThreadHandle = kDataBase + 0x054;
constexpr uint32_t kAttributes = kDataBase + 0x060;   // root, name, attributes
constexpr uint32_t kName = kDataBase + 0x070;         // ANSI_STRING: length, maximum, buffer
constexpr uint32_t kResults = kDataBase + 0x100;
constexpr uint32_t kTexts = kDataBase + 0x200;
constexpr uint32_t kBuffer = kDataBase + 0x800;
constexpr uint32_t kReadBack = kDataBase + 0xC00;
constexpr uint32_t kBufferSize = 0x400;

// The frame loop's data, in the second page of ".data".
constexpr uint32_t kFrame = kDataBase + 0x1000;
constexpr uint32_t kPresentParameters = kFrame + 0x000;  // 64 bytes
constexpr uint32_t kDeviceOut = kFrame + 0x040;
constexpr uint32_t kPadHandle = kFrame + 0x044;
constexpr uint32_t kPadRecord = kFrame + 0x048;          // 22 bytes
constexpr uint32_t kPressedOnce = kFrame + 0x060;
constexpr uint32_t kFrameCount = kFrame + 0x064;
constexpr uint32_t kLinked = kFrame + 0x068;             // a peer's datagram came
constexpr uint32_t kSocket = kFrame + 0x06C;
constexpr uint32_t kNonce = kFrame + 0x070;              // 8 random bytes naming this instance
constexpr uint32_t kBroadcastAddress = kFrame + 0x080;   // sockaddr_in
constexpr uint32_t kBindAddress = kFrame + 0x090;
constexpr uint32_t kFromAddress = kFrame + 0x0A0;
constexpr uint32_t kFromLength = kFrame + 0x0B0;
constexpr uint32_t kSoundDevice = kFrame + 0x0B4;
constexpr uint32_t kSoundBuffer = kFrame + 0x0B8;
constexpr uint32_t kTexelMemory = kFrame + 0x0BC;        // contiguous memory the texture's texels are read into
constexpr uint32_t kSocketOption = kFrame + 0x0C0;
constexpr uint32_t kQuad1 = kFrame + 0x100;              // 4 x {x, y, z, rhw, diffuse}
constexpr uint32_t kQuad2 = kFrame + 0x160;              // 4 x {x, y, z, rhw, diffuse, u, v}
constexpr uint32_t kQuad4 = kFrame + 0x1E0;
constexpr uint32_t kTextureHeader = kFrame + 0x240;      // 24 bytes
constexpr uint32_t kSoundDescription = kFrame + 0x260;   // 24 bytes
constexpr uint32_t kSoundFormat = kFrame + 0x280;        // 16 bytes
constexpr uint32_t kTimeValue = kFrame + 0x290;
constexpr uint32_t kMessage = kFrame + 0x2A0;            // sent: nonce, frame counter
constexpr uint32_t kReceived = kFrame + 0x2C0;           // 64 bytes
constexpr uint32_t kSocketSet = kFrame + 0x300;          // fd_set, 260 bytes
constexpr uint32_t kTone = kFrame + 0x600;               // Xbox ADPCM, up to kBufferSize bytes
constexpr uint32_t kSocketData = kFrame + 0xA00;         // 400 bytes
constexpr uint32_t kPixelShaderDef = kFrame + 0xC00;     // 240 bytes
constexpr uint32_t kVertexProgram = kFrame + 0xD00;      // header and two instructions
constexpr uint32_t kVertexDeclaration = kFrame + 0xD40;
constexpr uint32_t kVertexConstant = kFrame + 0xD50;     // c0
constexpr uint32_t kQuad3 = kFrame + 0xD60;              // 4 x {x, y, z, w}
constexpr uint32_t kVertexShader = kFrame + 0xDA0;
constexpr uint32_t kPixelShader = kFrame + 0xDA4;

// Media on the disc.
constexpr uint32_t kTexelBytes = 8 * 8 * 4;
constexpr uint32_t kToneRate = 44000;                    // 440 Hz: 100 samples a period
constexpr uint32_t kToneFrames = 1600;                   // 16 periods, 25 blocks of 64 frames
constexpr uint32_t kToneBytes = kToneFrames / 64 * 36;
constexpr uint16_t kSystemLinkPort = 3074;

enum Result : uint32_t {
  kReadStatus = 0x00,
  kBytesRead = 0x04,
  kWriteStatus = 0x08,
  kBytesWritten = 0x0C,
  kReadBackMatches = 0x10,
  kEventWait = 0x14,
  kThreadWait = 0x18,
  kToneRead = 0x1C,
  kTexelsRead = 0x20,
};

// Texts the disc maker places in ".data" at these addresses.
struct Text {
  uint32_t address;
  const char* text;
};
constexpr uint32_t kTextBoot = kTexts + 0x000;
constexpr uint32_t kTextStarting = kTexts + 0x040;
constexpr uint32_t kTextReadmePath = kTexts + 0x080;
constexpr uint32_t kTextSavePath = kTexts + 0x0C0;
constexpr uint32_t kTextRead = kTexts + 0x100;
constexpr uint32_t kTextWrote = kTexts + 0x140;
constexpr uint32_t kTextFailed = kTexts + 0x180;
constexpr uint32_t kTextWorkerDone = kTexts + 0x1C0;
constexpr uint32_t kTextLeaving = kTexts + 0x200;
constexpr uint32_t kTextTonePath = kTexts + 0x240;
constexpr uint32_t kTextTexturePath = kTexts + 0x280;
constexpr uint32_t kTextMedia = kTexts + 0x2C0;
constexpr Text kTextTable[] = {
    {kTextBoot, "demo: the entry point runs\n"},
    {kTextStarting, "demo: starting the file worker thread\n"},
    {kTextReadmePath, "\\??\\D:\\media\\readme.txt"},
    {kTextSavePath, "\\Device\\Harddisk0\\Partition1\\demo_save.txt"},
    {kTextRead, "demo: read %u bytes from D:\\media\\readme.txt\n"},
    {kTextWrote, "demo: wrote and read back %u bytes on the hard disk (match %u)\n"},
    {kTextFailed, "demo: file call failed with status %08x\n"},
    {kTextWorkerDone, "demo: the worker thread ended, wait results %u %u\n"},
    {kTextLeaving, "demo: done, returning to the dashboard\n"},
    {kTextTonePath, "\\??\\D:\\media\\tone.xba"},
    {kTextTexturePath, "\\??\\D:\\media\\checker.tex"},
    {kTextMedia, "demo: media loaded, tone %u bytes, texture %u bytes\n"},
};

}  // namespace demo

// The routines, by guest address.
void sub_00011000(X86Context& ctx, unsigned char* mem);
void sub_00011100(X86Context& ctx, unsigned char* mem);
void sub_00011200(X86Context& ctx, unsigned char* mem);
void sub_00483160(X86Context& ctx, unsigned char* mem);
void sub_00483560(X86Context& ctx, unsigned char* mem);
void sub_00489D50(X86Context& ctx, unsigned char* mem);

// Routines of the system libraries the game linked in; the host program
// serves them under the same names.
extern "C" {
void sub_00484020(X86Context& ctx, unsigned char* mem);  // Direct3D: create device
void sub_0047FE50(X86Context& ctx, unsigned char* mem);  // Direct3D: clear
void sub_004812F0(X86Context& ctx, unsigned char* mem);  // Direct3D: set vertex shader
void sub_004798B0(X86Context& ctx, unsigned char* mem);  // Direct3D: method write (ecx, edx)
void sub_00482650(X86Context& ctx, unsigned char* mem);  // Direct3D: draw from a user pointer
void sub_0047C310(X86Context& ctx, unsigned char* mem);  // Direct3D: swap
void sub_0047A8B0(X86Context& ctx, unsigned char* mem);  // Direct3D: texture-stage state
void sub_0047EAA0(X86Context& ctx, unsigned char* mem);  // Direct3D: texture
void sub_004807B0(X86Context& ctx, unsigned char* mem);  // Direct3D: create vertex shader
void sub_00480970(X86Context& ctx, unsigned char* mem);  // Direct3D: one vertex constant (ecx, edx)
void sub_004819E0(X86Context& ctx, unsigned char* mem);  // Direct3D: create pixel shader
void sub_00481E90(X86Context& ctx, unsigned char* mem);  // Direct3D: set pixel shader
void sub_004A5275(X86Context& ctx, unsigned char* mem);  // DirectSound: create device
void sub_004A52BC(X86Context& ctx, unsigned char* mem);  // DirectSound: create buffer
void sub_004A4449(X86Context& ctx, unsigned char* mem);  // DirectSound: buffer data
void sub_004A1C3E(X86Context& ctx, unsigned char* mem);  // DirectSound: play
void sub_FFFF0015(X86Context& ctx, unsigned char* mem);  // network start-up
void sub_FFFF000C(X86Context& ctx, unsigned char* mem);  // socket-library start-up
void sub_FFFF0013(X86Context& ctx, unsigned char* mem);  // random bytes
void sub_FFFF0030(X86Context& ctx, unsigned char* mem);  // socket
void sub_FFFF001B(X86Context& ctx, unsigned char* mem);  // bind
void sub_FFFF002E(X86Context& ctx, unsigned char* mem);  // setsockopt
void sub_FFFF002B(X86Context& ctx, unsigned char* mem);  // select
void sub_FFFF002A(X86Context& ctx, unsigned char* mem);  // recvfrom
void sub_FFFF002D(X86Context& ctx, unsigned char* mem);  // sendto
void sub_004CA9D8(X86Context& ctx, unsigned char* mem);  // controllers: init
void sub_004CB7E9(X86Context& ctx, unsigned char* mem);  // controllers: open
void sub_004CBA23(X86Context& ctx, unsigned char* mem);  // controllers: get state
}
