#pragma once

#include <toml++/toml.h>

#include <vector>

// The title's sections of settings.toml, read and written through the game
// descriptor's settings callbacks: [controls], the UI preference keys,
// [game_options], [cheats] and [ui_aspect]. A null root gives every section
// its defaults.
void LoadTitleSettings(const toml::table* root);
void SaveTitleSettings(toml::table* root);
// The root keys and tables SaveTitleSettings writes (when their owners
// have something to write): a save drops the ones it leaves out.
const std::vector<const char*>& TitleSettingsKeys();
