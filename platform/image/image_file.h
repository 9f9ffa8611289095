#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Image files (BMP, PNG) decoded for the program's own windows and the
// texture packs, and PNG files written for texture dumps.
namespace platform {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> bgra;  // premultiplied BGRA, rows top to bottom, stride width*4
};

// The largest image a caller takes. The header's size is checked against it
// before anything is decoded: a small file may hold a huge image.
struct ImageSizeLimit {
  uint32_t max_side = 0x7FFFFFFF;
  uint64_t max_pixels = ~uint64_t{0};
};

// False (with `error` set) when the file cannot be read or decoded. Only a
// regular file is read.
bool DecodeImageFile(const std::string& path, DecodedImage* out, std::string* error);

// As DecodeImageFile, but the colour stays as stored (straight alpha), for
// images that become textures.
bool DecodeImageFileStraight(const std::string& path, DecodedImage* out, std::string* error,
                             const ImageSizeLimit& limit = {});

// Writes BGRA rows (`pitch` bytes apart) as a PNG file with straight alpha.
bool WritePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* bgra, uint32_t pitch,
                  std::string* error);

}  // namespace platform
