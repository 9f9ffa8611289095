#pragma once

#include <cstdint>
#include <filesystem>

// Writes a 32-bit uncompressed BMP (54-byte header, bottom row first, the
// fourth byte of every pixel 0xFF). `flip_rows` for top-down sources;
// `swap_red_blue` exchanges the first and third byte of each pixel. False
// for an empty image, a null source or a failed write.
bool WriteBmp32(const std::filesystem::path& path, uint32_t width, uint32_t height,
                const uint8_t* pixels, uint32_t row_pitch, bool swap_red_blue, bool flip_rows);
