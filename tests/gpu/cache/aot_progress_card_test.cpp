/*
 * Checks the numbers the ahead-of-time progress card shows, and that drawing the card inside a
 * bare ImGui frame gives geometry while leaving the style stacks balanced.
 */
#include "gpu/cache/aot_progress_card.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace gpu {
namespace {

TEST(AotProgressCardTest, FiguresClampAndRound) {
  // A zero total is raised to 1 and done is clamped to total. Percent is rounded to the nearest
  // whole number: 1/3 gives 33 and 2/3 (66.7) gives 67.
  const AotCardFigures empty = AotCardFiguresFor(0, 0);
  EXPECT_EQ(empty.done, 0u);
  EXPECT_EQ(empty.total, 1u);
  EXPECT_EQ(empty.percent, 0u);
  const AotCardFigures over = AotCardFiguresFor(12, 10);
  EXPECT_EQ(over.done, 10u);
  EXPECT_EQ(over.percent, 100u);
  EXPECT_EQ(AotCardFiguresFor(1, 3).percent, 33u);
  EXPECT_EQ(AotCardFiguresFor(2, 3).percent, 67u);
}

TEST(AotProgressCardTest, CardDrawsWithBalancedStyleStacks) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no imgui.ini beside the tests
  io.DisplaySize = ImVec2(1280, 720);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The font atlas must be built before NewFrame, because ImGui asserts on an unbuilt atlas.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ImGui::NewFrame();
  DrawAotProgressCard("Compiling NV2A Shaders", 3, 10, 3, 5, 0, 5);
  ImGui::Render();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace gpu
