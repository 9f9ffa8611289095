#pragma once

#include <cstdint>

// Stand-in until guest memory lands: only the statistics query that the
// telemetry reads, answering an empty guest space.
namespace kernel {

struct MemoryStatistics {
  uint32_t total_pages = 0;
  uint32_t available_pages = 0;
  uint32_t committed_virtual_pages = 0;
  uint32_t contiguous_pages = 0;
  uint32_t pool_pages = 0;
};

MemoryStatistics QueryMemoryStatistics();

}  // namespace kernel
