/*
 * Manages the guest's 4 GB address space inside one host reservation. Two RAM windows are mapped
 * to a single shared section, so the same bytes show through either, and all other memory is
 * committed page by page on demand. Four region allocators keep free and used extents for user
 * virtual memory, contiguous RAM, system pool and kernel stacks, while virtual_regions records
 * each user reservation with per-page commit flags. Allocator and map changes happen under
 * guest_memory_mutex, but access checks read guest_page_map without it. A decommit clears the map,
 * then waits through the HostGuestAccess epoch counters for copies already in flight before the
 * pages are released.
 */
#include "kernel/guest_memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "app/telemetry.h"
#include "platform/memory/memory.h"

namespace kernel {
namespace {

constexpr uint64_t kSpaceSize = 0x100000000ull;
// The guard after the space is as large as the space, so any u32 length
// added to any guest address stays inside no-access memory.
constexpr uint64_t kGuardSize = 0x100000000ull;
// Reservations, images and kernel stacks are rounded to this 64 KB granule; commits work in pages.
constexpr uint32_t kGranule = 0x10000;

// free maps start to length of available extents, kept apart and merged by ReleaseRegion; used
// maps start to length of claimed blocks, looked up again when they are freed.
struct RegionAllocator {
  std::map<uint32_t, uint32_t> free;
  std::map<uint32_t, uint32_t> used;
};

// One reservation in the user range: its size, the protection given when it was reserved, and one
// commit flag per page, whose runs QueryVirtualMemory reports.
struct VirtualRegion {
  uint32_t size = 0;
  uint32_t protect = 0;
  std::vector<uint8_t> committed;  // one byte per 4 KB page
};

// Host address of guest address 0; null until ReserveGuestSpace succeeds.
unsigned char* guest_base = nullptr;
std::mutex guest_memory_mutex;
// Written under guest_memory_mutex, read without it by every guest access
// check, so each byte is used as an atomic (PageMapped, SetPageMap).
uint8_t guest_page_map[kSpaceSize / kPageSize];
// Set once the free lists are seeded; the init and allocation entry points seed them lazily
// through InitRegionMapsLocked.
bool maps_ready = false;
RegionAllocator user_region;
RegionAllocator contiguous_region;
RegionAllocator pool_region;
RegionAllocator stack_region;
std::map<uint32_t, VirtualRegion> virtual_regions;
// Lets DeleteKernelStack, which is given only the top, find the claimed block.
std::map<uint32_t, uint32_t> kernel_stacks;  // top -> allocation start

// Host copies in flight, counted in two slots: a free flips the epoch and
// waits for the slot of the copies that may have checked before its page map
// change (copies that start later see the cleared map).
std::atomic<uint32_t> host_access_epoch{0};
// Indexed by the epoch's low bit.
std::atomic<int32_t> host_accesses[2];

void WaitForHostAccesses() {
  // Flipping the epoch sends new accesses to the other slot; only those counted in the old slot,
  // which registered before the flip, are awaited.
  const uint32_t old = host_access_epoch.fetch_add(1, std::memory_order_seq_cst) & 1;
  while (host_accesses[old].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

// Works for any nonzero alignment; for example, AlignUp(0x12345, 0x10000) is 0x20000.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint64_t AlignDown(uint64_t value, uint64_t alignment) { return value / alignment * alignment; }

// Both windows are backed by the shared section mapped in ReserveGuestSpace, so their pages count
// as committed without any page map entry.
bool InRamWindow(uint32_t address) {
  return (address >= kRamWindow && address < kRamWindow + kRamSize) ||
         (address >= kRamAliasWindow && address < kRamAliasWindow + kRamSize);
}

bool PageMapped(uint64_t page) { return std::atomic_ref(guest_page_map[page]).load() != 0; }

// A decommit clears the map before it waits for the host copies that may
// have seen the pages committed: sequentially consistent, as their counts.
void SetPageMap(uint64_t first, uint64_t end, uint8_t value) {
  for (uint64_t page = first / kPageSize; page < end / kPageSize; ++page) {
    if (value != 0) std::atomic_ref(guest_page_map[page]).store(value, std::memory_order_release);
    else std::atomic_ref(guest_page_map[page]).store(value);
  }
}

bool CommitLocked(uint32_t address, uint64_t length) {
  if (length == 0 || InRamWindow(address)) return true;
  uint64_t first = AlignDown(address, kPageSize);
  // Rounds out to whole pages and clamps the end at 4 GB; for example, 0x10 bytes at 0x12345 cover
  // 0x12000 to 0x13000.
  uint64_t end = std::min(AlignUp(uint64_t{address} + length, kPageSize), kSpaceSize);
  if (guest_base == nullptr || !platform::CommitPages(guest_base + first, end - first)) {
    LogPrint(kLogError, "memory: commit %08X+%X failed", static_cast<uint32_t>(first),
             static_cast<uint32_t>(end - first));
    return false;
  }
  // The map byte is set only after platform::CommitPages succeeded, so a reader never sees a
  // mapped page that was not committed.
  SetPageMap(first, end, 1);
  return true;
}

// The map first, then the pages once no host copy that saw them committed
// is still running.
void DecommitLocked(uint32_t address, uint64_t length) {
  if (length == 0 || InRamWindow(address) || guest_base == nullptr) return;
  uint64_t first = AlignDown(address, kPageSize);
  uint64_t end = std::min(AlignUp(uint64_t{address} + length, kPageSize), kSpaceSize);
  SetPageMap(first, end, 0);
  // The wait runs with guest_memory_mutex held, so no commit can map these pages again while it
  // lasts.
  WaitForHostAccesses();
  platform::DecommitPages(guest_base + first, end - first);
}

void InitRegionMapsLocked() {
  if (maps_ready) return;
  maps_ready = true;
  // The user range runs from 0x10000 up to 0x7FFE0000; the other regions start at their base
  // constants.
  user_region.free[0x00010000] = 0x7FFD0000;
  contiguous_region.free[kContiguousBase] = 0x03F00000;
  pool_region.free[kPoolBase] = 0x10000000;
  stack_region.free[kKernelStackBase] = 0x10000000;
}

void CarveRegion(RegionAllocator& region, uint32_t address, uint64_t length) {
  // Finds the free extent that starts at or below address.
  auto it = region.free.upper_bound(address);
  if (it == region.free.begin()) return;
  --it;
  uint64_t s = it->first;
  uint64_t end = s + it->second;
  // A range that no single free extent wholly holds leaves the free map unchanged.
  if (uint64_t{address} + length > end) return;
  region.free.erase(it);
  // Keeps the pieces before and after the range. For example, free 0x10000+0x30000 carved at
  // 0x20000 for 0x10000 leaves 0x10000+0x10000 and 0x30000+0x10000.
  if (s < address) region.free[static_cast<uint32_t>(s)] = static_cast<uint32_t>(address - s);
  if (address + length < end) {
    region.free[static_cast<uint32_t>(address + length)] =
        static_cast<uint32_t>(end - address - length);
  }
}

void ClaimRegion(RegionAllocator& region, uint32_t address, uint32_t length) {
  CarveRegion(region, address, length);
  region.used[address] = length;
}

void ReleaseRegion(RegionAllocator& region, uint32_t address, uint32_t length) {
  // Merges with the following extent, then with the preceding one, so adjacent free extents do not
  // stay split. Freeing 0x20000+0x10000 between the two pieces above restores 0x10000+0x30000.
  auto [it, inserted] = region.free.emplace(address, length);
  auto next = std::next(it);
  if (next != region.free.end() && uint64_t{it->first} + it->second == next->first) {
    it->second += next->second;
    region.free.erase(next);
  }
  if (it != region.free.begin()) {
    auto prev = std::prev(it);
    if (uint64_t{prev->first} + prev->second == it->first) {
      prev->second += it->second;
      region.free.erase(it);
    }
  }
}

// Returns the claimed address, or 0. `high` is the last usable byte.
uint32_t FindFreeRegion(RegionAllocator& region, uint64_t length, uint64_t alignment, uint64_t low,
                        uint64_t high, bool top_down) {
  if (alignment == 0) alignment = 1;
  // A zero length, or one that does not fit in 32 bits, claims nothing.
  if (length == 0 || length > 0xFFFFFFFFull) return 0;
  if (!top_down) {
    for (auto [s, n] : region.free) {
      // Bottom-up first fit: the lowest aligned start at or above low whose block ends inside the
      // extent with its last byte at or below high.
      uint64_t a = AlignUp(std::max<uint64_t>(low, s), alignment);
      if (a + length <= uint64_t{s} + n && a + length - 1 <= high) {
        ClaimRegion(region, static_cast<uint32_t>(a), static_cast<uint32_t>(length));
        return static_cast<uint32_t>(a);
      }
    }
    return 0;
  }
  for (auto it = region.free.rbegin(); it != region.free.rend(); ++it) {
    uint64_t s = it->first;
    // Top-down, searching extents from the highest: the highest aligned start whose block ends by
    // the extent's end or high + 1. For example, the user extent with high 0x7FFDFFFF and 0x20000
    // bytes at 64 KB alignment gives 0x7FFC0000.
    uint64_t e = std::min(high + 1, s + it->second);
    // Skips an extent whose usable end is below the length, where e - length would wrap.
    if (e < length) continue;
    uint64_t a = AlignDown(e - length, alignment);
    if (a >= s && a >= low) {
      ClaimRegion(region, static_cast<uint32_t>(a), static_cast<uint32_t>(length));
      return static_cast<uint32_t>(a);
    }
  }
  return 0;
}

// The region whose [start, start + size) holds address, or end() when none does.
std::map<uint32_t, VirtualRegion>::iterator FindVirtualRegion(uint32_t address) {
  auto it = virtual_regions.upper_bound(address);
  if (it == virtual_regions.begin()) return virtual_regions.end();
  --it;
  if (uint64_t{address} >= uint64_t{it->first} + it->second.size) return virtual_regions.end();
  return it;
}

uint64_t SumUsed(const RegionAllocator& region) {
  uint64_t sum = 0;
  for (auto [a, n] : region.used) sum += n;
  return sum;
}

}  // namespace

bool ReserveGuestSpace() {
  // A second call keeps the existing reservation.
  if (guest_base != nullptr) return true;
  // One section of kRamSize bytes, mapped below at both RAM windows; a failed creation makes the
  // loop stop at once.
  int section = platform::CreateSharedSection(kRamSize);
  static const uint64_t kCandidates[] = {0x100000000ull, 0x200000000ull, 0x300000000ull,
                                         0x400000000ull, 0x800000000ull, 0x1000000000ull,
                                         0, 0, 0, 0};
  // Fixed host addresses are tried first; the zero entries pass a null address to the platform.
  for (uint64_t candidate : kCandidates) {
    if (section < 0) break;
    void* at = reinterpret_cast<void*>(candidate);
    // The space and the equal-sized guard behind it are reserved in one piece.
    auto* base = static_cast<unsigned char*>(
        platform::ReserveAddressSpace(at, kSpaceSize + kGuardSize));
    if (base == nullptr) continue;
    // Both windows must map; otherwise the whole reservation is released and the next candidate is
    // tried.
    if (platform::MapSharedSectionAt(section, base + kRamWindow, kRamSize) &&
        platform::MapSharedSectionAt(section, base + kRamAliasWindow, kRamSize)) {
      guest_base = base;
      break;
    }
    platform::ReleaseAddressSpace(base, kSpaceSize + kGuardSize);
  }
  // The section handle is closed whether or not a reservation succeeded.
  platform::CloseSharedSection(section);
  if (guest_base == nullptr) {
    LogPrint(kLogError, "memory: could not reserve the 4 GB guest space");
    return false;
  }
  LogPrint(kLogDebug, "memory: guest space at %p", static_cast<void*>(guest_base));
  return true;
}

unsigned char* GetGuestBase() { return guest_base; }

HostGuestAccess::HostGuestAccess() {
  for (;;) {
    // Registers in the current epoch's slot, then checks that the epoch did not flip meanwhile; if
    // it did, the count moves to the new slot. An access counted in a slot the waiter ignores
    // therefore began after the flip and sees the cleared map.
    slot = host_access_epoch.load(std::memory_order_seq_cst) & 1;
    host_accesses[slot].fetch_add(1, std::memory_order_seq_cst);
    if ((host_access_epoch.load(std::memory_order_seq_cst) & 1) == slot) return;
    host_accesses[slot].fetch_sub(1, std::memory_order_seq_cst);
  }
}

// Releases the slot it took, whatever the epoch is now.
HostGuestAccess::~HostGuestAccess() { host_accesses[slot].fetch_sub(1, std::memory_order_seq_cst); }

bool CommitGuestRange(uint32_t address, uint32_t length) {
  // Zero lengths and RAM-window starts need no lock.
  if (length == 0 || InRamWindow(address)) return true;
  std::lock_guard lock(guest_memory_mutex);
  return CommitLocked(address, length);
}

void DecommitGuestRange(uint32_t address, uint32_t length) {
  if (InRamWindow(address)) return;
  std::lock_guard lock(guest_memory_mutex);
  DecommitLocked(address, length);
}

bool IsGuestPageCommitted(uint32_t address) {
  if (InRamWindow(address)) return true;
  return PageMapped(address / kPageSize);
}

bool IsGuestRangeCommitted(uint32_t address, uint64_t length) {
  // Ranges running past 4 GB fail, as does any check made before the space is reserved.
  if (guest_base == nullptr || uint64_t{address} + length > kSpaceSize) return false;
  if (length == 0) return true;
  // Away from the RAM windows (whole pages, always committed) the page map
  // answers for the whole range in one pass of atomic reads (as PageMapped):
  // the mixer checks a voice's buffer every pass.
  const uint64_t first = address / kPageSize;
  // Page indices of the first byte and one past the last; for example, 2 bytes at 0x1FFF give
  // pages 1 and 2.
  const uint64_t end = (uint64_t{address} + length - 1) / kPageSize + 1;
  auto overlaps = [&](uint64_t window) {
    return first < (window + kRamSize) / kPageSize && end > window / kPageSize;
  };
  if (!overlaps(kRamWindow) && !overlaps(kRamAliasWindow)) {
    for (uint64_t page = first; page < end; ++page) {
      if (!PageMapped(page)) return false;
    }
    return true;
  }
  // Near a RAM window each page is asked separately, and pages in the window answer committed.
  for (uint64_t page = AlignDown(address, kPageSize); page < uint64_t{address} + length;
       page += kPageSize) {
    if (!IsGuestPageCommitted(static_cast<uint32_t>(page))) return false;
  }
  return true;
}

void InitRegionMaps() {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
}

bool InitGuestMemory(uint32_t image_base, uint32_t image_size) {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
  // The image is rounded out to 64 KB, taken out of the user free list and recorded as one
  // read-write region, fully committed. It gets no used entry, since virtual_regions tracks it.
  uint64_t start = AlignDown(image_base, kGranule);
  uint64_t end = std::min(AlignUp(uint64_t{image_base} + image_size, kGranule), kSpaceSize);
  uint64_t length = end - start;
  CarveRegion(user_region, static_cast<uint32_t>(start), length);
  VirtualRegion& region = virtual_regions[static_cast<uint32_t>(start)];
  region.size = static_cast<uint32_t>(length);
  region.protect = kPageReadWrite;
  region.committed.assign(length / kPageSize, 1);
  return CommitLocked(static_cast<uint32_t>(start), length);
}

uint32_t AllocateVirtualMemory(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect) {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
  if (size == 0) return kStatusInvalidParameter;
  uint32_t reserved_here = 0;
  // Reserves when asked to, or when a commit gives no base; a commit with a base uses an existing
  // reservation.
  if ((type & kMemReserve) != 0 || ((type & kMemCommit) != 0 && base == 0)) {
    uint64_t start;
    uint64_t length;
    if (base != 0) {
      // A given base is rounded out to 64 KB, and the whole span must lie in one free extent. For
      // example, base 0x00401234 with size 0x2000 reserves 0x400000 for 0x10000.
      start = AlignDown(base, kGranule);
      length = AlignUp(uint64_t{base} + size, kGranule) - start;
      auto it = user_region.free.upper_bound(static_cast<uint32_t>(start));
      if (it == user_region.free.begin()) return kStatusConflictingAddresses;
      --it;
      if (start + length > uint64_t{it->first} + it->second) return kStatusConflictingAddresses;
      CarveRegion(user_region, static_cast<uint32_t>(start), length);
    } else {
      length = AlignUp(size, kGranule);
      start = FindFreeRegion(user_region, length, kGranule, 0x10000, 0x7FFDFFFF,
                             (type & kMemTopDown) != 0);
      if (start == 0) return kStatusNoMemory;
      // Only virtual_regions tracks user reservations, so the used entry that FindFreeRegion added
      // is dropped.
      user_region.used.erase(static_cast<uint32_t>(start));
    }
    VirtualRegion& region = virtual_regions[static_cast<uint32_t>(start)];
    region.size = static_cast<uint32_t>(length);
    region.protect = protect;
    region.committed.assign(length / kPageSize, 0);
    base = static_cast<uint32_t>(start);
    size = static_cast<uint32_t>(length);
    reserved_here = base;
  }
  // Reserve only: base and size now describe the 64 KB-rounded reservation.
  if ((type & kMemCommit) == 0) return 0;

  auto it = FindVirtualRegion(base);
  if (it == virtual_regions.end()) return kStatusInvalidPageProtection;
  uint64_t region_end = uint64_t{it->first} + it->second.size;
  // Commits whole pages, from base's page to the page end after base + size, and only inside the
  // found region.
  uint64_t end = AlignUp(uint64_t{base} + size, kPageSize);
  if (end > region_end) return kStatusConflictingAddresses;
  uint64_t first = AlignDown(base, kPageSize);
  if (!CommitLocked(static_cast<uint32_t>(first), end - first)) {
    // The guest must not believe it owns pages it cannot touch.
    if (reserved_here != 0) {
      ReleaseRegion(user_region, it->first, it->second.size);
      virtual_regions.erase(it);
    }
    return kStatusNoMemory;
  }
  PerfAddVirtualAlloc(static_cast<uint32_t>(end - first));
  // Marks the committed pages in the region's flags, with offsets taken from the region start.
  std::fill(it->second.committed.begin() + (first - it->first) / kPageSize,
            it->second.committed.begin() + (end - it->first) / kPageSize, 1);
  // Reports back the page-rounded range that was committed.
  base = static_cast<uint32_t>(first);
  size = static_cast<uint32_t>(end - first);
  return 0;
}

uint32_t FreeVirtualMemory(uint32_t& base, uint32_t& size, uint32_t free_type) {
  std::lock_guard lock(guest_memory_mutex);
  auto it = FindVirtualRegion(base);
  if (it == virtual_regions.end()) return kStatusMemoryNotAllocated;
  uint32_t start = it->first;
  uint64_t region_end = uint64_t{start} + it->second.size;
  // A release frees the whole reservation that holds base, whatever part base points into, and
  // ignores size.
  if (free_type == kMemRelease) {
    uint32_t length = it->second.size;
    DecommitLocked(start, length);
    virtual_regions.erase(it);
    ReleaseRegion(user_region, start, length);
    base = start;
    size = length;
    return 0;
  }
  // A decommit covers the pages from base's page; size 0 runs to the region end.
  uint64_t first = AlignDown(base, kPageSize);
  // A length past the region would decommit a neighbour's pages.
  uint64_t end = size == 0 ? region_end
                           : std::min(AlignUp(uint64_t{base} + size, kPageSize), region_end);
  DecommitLocked(static_cast<uint32_t>(first), end - first);
  std::fill(it->second.committed.begin() + (first - start) / kPageSize,
            it->second.committed.begin() + (end - start) / kPageSize, 0);
  base = static_cast<uint32_t>(first);
  size = static_cast<uint32_t>(end - first);
  return 0;
}

bool QueryVirtualMemory(uint32_t address, BasicMemoryInformation& info) {
  std::lock_guard lock(guest_memory_mutex);
  info = {};
  info.base_address = static_cast<uint32_t>(AlignDown(address, kPageSize));
  auto it = FindVirtualRegion(address);
  if (it != virtual_regions.end()) {
    const VirtualRegion& region = it->second;
    // Reports the run of pages from address's page that share its commit state, stopping at the
    // region end. For example, pages committed, committed, reserved, queried at the first, give 2
    // pages.
    size_t page = (address - it->first) / kPageSize;
    uint8_t state = region.committed[page];
    size_t count = 0;
    while (page + count < region.committed.size() && region.committed[page + count] == state) {
      ++count;
    }
    info.allocation_base = it->first;
    info.allocation_protect = region.protect;
    info.region_size = static_cast<uint32_t>(count * kPageSize);
    info.state = state ? kMemCommit : kMemReserve;
    info.protect = state ? region.protect : 0;
    info.type = kMemPrivate;
    return true;
  }
  // Outside any region the free span runs to the next region's start or to kUserEnd, and is one
  // page when nothing lies ahead. Addresses at or above kUserEnd return false.
  auto next = virtual_regions.upper_bound(address);
  uint32_t next_start = next == virtual_regions.end() ? kUserEnd : next->first;
  info.region_size =
      next_start > info.base_address ? next_start - info.base_address : kPageSize;
  info.state = kMemFree;
  info.protect = kPageNoAccess;
  return address < kUserEnd;
}

uint32_t AllocateContiguousMemory(uint32_t size, uint32_t lowest, uint32_t highest,
                                  uint32_t alignment) {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
  // Rounds the size up to pages, at least one page, and raises the alignment to at least a page.
  uint64_t length = AlignUp(size, kPageSize);
  if (length == 0) length = kPageSize;
  uint64_t align = std::max<uint32_t>(alignment, kPageSize);
  // Both bounds are folded into the RAM window by keeping their offset within kRamSize, with the
  // upper one capped at the last RAM byte.
  uint64_t low = (lowest & (kRamSize - 1)) | kRamWindow;
  uint64_t high = std::min<uint32_t>(highest, kRamSize - 1) | kRamWindow;
  // Top-down, so contiguous blocks fill from the highest fitting address.
  uint32_t a = FindFreeRegion(contiguous_region, length, align, low, high, true);
  if (a == 0) {
    LogPrint(kLogError,
             "memory: contiguous allocation of %X bytes failed (%X..%X align %X), %llu KB in use",
             static_cast<uint32_t>(length), lowest, highest, static_cast<uint32_t>(align),
             static_cast<unsigned long long>(SumUsed(contiguous_region) / 1024));
    return 0;
  }
  CommitLocked(a, length);
  PerfAddContigAlloc(static_cast<uint32_t>(length));
  // The block is zeroed before the guest gets it.
  std::memset(guest_base + a, 0, length);
  return a;
}

void FreeContiguousMemory(uint32_t address) {
  // An address in the alias window is shifted down by 0x70000000 before the lookup, since used
  // holds the addresses FindFreeRegion returned; unknown addresses are ignored.
  if (address >= kRamAliasWindow && address < kRamAliasWindow + kRamSize) address -= 0x70000000;
  std::lock_guard lock(guest_memory_mutex);
  auto it = contiguous_region.used.find(address);
  if (it == contiguous_region.used.end()) return;
  uint32_t length = it->second;
  contiguous_region.used.erase(it);
  ReleaseRegion(contiguous_region, address, length);
  DecommitLocked(address, length);
}

uint32_t AllocateSystemMemory(uint32_t size, uint32_t alignment) {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
  // Rounds the size to 16 bytes, at least 16, and the alignment to at least 16; the search is
  // first fit below 0xC0000000.
  uint64_t length = AlignUp(size, 16);
  if (length == 0) length = 16;
  uint64_t align = alignment > 16 ? alignment : 16;
  for (auto [s, n] : pool_region.free) {
    uint64_t a = AlignUp(std::max<uint64_t>(s, kPoolBase), align);
    if (a + length <= uint64_t{s} + n && a + length <= 0xC0000000ull) {
      ClaimRegion(pool_region, static_cast<uint32_t>(a), static_cast<uint32_t>(length));
      // A failed commit undoes the claim in both maps.
      if (!CommitLocked(static_cast<uint32_t>(a), length)) {
        pool_region.used.erase(static_cast<uint32_t>(a));
        ReleaseRegion(pool_region, static_cast<uint32_t>(a), static_cast<uint32_t>(length));
        return 0;
      }
      std::memset(guest_base + a, 0, length);
      return static_cast<uint32_t>(a);
    }
  }
  return 0;
}

void FreeSystemMemory(uint32_t address) {
  std::lock_guard lock(guest_memory_mutex);
  auto it = pool_region.used.find(address);
  if (it == pool_region.used.end()) return;
  uint32_t length = it->second;
  pool_region.used.erase(it);
  // The pages stay committed, because blocks of 16-byte granularity can share a page with their
  // neighbours.
  ReleaseRegion(pool_region, address, length);
}

uint32_t CreateKernelStack(uint32_t size) {
  std::lock_guard lock(guest_memory_mutex);
  InitRegionMapsLocked();
  // The stack is rounded to 64 KB, with one more uncommitted granule below it. For example, 0x3000
  // bytes at a claim 0x20000, commit a + 0x10000 to a + 0x20000 and return top a + 0x20000.
  uint64_t stack = AlignUp(size, kGranule);
  uint64_t total = stack + kGranule;
  for (auto [s, n] : stack_region.free) {
    uint64_t a = AlignUp(std::max<uint64_t>(s, kKernelStackBase), kGranule);
    if (a + total <= uint64_t{s} + n && a + total <= 0xE0000000ull) {
      ClaimRegion(stack_region, static_cast<uint32_t>(a), static_cast<uint32_t>(total));
      if (!CommitLocked(static_cast<uint32_t>(a + kGranule), stack)) {
        stack_region.used.erase(static_cast<uint32_t>(a));
        ReleaseRegion(stack_region, static_cast<uint32_t>(a), static_cast<uint32_t>(total));
        return 0;
      }
      uint32_t top = static_cast<uint32_t>(a + total);
      kernel_stacks[top] = static_cast<uint32_t>(a);
      return top;
    }
  }
  return 0;
}

void DeleteKernelStack(uint32_t top) {
  std::lock_guard lock(guest_memory_mutex);
  auto it = kernel_stacks.find(top);
  if (it == kernel_stacks.end()) return;
  uint32_t start = it->second;
  auto used = stack_region.used.find(start);
  if (used != stack_region.used.end()) {
    uint32_t total = used->second;
    stack_region.used.erase(used);
    ReleaseRegion(stack_region, start, total);
    // Decommits the whole claim, the uncommitted lowest granule included.
    DecommitLocked(start, total);
  }
  kernel_stacks.erase(it);
}

// Returns the block size for the start of a contiguous or pool block. Otherwise it returns the
// bytes from address to the end of its virtual region, or 0 when there is none.
uint32_t QueryAllocationSize(uint32_t address) {
  if (address >= kRamAliasWindow && address < kRamAliasWindow + kRamSize) address -= 0x70000000;
  std::lock_guard lock(guest_memory_mutex);
  auto c = contiguous_region.used.find(address);
  if (c != contiguous_region.used.end() && c->second != 0) return c->second;
  auto p = pool_region.used.find(address);
  if (p != pool_region.used.end() && p->second != 0) return p->second;
  auto v = FindVirtualRegion(address);
  if (v != virtual_regions.end()) return v->first + v->second.size - address;
  return 0;
}

uint32_t GetPhysicalAddress(uint32_t address) {
  // Masks with kRamSize - 1, so either window gives the same offset; other addresses pass
  // unchanged.
  return InRamWindow(address) ? address & (kRamSize - 1) : address;
}

uint32_t PhysicalToVirtual(uint32_t physical) {
  // Offsets inside RAM map into the primary window; larger values pass unchanged.
  return physical <= kRamSize - 1 ? physical + kRamWindow : physical;
}

MemoryStatistics QueryMemoryStatistics() {
  std::lock_guard lock(guest_memory_mutex);
  MemoryStatistics stats{};
  // The total counts RAM pages only, yet virtual commits are charged against it too, so available
  // is clamped at 0.
  stats.total_pages = kRamSize / kPageSize;
  for (const auto& [start, region] : virtual_regions) {
    stats.committed_virtual_pages +=
        static_cast<uint32_t>(std::count(region.committed.begin(), region.committed.end(), 1));
  }
  stats.contiguous_pages = static_cast<uint32_t>(SumUsed(contiguous_region) / kPageSize);
  // Pool bytes round down to pages, so a pool under one page counts as none.
  stats.pool_pages = static_cast<uint32_t>(SumUsed(pool_region) / kPageSize);
  uint64_t in_use = uint64_t{stats.committed_virtual_pages} + stats.contiguous_pages + stats.pool_pages;
  stats.available_pages = in_use < stats.total_pages ? stats.total_pages - static_cast<uint32_t>(in_use) : 0;
  return stats;
}

void ResetGuestMemoryForTest() {
  std::lock_guard lock(guest_memory_mutex);
  if (guest_base != nullptr) {
    // Scans every page of the 4 GB map and decommits those still mapped, then zeroes RAM, which
    // has no map entries.
    for (uint64_t page = 0; page < kSpaceSize / kPageSize; ++page) {
      if (PageMapped(page)) {
        platform::DecommitPages(guest_base + page * kPageSize, kPageSize);
        std::atomic_ref(guest_page_map[page]).store(0);
      }
    }
    std::memset(guest_base + kRamWindow, 0, kRamSize);
  }
  maps_ready = false;
  user_region = {};
  contiguous_region = {};
  pool_region = {};
  stack_region = {};
  virtual_regions.clear();
  kernel_stacks.clear();
}

}  // namespace kernel
