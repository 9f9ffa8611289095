/*
 * Holds the single UiPrefs record in a function-local static and copies its three fields from and
 * to the settings root, each copy done whole under the record's mutex.
 */
#include "ui/ui_prefs.h"

namespace {

void LoadFlag(const toml::table& root, const char* key, bool& field) {
  const toml::node* node = root.get(key);
  if (node == nullptr) return;
  // An integer counts as a flag: 2 loads as true, 0 as false.
  if (auto value = node->as_boolean()) field = value->get();
  else if (auto number = node->as_integer()) field = number->get() != 0;
}

}  // namespace

UiPrefs* GetUiPrefs() {
  // Created on first call; C++ makes that initialisation thread-safe.
  static UiPrefs prefs;
  return &prefs;
}

void LoadUiPrefs(const toml::table* root) {
  if (root == nullptr) return;
  UiPrefs& prefs = *GetUiPrefs();
  std::lock_guard lock(prefs.mutex);
  LoadFlag(*root, "check_updates_on_startup", prefs.check_updates_on_startup);
  LoadFlag(*root, "show_cheats_hud", prefs.show_cheats_hud);
  auto tag = root->get_as<std::string>("dismissed_update_tag");
  prefs.dismissed_update_tag = tag != nullptr ? tag->get() : std::string();
}

void SaveUiPrefs(toml::table* root) {
  if (root == nullptr) return;
  UiPrefs& prefs = *GetUiPrefs();
  std::lock_guard lock(prefs.mutex);
  root->insert_or_assign("check_updates_on_startup", prefs.check_updates_on_startup);
  root->insert_or_assign("dismissed_update_tag", prefs.dismissed_update_tag);
  root->insert_or_assign("show_cheats_hud", prefs.show_cheats_hud);
}
