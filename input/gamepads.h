#pragma once

#include <cstdint>

// Gamepad support of the input subsystem.
//
// Stand-in until the input subsystem lands: the calls do nothing and no
// button is ever held.

// Starts the gamepads (again applying the back-end choice when already up).
void StartGamepads();
// Runs the title's shutdown hook and stops the rumble of all four ports.
void StopGamepads();
// The buttons held on any of the four ports, ORed (A 0x1000, B 0x2000,
// X 0x4000, Y 0x8000, D-pad 0x1-0x8, START 0x10, BACK 0x20, LB 0x100, RB 0x200).
uint16_t GetMergedPadButtons();
