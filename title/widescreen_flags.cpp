/*
 * Holds the frame flags and the level-end record in process-wide atomics. Each field is atomic on
 * its own, so a Get that runs during a Set can mix old and new fields.
 */
#include "title/widescreen_flags.h"

#include <atomic>

namespace {
std::atomic<bool> hud_scaling{false}, in_game_menu{false}, page{false};
std::atomic<uint32_t> level_end_eax{0};
std::atomic<bool> level_end_set{false};
}  // namespace

WidescreenFrameFlags GetWidescreenFrameFlags() {
  return {hud_scaling.load(), in_game_menu.load(), page.load()};
}

void SetWidescreenFrameFlags(const WidescreenFrameFlags& flags) {
  hud_scaling = flags.hud_scaling_active;
  in_game_menu = flags.in_game_menu;
  page = flags.page;
}

void ClearWidescreenFrameFlags() { SetWidescreenFrameFlags({}); }

void RecordLevelEnd(uint32_t eax, bool set) {
  level_end_eax = eax;
  level_end_set = set;
}

void ClearLevelEndRecord() {
  level_end_eax = 0;
  level_end_set = false;
}

// False after ClearLevelEndRecord for every screen, and true only for the exact eax recorded with
// set true.
bool IsLevelEndRecordedFor(uint32_t screen) {
  return level_end_set.load() && level_end_eax.load() == screen;
}
