/*
 * Writes pixels as an uncompressed 32-bit BMP, copying one row at a time through a scratch buffer
 * so the caller's row pitch, row order and byte order can differ from the file's.
 */
#include "ui/bmp_writer.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

}  // namespace

bool WriteBmp32(const std::filesystem::path& path, uint32_t width, uint32_t height,
                const uint8_t* pixels, uint32_t row_pitch, bool swap_red_blue, bool flip_rows) {
  if (width == 0 || height == 0 || pixels == nullptr) return false;
  if (path.has_parent_path()) {
    std::error_code ignored;  // the open below reports a folder that is missing
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;

  // Four bytes per pixel keep every row a multiple of four bytes, so no row padding is written;
  // width 3 gives 12-byte rows.
  const uint32_t image_size = width * 4 * height;
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + image_size);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, width);
  // A positive height marks the rows as stored bottom first.
  Put32(header + 22, height);
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  Put32(header + 34, image_size);
  out.write(reinterpret_cast<const char*>(header), sizeof(header));

  std::vector<uint8_t> row(size_t(width) * 4);
  for (uint32_t r = 0; r < height; ++r) {
    // With flip_rows, file row 0 takes the source's last row, so height 4 reads rows 3, 2, 1, 0.
    const uint32_t source_row = flip_rows ? height - 1 - r : r;
    const uint8_t* source = pixels + size_t(row_pitch) * source_row;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = source + size_t(x) * 4;
      uint8_t* q = row.data() + size_t(x) * 4;
      q[0] = swap_red_blue ? p[2] : p[0];
      q[1] = p[1];
      q[2] = swap_red_blue ? p[0] : p[2];
      q[3] = 0xFF;
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  out.flush();
  return bool(out);
}
