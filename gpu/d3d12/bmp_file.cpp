/*
 * Builds the standard 54-byte BMP header for 32-bit pixels. WriteBmpFile writes that header and
 * then the caller's pixel bytes to a file.
 */
#include "gpu/d3d12/bmp_file.h"

#include <cstdio>
#include <cstring>

namespace gpu {
namespace {

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

std::vector<uint8_t> BmpHeader(uint32_t width, uint32_t height, uint32_t pixel_bytes) {
  std::vector<uint8_t> header(54, 0);
  Put16(&header[0], 0x4D42);
  // Total file size. For 2x2 pixels, pixel_bytes is 16 and this field is 70.
  Put32(&header[2], 54 + pixel_bytes);
  Put32(&header[10], 54);
  Put32(&header[14], 40);
  Put32(&header[18], width);
  // A negative height marks the rows as top-down in the BMP format.
  Put32(&header[22], static_cast<uint32_t>(-static_cast<int32_t>(height)));
  Put16(&header[26], 1);
  Put16(&header[28], 32);
  Put32(&header[34], pixel_bytes);
  return header;
}

bool WriteBmpFile(const std::filesystem::path& path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  uint32_t pixel_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::vector<uint8_t> header = BmpHeader(width, height, pixel_bytes);
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  ok = ok && std::fwrite(pixels, 1, pixel_bytes, file) == pixel_bytes;
  // fclose runs even after a failed write, so the file is always closed. A failed close also makes
  // the result false.
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace gpu
