/*
 * Draws a centred, non-interactive Dear ImGui card with the overall progress, the current phase
 * and the shader and pipeline counts. AotCardFiguresFor turns the raw counts into the clamped
 * numbers, bar fraction and rounded percent that the card prints, so bar, label and overlay always
 * agree.
 */
#include "gpu/cache/aot_progress_card.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace gpu {

AotCardFigures AotCardFiguresFor(uint32_t done, uint32_t total) {
  AotCardFigures figures;
  figures.total = total == 0 ? 1 : total;
  figures.done = std::min(done, figures.total);
  figures.fraction = static_cast<float>(figures.done) / static_cast<float>(figures.total);
  // Rounds to nearest: 7 of 9 gives 0.777, then 77.7 plus 0.5, so 78. A total of 0 with nothing
  // done gives 0 of 1, so 0%.
  figures.percent = static_cast<uint32_t>(figures.fraction * 100.0f + 0.5f);
  return figures;
}

void DrawAotProgressCard(const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                         uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Width is 46% of the display held between 440 and 640: a 1280-wide display gives 588.8, a
  // 1920-wide one gives 640.
  ImGui::SetNextWindowSize(ImVec2(std::clamp(0.46f * display.x, 440.0f, 640.0f), 176.0f), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f, 20.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.06f, 0.085f, 0.125f, 0.96f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.22f, 0.78f, 0.94f, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.18f, 0.78f, 0.95f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.11f, 0.15f, 0.21f, 1.0f));
  // No mouse, navigation, move or resize input reaches the card, and nothing of it is saved to the
  // settings file.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  // End must follow Begin even when Begin returns false, so it sits outside the if.
  if (ImGui::Begin("##AotShaderPrecompileCard", nullptr, flags)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.32f, 0.86f, 0.96f, 1.0f));
    ImGui::TextUnformatted("ZEMTAR: THE QUELLMARK");
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const AotCardFigures figures = AotCardFiguresFor(done, total);
    ImGui::Text("Pre-compiling Shaders & Pipelines (%u / %u)...", figures.done, figures.total);
    if (phase != nullptr && phase[0] != 0) ImGui::TextDisabled("%s", phase);
    ImGui::Spacing();
    char overlay[32];
    // The percent never exceeds 100, so the overlay text stays far below 32 bytes.
    std::snprintf(overlay, sizeof(overlay), "%u%%", figures.percent);
    ImGui::ProgressBar(figures.fraction, ImVec2(-1.0f, 22.0f), overlay);
    ImGui::Spacing();
    ImGui::TextDisabled("Shaders: %u / %u   |   Pipelines: %u / %u   |   Cached for instant future launches",
                        shaders_done, shaders_total, pipelines_done, pipelines_total);
  }
  ImGui::End();
  // Pops the four colours and three style variables pushed above; the title's text colour was
  // popped on its own inside the window.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
}

}  // namespace gpu
