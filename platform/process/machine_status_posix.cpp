/*
 * Reads memory figures from /proc/meminfo, the processor count from sysconf and free disk space
 * from statvfs. Available commit depends on the kernel's over-commit mode. Under an enforced limit
 * it is the room left below that limit; otherwise it is available memory plus free swap.
 */
#include "platform/process/machine_status.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

// Over-commit mode 2 is the one where the kernel enforces a commit limit,
// as Windows does; in the other modes what can still be committed is what
// memory and swap have free.
bool CommitLimitEnforced() {
  std::ifstream in("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  return (in >> mode) && mode == 2;
}

}  // namespace

bool ReadMemoryStatus(MemoryStatus* status) {
  *status = {};
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  uint64_t total = 0, available = 0, swap_free = 0, commit_limit = 0, committed = 0;
  bool have_total = false, have_available = false;
  std::string line;
  while (std::getline(in, line)) {
    char name[64];
    unsigned long long value = 0;
    if (std::sscanf(line.c_str(), "%63[^:]: %llu", name, &value) != 2) continue;
    // /proc/meminfo gives kB: 16384 becomes 16777216 bytes. Lines with no number after the colon
    // were skipped above.
    const uint64_t bytes = uint64_t(value) * 1024;
    if (std::strcmp(name, "MemTotal") == 0) total = bytes, have_total = true;
    else if (std::strcmp(name, "MemAvailable") == 0) available = bytes, have_available = true;
    else if (std::strcmp(name, "SwapFree") == 0) swap_free = bytes;
    else if (std::strcmp(name, "CommitLimit") == 0) commit_limit = bytes;
    else if (std::strcmp(name, "Committed_AS") == 0) committed = bytes;
  }
  // Only MemTotal and MemAvailable are required; missing swap or commit lines leave those figures
  // at 0.
  if (!have_total || !have_available) return false;
  status->total_physical = total;
  status->available_physical = available;
  if (CommitLimitEnforced()) {
    // Clamped because Committed_AS can exceed CommitLimit: a limit of 8 GiB with 9 GiB committed
    // gives 0, not a wrapped value.
    status->available_commit = commit_limit > committed ? commit_limit - committed : 0;
  } else {
    status->available_commit = available + swap_free;
  }
  return true;
}

uint32_t OnlineProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? uint32_t(count) : 1;
}

bool FreeDiskBytes(const std::string& path, uint64_t* bytes) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return false;
  *bytes = uint64_t(info.f_bavail) * info.f_frsize;
  return true;
}

}  // namespace platform
