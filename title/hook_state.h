#pragma once

#include <cstdint>

// What the game hooks learn on guest threads and other title code reads:
// the camera object the manual-aim hook saw last, the sniper-zoom flag of
// the input-manager update, and the keyboard answers for the state log.

uint32_t LastCameraObject();
void SetLastCameraObject(uint32_t camera);

// The last camera's zoom value (camera+0x37C) is finite and above 0.8.
bool IsLastCameraScoped();

bool IsSniperZoomActive();
void SetSniperZoomActive(bool on);

// Bit (action id mod 64) per query answered from a key; read and cleared.
uint64_t TakeFiredActionMask();
void NoteFiredAction(uint32_t action_id);
uint32_t GetAutoReloadCount();
void NoteAutoReload();

void ResetHookStateForTest();
