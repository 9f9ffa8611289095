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
