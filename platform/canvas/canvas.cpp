#include "platform/canvas/canvas.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "platform/fonts/font_files.h"

namespace platform {
namespace {

struct Font {
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info{};
  bool loaded = false;
};

const Font& SystemFont() {
  static Font font;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const std::filesystem::path& path : UiFontFiles()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      font.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Too short for a font header: the reader would run past the end.
      if (font.bytes.size() < 12) continue;
      if (stbtt_InitFont(&font.info, font.bytes.data(), stbtt_GetFontOffsetForIndex(font.bytes.data(), 0))) {
        font.loaded = true;
        return;
      }
    }
  });
  return font;
}

// UTF-8 to code points; a bad byte becomes U+FFFD.
std::vector<int> CodePoints(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    int code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out.push_back(code);
    i += length;
  }
  return out;
}

uint32_t Blend(uint32_t under, CanvasColor color, uint8_t coverage) {
  auto mix = [coverage](uint32_t from, uint8_t to) {
    return (from * (255 - coverage) + uint32_t(to) * coverage + 127) / 255;
  };
  const uint32_t b = mix(under & 0xFF, color.b), g = mix((under >> 8) & 0xFF, color.g),
                 r = mix((under >> 16) & 0xFF, color.r);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace

Canvas MakeCanvas(int32_t width, int32_t height) {
  Canvas canvas;
  canvas.width = std::max(width, 0);
  canvas.height = std::max(height, 0);
  canvas.bgra.assign(size_t(canvas.width) * size_t(canvas.height), 0xFF000000u);
  return canvas;
}

void FillRect(Canvas& canvas, const Rect& rect, CanvasColor color) {
  const int32_t left = std::max(rect.left, 0), right = std::min(rect.right, canvas.width);
  const int32_t top = std::max(rect.top, 0), bottom = std::min(rect.bottom, canvas.height);
  const uint32_t pixel = 0xFF000000u | uint32_t(color.r) << 16 | uint32_t(color.g) << 8 | color.b;
  for (int32_t y = top; y < bottom; ++y)
    std::fill(canvas.bgra.begin() + ptrdiff_t(y) * canvas.width + left,
              canvas.bgra.begin() + ptrdiff_t(y) * canvas.width + right, pixel);
}

bool DrawTextLine(Canvas& canvas, const Rect& rect, const std::string& text, CanvasColor color,
                  TextAlign align, int32_t pixel_height) {
  const Font& font = SystemFont();
  if (!font.loaded) return false;
  const float scale = stbtt_ScaleForPixelHeight(&font.info, float(pixel_height));
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
  const std::vector<int> codes = CodePoints(text);

  float width = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font.info, codes[i], &advance, &bearing);
    width += advance * scale;
    if (i + 1 < codes.size()) width += scale * stbtt_GetCodepointKernAdvance(&font.info, codes[i], codes[i + 1]);
  }
  float x = float(rect.left);
  if (align == TextAlign::kCentre) x = rect.left + (rect.width() - width) / 2;
  if (align == TextAlign::kRight) x = rect.right - width;
  const float line_height = (ascent - descent) * scale;
  const int32_t baseline = int32_t(rect.top + (rect.height() - line_height) / 2 + ascent * scale + 0.5f);

  const int32_t clip_left = std::max(rect.left, 0), clip_right = std::min(rect.right, canvas.width);
  const int32_t clip_top = std::max(rect.top, 0), clip_bottom = std::min(rect.bottom, canvas.height);
  for (size_t i = 0; i < codes.size(); ++i) {
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* bitmap =
        stbtt_GetCodepointBitmapSubpixel(&font.info, scale, scale, x - float(int32_t(x)), 0, codes[i], &w, &h, &xoff, &yoff);
    for (int row = 0; bitmap != nullptr && row < h; ++row) {
      const int32_t y = baseline + yoff + row;
      if (y < clip_top || y >= clip_bottom) continue;
      for (int column = 0; column < w; ++column) {
        const int32_t px = int32_t(x) + xoff + column;
        const uint8_t coverage = bitmap[row * w + column];
        if (px < clip_left || px >= clip_right || coverage == 0) continue;
        uint32_t& pixel = canvas.bgra[size_t(y) * size_t(canvas.width) + size_t(px)];
        pixel = Blend(pixel, color, coverage);
      }
    }
    stbtt_FreeBitmap(bitmap, nullptr);
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font.info, codes[i], &advance, &bearing);
    x += advance * scale;
    if (i + 1 < codes.size()) x += scale * stbtt_GetCodepointKernAdvance(&font.info, codes[i], codes[i + 1]);
  }
  return true;
}

}  // namespace platform
