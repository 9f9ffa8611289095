/*
 * Sizes a child region from its own content. The height measured at the end of one frame is kept
 * in Dear ImGui's state storage, under a key derived from the child's id, and is read back when
 * that child begins on the next frame.
 */
#include "ui/auto_height_child.h"

#include <imgui.h>

namespace ui {
namespace {

// Dear ImGui storage key of the measured height, per child id.
ImGuiID HeightKey(ImGuiID child) { return child ^ 0x5A17C4D1u; }

// Holds only the latest child's id, so Begin/End pairs must not nest.
ImGuiID open_child = 0;

}  // namespace

bool BeginAutoHeightChild(const char* id) {
  const ImGuiID child = ImGui::GetID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float first_guess = ImGui::GetFrameHeightWithSpacing() * 2 + style.WindowPadding.y * 2;
  const float height = storage->GetFloat(HeightKey(child), first_guess);
  open_child = child;
  return ImGui::BeginChild(id, ImVec2(0, height), true, ImGuiWindowFlags_NavFlattened |
                                                            ImGuiWindowFlags_NoScrollbar);
}

void EndAutoHeightChild() {
  const float content = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y +
                        ImGui::GetStyle().WindowPadding.y;
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetFloat(HeightKey(open_child), content);
}

}  // namespace ui
