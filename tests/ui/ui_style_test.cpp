/*
 * Checks that the UI font size follows the display scale within fixed bounds. It also checks that
 * ApplyUiStyle rebuilds the style from Dear ImGui's defaults each time, so calling it twice at one
 * scale gives the same style. It needs a bare ImGui context only.
 */
#include "ui/ui_style.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UiStyleTest, FontSizeFollowsTheScale) {
  // The size is 16 px per unit of scale: 1.25 gives 20. 0.5 would give 8 and is raised to 14, and
  // 3.0 would give 48 and is capped at 40, as is 2.5.
  const std::pair<float, float> cases[] = {{1.0f, 16}, {1.25f, 20}, {0.5f, 14}, {3.0f, 40}, {2.5f, 40}};
  for (auto [scale, size] : cases) EXPECT_EQ(UiFontPixelSize(scale), size) << scale;
}

TEST(UiStyleTest, StyleStartsFromTheDefaultsEachTime) {
  ImGui::CreateContext();
  ApplyUiStyle(3.0f);
  // Style sizes cap the scale at 2.5 too: a rounding of 8 becomes 20.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowRounding, 8 * 2.5f);
  ApplyUiStyle(1.0f);
  const ImGuiStyle once = ImGui::GetStyle();
  // A second call at the same scale must not scale the already scaled values again.
  ApplyUiStyle(1.0f);
  // Field by field: the record's padding bytes carry no meaning.
  const ImGuiStyle& again = ImGui::GetStyle();
  EXPECT_EQ(std::memcmp(once.Colors, again.Colors, sizeof(once.Colors)), 0);
  const float fields[][2] = {{once.Alpha, again.Alpha},
                             {once.WindowRounding, again.WindowRounding},
                             {once.WindowPadding.x, again.WindowPadding.x},
                             {once.FramePadding.y, again.FramePadding.y},
                             {once.FrameRounding, again.FrameRounding},
                             {once.ItemSpacing.x, again.ItemSpacing.x},
                             {once.ScrollbarSize, again.ScrollbarSize},
                             {once.GrabMinSize, again.GrabMinSize},
                             {once.TabRounding, again.TabRounding}};
  for (const auto& f : fields) EXPECT_EQ(f[0], f[1]);
  EXPECT_FLOAT_EQ(once.FramePadding.x, 10);
  EXPECT_FLOAT_EQ(once.Colors[ImGuiCol_TabActive].z, 0.58f);

  // A UI font file or the built-in font: either way one font at the size.
  ImGuiIO& io = ImGui::GetIO();
  // Scale 1.25 gives 16 × 1.25 = 20 px, checked below.
  LoadUiFonts(io, 1.25f);
  io.Fonts->Build();
  ASSERT_EQ(io.Fonts->Fonts.Size, 1);
  EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, 20.0f);
  ImGui::DestroyContext();
}

}  // namespace
