#pragma once

#include <cstdint>

// Addresses shared by the fixture game-code library and the tests that boot
// it: a synthetic executable with ".text" at 0x11000, ".data" at 0x12000 and
// the kernel import table right after them at 0x13000.

namespace fixture {

constexpr uint32_t kEntry = 0x11000;
constexpr uint32_t kSecondThread = 0x11100;
constexpr uint32_t kSecondThreadExit = 0x11140;
constexpr uint32_t kIndirectTarget = 0x11200;
constexpr uint32_t kContinuation = 0x11300;
constexpr uint32_t kJumpA = 0x11400;
constexpr uint32_t kJumpB = 0x11410;
constexpr uint32_t kCodeBase = 0x11000;
constexpr uint32_t kCodeEnd = 0x12000;
constexpr uint32_t kDataBase = 0x12000;
constexpr uint32_t kThunkTable = 0x13000;

// Kernel imports in table order.
enum Import : uint32_t {
  kKeQuerySystemTime,
  kKeInitializeEvent,
  kPsCreateSystemThreadEx,
  kKeWaitForSingleObject,
  kNtWaitForSingleObject,
  kKeDelayExecutionThread,
  kKeSetEvent,
  kPsTerminateSystemThread,
  kNtClose,
  kKeTickCount,
  kImportCount,
};
constexpr uint32_t kImportOrdinals[kImportCount] = {128, 108, 255, 159, 233, 99, 145, 258, 187, 156};

// Guest data the entry routine uses and the results it leaves for the test.
constexpr uint32_t kEvent = kDataBase + 0x000;
constexpr uint32_t kTimeout = kDataBase + 0x020;
constexpr uint32_t kInterval = kDataBase + 0x028;
constexpr uint32_t kResults = kDataBase + 0x100;
enum Result : uint32_t {
  kSystemTimeLow = 0x00,
  kSystemTimeHigh = 0x04,
  kEventWait = 0x08,
  kThreadHandle = 0x0C,
  kThreadWait = 0x10,
  kDelay = 0x14,
  kIndirectCall = 0x18,
  kContinued = 0x1C,
  kHostReplacement = 0x20,
  kOwnRoutine = 0x24,
  kSecondThreadRan = 0x28,
  kTickCount = 0x2C,
  kAfterTerminate = 0x30,
  kDone = 0x34,
  kFirstFrameLow = 0x40,
  kFirstFrameHigh = 0x44,
  kLastFrameLow = 0x48,
  kLastFrameHigh = 0x4C,
};

constexpr uint32_t kMainExit = 0x600D;
constexpr uint32_t kSecondExit = 0x55;

}  // namespace fixture
