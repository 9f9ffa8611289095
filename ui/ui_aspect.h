#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <string_view>

// How the title treats its 4:3 menus, HUD widgets and crosshairs on a wide
// output, and whether that correction applies to the current frame. Stored
// in the [ui_aspect] table of settings.toml.
enum class UiAspectMode : uint8_t {
  kAspectCorrect = 0,
  kMenusAndCrosshair = 1,
  kStretched = 2,
};

// Values above 2 store 0; storing 2 also clears the active flag.
void SetUiAspectMode(uint8_t mode);
UiAspectMode GetUiAspectMode();
// Raised by the title each frame a correction applies; never in mode 2.
void SetUiAspectActive(bool active);
bool IsUiAspectActive();

// Key text, display label and description; values above 2 read as 0.
const char* UiAspectModeKey(uint8_t mode);
const char* UiAspectModeLabel(uint8_t mode);
const char* UiAspectModeDescription(uint8_t mode);
// White space removed, lower-cased, then matched whole against the names
// and their aliases; anything else is aspect_correct.
UiAspectMode ParseUiAspectMode(std::string_view text);

// Called by the title's settings callbacks with the parsed or written root.
void LoadUiAspect(const toml::table* root);
void SaveUiAspect(toml::table* root);
