#pragma once

#include <cstdint>

// Address-space reservation, shared sections and page commit for the guest
// space. Reserved ranges have no access until committed.

namespace platform {

// Reserves `size` bytes without access at exactly `at`, or anywhere when `at`
// is null. Returns the base, or null when the range is not free.
void* ReserveAddressSpace(void* at, uint64_t size);
void ReleaseAddressSpace(void* base, uint64_t size);

// A shared, read-write, zero-filled memory section; -1 on failure.
int CreateSharedSection(uint64_t size);
void CloseSharedSection(int section);
// Maps the whole section read-write at exactly `at`, over a reservation.
bool MapSharedSectionAt(int section, void* at, uint64_t size);

// Makes reserved pages readable and writable (zero-filled on first touch).
bool CommitPages(void* at, uint64_t size);
// Discards the pages' contents and makes them inaccessible again.
void DecommitPages(void* at, uint64_t size);

// Test hook: the next commits fail while set.
void SetCommitFailureForTest(bool fail);

}  // namespace platform
