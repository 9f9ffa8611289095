/*
 * Draws the cheats page from one CheatSnapshot read per frame: a tinted status card, a two-column
 * grid of persistent cheat checkboxes, a grid of one-shot action buttons and the HUD badge option.
 * Clicks call straight into the cheat layer (SetCheat, DisableAllCheats, QueueCheatAction), while
 * the snapshot only decides what is shown and enabled, so a click's effect appears in the next
 * frame's snapshot. Every size is multiplied by the clamped scale `s`, and the deterministic flag
 * greys out the toggle grid. `changed` flags settings edits and `status` receives a one-line
 * report.
 */
#include "ui/cheats_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "title/cheats.h"
#include "ui/auto_height_child.h"
#include "ui/ui_prefs.h"

namespace {

// Texts used where the cheat table leaves a title or description empty, indexed by cheat index.
struct Fallback {
  const char* title;
  const char* line;
};

constexpr Fallback kCheatFallbacks[6] = {
    {"God Mode (Invulnerability)", "Zero damage taken; Talo stays at 100% Max Health"},
    {"Infinite Vrel Energy", "Vrel energy stays at 100% and never drains"},
    {"Bottomless Magazine", "Active & holstered weapon magazines never deplete"},
    {"Infinite Reserve Ammo", "Reserve ammo pools stay at max capacity"},
    {"Super Vrel Power", "Amplified Vrel power damage & telekinetic force"},
    {"One-Hit Kills (Hostiles Only)", "Hostile minions die in one hit (bosses & NPCs safe)"},
};

// Button labels for actions 0..3 when the action table gives no title.
constexpr const char* kActionFallbacks[4] = {"Full Heal & Max Vrel", "Refill All Weapon Ammo",
                                             "Unlock All 6 Vrel Powers", "Give All Weapons & Max Ammo"};

struct CardLook {
  ImVec4 background, border;
  ImU32 outline, accent;
};

// The first state that holds picks the colours, in the order deterministic, any cheat armed, in
// mission, idle; a mission with one cheat armed gets the amber look, not the green one.
CardLook LookOf(const CheatSnapshot& snap) {
  if (snap.deterministic)
    return {{0.145f, 0.09f, 0.096f, 0.96f}, {0.78f, 0.30f, 0.30f, 0.88f}, IM_COL32(224, 82, 82, 48), IM_COL32(224, 82, 82, 235)};
  if (snap.active_cheats > 0)
    return {{0.118f, 0.104f, 0.082f, 0.97f}, {0.94f, 0.68f, 0.22f, 0.92f}, IM_COL32(246, 184, 58, 54), IM_COL32(246, 184, 58, 240)};
  if (snap.in_mission)
    return {{0.076f, 0.132f, 0.138f, 0.96f}, {0.30f, 0.74f, 0.58f, 0.86f}, IM_COL32(84, 218, 152, 46), IM_COL32(84, 218, 152, 230)};
  return {{0.082f, 0.112f, 0.155f, 0.96f}, {0.24f, 0.56f, 0.72f, 0.84f}, IM_COL32(72, 206, 238, 46), IM_COL32(72, 206, 238, 230)};
}

// Puts the next item of `width` at the right edge of the line when it fits
// beside what precedes it, else on a new line (or after the text).
void RightAlign(float width, float s, bool new_line_when_narrow) {
  ImGui::SameLine();
  const float available = ImGui::GetContentRegionAvail().x;
  // With 300 px left, width 120 and s = 1, 300 >= 128, so the cursor moves 180 px right and the
  // item ends at the edge.
  if (available >= width + 8 * s) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - width);
  else if (new_line_when_narrow) ImGui::NewLine();
}

