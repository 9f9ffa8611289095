#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

// A BGRA image that small windows paint into before the window layer shows
// it: the stand-in for GDI's rectangle fills and single-line text.
namespace platform {

struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> bgra;  // opaque pixels, row by row
};

struct CanvasColor {
  uint8_t r = 0, g = 0, b = 0;
};

enum class TextAlign { kLeft, kCentre, kRight };

Canvas MakeCanvas(int32_t width, int32_t height);
// Clipped to the canvas.
void FillRect(Canvas& canvas, const Rect& rect, CanvasColor color);
// One line of UTF-8 text, vertically centred in `rect` and clipped to it, in
// the system's UI font (platform/fonts) at `pixel_height`. False when no font could
// be loaded (nothing is drawn).
bool DrawTextLine(Canvas& canvas, const Rect& rect, const std::string& text, CanvasColor color,
                  TextAlign align, int32_t pixel_height);

}  // namespace platform
