/*
 * Keeps the UI aspect mode and a per-frame active flag in two relaxed atomics, maps each mode to
 * its settings key, label and description, and loads and saves the mode in settings.toml. Every
 * read clamps values above 2 to 0, so a bad byte falls back to aspect-correct. The flag cannot
 * read true in stretched mode: storing stretched clears it, raising it there stores false, and the
 * reader checks the mode again.
 */
#include "ui/ui_aspect.h"

#include <atomic>
#include <cctype>
#include <string>

namespace {

// Written by the settings pages, read by guest threads: relaxed atomics.
std::atomic<uint8_t> current_mode{0};
std::atomic<bool> active{false};

struct ModeText {
  const char* key;
  const char* label;
  const char* description;
};

// Indexed by the enum's value; each key is the text SaveUiAspect writes, and ParseUiAspectMode
// reads it back as the same mode.
constexpr ModeText kModes[3] = {
    {"aspect_correct", "Aspect-Correct 4:3 UI & 1:1 Crosshair (Recommended)",
     "Pillarboxes 2D menus, modals, and Sniper Scope to 4:3 with black sidebars, keeps HUD widgets "
     "at unstretched 4:3 proportions, and renders circular 1:1 weapon crosshairs."},
    {"menus_and_crosshair", "4:3 Menus & 1:1 Crosshair + 16:9 Edge HUD",
     "Pillarboxes 2D menus, pause/modal screens, and Sniper Scope to 4:3 with black sidebars and "
     "renders circular 1:1 crosshairs, while keeping active gameplay HUD bars at the 16:9 edges."},
    {"stretched", "Stretched 16:9 (Original Xbox Widescreen)",
     "Preserves Original Xbox anamorphic widescreen behavior (stretches 4:3 2D menus, HUD widgets, "
     "and crosshairs across the 16:9 viewport)."},
};

// Out-of-range modes read as entry 0, so the three text getters never index past the table: 7
// gives the aspect_correct texts.
const ModeText& TextOf(uint8_t mode) { return kModes[mode > 2 ? 0 : mode]; }

void StoreMode(UiAspectMode mode) {
  current_mode.store(static_cast<uint8_t>(mode), std::memory_order_relaxed);
  // Clearing here drops a flag raised under another mode the moment stretched is chosen, without
  // waiting for the next SetUiAspectActive.
  if (mode == UiAspectMode::kStretched) active.store(false, std::memory_order_relaxed);
}

}  // namespace

void SetUiAspectMode(uint8_t mode) { StoreMode(static_cast<UiAspectMode>(mode > 2 ? 0 : mode)); }

UiAspectMode GetUiAspectMode() {
  const uint8_t mode = current_mode.load(std::memory_order_relaxed);
  return static_cast<UiAspectMode>(mode > 2 ? 0 : mode);
}

void SetUiAspectActive(bool value) {
  // A request to raise the flag while the mode is stretched stores false.
  active.store(value && GetUiAspectMode() != UiAspectMode::kStretched, std::memory_order_relaxed);
}

bool IsUiAspectActive() {
  // Checking the mode again keeps the result false if a racing SetUiAspectActive stored true just
  // after stretched was chosen.
  return GetUiAspectMode() != UiAspectMode::kStretched && active.load(std::memory_order_relaxed);
}

const char* UiAspectModeKey(uint8_t mode) { return TextOf(mode).key; }
const char* UiAspectModeLabel(uint8_t mode) { return TextOf(mode).label; }
const char* UiAspectModeDescription(uint8_t mode) { return TextOf(mode).description; }

UiAspectMode ParseUiAspectMode(std::string_view text) {
  std::string folded;
  // Every white-space character is dropped, inner ones included, and the rest lower-cased: "
  // Stretched_16X9 " becomes "stretched_16x9".
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isspace(u)) continue;
    folded.push_back(static_cast<char>(std::tolower(u)));
  }
  // Only whole matches count: "hybrid" gives mode 1, "16:9" gives mode 2, and unknown or empty
  // text such as "wide" gives aspect_correct.
  for (const char* name : {"menus_and_crosshair", "menus_crosshair", "widescreen_hud", "hybrid"})
    if (folded == name) return UiAspectMode::kMenusAndCrosshair;
  for (const char* name : {"stretched", "stretched_16x9", "16:9", "16x9", "original", "xbox"})
    if (folded == name) return UiAspectMode::kStretched;
  return UiAspectMode::kAspectCorrect;
}

void LoadUiAspect(const toml::table* root) {
  // A missing root, a missing key or a value of another type leaves aspect_correct, so every load
  // stores a mode and replaces the previous one.
  UiAspectMode mode = UiAspectMode::kAspectCorrect;
  if (root != nullptr) {
    if (const toml::node* node = root->get("ui_aspect")) {
      // Both a [ui_aspect] table holding a "mode" string and a plain string value are accepted.
      if (const toml::table* table = node->as_table()) {
        if (auto value = table->get_as<std::string>("mode")) mode = ParseUiAspectMode(value->get());
      } else if (auto value = node->as_string()) {
        mode = ParseUiAspectMode(value->get());
      }
    }
  }
  // Going through StoreMode means loading stretched also clears the active flag.
  StoreMode(mode);
}

void SaveUiAspect(toml::table* root) {
  if (root == nullptr) return;
  const UiAspectMode mode = GetUiAspectMode();
  if (mode == UiAspectMode::kAspectCorrect) {
    root->erase("ui_aspect");  // the default is never written
    return;
  }
  toml::table table;
  // Written in the table form, which LoadUiAspect checks first.
  table.insert_or_assign("mode", std::string(UiAspectModeKey(static_cast<uint8_t>(mode))));
  root->insert_or_assign("ui_aspect", std::move(table));
}
