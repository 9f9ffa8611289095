#include "ui/overlay_state.h"
#include "ui/ui_prefs.h"

// Until the title's game options and cheats are part of the program there
// is nothing of theirs to save and no cheat can be armed.
bool TakeOverlayEditsPending() { return false; }

bool CheatsPillDue() {
  return GetUiPrefs()->show_cheats_hud && !IsAutomationRun() && !IsDeterministicOverlayRun() && false;
}

void DrawCheatsPill() {}
