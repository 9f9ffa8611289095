#pragma once

#include <cstdint>

// What the view replacement learns about the frame it set up, for the HUD
// replacements that draw after it, and which screen last asked for a
// level-end page. Written and read by the game's render and HUD code.

struct WidescreenFrameFlags {
  bool hud_scaling_active = false;
  bool in_game_menu = false;
  bool page = false;
};
WidescreenFrameFlags GetWidescreenFrameFlags();
void SetWidescreenFrameFlags(const WidescreenFrameFlags& flags);
void ClearWidescreenFrameFlags();

// The screen routine's last eax and whether its first argument was set.
void RecordLevelEnd(uint32_t eax, bool set);
void ClearLevelEndRecord();
bool IsLevelEndRecordedFor(uint32_t screen);
