#pragma once

#include <toml++/toml.h>

// The title's sections of settings.toml, read and written through the game
// descriptor's settings callbacks: [controls], the UI preference keys,
// [game_options], [cheats] and [ui_aspect]. A null root gives every section
// its defaults.
void LoadTitleSettings(const toml::table* root);
void SaveTitleSettings(toml::table* root);