void Heading(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.32f, 0.86f, 0.96f, 1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void DrawStatusCard(const CheatSnapshot& snap, float s, bool& changed, std::string* status) {
  const CardLook look = LookOf(snap);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, look.background);
  ImGui::PushStyleColor(ImGuiCol_Border, look.border);
  // The border width is 1.5·s rounded, never below 1.5: s = 1 gives 2 and s = 2.5 gives 4.
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, std::max(std::round(1.5f * s), 1.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(11 * s, 6.5f * s));
  // The card's height follows its text from the previous frame, and EndAutoHeightChild below runs
  // whether or not this returns true.
  if (ui::BeginAutoHeightChild("##ZemtarCheatStatusCard")) {
    ImGui::AlignTextToFramePadding();
    // In deterministic mode only the warning line is drawn; the readout, button and status line
    // are skipped.
    if (snap.deterministic) {
      ImGui::TextColored(ImVec4(0.96f, 0.44f, 0.42f, 1.0f),
                         "Deterministic Replay / Autotest Active - All cheats & actions are suppressed.");
    } else {
      if (snap.in_mission) {
        if (!snap.player_alive) ImGui::TextColored(ImVec4(0.96f, 0.38f, 0.38f, 1.0f), "[PLAYER DOWN]");
        else if (snap.mind_control) ImGui::TextColored(ImVec4(0.68f, 0.56f, 1.0f, 1.0f), "[MIND CONTROL]");
        else ImGui::TextColored(ImVec4(0.45f, 0.94f, 0.62f, 1.0f), "[IN LEVEL]");
        ImGui::SameLine(0, 8 * s);
        ImGui::Text("HP: %.0f/%.0f  |  Vrel: %.0f/%.0f  |  Ammo: %d/%d (+%d/%d)  |  Weapons: %u", snap.health,
                    snap.health_max, snap.vrel, snap.vrel_max, snap.magazine, snap.magazine_size, snap.reserve,
                    snap.reserve_max, snap.weapon_count);
        if (ImGui::IsItemHovered())
          ImGui::SetTooltip("Active Magazine: %d / %d  |  Reserve Pool: %d / %d  |  Owned Weapons: %u  |  Armed Toggles: %u",
                            snap.magazine, snap.magazine_size, snap.reserve, snap.reserve_max, snap.weapon_count,
                            snap.active_cheats);
      } else {
        ImGui::TextColored(ImVec4(0.96f, 0.80f, 0.34f, 1.0f),
                           "Load into a mission or training room for instant loadout/Vrel actions - persistent toggles "
                           "can be armed anytime.");
      }
      if (snap.active_cheats > 0) {
        char label[64];
        std::snprintf(label, sizeof(label), "Disable All Cheats (%u)##DisableAllCheatsBtn", snap.active_cheats);
        // The `true` argument measures only the text before '##', and 10·s adds room beyond the
        // frame padding.
        const float width = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x + 10 * s;
        // Goes to a new line when the button does not fit beside the readout.
        RightAlign(width, s, true);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.58f, 0.16f, 0.18f, 0.98f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.76f, 0.22f, 0.24f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.88f, 0.26f, 0.28f, 1.0f));
        if (ImGui::Button(label, ImVec2(width, 0))) {
          DisableAllCheats();
          changed = true;
          if (status != nullptr) *status = "Disabled all active persistent cheats.";
        }
        ImGui::PopStyleColor(3);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Turn off all armed persistent psychic & combat cheat toggles immediately.");
      }
      if (!snap.status_text.empty()) {
        const std::string text = SanitizeUiText(snap.status_text, true, 118);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(snap.status_level == 0 ? ImVec4(0.48f, 0.95f, 0.62f, 1.0f) : ImVec4(0.98f, 0.78f, 0.30f, 1.0f),
                           "> %s", text.c_str());
        // Without a new line, a Dismiss button that does not fit simply follows the status text.
        RightAlign(ImGui::CalcTextSize("Dismiss").x + 2 * ImGui::GetStyle().FramePadding.x + 6 * s, s, false);
        if (ImGui::SmallButton("Dismiss##ClearCheatFeedback")) ClearCheatStatus();
      }
    }
  }
  ui::EndAutoHeightChild();
  // The child was the last item, so these are its outer bounds; the decoration is drawn only once
  // it is more than 8 px in each direction.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  if (max.x - min.x > 8 && max.y - min.y > 8) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRect(ImVec2(min.x + 1, min.y + 1), ImVec2(max.x - 1, max.y - 1), look.outline, 6 * s, 0, std::max(s, 1.0f));
    // The accent bar at the left edge is at least 3.5 px wide; round(3.5·s) gives 4 at s = 1.
    draw->AddRectFilled(ImVec2(min.x + 1, min.y + 3 * s), ImVec2(min.x + std::max(std::round(3.5f * s), 3.5f), max.y - 3 * s),
                        look.accent, 2 * s);
  }
  // Matches the three style vars and two colours pushed at the top.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  ImGui::Spacing();
}

void DrawToggles(const CheatSnapshot& snap, float s, bool& changed) {
  Heading("Psychic & Combat Toggles");
  ImGui::SameLine();
  ImGui::TextDisabled("(Saved in settings.toml; arm anytime)");
  const bool deterministic = snap.deterministic != 0;
  ImGui::BeginDisabled(deterministic);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * s, 2.5f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 3.5f * s));
  if (ImGui::BeginTable("##ZemtarCheatTogglesGrid", 2, ImGuiTableFlags_SizingStretchSame)) {
    const CheatInfo* table = GetCheatTable();
    for (int i = 0; i < kCheatCount; ++i) {
      const CheatInfo& row = table[i];
      const uint8_t index = uint8_t(row.index);
      // Cheat indexes of 6 and up get a generic title and an empty hint line.
      const Fallback fallback = index < 6 ? kCheatFallbacks[index] : Fallback{"Cheat Toggle", ""};
      const char* label = row.title != nullptr && row.title[0] != 0 ? row.title : fallback.title;
      ImGui::TableNextColumn();
      // Deterministic mode shows every box unchecked, whatever is stored.
      bool value = !deterministic && IsCheatEnabled(index);
      ImGui::PushID(i);
      // Taken before the click, so the same number of colours is popped even when the checkbox
      // flips this frame.
      const bool armed = value;
      if (armed) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.90f, 0.62f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.28f, 0.20f, 0.08f, 0.98f));
      }
      if (ImGui::Checkbox(label, &value)) {
        SetCheat(index, value);
        changed = true;
      }
      if (armed) ImGui::PopStyleColor(2);
      // AllowWhenDisabled keeps the descriptions readable while the grid is greyed out.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(row.description != nullptr && row.description[0] != 0 ? row.description : fallback.line);
        // The Active line needs the box checked, a mission running and the cheat layer reporting
        // the cheat active.
        if (value && snap.in_mission && IsCheatActive(index)) {
          ImGui::Spacing();
          ImGui::TextColored(ImVec4(0.45f, 0.94f, 0.62f, 1.0f), "Status: Active in current mission");
        }
        ImGui::EndTooltip();
      }
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6 * s, s));
      // The hint under each box always comes from the fallback table, not from the cheat table's
      // description.
      ImGui::TextDisabled("  %s", fallback.line);
      ImGui::PopStyleVar();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar(2);
  ImGui::EndDisabled();
}

