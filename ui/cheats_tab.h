#pragma once

#include <cstdint>
#include <string>

// The cheats page of the launcher and the overlay: a status card, the six
// persistent cheats, the four one-shot actions and the cheats badge option.
// `status` (may be null) receives a one-line report of what was done.
void DrawCheatsSection(float scale, bool& changed, std::string* status);
void QueueCheatActionFromUi(uint8_t action, const char* fallback_label, float s, bool can_run, std::string* status);
