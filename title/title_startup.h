#pragma once

#include <cstdint>
#include <string>

struct PadState;

// The title's start-up callback: registers its providers, probes, pad
// mapper and hooks with the subsystems that call them, in a fixed order.
void InitTitle();

// The descriptor's pad filter: overlay chord, then mouse and keyboard onto
// port 0 (not while replaying), then recording or replay.
void FilterTitlePadState(uint32_t port, PadState* pad);
// The descriptor's rumble filter: records the request; never changes it.
void FilterTitleRumble(uint32_t port, uint16_t* left, uint16_t* right);
// Once per presented frame, from the renderer's present on the render thread.
void OnTitleFrame(uint64_t frame, std::u16string* capture_path, bool* request_exit);
// Before the gamepads stop: update work, mouse and keyboard, then the replay file.
void OnTitleShutdown();
