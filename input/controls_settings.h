#pragma once

#include <toml++/toml.h>

// The [controls] table of settings.toml: mouse-and-keyboard settings, three
// gamepad values and the action bindings. The title's settings callbacks
// call these with the parsed root table.

// Null, a missing [controls] or one that is not a table changes nothing.
void LoadControlsSettings(const toml::table* root);
// Replaces [controls] in the root table; null does nothing.
void SaveControlsSettings(toml::table* root);
