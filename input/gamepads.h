#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "input/pad_state.h"

// The four controller ports, fed by the host's game controllers: hot-plug,
// radial stick deadzones, rumble with a strength and a keep-alive, and the
// title's shutdown and per-frame hooks. Every PadState leaves GetPadState
// through the title's pad filter; every rumble passes its rumble filter.

// Starts the gamepads (again applying the back-end choice when already up).
void StartGamepads();
void ReapplyGamepadBackend();
std::string GetGamepadBackendName();
// Adds SDL gamepad mappings from an existing regular file; others are skipped.
void LoadGamepadMappings(const std::u16string& path);
// Runs the title's shutdown hook and stops the rumble of all four ports.
void StopGamepads();

PadState GetPadState(uint32_t port);
// The buttons held on any of the four ports, ORed (A 0x1000, B 0x2000,
// X 0x4000, Y 0x8000, D-pad 0x1-0x8, START 0x10, BACK 0x20, LB 0x100, RB 0x200).
uint16_t GetMergedPadButtons();
GamepadInfo GetGamepadInfo(uint32_t port);

void SetPadRumble(uint32_t port, uint16_t left, uint16_t right);
// The last requested pair before scaling.
std::pair<uint16_t, uint16_t> GetPadRumble(uint32_t port);
void SetRumbleStrength(uint32_t percent);
uint32_t GetRumbleStrength();
// A timed rumble (50..2000 ms) after which the game's own rumble returns.
void TestRumble(uint32_t port, uint16_t left, uint16_t right, uint32_t duration_ms);
void SetStickDeadzones(uint32_t left_percent, uint32_t right_percent);
void SetTouchpadAsBack(bool on);
bool IsTouchpadAsBack();

using GamepadShutdownHook = void (*)();
using GamepadFrameHook = void (*)(uint64_t frame, std::u16string* capture_path, bool* request_exit);
void SetShutdownHook(GamepadShutdownHook hook);
void SetFrameHook(GamepadFrameHook hook);
GamepadFrameHook GetFrameHook();

// The radial deadzone applied to one stick (percent 0 leaves it alone).
void ApplyRadialDeadzone(int16_t* x, int16_t* y, uint32_t percent);
