/*
 * Shared look of the settings sections: a heading is tinted text over a separator and spacing, and
 * a badge passes one of four RGBA arrays to DrawStatusBadge with near-white text.
 */
#include <imgui.h>

#include "ui/settings_sections.h"
#include "ui/ui_style.h"

namespace ui {

const float kBadgeGreen[4] = {0.11f, 0.45f, 0.28f, 1.0f};
const float kBadgeAmber[4] = {0.55f, 0.36f, 0.08f, 1.0f};
const float kBadgeTeal[4] = {0.10f, 0.42f, 0.52f, 1.0f};
const float kBadgeSlate[4] = {0.24f, 0.28f, 0.34f, 1.0f};

void SectionHeading(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.32f, 0.86f, 0.96f, 1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::Separator();
  ImGui::Spacing();
}

void Badge(const char* text, const float (&colour)[4]) {
  DrawStatusBadge(text, ImVec4(colour[0], colour[1], colour[2], colour[3]),
                  ImVec4(0.96f, 0.98f, 1.0f, 1.0f));
}

}  // namespace ui
