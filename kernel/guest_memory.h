#pragma once

#include <cstdint>

// The 4 GB guest address space: one host reservation, the 64 MB RAM section
// seen at 0x80000000 and again at 0xF0000000, and the four allocation
// regions of the kernel (user, contiguous, pool, kernel stacks). A no-access
// guard follows the 4 GB so an (address + length) overrun faults instead of
// reaching host memory. Guest memory contents are not locked: guest and host
// code read and write them directly; host copies hold a HostGuestAccess so a
// free cannot pull pages from under them.

namespace kernel {

constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kRamSize = 0x4000000;
constexpr uint32_t kRamWindow = 0x80000000;
constexpr uint32_t kRamAliasWindow = 0xF0000000;
constexpr uint32_t kContiguousBase = 0x80100000;
constexpr uint32_t kPoolBase = 0xB0000000;
constexpr uint32_t kKernelStackBase = 0xD0000000;
constexpr uint32_t kUserEnd = 0x7FFE0000;

// NT constants the allocators take and return.
constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemFree = 0x10000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kMemDecommit = 0x4000;
constexpr uint32_t kMemRelease = 0x8000;
constexpr uint32_t kMemTopDown = 0x100000;
constexpr uint32_t kPageNoAccess = 1;
constexpr uint32_t kPageReadWrite = 4;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kStatusConflictingAddresses = 0xC0000018;
constexpr uint32_t kStatusInvalidPageProtection = 0xC0000045;
constexpr uint32_t kStatusMemoryNotAllocated = 0xC000009F;

// The kernel's basic information record (seven u32, guest layout).
struct BasicMemoryInformation {
  uint32_t base_address;
  uint32_t allocation_base;
  uint32_t allocation_protect;
  uint32_t region_size;
  uint32_t state;
  uint32_t protect;
  uint32_t type;
};

struct MemoryStatistics {
  uint32_t total_pages;
  uint32_t available_pages;
  uint32_t committed_virtual_pages;
  uint32_t contiguous_pages;
  uint32_t pool_pages;
};

// Reserves the space and maps the RAM section; later calls return true at
// once. Logs its own failure.
bool ReserveGuestSpace();
// Host address of guest address 0; null before ReserveGuestSpace.
unsigned char* GetGuestBase();

// Host code on a thread of its own (network receive, file I/O, the mixer)
// that checks a guest range and then copies into or out of it holds one of
// these from the check to the end of the copy: freeing clears the page map
// first and keeps the pages mapped until every such copy has ended. Guest
// code takes none. Hold it only around copies, never around a wait.
struct HostGuestAccess {
  HostGuestAccess();
  ~HostGuestAccess();
  HostGuestAccess(const HostGuestAccess&) = delete;
  HostGuestAccess& operator=(const HostGuestAccess&) = delete;
  uint32_t slot;
};

bool CommitGuestRange(uint32_t address, uint32_t length);
void DecommitGuestRange(uint32_t address, uint32_t length);
bool IsGuestPageCommitted(uint32_t address);
// True when every page of [address, address + length) is committed and the
// range lies inside the 4 GB.
bool IsGuestRangeCommitted(uint32_t address, uint64_t length);

// Reserves and commits the executable image's range at boot.
bool InitGuestMemory(uint32_t image_base, uint32_t image_size);
void InitRegionMaps();

// The NT virtual-memory calls; statuses as the kernel reports them. A commit
// that the host refuses reports STATUS_NO_MEMORY.
uint32_t AllocateVirtualMemory(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect);
uint32_t FreeVirtualMemory(uint32_t& base, uint32_t& size, uint32_t free_type);
bool QueryVirtualMemory(uint32_t address, BasicMemoryInformation& info);

// Each returns the guest address of zeroed, committed memory, or 0.
uint32_t AllocateContiguousMemory(uint32_t size, uint32_t lowest, uint32_t highest,
                                  uint32_t alignment);
void FreeContiguousMemory(uint32_t address);
uint32_t AllocateSystemMemory(uint32_t size, uint32_t alignment);
void FreeSystemMemory(uint32_t address);
// Returns the stack top, or 0.
uint32_t CreateKernelStack(uint32_t size);
void DeleteKernelStack(uint32_t top);

uint32_t QueryAllocationSize(uint32_t address);
uint32_t GetPhysicalAddress(uint32_t address);
uint32_t PhysicalToVirtual(uint32_t physical);
MemoryStatistics QueryMemoryStatistics();

// Called with [address, address + size) before the contiguous memory there is
// freed: the renderer drops what it keeps of the range. The renderer sits
// above the kernel; the start-up installs it. Null: nothing.
using GuestRangeFreedHandler = void (*)(uint32_t address, uint32_t size);
void SetGuestRangeFreedHandler(GuestRangeFreedHandler handler);

// Test hook: forgets every allocation (the reservation stays) so each test
// starts from empty region maps.
void ResetGuestMemoryForTest();

}  // namespace kernel
