#pragma once

#include <cstdint>

// UI aspect modes of the launcher and overlay.
//
// Stand-in until the launcher and overlay land: the mode is only stored, and
// the aspect correction is never active.

// 0 off, 1 menus and crosshair, 2 stretched 16:9.
void SetUiAspectMode(uint32_t mode);
uint32_t GetUiAspectMode();
bool IsUiAspectActive();
