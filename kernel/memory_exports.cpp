// The kernel's memory exports: pool, contiguous and system memory, kernel
// stacks, virtual memory and executable sections.
#include "base/log.h"
#include "files/guest_strings.h"
#include <algorithm>
#include <atomic>

#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/boot.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Protection value reported for every address. MmQueryAddressProtect returns it, and
// NtProtectVirtualMemory writes it as the old protection, since no per-page protection is
// consulted.
constexpr uint32_t kPageReadWriteAnswer = 4;

// Set by SetGuestRangeFreedHandler. It is atomic so MmFreeContiguousMemory can load it on any
// guest thread without a lock; nullptr means nothing is notified.
std::atomic<GuestRangeFreedHandler> range_freed_handler{nullptr};

// Both pool allocators pass 16 as AllocateSystemMemory's second argument, where
// MmAllocateSystemMemory passes 4096. ExAllocatePoolWithTag never reads its tag but still pops two
// slots.
void ExAllocatePool(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, AllocateSystemMemory(StdcallArg(ctx, 1), 16));
}
void ExAllocatePoolWithTag(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 2, AllocateSystemMemory(StdcallArg(ctx, 1), 16));
}
void ExFreePool(X86Context& ctx, unsigned char*) {
  FreeSystemMemory(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, 0);
}
void ExQueryPoolBlockSize(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, QueryAllocationSize(StdcallArg(ctx, 1)));
}
// Supplies 0, 0xFFFFFFFF and 0 for what the Ex form takes from its second to fourth arguments, so
// only the size varies.
void MmAllocateContiguousMemory(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, AllocateContiguousMemory(StdcallArg(ctx, 1), 0, 0xFFFFFFFF, 0));
}
void MmAllocateContiguousMemoryEx(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 5, AllocateContiguousMemory(StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3),
                                                 StdcallArg(ctx, 4)));
}
void MmAllocateSystemMemory(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 2, AllocateSystemMemory(StdcallArg(ctx, 1), 4096));
}
// Allocates a fresh contiguous block and returns the address just past its end, not its base: base
// 0x01000000 with size 0x5000 returns 0x01005000. A non-null padding pointer receives 0.
void MmClaimGpuInstanceMemory(X86Context& ctx, unsigned char*) {
  const uint32_t size = StdcallArg(ctx, 1);
  const uint32_t padding = StdcallArg(ctx, 2);
  if (padding != 0) WriteGuestU32(padding, 0);
  uint32_t base = AllocateContiguousMemory(size, 0, 0xFFFFFFFF, 4096);
  StdcallReturn(ctx, 2, base + size);
}
void MmCreateKernelStack(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 2, CreateKernelStack(StdcallArg(ctx, 1)));
}
void MmDeleteKernelStack(X86Context& ctx, unsigned char*) {
  DeleteKernelStack(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 2, 0);
}
// The size is looked up first because the handler needs it; an address whose recorded size is 0 is
// neither reported nor freed. The handler is called before FreeContiguousMemory, while the range
// is still allocated.
void MmFreeContiguousMemory(X86Context& ctx, unsigned char*) {
  const uint32_t address = StdcallArg(ctx, 1);
  uint32_t size = QueryAllocationSize(address);
  if (size != 0) {
    // The renderer may cache textures or buffers of this range.
    if (GuestRangeFreedHandler handler = range_freed_handler.load()) handler(address, size);
    FreeContiguousMemory(address);
  }
  StdcallReturn(ctx, 1, 0);
}
// Returns its second argument unchanged.
void MmFreeSystemMemory(X86Context& ctx, unsigned char*) {
  FreeSystemMemory(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 2, StdcallArg(ctx, 2));
}
void MmGetPhysicalAddress(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, GetPhysicalAddress(StdcallArg(ctx, 1)));
}
void MmIsAddressValid(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, IsGuestPageCommitted(StdcallArg(ctx, 1)) ? 1 : 0);
}
// Body for exports with no effect here: it pops kArgs slots and returns 0, e.g. DoNothing<3> for
// MmLockUnlockBufferPages.
template <int kArgs>
void DoNothing(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, kArgs, 0);
}
void MmQueryAddressProtect(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, kPageReadWriteAnswer); }
void MmQueryAllocationSize(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, QueryAllocationSize(StdcallArg(ctx, 1)));
}
// The first word must be the record length, 36: four bytes for that word plus eight 4-byte values
// written from record + 4. A null record or any other length returns kStatusInvalidParameter with
// nothing written.
void MmQueryStatistics(X86Context& ctx, unsigned char*) {
  const uint32_t record = StdcallArg(ctx, 1);
  if (record == 0 || ReadGuestU32(record) != 36) return StdcallReturn(ctx, 1, kStatusInvalidParameter);
  MemoryStatistics s = QueryMemoryStatistics();
  // The two committed entries are bytes (pages times 4096) while the others are page counts; 300
  // committed pages give 1228800 in both. Entries 4, 6 and 7 are always 0.
  const uint32_t values[8] = {s.total_pages, s.available_pages, s.committed_virtual_pages * 4096,
                              s.committed_virtual_pages * 4096, 0, s.pool_pages, 0, 0};
  for (int i = 0; i < 8; ++i) WriteGuestU32(record + 4 + 4 * i, values[i]);
  StdcallReturn(ctx, 1, 0);
}
// Base and size are in-out through the pointers in arguments 1 and 3. They are written back only
// on success, so a failed call leaves the guest's values as they were. The asked values are copied
// because AllocateVirtualMemory may change base and size before the log line.
void NtAllocateVirtualMemory(X86Context& ctx, unsigned char*) {
  const uint32_t base_pointer = StdcallArg(ctx, 1);
  const uint32_t size_pointer = StdcallArg(ctx, 3);
  const uint32_t type = StdcallArg(ctx, 4);
  const uint32_t protect = StdcallArg(ctx, 5);
  uint32_t base = ReadGuestU32(base_pointer);
  uint32_t size = ReadGuestU32(size_pointer);
  const uint32_t asked_base = base, asked_size = size;
  uint32_t status = AllocateVirtualMemory(base, size, type, protect);
  if (status == 0) {
    WriteGuestU32(base_pointer, base);
    WriteGuestU32(size_pointer, size);
  } else {
    LogPrint(kLogWarning, "NtAllocateVirtualMemory %08X+%X type %X failed %08X", asked_base, asked_size, type,
             status);
  }
  StdcallReturn(ctx, 5, status);
}
// Same in-out handling through the pointers in arguments 1 and 2; argument 3 goes straight to
// FreeVirtualMemory.
void NtFreeVirtualMemory(X86Context& ctx, unsigned char*) {
  const uint32_t base_pointer = StdcallArg(ctx, 1);
  const uint32_t size_pointer = StdcallArg(ctx, 2);
  uint32_t base = ReadGuestU32(base_pointer);
  uint32_t size = ReadGuestU32(size_pointer);
  uint32_t status = FreeVirtualMemory(base, size, StdcallArg(ctx, 3));
  if (status == 0) {
    WriteGuestU32(base_pointer, base);
    WriteGuestU32(size_pointer, size);
  }
  StdcallReturn(ctx, 3, status);
}
// Changes nothing and always returns 0; a non-null fourth argument receives kPageReadWriteAnswer
// as the old protection.
void NtProtectVirtualMemory(X86Context& ctx, unsigned char*) {
  const uint32_t old_protect = StdcallArg(ctx, 4);
  if (old_protect != 0) WriteGuestU32(old_protect, kPageReadWriteAnswer);
  StdcallReturn(ctx, 4, 0);
}
// An address QueryVirtualMemory rejects returns kStatusInvalidParameter and leaves the output
// untouched.
void NtQueryVirtualMemory(X86Context& ctx, unsigned char*) {
  BasicMemoryInformation info{};
  if (!QueryVirtualMemory(StdcallArg(ctx, 1), info)) return StdcallReturn(ctx, 2, kStatusInvalidParameter);
  WriteGuest(StdcallArg(ctx, 2), info);
  StdcallReturn(ctx, 2, 0);
}
// The count at header + 24 reference-counts the section. Only a call that finds 0 commits, zeroes
// and fills it, and every call adds 1, even when the commit fails. Zeroing first leaves the tail
// past the raw data at 0: virtual size 0x3000 with raw size 0x1800 copies 0x1800 bytes. The raw
// range is summed in 64 bits so it cannot wrap past the image-size check.
void XeLoadSection(X86Context& ctx, unsigned char*) {
  const uint32_t header = StdcallArg(ctx, 1);
  const uint32_t references = ReadGuestU32(header + 24);
  if (references == 0) {
    const uint32_t virtual_address = ReadGuestU32(header + 4);
    const uint32_t virtual_size = ReadGuestU32(header + 8);
    const uint32_t raw_address = ReadGuestU32(header + 12);
    const uint32_t raw_size = ReadGuestU32(header + 16);
    if (CommitGuestRange(virtual_address, virtual_size)) {
      ZeroGuest(virtual_address, virtual_size);
      const runtime::XbeImage* image = runtime::LoadedImage();
      if (image != nullptr && uint64_t{raw_address} + raw_size <= image->bytes.size()) {
        CopyToGuest(virtual_address, image->bytes.data() + raw_address, std::min(virtual_size, raw_size));
      }
    }
    std::string name = files::ReadGuestCString(ReadGuestU32(header + 20), 4096);
    LogPrint(kLogDebug, "XeLoadSection %s at %08X", name.c_str(), virtual_address);
  }
  WriteGuestU32(header + 24, references + 1);
  StdcallReturn(ctx, 1, 0);
}
// Only decrements the count and never decommits. A count already at 0 returns
// kStatusInvalidParameter instead of wrapping to 0xFFFFFFFF.
void XeUnloadSection(X86Context& ctx, unsigned char*) {
  const uint32_t header = StdcallArg(ctx, 1);
  const uint32_t references = ReadGuestU32(header + 24);
  if (references == 0) return StdcallReturn(ctx, 1, kStatusInvalidParameter);
  WriteGuestU32(header + 24, references - 1);
  StdcallReturn(ctx, 1, 0);
}

}  // namespace

