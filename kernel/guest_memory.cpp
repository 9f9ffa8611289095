#include "kernel/guest_memory.h"

namespace kernel {

MemoryStatistics QueryMemoryStatistics() {
  MemoryStatistics stats;
  stats.total_pages = 0x4000;
  stats.available_pages = 0x4000;
  return stats;
}

}  // namespace kernel
