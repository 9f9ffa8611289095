#pragma once

// 32-bit top-down BMP files: a 54-byte header, then width x height pixels in
// memory order blue, green, red, alpha.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace gpu {

std::vector<uint8_t> BmpHeader(uint32_t width, uint32_t height, uint32_t pixel_bytes);

// Writes header and pixel_bytes of `pixels`; false unless both writes completed.
bool WriteBmpFile(const std::filesystem::path& path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  uint32_t pixel_bytes);

}  // namespace gpu
