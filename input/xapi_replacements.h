#pragma once

#include "runtime/x86_abi.h"

// Replacements of the controller routines of the Xbox system library linked
// into the game, exported to the game-code library under the routine's name.
// They present the four host ports as Xbox gamepads; a watcher thread keeps
// the game's insertion and removal masks current.

extern "C" {

void sub_004CA9D8(X86Context& ctx, unsigned char* mem);  // device init
void sub_004CB7E9(X86Context& ctx, unsigned char* mem);  // open
void sub_004CB83F(X86Context& ctx, unsigned char* mem);  // close
void sub_004CBA23(X86Context& ctx, unsigned char* mem);  // get state
void sub_004CB84B(X86Context& ctx, unsigned char* mem);  // get capabilities
void sub_004CBA96(X86Context& ctx, unsigned char* mem);  // set state (rumble)
void sub_0036D0DD(X86Context& ctx, unsigned char* mem);  // mount the utility drive
void sub_0036DBAF(X86Context& ctx, unsigned char* mem);  // launch another executable
}

// The gamepad device-type record of the game (and the argument of open).
constexpr uint32_t kGamepadDeviceType = 0x004CA8CC;

// The watcher's body: every 250 ms, the ports that hold a controller.
[[noreturn]] void WatchControllerPorts();
// One turn of the watcher without the sleep.
void UpdateControllerPortMasks();
