#include <imgui.h>

#include "title/cheats.h"
#include "title/game_options.h"
#include "ui/overlay_state.h"
#include "ui/ui_prefs.h"

// The overlay's view of the title's stores: edits of the game options or the
// cheats made outside its window, and the active-cheats pill.

bool TakeOverlayEditsPending() {
  // Both flags are taken, so neither edit is left for a later frame.
  const bool options = TakeGameOptionsDirty();
  const bool cheats = TakeCheatsChanged();
  return options || cheats;
}

bool CheatsPillDue() {
  return GetUiPrefs()->show_cheats_hud && !IsAutomationRun() && !IsDeterministicOverlayRun() &&
         CountActiveCheats() > 0;
}

void DrawCheatsPill() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!CheatsPillDue() || display.x <= 0 || display.y <= 0) return;
  const uint32_t count = CountActiveCheats();
  constexpr ImGuiWindowFlags kPill = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                     ImGuiWindowFlags_NoMouseInputs;
  ImGui::SetNextWindowPos(ImVec2(14, display.y - 14), ImGuiCond_Always, ImVec2(0, 1));
  ImGui::SetNextWindowBgAlpha(0.78f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(9, 5));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.118f, 0.100f, 0.072f, 0.90f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.94f, 0.68f, 0.22f, 0.88f));
  if (ImGui::Begin("##ZemtarActiveCheatsHud", nullptr, kPill))
    ImGui::TextColored(ImVec4(1.0f, 0.86f, 0.38f, 1.0f), "CHEATS ACTIVE (%u)", count);
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}
