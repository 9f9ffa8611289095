/*
 * Guest-callable kernel exports that answer hardware, firmware and driver calls with fixed
 * results. Each handler reads its arguments with StdcallArg, writes any out-parameters into guest
 * memory, and finishes with StdcallReturn, passing a count and the status or value. kRows ties
 * each number and name to a handler, and RegisterHardwareExports hands that table over. The
 * widescreen answer, the cache size and the log counters are process-wide atomics shared by all
 * guest threads.
 */
#include "kernel/hardware_stubs.h"

#include <atomic>

#include "base/log.h"
#include "app/monitors.h"
#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "runtime/boot.h"
#include "runtime/relaunch.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
constexpr uint32_t kSettingsBlockIndex = 0xFFFF;
constexpr uint32_t kSettingsBlockSize = 256;
constexpr uint32_t kLoggedSaves = 16;
constexpr uint32_t kLoggedQueries = 32;

// -1: ask the output size; 0 or 1: the test's answer.
std::atomic<int> widescreen_override{-1};
// Only the first kLoggedSaves saves or kLoggedQueries queries are logged. fetch_add returns the
// earlier count, so concurrent callers each take a distinct turn.
std::atomic<uint32_t> logged_saves{0};
std::atomic<uint32_t> logged_queries{0};
// FscGetCacheSize reports this value as it stands; only FscSetCacheSize changes it, and it starts
// at 16.
std::atomic<uint32_t> cache_size{16};

bool WidescreenOutput() {
  int answer = widescreen_override.load();
  // A negative override means there is no test answer, so the output size decides.
  return answer >= 0 ? answer != 0 : IsWidescreenOutput();
}

// Indexes not listed read as 0. Index 8 holds the same VideoFlags value as offset 236 of the
// settings block, and index 259 holds the same value as offset 88.
uint32_t NonVolatileValue(uint32_t index) {
  switch (index) {
    case 7:
    case 18:
    case 260:
      return 1;
    case 8:
      return VideoFlags(WidescreenOutput());
    case 259:
      return 0x400100;
    default:
      return 0;
  }
}

void HalInitiateShutdown(X86Context&, unsigned char*) { runtime::Exit(0); }

// The digit in each of these names is the count handed to StdcallReturn.
void ReturnZero0(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
void ReturnZero1(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void ReturnZero2(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }
void ReturnZero3(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 3, 0); }
void ReturnZero6(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 6, 0); }
void ReturnZero7(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 7, 0); }
void Unsuccessful5(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 5, kStatusUnsuccessful); }
void Unsuccessful6(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 6, kStatusUnsuccessful); }
// Fast-call exports: both arguments in registers.
void FastReturnZero(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
void FastUnsuccessful(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, kStatusUnsuccessful); }

void FscGetCacheSize(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, cache_size); }

void FscSetCacheSize(X86Context& ctx, unsigned char*) {
  cache_size = StdcallArg(ctx, 1);
  StdcallReturn(ctx, 1, 0);
}

void ExSaveNonVolatileSetting(X86Context& ctx, unsigned char*) {
  if (logged_saves.fetch_add(1) < kLoggedSaves) {
    LogPrint(kLogDebug, "ExSaveNonVolatileSetting %X ignored", StdcallArg(ctx, 1));
  }
  StdcallReturn(ctx, 4, 0);
}

void ExQueryNonVolatileSetting(X86Context& ctx, unsigned char*) {
  uint32_t index = StdcallArg(ctx, 1);
  uint32_t type = StdcallArg(ctx, 2);
  uint32_t value_out = StdcallArg(ctx, 3);
  uint32_t length = StdcallArg(ctx, 4);
  uint32_t result_length = StdcallArg(ctx, 5);
  uint32_t value = NonVolatileValue(index);
  // The whole output buffer is zeroed first, so any field the code below does not write reads back
  // as 0.
  if (value_out != 0 && length != 0) ZeroGuest(value_out, length);
  // Index 0xFFFF asks for the whole settings block. The block is filled only when the buffer holds
  // all 256 bytes, yet the reported result length is 256 either way.
  if (index == kSettingsBlockIndex) {
    if (type != 0) WriteGuestU32(type, 3);
    if (value_out != 0 && length >= kSettingsBlockSize) {
      WriteGuestU32(value_out + 44, 1);
      WriteGuestU32(value_out + 88, 0x400100);
      WriteGuestU32(value_out + 232, 1);
      WriteGuestU32(value_out + 236, VideoFlags(WidescreenOutput()));
      WriteGuestU32(value_out + 240, 0);
    }
    if (result_length != 0) WriteGuestU32(result_length, kSettingsBlockSize);
  } else {
    if (type != 0) WriteGuestU32(type, 4);
    // A buffer shorter than 4 bytes is left zeroed. With a widescreen output, index 8 gives
    // 0x80000 + 0x10000 = 0x90000.
    if (value_out != 0 && length >= 4) WriteGuestU32(value_out, value);
    if (result_length != 0) WriteGuestU32(result_length, 4);
    if (logged_queries.fetch_add(1) < kLoggedQueries) {
      LogPrint(kLogDebug, "ExQueryNonVolatileSetting %X -> %X", index, value);
    }
  }
  StdcallReturn(ctx, 5, 0);
}

