#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Image files (BMP, PNG) decoded for the program's own windows.
namespace platform {

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> bgra;  // premultiplied BGRA, rows top to bottom, stride width*4
};

// False (with `error` set) when the file cannot be read or decoded.
bool DecodeImageFile(const std::string& path, DecodedImage* out, std::string* error);

}  // namespace platform
