#pragma once

// Gamepad support of the input subsystem.
//
// Stand-in until the input subsystem lands: both calls do nothing.

// Starts the gamepads (again applying the back-end choice when already up).
void StartGamepads();
// Runs the title's shutdown hook and stops the rumble of all four ports.
void StopGamepads();
