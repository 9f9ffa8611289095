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

// False (with `error` set) when the file cannot be read or decoded.
bool DecodeImageFile(const std::string& path, DecodedImage* out, std::string* error);

// As DecodeImageFile, but the colour stays as stored (straight alpha), for
// images that become textures.
bool DecodeImageFileStraight(const std::string& path, DecodedImage* out, std::string* error);

// Writes BGRA rows (`pitch` bytes apart) as a PNG file with straight alpha.
bool WritePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* bgra, uint32_t pitch,
                  std::string* error);

}  // namespace platform
