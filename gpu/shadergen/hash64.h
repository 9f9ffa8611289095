#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gpu {

inline constexpr uint64_t kHashK0 = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kHashK1 = 0xE7037ED1A0B428DBull;
// Every shader, pipeline and job key chain starts from this seed.
inline constexpr uint64_t kShaderSeed = 0x14650FB0739D0383ull;

// The one 64-bit hash of the system: keys generated shaders, compiled blobs,
// pipeline states, compile jobs and texture dumps. Pure; any thread.
uint64_t Hash64(const void* data, size_t length, uint64_t seed);

// A string is hashed over its characters, without a terminating NUL.
inline uint64_t Hash64(std::string_view text, uint64_t seed) {
  return Hash64(text.data(), text.size(), seed);
}

}  // namespace gpu
