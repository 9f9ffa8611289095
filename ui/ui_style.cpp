/*
 * Sets up the shared look: a style rebuilt from defaults, given fixed sizes and a colour table,
 * then scaled; a font taken from platform font files at a size derived from the same scale; and a
 * status badge drawn as a small button. ApplyUiStyle and UiFontPixelSize each bound the scale
 * themselves, so callers pass the raw value to both.
 */
#include "ui/ui_style.h"

#include <algorithm>
#include <cmath>

#include "platform/fonts/font_files.h"

namespace {

struct ColourValue {
  ImGuiCol colour;
  ImVec4 value;
};

// Dear ImGui 1.86 names the selected tab TabActive.
const ColourValue kColours[] = {
    {ImGuiCol_Text, {0.92f, 0.95f, 0.98f, 1.00f}},
    {ImGuiCol_TextDisabled, {0.55f, 0.62f, 0.70f, 1.00f}},
    {ImGuiCol_WindowBg, {0.055f, 0.075f, 0.105f, 0.97f}},
    {ImGuiCol_ChildBg, {0.080f, 0.108f, 0.150f, 0.95f}},
    {ImGuiCol_PopupBg, {0.070f, 0.095f, 0.135f, 0.98f}},
    {ImGuiCol_Border, {0.16f, 0.27f, 0.38f, 0.85f}},
    {ImGuiCol_FrameBg, {0.10f, 0.14f, 0.20f, 1.00f}},
    {ImGuiCol_FrameBgHovered, {0.14f, 0.22f, 0.30f, 1.00f}},
    {ImGuiCol_FrameBgActive, {0.17f, 0.30f, 0.42f, 1.00f}},
    {ImGuiCol_TitleBg, {0.05f, 0.07f, 0.10f, 1.00f}},
    {ImGuiCol_TitleBgActive, {0.08f, 0.14f, 0.21f, 1.00f}},
    {ImGuiCol_CheckMark, {0.24f, 0.85f, 0.96f, 1.00f}},
    {ImGuiCol_SliderGrab, {0.20f, 0.76f, 0.88f, 1.00f}},
    {ImGuiCol_SliderGrabActive, {0.32f, 0.90f, 1.00f, 1.00f}},
    {ImGuiCol_Button, {0.12f, 0.22f, 0.33f, 1.00f}},
    {ImGuiCol_ButtonHovered, {0.17f, 0.36f, 0.50f, 1.00f}},
    {ImGuiCol_ButtonActive, {0.20f, 0.52f, 0.66f, 1.00f}},
    {ImGuiCol_Header, {0.14f, 0.26f, 0.38f, 0.90f}},
    {ImGuiCol_HeaderHovered, {0.18f, 0.38f, 0.52f, 0.95f}},
    {ImGuiCol_HeaderActive, {0.22f, 0.50f, 0.66f, 1.00f}},
    {ImGuiCol_Separator, {0.18f, 0.30f, 0.42f, 0.80f}},
    {ImGuiCol_TabHovered, {0.16f, 0.36f, 0.50f, 1.00f}},
    {ImGuiCol_Tab, {0.09f, 0.14f, 0.21f, 1.00f}},
    {ImGuiCol_TabActive, {0.15f, 0.44f, 0.58f, 1.00f}},
    {ImGuiCol_TableHeaderBg, {0.10f, 0.16f, 0.24f, 1.00f}},
    {ImGuiCol_TableRowBg, {0.07f, 0.10f, 0.14f, 0.50f}},
    {ImGuiCol_TableRowBgAlt, {0.09f, 0.13f, 0.18f, 0.65f}},
    {ImGuiCol_NavHighlight, {0.28f, 0.88f, 0.98f, 1.00f}},
};

}  // namespace

void ApplyUiStyle(float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  // Resetting first matters because ScaleAllSizes multiplies the current sizes; calling again with
  // a new scale would otherwise compound the previous one.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(14, 12);
  style.WindowRounding = 8;
  style.WindowBorderSize = 1;
  style.ChildRounding = 6;
  style.PopupRounding = 6;
  style.FramePadding = ImVec2(10, 6);
  style.FrameRounding = 5;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(10, 8);
  style.ScrollbarSize = 14;
  style.ScrollbarRounding = 6;
  style.GrabRounding = 5;
  style.TabRounding = 6;
  // Only the listed colours change; every other slot keeps the dark preset's value.
  for (const ColourValue& c : kColours) style.Colors[c.colour] = c.value;
  // The scale is bounded to 0.85 through 2.5: 3.0 scales sizes by 2.5, and 0.5 by 0.85.
  style.ScaleAllSizes(std::clamp(scale, 0.85f, 2.5f));
}

float UiFontPixelSize(float scale) {
  // Above 2.5 the size is 40, which is 16 × 2.5, matching the style's upper bound; otherwise 16
  // times the scale, at least 0.85, rounded: 1.25 gives 20 and 0.5 gives round(13.6) = 14.
  if (scale > 2.5f) return 40.0f;
  return std::round(16.0f * std::max(scale, 0.85f));
}

void LoadUiFonts(ImGuiIO& io, float scale) {
  const float size = UiFontPixelSize(scale);
  // Clearing first keeps a reload at a new scale from adding fonts beside the earlier ones.
  io.Fonts->Clear();
  for (const std::filesystem::path& file : platform::UiFontFiles()) {
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 2;
    // Files are tried in the order UiFontFiles returns them, each with 2x oversampling both ways;
    // the first that loads ends the function.
    if (io.Fonts->AddFontFromFileTTF(file.c_str(), size, &config) != nullptr) return;
  }
  // Reached when no file loads or the list is empty: the built-in font at the same pixel size.
  ImFontConfig config;
  config.SizePixels = size;
  io.Fonts->AddFontDefault(&config);
}

void DrawStatusBadge(const char* text, const ImVec4& background, const ImVec4& text_colour) {
  // Hovered and active colours equal the background, so the badge looks the same under the mouse;
  // the click result is dropped.
  ImGui::PushStyleColor(ImGuiCol_Button, background);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, background);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, background);
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  ImGui::SmallButton(text);
  // These counts must match the four colours and two variables pushed above, or the Dear ImGui
  // style stacks end the frame unbalanced.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
}
