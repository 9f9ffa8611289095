#pragma once

#include "runtime/x86_abi.h"

// Mouse look inside the game's camera code: the mouse's angle is added
// where the game consumes stick input, without the game's acceleration,
// look spring or auto-steer.

void Hook_CameraApplyManualAim(X86Context& ctx, unsigned char* mem);
void Hook_RemoteViewAim(X86Context& ctx, unsigned char* mem);
void Hook_UpdateTKPitch(X86Context& ctx, unsigned char* mem);
bool Hook_CameraAutoSteerBypass(X86Context& ctx, unsigned char* mem);

// While mouse aiming, the game's look-spring word is held at 0 and its own
// value kept here (the option code reads and writes the saved byte).
bool IsLookSpringHeld();
uint32_t HeldLookSpringWord();
void SetHeldLookSpringWord(uint32_t word);

void ResetAimHooksForTest();
