#pragma once

#include <toml++/toml.h>

#include <mutex>
#include <string>

// The launcher's and overlay's own preferences, root keys of settings.toml.
// The UI thread reads and writes the fields directly; the mutex only keeps
// a save from seeing a half-done load.
struct UiPrefs {
  bool check_updates_on_startup = true;
  std::string dismissed_update_tag;
  bool show_cheats_hud = true;
  std::mutex mutex;
};

UiPrefs* GetUiPrefs();
// Null does nothing. Booleans also accept integers (non-zero is true); a
// flag that is missing or of another type keeps its value. A dismissed tag
// that is missing or not a string loads as empty.
void LoadUiPrefs(const toml::table* root);
// Writes all three keys, defaults included. Null does nothing.
void SaveUiPrefs(toml::table* root);

// Text the UI font can draw: ASCII and Latin-1 kept, common typographic
// characters turned into ASCII, everything else dropped, white space
// collapsed, lines optionally folded into one with "  |  ", and a text
// longer than `byte_limit` (5 or more) cut, preferably at a space, ending
// in "...".
std::string SanitizeUiText(std::string_view text, bool fold_lines, size_t byte_limit);
