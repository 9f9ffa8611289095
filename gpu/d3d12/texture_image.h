#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Pack images a texture can take: 1 to 16,384 a side, and at most 64
// megapixels, so that one image cannot take gigabytes on the I/O worker.
inline constexpr uint32_t kMaxPackSide = 16384;
inline constexpr uint64_t kMaxPackPixels = uint64_t{8192} * 8192;
bool PackImageSizeUsable(uint32_t width, uint32_t height);

// The 128-byte header's size fields (height at 12, width at 16); false when
// `head` is no DDS header.
bool DdsHeaderSize(const uint8_t* head, size_t size, uint32_t& width, uint32_t& height);

// A whole DDS file to an image; false for anything outside the supported
// formats, sizes a pack image may not have or a file too short for its
// first level. `why` (optional) says which.
bool ParseDds(const std::vector<uint8_t>& file, Image& out, std::string* why = nullptr);

// Level 0 of a BC1, BC2 or BC3 image to B8G8R8A8 rows of width x 4 bytes.
bool DecodeBlockLevel(uint32_t format, uint32_t width, uint32_t height, const ImageLevel& level,
                      std::vector<uint8_t>& bgra);

// Adds the levels below a single-level 8-bit RGBA or BGRA image, down to 1 x 1.
void AddMipChain(Image& image);

}  // namespace gpu::texturedumper
