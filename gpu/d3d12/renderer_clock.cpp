// Small helpers the shader caches share with the renderer.

#include "gpu/d3d12/d3d12_backend.h"

namespace gpu {

uint32_t DriverTag(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  const uint32_t tag = static_cast<uint32_t>(x >> 32) ^ static_cast<uint32_t>(x);
  return tag == 0 ? 1 : tag;
}

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace gpu
