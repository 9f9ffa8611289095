#pragma once

#include <cstdint>
#include <vector>

// Host images the texture dumper writes and the replacement packs load: DDS
// files (classic and DX10 headers), block-compressed decoding for PNG dumps,
// and the box-filtered mip chain of a pack image.

namespace gpu::texturedumper {

struct ImageLevel {
  std::vector<uint8_t> bytes;
  uint32_t row_pitch = 0;  // for block formats, one row of 4x4 blocks
};

struct Image {
  uint32_t format = 0;  // DXGI: 87 B8G8R8A8, 28 R8G8B8A8, 71 BC1, 74 BC2, 77 BC3, 98 BC7
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<ImageLevel> levels;  // largest first
};

// The 128-byte header of a dump: B8G8R8A8 or BC1-BC3 with `levels` levels.
std::vector<uint8_t> DdsHeader(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                               const ImageLevel& level0);

// A whole DDS file to an image; false for anything outside the supported
// formats, sizes above 16,384 or a file too short for its first level.
bool ParseDds(const std::vector<uint8_t>& file, Image& out);

// Level 0 of a BC1, BC2 or BC3 image to B8G8R8A8 rows of width x 4 bytes.
bool DecodeBlockLevel(uint32_t format, uint32_t width, uint32_t height, const ImageLevel& level,
                      std::vector<uint8_t>& bgra);

// Adds the levels below a single-level 8-bit RGBA or BGRA image, down to 1 x 1.
void AddMipChain(Image& image);

}  // namespace gpu::texturedumper
