/*
 * Thin wrappers around mmap, mprotect, madvise and memfd. Reserved ranges are anonymous and
 * inaccessible, committing makes them read-write, and decommitting drops the pages and removes
 * access again. Guest RAM can be backed by a memfd mapped shared at a fixed address over a
 * reservation. A process-wide atomic flag lets tests make every commit fail.
 */
#include "platform/memory/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> commit_fails{false};

}  // namespace

void* ReserveAddressSpace(void* at, uint64_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // MAP_FIXED_NOREPLACE fails rather than replacing a mapping that is already there.
  if (at != nullptr) flags |= MAP_FIXED_NOREPLACE;
  void* p = mmap(at, size, PROT_NONE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (at != nullptr && p != at) {
    // Kernels before 4.17 treat the flag as a hint.
    munmap(p, size);
    return nullptr;
  }
  return p;
}

void ReleaseAddressSpace(void* base, uint64_t size) { munmap(base, size); }

int CreateSharedSection(uint64_t size) {
  int fd = memfd_create("zemtar-guest-ram", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseSharedSection(int section) {
  if (section >= 0) close(section);
}

bool MapSharedSectionAt(int section, void* at, uint64_t size) {
  void* p = mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, section, 0);
  return p == at;
}

bool CommitPages(void* at, uint64_t size) {
  if (commit_fails.load()) return false;
  return mprotect(at, size, PROT_READ | PROT_WRITE) == 0;
}

void DecommitPages(void* at, uint64_t size) {
  // Dropping the pages gives their memory back; a private anonymous range committed again later
  // reads as zeros.
  madvise(at, size, MADV_DONTNEED);
  mprotect(at, size, PROT_NONE);
}

void SetCommitFailureForTest(bool fail) { commit_fails.store(fail); }

}  // namespace platform
