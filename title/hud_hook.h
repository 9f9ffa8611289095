#pragma once

#include <cstdint>
#include <vector>

#include "runtime/x86_abi.h"

// The title's once-per-HUD-update point of contact with the game: the 4:3 UI
// correction, queued options and cheat actions, persistent cheats, the
// overlay's game snapshot and the menu mouse navigation.

void Hook_HudUpdate(X86Context& ctx, unsigned char* mem);

// Bit 0: the 4:3 UI correction applies now; bit 8: an in-game menu over the
// 3D scene; bit 16: a full-screen 2D page; bit 24: set whenever not 0.
uint32_t ClassifyGameState(unsigned char* mem);
bool GetPlayerState(unsigned char* mem, bool* in_mission, uint32_t* player);
uint32_t ActiveHudScreen(unsigned char* mem);
uint32_t CurrentWeapon(unsigned char* mem, uint32_t player);
std::vector<uint32_t> CollectOwnedWeapons(unsigned char* mem, uint32_t player, uint32_t current);
bool RefillWeapons(unsigned char* mem, const std::vector<uint32_t>& weapons, bool magazines,
                   bool reserves);
void SetGameStatusFlag(X86Context& ctx, unsigned char* mem, uint32_t id);

void ResetHudHookForTest();
