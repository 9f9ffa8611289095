// The demo title's translated code: what every partition shares. The same
// header gives the demo disc maker the layout it lays the executable out by.
#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

namespace demo {

// ".text" at 0x11000, ".data" at 0x12000, the kernel import table after them.
constexpr uint32_t kEntry = 0x11000;
constexpr uint32_t kFileWorker = 0x11100;
constexpr uint32_t kCodeBase = 0x11000;
constexpr uint32_t kCodeEnd = 0x12000;
constexpr uint32_t kDataBase = 0x12000;
constexpr uint32_t kDataSize = 0x1000;
constexpr uint32_t kThunkTable = 0x13000;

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
  kImportCount,
};
constexpr uint32_t kImportOrdinals[kImportCount] = {8, 128, 108, 255, 159, 233, 99, 145, 258, 187, 190, 219, 236, 49};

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

enum Result : uint32_t {
  kReadStatus = 0x00,
  kBytesRead = 0x04,
  kWriteStatus = 0x08,
  kBytesWritten = 0x0C,
  kReadBackMatches = 0x10,
  kEventWait = 0x14,
  kThreadWait = 0x18,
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
};

}  // namespace demo

// The routines, by guest address.
void sub_00011000(X86Context& ctx, unsigned char* mem);
void sub_00011100(X86Context& ctx, unsigned char* mem);
