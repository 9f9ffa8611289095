#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Game controllers in SDL3's terms over SDL2's game-controller API: joystick
// ids, button and axis numbers, gamepad types and the added/removed event
// numbers are SDL3's. Hot-plugging is detected by comparing the attached
// devices on every pump, so the window layer may own SDL's event queue.
namespace platform::gamepad {

using JoystickId = uint32_t;  // SDL instance id; 0 = none
struct Pad;                   // an open gamepad

// SDL3 event numbers for a gamepad that appeared or went away.
constexpr uint32_t kEventGamepadAdded = 0x653;
constexpr uint32_t kEventGamepadRemoved = 0x654;

// SDL3 gamepad types the program tests.
constexpr int kTypeXbox360 = 2;
constexpr int kTypeXboxOne = 3;
constexpr int kTypePs5 = 6;
constexpr int kTypeSwitchPro = 7;
constexpr int kTypeJoyConPair = 10;

struct Event {
  uint32_t type = 0;
  JoystickId which = 0;
};

// SDL_SetHint with an SDL3 hint name (translated where SDL2's differs).
void SetHint(const char* name, const char* value);
// SDL_InitSubSystem(gamepad); false with GetError() on failure.
bool Init();
void Quit();
std::string GetError();
// major * 1000000 + minor * 1000 + micro of the linked SDL.
int Version();
// Mappings added, or -1 (GetError()).
int AddMappingsFromFile(const std::string& utf8_path);
// The gamepads present now, in SDL's order.
std::vector<JoystickId> GetGamepads();
Pad* Open(JoystickId id);  // null on failure (GetError())
void Close(Pad* pad);
JoystickId GetId(Pad* pad);
const char* GetName(Pad* pad);  // may be null
uint16_t GetVendor(Pad* pad);
uint16_t GetProduct(Pad* pad);
int GetType(Pad* pad);  // SDL3 numbering
// SDL3 button numbers 0..20; axes 0..5.
bool GetButton(Pad* pad, int button);
int16_t GetAxis(Pad* pad, int axis);
bool Rumble(Pad* pad, uint16_t low, uint16_t high, uint32_t duration_ms);
// Milliseconds since SDL started (or the test clock).
uint64_t GetTicks();
// Updates pad state and queues added/removed events found since the last pump.
void PumpEvents();
bool PollEvent(Event* out);

// Tests: replaces GetTicks (null restores SDL's).
void SetTicksForTest(std::function<uint64_t()> ticks);
// Tests: sees every Rumble call (SDL itself skips repeats of the same values).
void SetRumbleObserverForTest(
    std::function<void(JoystickId id, uint16_t low, uint16_t high, uint32_t duration_ms)> observer);

// Virtual pads for tests (headless: no device needed).
struct VirtualPadDesc {
  std::string name = "Virtual Pad";
  // Give a vendor: SDL ignores added mappings of a pad without one.
  uint16_t vendor_id = 0x1209;
  uint16_t product_id = 0x0001;
  // Called with every rumble the pad receives.
  std::function<void(uint16_t low, uint16_t high)> on_rumble;
};
// Attaches a pad with all 21 buttons and 6 axes mapped one to one; 0 on failure.
JoystickId AttachVirtualPad(const VirtualPadDesc& desc);
void DetachVirtualPad(JoystickId id);
void SetVirtualButton(JoystickId id, int button, bool down);
// Triggers take the 0..32767 the gamepad API reports.
void SetVirtualAxis(JoystickId id, int axis, int16_t value);

}  // namespace platform::gamepad
