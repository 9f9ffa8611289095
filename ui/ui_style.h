#pragma once

#include <imgui.h>

// The look the launcher and the overlay share.

// Resets the style to the defaults with the dark colours, applies the
// theme, then scales every size by `scale` clamped to 0.85..2.5.
void ApplyUiStyle(float scale);
// Pixel size of the UI font for a scale: 16 x max(scale, 0.85), rounded;
// 40 above 2.5.
float UiFontPixelSize(float scale);
// Replaces the atlas with one font: the first of the system's UI font
// files that loads, else the built-in font.
void LoadUiFonts(ImGuiIO& io, float scale);
// A small non-interactive coloured label on the current line.
void DrawStatusBadge(const char* text, const ImVec4& background, const ImVec4& text_colour);
