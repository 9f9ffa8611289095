#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

// The game's input manager asks for each action's value by id; with mouse
// and keyboard the bound keys answer directly. The update hook snapshots the
// keys and the game state once per input-manager update, performs the
// automatic reload and keeps the selected Vrel power in step.

void Hook_InputManagerUpdate(X86Context& ctx, unsigned char* mem);
// True when answered: the value is pushed onto the guest's x87 stack.
bool Hook_InputManagerGetActionValue(X86Context& ctx, unsigned char* mem);

// "TK" 0, "PK" 1, "MD" 2, "MC" 3, "RV" 4, "AV" 5, else -1.
int PowerIndexFromCode(unsigned char* mem, uint32_t address);
void CallWeaponReload(X86Context& ctx, unsigned char* mem, uint32_t weapon, uint32_t routine);

void ResetInputManagerHooksForTest();
