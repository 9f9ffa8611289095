/*
 * Reads a regular file whole and checks the image's stated width and height against the caller's
 * limit. For PNG data it also checks that no chunk claims more bytes than the file holds. It then
 * decodes with stb_image into 32-bit pixels with alpha in the top byte, then red, green and blue.
 * DecodeImageFile premultiplies colour by alpha and DecodeImageFileStraight keeps it as stored;
 * both go through Decode. WritePngFile goes the other way, reordering BGRA rows of any pitch into
 * tight RGBA rows for stb_image_write.
 */
#include "platform/image/image_file.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hostfile/regular_file.h"

namespace platform {

namespace {

// stb_image sizes its buffer from a PNG chunk's stated length before reading
// it, so a few bytes that claim gigabytes cost that much memory and time.
// No chunk can be longer than what follows it in the file.
bool PngChunksFitTheFile(const std::vector<uint8_t>& file) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Data without the PNG signature is not examined here and passes.
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return true;
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which
  // gives the 12 bytes added to each length.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint64_t length = uint64_t(file[at]) << 24 | uint64_t(file[at + 1]) << 16 | uint64_t(file[at + 2]) << 8 |
                            uint64_t(file[at + 3]);
    // The sum is 64-bit, so a length near 4 GiB cannot wrap. For example, a chunk at offset 8 of a
    // 100-byte file that claims 200 bytes needs 212 of the 92 left, and the check fails.
    if (length + 12 > file.size() - at) return false;
    // The walk stops at IEND, so bytes after it are not parsed; a tail shorter than 8 bytes also
    // ends the loop and passes.
    if (std::equal(file.begin() + at + 4, file.begin() + at + 8, "IEND")) break;
    at += 12 + length;
  }
  return true;
}

bool Decode(const std::string& path, bool premultiplied, const ImageSizeLimit& limit, DecodedImage* out,
            std::string* error) {
  std::vector<uint8_t> file;
  // stb_image takes an int length; no image the program takes comes near it.
  const FileReadResult read = ReadRegularFile(path, file, 0x7FFFFFFF);
  if (read != FileReadResult::kOk) {
    *error = FileReadResultText(read);
    return false;
  }
  int width = 0, height = 0, channels = 0;
  // stbi_info_from_memory reads only the header, so the size check runs before any pixel memory is
  // allocated.
  if (stbi_info_from_memory(file.data(), int(file.size()), &width, &height, &channels) == 0) {
    const char* reason = stbi_failure_reason();
    *error = reason != nullptr ? reason : "not an image";
    return false;
  }
  // The pixel count is taken in 64 bits. For example, with max_side 4096, a 5000x10 image fails
  // even though it has few pixels.
  if (width < 1 || height < 1 || uint32_t(width) > limit.max_side || uint32_t(height) > limit.max_side ||
      uint64_t(width) * uint64_t(height) > limit.max_pixels) {
    *error = "image of " + std::to_string(width) + "x" + std::to_string(height) + " is too large";
    return false;
  }
  if (!PngChunksFitTheFile(file)) {
    *error = "PNG chunk longer than the file";
    return false;
  }
  // Asking for 4 channels yields RGBA whatever the file stores.
  stbi_uc* rgba = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
  // The file bytes are released before the output buffer is allocated.
  file = {};
  if (rgba == nullptr) {
    const char* reason = stbi_failure_reason();
    *error = reason != nullptr ? reason : "unreadable";
    return false;
  }
  out->width = uint32_t(width);
  out->height = uint32_t(height);
  out->bgra.resize(size_t(width) * size_t(height));
  for (size_t i = 0; i < out->bgra.size(); ++i) {
    const stbi_uc* p = rgba + i * 4;
    const uint32_t a = p[3];
    // Rounds to nearest. For example, c 255 with a 128 gives (32640 + 127) / 255 = 128.
    auto premultiply = [a, premultiplied](uint32_t c) { return premultiplied ? (c * a + 127) / 255 : c; };
    out->bgra[i] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) |
                   premultiply(p[2]);
  }
  stbi_image_free(rgba);
  return true;
}

}  // namespace

bool DecodeImageFile(const std::string& path, DecodedImage* out, std::string* error) {
  return Decode(path, true, ImageSizeLimit{}, out, error);
}

bool DecodeImageFileStraight(const std::string& path, DecodedImage* out, std::string* error,
                             const ImageSizeLimit& limit) {
  return Decode(path, false, limit, out, error);
}

bool WritePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* bgra, uint32_t pitch,
                  std::string* error) {
  // Output rows are tight, width * 4 bytes each, whatever the input pitch.
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = bgra + size_t(y) * pitch;
    uint8_t* to = rgba.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      // Bytes 0 and 2 of each pixel swap places, and alpha is copied unchanged.
      to[4 * x] = row[4 * x + 2];
      to[4 * x + 1] = row[4 * x + 1];
      to[4 * x + 2] = row[4 * x];
      to[4 * x + 3] = row[4 * x + 3];
    }
  }
  if (stbi_write_png(path.c_str(), int(width), int(height), 4, rgba.data(), int(width * 4)) == 0) {
    *error = "cannot write";
    return false;
  }
  return true;
}

}  // namespace platform