void DrawActions(const CheatSnapshot& snap, float s, std::string* status) {
  ImGui::Separator();
  Heading("Instant Arsenal & Vrel Power Actions");
  ImGui::SameLine();
  // Actions need a live player in a mission and no deterministic mode; the same flag disables the
  // grid and adds the tooltip warning.
  const bool can_run = !snap.deterministic && snap.in_mission && snap.player_alive;
  if (can_run) ImGui::TextColored(ImVec4(0.45f, 0.94f, 0.62f, 1.0f), "(Ready)");
  else ImGui::TextDisabled("(Requires active mission & live Talo Brenn)");
  ImGui::BeginDisabled(!can_run);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5 * s, 3 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 4 * s));
  if (ImGui::BeginTable("##ZemtarCheatActionsGrid", 2, ImGuiTableFlags_SizingStretchSame)) {
    // Four actions over two columns make two rows.
    for (uint8_t action = 0; action < 4; ++action) {
      ImGui::TableNextColumn();
      QueueCheatActionFromUi(action, kActionFallbacks[action], s, can_run, status);
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar(2);
  ImGui::EndDisabled();
}

void DrawBadgeOption(float s, bool& changed) {
  ImGui::Separator();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(7 * s, 3.5f * s));
  changed |= ImGui::Checkbox("Show Active Cheats Badge on HUD##CheatsHudToggle", &GetUiPrefs()->show_cheats_hud);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Displays a subtle 'CHEATS ACTIVE (N)' pill in the bottom-left corner while cheats are armed.");
  const char* hint = "F2: Quick Cheats  |  F1 / BACK+L3: Overlay  |  LB/RB: Switch Tabs";
  const float hint_width = ImGui::CalcTextSize(hint).x;
  ImGui::SameLine();
  const float available = ImGui::GetContentRegionAvail().x;
  // The hint is drawn at the right edge only when it fits with 10·s to spare; otherwise it is left
  // out and the line is ended.
  if (available >= hint_width + 10 * s) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - hint_width);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", hint);
  } else {
    ImGui::NewLine();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// Looks up the action's row first at its own position, then by scanning the table for a matching
// index. With no row, the button uses the fallback label and the tooltip shows that label.
void QueueCheatActionFromUi(uint8_t action, const char* fallback_label, float s, bool can_run, std::string* status) {
  const CheatActionInfo* table = GetCheatActionTable();
  const CheatActionInfo* row = nullptr;
  if (action < kCheatActionCount && table[action].index == action) row = &table[action];
  for (uint8_t i = 0; row == nullptr && i < kCheatActionCount; ++i)
    if (table[i].index == action) row = &table[i];
  const std::string label = row != nullptr && row->title != nullptr && row->title[0] != 0 ? row->title : fallback_label;
  ImGui::PushID(action);
  // The label also serves as the button ID within PushID(action); -1 fills the column, and the
  // height is 30·s rounded, so 45 at s = 1.5.
  if (ImGui::Button(label.c_str(), ImVec2(-1, std::round(30 * s)))) {
    QueueCheatAction(action);
    // QueueCheatAction is not gated on can_run here; only the caller's BeginDisabled keeps the
    // button from returning true.
    if (status != nullptr) *status = "Queued cheat action: " + label;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(row != nullptr && row->description != nullptr && row->description[0] != 0 ? row->description
                                                                                                    : label.c_str());
    if (!can_run) {
      ImGui::Spacing();
      ImGui::TextColored(ImVec4(0.98f, 0.78f, 0.30f, 1.0f), "Requires an active gameplay mission with Talo Brenn alive.");
    }
    ImGui::EndTooltip();
  }
  ImGui::PopID();
}

void DrawCheatsSection(float scale, bool& changed, std::string* status) {
  // Scale is held to 1..2.5, so 0.8 draws at 1 and 3 draws at 2.5.
  const float s = std::clamp(scale, 1.0f, 2.5f);
  const CheatSnapshot snap = GetCheatSnapshot();
  // Item spacing for the whole page; each part pushes and pops its own further styles, so this one
  // pop matches.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 5 * s));
  DrawStatusCard(snap, s, changed, status);
  DrawToggles(snap, s, changed);
  DrawActions(snap, s, status);
  DrawBadgeOption(s, changed);
  ImGui::PopStyleVar();
}