// Passing nullptr turns notification off.
void SetGuestRangeFreedHandler(GuestRangeFreedHandler handler) { range_freed_handler.store(handler); }

void RegisterMemoryExports() {
  struct Row {
    uint32_t ordinal;
    const char* name;
    TranslatedFunction handler;
  };
  static const Row kRows[] = {
      {14, "ExAllocatePool", ExAllocatePool},
      {15, "ExAllocatePoolWithTag", ExAllocatePoolWithTag},
      {17, "ExFreePool", ExFreePool},
      {23, "ExQueryPoolBlockSize", ExQueryPoolBlockSize},
      {165, "MmAllocateContiguousMemory", MmAllocateContiguousMemory},
      {166, "MmAllocateContiguousMemoryEx", MmAllocateContiguousMemoryEx},
      {167, "MmAllocateSystemMemory", MmAllocateSystemMemory},
      {168, "MmClaimGpuInstanceMemory", MmClaimGpuInstanceMemory},
      {169, "MmCreateKernelStack", MmCreateKernelStack},
      {170, "MmDeleteKernelStack", MmDeleteKernelStack},
      {171, "MmFreeContiguousMemory", MmFreeContiguousMemory},
      {172, "MmFreeSystemMemory", MmFreeSystemMemory},
      {173, "MmGetPhysicalAddress", MmGetPhysicalAddress},
      {174, "MmIsAddressValid", MmIsAddressValid},
      {175, "MmLockUnlockBufferPages", DoNothing<3>},
      {176, "MmLockUnlockPhysicalPage", DoNothing<2>},
      {178, "MmPersistContiguousMemory", DoNothing<3>},
      {179, "MmQueryAddressProtect", MmQueryAddressProtect},
      {180, "MmQueryAllocationSize", MmQueryAllocationSize},
      {181, "MmQueryStatistics", MmQueryStatistics},
      {182, "MmSetAddressProtect", DoNothing<3>},
      {184, "NtAllocateVirtualMemory", NtAllocateVirtualMemory},
      {199, "NtFreeVirtualMemory", NtFreeVirtualMemory},
      {204, "NtProtectVirtualMemory", NtProtectVirtualMemory},
      {217, "NtQueryVirtualMemory", NtQueryVirtualMemory},
      {327, "XeLoadSection", XeLoadSection},
      {328, "XeUnloadSection", XeUnloadSection},
  };
  for (const Row& row : kRows) runtime::RegisterKernelExport(row.ordinal, row.name, row.handler);
}

}  // namespace kernel
