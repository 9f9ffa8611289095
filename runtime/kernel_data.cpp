/*
 * Lays out and fills the kernel's data exports in guest memory, and keeps the time-keeping ones
 * moving. kDataExports gives each export's ordinal, name and size. AllocateKernelDataExports hands
 * out storage in table order. WriteKernelDataValues zeroes every entry and then writes the boot
 * values. InitKernelData does those writes and starts one host thread running RunKernelClock,
 * which rewrites the tick count and two time records every 500 µs. Allocation has to come first,
 * because KernelDataAddress gives 0 for a row that has no storage.
 */
#include "runtime/kernel_data.h"

#include <cstring>

#include "base/clock.h"
#include "kernel/guest_access.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "kernel/time_services.h"
#include "kernel/waits.h"
#include "runtime/kernel_exports.h"

namespace runtime {
namespace {

// One row of kDataExports: the export's ordinal, the name stored in its table row, and the bytes
// of guest storage it receives, which AllocKernelData rounds up to 16.
struct DataExport {
  uint32_t ordinal;
  const char* name;
  uint32_t size;
};

// Allocation order fixes the guest addresses; never reorder.
constexpr DataExport kDataExports[] = {
    {156, "KeTickCount", 4},
    {164, "LaunchDataPage", 4},
    {322, "XboxHardwareInfo", 8},
    {324, "XboxKrnlVersion", 8},
    {326, "XeImageFileName", 72},
    {41, "HalDiskModelNumber", 56},
    {42, "HalDiskSerialNumber", 40},
    {40, "HalDiskCachePartitionCount", 4},
    {356, "HalBootSMCVideoMode", 4},
    {323, "XboxHDKey", 16},
    {325, "XboxSignatureKey", 16},
    {353, "XboxLANKey", 16},
    {354, "XboxAlternateSignatureKeys", 256},
    {355, "XePublicKeyData", 284},
    {16, "ExEventObjectType", 32},
    {71, "IoFileObjectType", 32},
    {259, "PsThreadObjectType", 32},
    {357, "IdexChannelObject", 64},
    {22, "ExMutantObjectType", 32},
    {30, "ExSemaphoreObjectType", 32},
    {31, "ExTimerObjectType", 32},
    {64, "IoCompletionObjectType", 32},
    {70, "IoDeviceObjectType", 32},
    {240, "ObDirectoryObjectType", 32},
    {249, "ObSymbolicLinkObjectType", 32},
    {88, "KdDebuggerEnabled", 4},
    {89, "KdDebuggerNotPresent", 4},
    {120, "KeInterruptTime", 12},
    {154, "KeSystemTime", 12},
    {157, "KeTimeIncrement", 4},
    {321, "XboxEEPROMKey", 16},
};

// The kernel's counted string {u16 length, u16 maximum, u32 buffer} with its
// text right behind it.
void WriteCountedString(uint32_t address, const char* text) {
  // The length excludes the terminator and the maximum includes it. For the image file name (26
  // characters) that gives length 26, maximum 27, and 8 + 27 = 35 of its 72 bytes used.
  uint16_t length = static_cast<uint16_t>(std::strlen(text));
  kernel::WriteGuest<uint16_t>(address, length);
  kernel::WriteGuest<uint16_t>(address + 2, static_cast<uint16_t>(length + 1));
  kernel::WriteGuestU32(address + 4, address + 8);
  kernel::CopyToGuest(address + 8, text, length + 1u);
}

// A guest reader compares High1Time with High2Time, so the halves are stored
// in the kernel's order: High2Time, LowPart, High1Time.
void WriteTimeRecord(uint32_t address, uint64_t value) {
  auto* words = reinterpret_cast<uint32_t*>(kernel::GuestRange(address, 12));
  if (words == nullptr) return;
  uint32_t high = static_cast<uint32_t>(value >> 32);
  // High2Time is written first and High1Time last, so a reader that catches an update midway sees
  // the two high copies differ.
  __atomic_store_n(&words[2], high, __ATOMIC_RELEASE);
  __atomic_store_n(&words[0], static_cast<uint32_t>(value), __ATOMIC_RELEASE);
  __atomic_store_n(&words[1], high, __ATOMIC_RELEASE);
}

}  // namespace

void AllocateKernelDataExports() {
  // With the base at 0x80001000 and every size rounded to 16, KeTickCount gets 0x80001000,
  // LaunchDataPage 0x80001010 and XboxHardwareInfo 0x80001020.
  for (const DataExport& data : kDataExports) AllocKernelData(data.ordinal, data.name, data.size);
}

uint32_t LaunchDataPageAddress() { return KernelDataAddress(164); }

void WriteKernelDataValues() {
  // Zeroing every entry first means a second boot in the same process starts from the same state
  // as the first.
  for (const DataExport& data : kDataExports) kernel::ZeroGuest(KernelDataAddress(data.ordinal), data.size);
  uint32_t hardware = KernelDataAddress(322);
  kernel::WriteGuestU32(hardware, 0x20);
  kernel::WriteGuest<uint8_t>(hardware + 4, 0xD3);
  kernel::WriteGuest<uint8_t>(hardware + 5, 0xB1);
  const uint16_t version[4] = {1, 0, 5838, 1};
  kernel::CopyToGuest(KernelDataAddress(324), version, sizeof(version));
  WriteCountedString(KernelDataAddress(326), "\\Device\\CdRom0\\default.xbe");
  WriteCountedString(KernelDataAddress(41), "VORLIX HARD DISK");
  WriteCountedString(KernelDataAddress(42), "0000000000000000");
  kernel::WriteGuestU32(KernelDataAddress(40), 3);
  uint32_t idex = KernelDataAddress(357);
  // Both words, at offsets 40 and 44, are set to point back at offset 40 of the same object.
  kernel::WriteGuestU32(idex + 40, idex + 40);
  kernel::WriteGuestU32(idex + 44, idex + 40);
  kernel::WriteGuest<uint8_t>(KernelDataAddress(89), 1);
  kernel::WriteGuestU32(KernelDataAddress(157), 10000);
}

bool InitKernelData() {
  WriteKernelDataValues();
  // One clock per process, also when a test boots more than once.
  static const bool clock_started = kernel::LaunchHostThread([] {
    kernel::SetHostThreadName("kernel clock");
    RunKernelClock();
  });
  return clock_started;
}

void RunKernelClock() {
  int64_t t0 = SteadyNowNs();
  int64_t interrupt_origin = kernel::InterruptTimeOriginNs();
  uint32_t tick_count = KernelDataAddress(156);
  uint32_t interrupt_time = KernelDataAddress(120);
  uint32_t system_time = KernelDataAddress(154);
  for (;;) {
    int64_t now = SteadyNowNs();
    // The guest pointer is fetched on each pass; when the range is unavailable the tick update is
    // skipped and the loop carries on.
    auto* tick = reinterpret_cast<uint32_t*>(kernel::GuestRange(tick_count, 4));
    if (tick != nullptr) {
      // Milliseconds since the clock started, truncated to 32 bits, so the count wraps after 2^32
      // ms (about 49.7 days).
      __atomic_store_n(tick, static_cast<uint32_t>((now - t0) / 1000000), __ATOMIC_RELEASE);
    }
    // Nanoseconds divided by 100 give 100 ns units, so one second of interrupt time reads as
    // 10,000,000.
    WriteTimeRecord(interrupt_time, static_cast<uint64_t>(now - interrupt_origin) / 100);
    WriteTimeRecord(system_time, static_cast<uint64_t>(kernel::QuerySystemTime()));
    kernel::ExpireFocusBoost();
    kernel::SleepMicroseconds(500);
  }
}

}  // namespace runtime
