// The game's ".xbox" archives, scanned for shaders ahead of time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gpu/cache/aot_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gpu::AotScanState state;
  gpu::ScanArchive(state, size, [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    if (offset >= size) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
    std::memcpy(buffer, data + offset, n);
    return n;
  });
  return 0;
}
