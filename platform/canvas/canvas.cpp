#include "platform/canvas/canvas.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "platform/fonts/font_files.h"
#include "platform/hostfile/regular_file.h"

namespace platform {
namespace {

// Rasterising a glyph is most of the cost of a line of text, and the small
// windows repaint the same few lines many times a second. Each glyph is
// rasterised once per pixel height and quarter-pixel pen phase and kept.
constexpr int32_t kSubpixelPhases = 4;
// A bound for text that walks through many characters; the windows' own
// text needs a few hundred entries at most.
constexpr size_t kMaxCachedGlyphs = 4096;

struct Glyph {
  int width = 0, height = 0, x_offset = 0, y_offset = 0;
  std::vector<uint8_t> coverage;  // width x height, row by row
};

// What the font's tables and rasteriser gave, kept with the font they came
// from. Guarded by `mutex`.
struct GlyphCache {
  std::mutex mutex;
  std::unordered_map<int, int> indices;         // code point to glyph
  std::unordered_map<int, int> advances;        // glyph to advance, font units
  std::unordered_map<uint64_t, int> kernings;   // glyph pair to kerning
  std::unordered_map<uint64_t, Glyph> bitmaps;  // (height, phase, glyph)
};

struct Font {
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info{};
  bool loaded = false;
  GlyphCache cache;
};

// The entry for `key`, made by `make` when missing; a full map starts over.
template <typename Map, typename Make>
typename Map::mapped_type& Cached(Map& map, const typename Map::key_type& key, Make make) {
  const auto found = map.find(key);
  if (found != map.end()) return found->second;
  if (map.size() >= kMaxCachedGlyphs) map.clear();
  typename Map::mapped_type& entry = map[key];
  make(entry);
  return entry;
}

Font& SystemFont() {
  static Font font;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const std::filesystem::path& path : UiFontFiles()) {
      if (ReadRegularFile(path.string(), font.bytes) != FileReadResult::kOk) continue;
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

int GlyphIndex(Font& font, int code) {
  return Cached(font.cache.indices, code, [&](int& glyph) { glyph = stbtt_FindGlyphIndex(&font.info, code); });
}

int GlyphAdvance(Font& font, int glyph) {
  return Cached(font.cache.advances, glyph, [&](int& advance) {
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&font.info, glyph, &advance, &bearing);
  });
}

int KernAdvance(Font& font, int first, int second) {
  const uint64_t key = uint64_t(uint32_t(first)) << 32 | uint32_t(second);
  return Cached(font.cache.kernings, key,
                [&](int& kerning) { kerning = stbtt_GetGlyphKernAdvance(&font.info, first, second); });
}

const Glyph& RasterisedGlyph(Font& font, float scale, int32_t pixel_height, int glyph, int32_t phase) {
  const uint64_t key = uint64_t(uint32_t(pixel_height)) << 32 | uint64_t(uint32_t(phase)) << 24 |
                       uint32_t(glyph & 0xFFFFFF);
  return Cached(font.cache.bitmaps, key, [&](Glyph& entry) {
    unsigned char* bitmap =
        stbtt_GetGlyphBitmapSubpixel(&font.info, scale, scale, float(phase) / kSubpixelPhases, 0, glyph,
                                     &entry.width, &entry.height, &entry.x_offset, &entry.y_offset);
    if (bitmap == nullptr) {
      entry.width = entry.height = 0;
      return;
    }
    entry.coverage.assign(bitmap, bitmap + size_t(entry.width) * size_t(entry.height));
    stbtt_FreeBitmap(bitmap, nullptr);
  });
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
  Font& font = SystemFont();
  if (!font.loaded) return false;
  const float scale = stbtt_ScaleForPixelHeight(&font.info, float(pixel_height));
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
  const std::vector<int> codes = CodePoints(text);

  std::lock_guard lock(font.cache.mutex);
  std::vector<int> glyphs(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) glyphs[i] = GlyphIndex(font, codes[i]);
  // Pen advance after glyph i, kerning with the next one included.
  auto advance = [&](size_t i) {
    float step = GlyphAdvance(font, glyphs[i]) * scale;
    if (i + 1 < glyphs.size()) step += scale * KernAdvance(font, glyphs[i], glyphs[i + 1]);
    return step;
  };

  float width = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) width += advance(i);
  float x = float(rect.left);
  if (align == TextAlign::kCentre) x = rect.left + (rect.width() - width) / 2;
  if (align == TextAlign::kRight) x = rect.right - width;
  const float line_height = (ascent - descent) * scale;
  const int32_t baseline = int32_t(rect.top + (rect.height() - line_height) / 2 + ascent * scale + 0.5f);

  const int32_t clip_left = std::max(rect.left, 0), clip_right = std::min(rect.right, canvas.width);
  const int32_t clip_top = std::max(rect.top, 0), clip_bottom = std::min(rect.bottom, canvas.height);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const float pen = std::floor(x);
    int32_t origin = int32_t(pen);
    int32_t phase = int32_t((x - pen) * kSubpixelPhases + 0.5f);
    if (phase == kSubpixelPhases) {
      ++origin;
      phase = 0;
    }
    const Glyph& glyph = RasterisedGlyph(font, scale, pixel_height, glyphs[i], phase);
    for (int row = 0; row < glyph.height; ++row) {
      const int32_t y = baseline + glyph.y_offset + row;
      if (y < clip_top || y >= clip_bottom) continue;
      for (int column = 0; column < glyph.width; ++column) {
        const int32_t px = origin + glyph.x_offset + column;
        const uint8_t coverage = glyph.coverage[size_t(row) * size_t(glyph.width) + size_t(column)];
        if (px < clip_left || px >= clip_right || coverage == 0) continue;
        uint32_t& pixel = canvas.bgra[size_t(y) * size_t(canvas.width) + size_t(px)];
        pixel = Blend(pixel, color, coverage);
      }
    }
    x += advance(i);
  }
  return true;
}

}  // namespace platform
