#include "platform/image/image_file.h"

#include <stb_image.h>

namespace platform {

bool DecodeImageFile(const std::string& path, DecodedImage* out, std::string* error) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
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
    auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
    out->bgra[i] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) |
                   premultiply(p[2]);
  }
  stbi_image_free(rgba);
  return true;
}

}  // namespace platform
