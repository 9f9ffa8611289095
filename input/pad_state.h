#pragma once

#include <cstdint>
#include <string>

// The state of one Xbox controller port, as the game's controller library
// sees it.
struct PadState {
  uint8_t connected = 0;
  uint8_t reserved = 0;
  uint16_t buttons = 0;   // kPad* bits
  uint8_t analog[8] = {}; // A, B, X, Y, BLACK, WHITE, LTRIGGER, RTRIGGER
  int16_t thumb[4] = {};  // LX, LY, RX, RY; right and up positive
};

constexpr uint16_t kPadDpadUp = 0x0001;
constexpr uint16_t kPadDpadDown = 0x0002;
constexpr uint16_t kPadDpadLeft = 0x0004;
constexpr uint16_t kPadDpadRight = 0x0008;
constexpr uint16_t kPadStart = 0x0010;
constexpr uint16_t kPadBack = 0x0020;
constexpr uint16_t kPadLeftThumb = 0x0040;
constexpr uint16_t kPadRightThumb = 0x0080;

enum PadAnalog { kAnalogA, kAnalogB, kAnalogX, kAnalogY, kAnalogBlack, kAnalogWhite,
                 kAnalogLeftTrigger, kAnalogRightTrigger };

inline bool SamePadState(const PadState& a, const PadState& b) {
  if (a.connected != b.connected || a.reserved != b.reserved || a.buttons != b.buttons)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.analog[i] != b.analog[i]) return false;
  for (int i = 0; i < 4; ++i)
    if (a.thumb[i] != b.thumb[i]) return false;
  return true;
}

// The description of the pad on one port.
struct GamepadInfo {
  bool connected = false;
  std::string name;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  bool is_dualsense = false;
  bool is_xbox = false;
  bool is_nintendo = false;
  bool is_steam_deck = false;
};
