#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

// Replacements of seven of the game's routines: god mode and one-hit kills,
// the level-end screen record, and the wide-output view, pillars and HUD.

// Byte i of the character's row in the game's type-flag table; false when
// anything cannot be read.
bool TypeFlag(uint32_t character, uint32_t i);

extern "C" {
void sub_000FEF40(X86Context& ctx, unsigned char* mem);  // the player's damage
void sub_0001FBE0(X86Context& ctx, unsigned char* mem);  // general damage
void sub_000C25A0(X86Context& ctx, unsigned char* mem);  // level-end screen
void sub_00315480(X86Context& ctx, unsigned char* mem);  // view setup
void sub_003154A0(X86Context& ctx, unsigned char* mem);  // full-screen overlay quad
void sub_002FA180(X86Context& ctx, unsigned char* mem);  // HUD spans
void sub_002FB690(X86Context& ctx, unsigned char* mem);  // HUD element
}