void AvGetSavedDataAddress(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 0, runtime::GetKeptDisplaySurface());
}

void AvSetSavedDataAddress(X86Context& ctx, unsigned char*) {
  runtime::SetKeptDisplaySurface(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, 0);
}

void AvSendTVEncoderOption(X86Context& ctx, unsigned char*) {
  uint32_t option = StdcallArg(ctx, 2);
  uint32_t result = StdcallArg(ctx, 4);
  // Option 6 answers 0x480104, or 0x490104 for a widescreen output; other options answer 0.
  // Nothing is written when there is no result pointer.
  if (result != 0) WriteGuestU32(result, option == 6 ? 0x480104 + (WidescreenOutput() ? 0x10000 : 0) : 0);
  StdcallReturn(ctx, 4, 0);
}

void HalReadWritePCISpace(X86Context& ctx, unsigned char*) {
  uint32_t buffer = StdcallArg(ctx, 4);
  // Only the low byte of the sixth argument sets the direction. A read returns zeros over the
  // length given in the fifth argument, and a write is dropped.
  bool write = (StdcallArg(ctx, 6) & 0xFF) != 0;
  if (!write && buffer != 0) ZeroGuest(buffer, StdcallArg(ctx, 5));
  StdcallReturn(ctx, 6, 0);
}

void IoInvalidDeviceRequest(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 2, kStatusInvalidDeviceRequest);
}

void IoSynchronousDeviceIoControlRequest(X86Context& ctx, unsigned char*) {
  uint32_t output = StdcallArg(ctx, 5);
  uint32_t output_length = StdcallArg(ctx, 6);
  uint32_t returned = StdcallArg(ctx, 7);
  // The output is cleared and zero bytes are reported before the failure status, so a caller that
  // ignores the status still sees no data.
  if (output != 0 && output_length != 0) ZeroGuest(output, output_length);
  if (returned != 0) WriteGuestU32(returned, 0);
  StdcallReturn(ctx, 8, kStatusUnsuccessful);
}

// Each row pairs a number and export name with its handler; several exports share one fixed-answer
// handler.
const KernelExportRow kRows[] = {
    {49, "HalReturnToFirmware", runtime::HalReturnToFirmware},
    {360, "HalInitiateShutdown", HalInitiateShutdown},
    {358, "HalIsResetOrShutdownPending", ReturnZero0},
    {47, "HalRegisterShutdownNotification", ReturnZero2},
    {35, "FscGetCacheSize", FscGetCacheSize},
    {37, "FscSetCacheSize", FscSetCacheSize},
    {36, "FscInvalidateIdleBlocks", ReturnZero0},
    {366, "HalWriteSMCScratchRegister", ReturnZero1},
    {365, "HalEnableSecureTrayEject", ReturnZero0},
    {90, "IoDismountVolume", ReturnZero1},
    {91, "IoDismountVolumeByName", ReturnZero1},
    {248, "ObReferenceObjectByPointer", ReturnZero2},
    {251, "ObfReferenceObject", FastReturnZero},
    {29, "ExSaveNonVolatileSetting", ExSaveNonVolatileSetting},
    {24, "ExQueryNonVolatileSetting", ExQueryNonVolatileSetting},
    {1, "AvGetSavedDataAddress", AvGetSavedDataAddress},
    {4, "AvSetSavedDataAddress", AvSetSavedDataAddress},
    {3, "AvSetDisplayMode", ReturnZero6},
    {2, "AvSendTVEncoderOption", AvSendTVEncoderOption},
    {46, "HalReadWritePCISpace", HalReadWritePCISpace},
    {252, "PhyGetLinkState", ReturnZero1},
    {253, "PhyInitialize", ReturnZero2},
    {65, "IoCreateDevice", Unsuccessful6},
    {74, "IoInvalidDeviceRequest", IoInvalidDeviceRequest},
    {62, "IoBuildSynchronousFsdRequest", ReturnZero7},
    {85, "IoSynchronousFsdRequest", Unsuccessful5},
    {84, "IoSynchronousDeviceIoControlRequest", IoSynchronousDeviceIoControlRequest},
    {83, "IoStartPacket", ReturnZero3},
    {81, "IoStartNextPacket", ReturnZero1},
    {359, "IoMarkIrpMustComplete", ReturnZero1},
    {86, "IofCallDriver", FastUnsuccessful},
    {87, "IofCompleteRequest", FastReturnZero},
};

}  // namespace

// For example, false gives 0x80000 and true gives 0x90000.
uint32_t VideoFlags(bool widescreen) { return 0x80000 + (widescreen ? 0x10000 : 0); }

void SetWidescreenOutputForTest(std::optional<bool> widescreen) {
  // The answer is stored as 1, 0 or -1 so WidescreenOutput can tell a forced answer from none.
  widescreen_override = widescreen.has_value() ? (*widescreen ? 1 : 0) : -1;
}

// This registers kRows under the system registrar; the handlers above are in an unnamed namespace,
// so other files reach them only through this table.
void RegisterHardwareExports() { RegisterExportRows(kRows, ExportRegistrar::kSystem); }

}  // namespace kernel
