/*
 * Loads and saves the title's settings sections in the same fixed order, so the two stay
 * symmetrical. TitleSettingsKeys lists the root keys those section writers own.
 */
#include "title/title_settings.h"

#include "input/controls_settings.h"
#include "title/cheats.h"
#include "title/game_options.h"
#include "ui/ui_aspect.h"
#include "ui/ui_prefs.h"

void LoadTitleSettings(const toml::table* root) {
  LoadControlsSettings(root);
  LoadUiPrefs(root);
  LoadGameOptionsSection(root);
  LoadCheats(root);
  LoadUiAspect(root);
}

void SaveTitleSettings(toml::table* root) {
  SaveControlsSettings(root);
  SaveUiPrefs(root);
  SaveGameOptionsSection(root);
  SaveCheats(root);
  SaveUiAspect(root);
}

// Must cover every root key the Save functions above write.
const std::vector<const char*>& TitleSettingsKeys() {
  static const std::vector<const char*> keys = {
      "controls",         "check_updates_on_startup", "dismissed_update_tag", "show_cheats_hud",
      "game_options",     "cheats",                   "ui_aspect",
  };
  return keys;
}
