/*
 * Checks the gamepad module end to end through GamepadTest. Virtual buttons and axes must become
 * PadState values, and the radial deadzone must rescale sticks. Rumble is scaled, refreshed and
 * restored after a test rumble, pads keep their port slots, and every read passes the title's
 * filter. Each case changes a virtual input, calls Tick so the next GetPadState pumps SDL, then
 * reads.
 */
#include "input/gamepads.h"

#include <gtest/gtest.h>

#include "platform/gamepad/gamepad.h"
#include "tests/input/gamepad_fixture.h"
#include "title/game_descriptor.h"

namespace gp = platform::gamepad;

namespace {

using test_input::GamepadTest;
using test_input::SentRumble;

TEST_F(GamepadTest, ButtonsTriggersAndSticksOfAVirtualPad) {
  uint32_t pad = Attach();
  SetStickDeadzones(0, 0);
  PadState idle = GetPadState(0);
  EXPECT_EQ(idle.connected, 1);
  EXPECT_EQ(idle.thumb[0], 0);
  EXPECT_EQ(idle.thumb[1], -1);  // the complement of a centred axis
  EXPECT_EQ(idle.thumb[2], 0);
  EXPECT_EQ(idle.thumb[3], -1);
  SetStickDeadzones(15, 15);
  // A 15 percent deadzone swallows that -1, so the idle Y axis reads 0.
  EXPECT_EQ(GetPadState(0).thumb[1], 0);

  gp::SetVirtualButton(pad, 0, true);   // south = A
  gp::SetVirtualButton(pad, 9, true);   // left shoulder = WHITE
  gp::SetVirtualButton(pad, 11, true);  // D-pad up
  gp::SetVirtualButton(pad, 6, true);   // START
  // The trigger values fit a shift by seven: 32767 >> 7 = 255, 128 >> 7 = 1, and 127 >> 7 = 0
  // further down.
  gp::SetVirtualAxis(pad, 4, 32767);
  gp::SetVirtualAxis(pad, 5, 128);
  Tick();
  PadState s = GetPadState(0);
  // A and WHITE are analog buttons, so they appear in analog at 255 rather than in the buttons
  // mask, which holds only D-pad up and START.
  EXPECT_EQ(s.buttons, kPadDpadUp | kPadStart);
  EXPECT_EQ(s.analog[kAnalogA], 255);
  EXPECT_EQ(s.analog[kAnalogWhite], 255);
  EXPECT_EQ(s.analog[kAnalogB], 0);
  EXPECT_EQ(s.analog[kAnalogLeftTrigger], 255);
  EXPECT_EQ(s.analog[kAnalogRightTrigger], 1);
  gp::SetVirtualAxis(pad, 5, 127);
  Tick();
  EXPECT_EQ(GetPadState(0).analog[kAnalogRightTrigger], 0);
  // The merged value has four bits while GetPadState(0).buttons has two, so it carries inputs
  // beyond the digital mask.
  EXPECT_EQ(GetMergedPadButtons(), 0x1000 | 0x0100 | 0x0001 | 0x0010);
  // Only one pad is attached, so port 1 stays disconnected.
  EXPECT_EQ(GetPadState(1).connected, 0);
}

TEST_F(GamepadTest, TouchpadCountsAsBackOnlyWhenSwitchedOn) {
  uint32_t pad = Attach();
  // Virtual button 20 maps to BACK only while SetTouchpadAsBack is on.
  gp::SetVirtualButton(pad, 20, true);
  Tick();
  EXPECT_EQ(GetPadState(0).buttons, kPadBack);
  SetTouchpadAsBack(false);
  Tick();
  EXPECT_EQ(GetPadState(0).buttons, 0);
}

// At 40 percent the edge is 0.4 × 32767 ≈ 13107, and 16384 is rescaled from that edge to full
// scale: (16384 − 13107) / (32767 − 13107) × 32767 ≈ 5462. A corner of length 46340 and a -32768
// axis are both clamped to length 32767, which gives 23170 per axis and -32767.
TEST(RadialDeadzone, ScalesOutsideTheDeadzoneAndZeroesInside) {
  struct Case {
    int16_t x, y;
    uint32_t percent;
    int16_t want_x, want_y;
  } cases[] = {
      {0, -1, 15, 0, 0},
      {4915, 0, 15, 0, 0},          // 0.15 of full scale: on the edge
      {32767, 32767, 15, 23170, 23170},  // a corner is scaled to length 32767
      {32767, 0, 0, 32767, 0},      // 0 leaves the stick alone
      {-32768, 0, 40, -32767, 0},
      {16384, 0, 40, 5462, 0},
  };
  for (const Case& c : cases) {
    int16_t x = c.x, y = c.y;
    ApplyRadialDeadzone(&x, &y, c.percent);
    EXPECT_EQ(x, c.want_x) << c.x << "," << c.y << " at " << c.percent;
    EXPECT_EQ(y, c.want_y) << c.x << "," << c.y << " at " << c.percent;
  }
}

TEST_F(GamepadTest, RumbleIsScaledKeptAliveAndStoppedByStrengthZero) {
  uint32_t pad = Attach();
  // At 50 percent, 1 scales to 0 and goes out as a stop with duration 0, while 100 becomes 50 with
  // the 0xFFFF duration. GetPadRumble still returns the unscaled 100.
  SetRumbleStrength(50);
  Clear();
  SetPadRumble(0, 1, 1);
  SetPadRumble(0, 100, 0);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 0, 0, 0}, {pad, 50, 0, 0xFFFF}}));
  EXPECT_EQ(GetPadRumble(0), std::make_pair(uint16_t(100), uint16_t(0)));
  Clear();
  // A non-zero rumble is re-sent 3000 ms after the last send, not at 2999.
  Tick(2999);
  GetPadState(0);
  EXPECT_TRUE(Sent().empty());
  Tick(1);
  GetPadState(0);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 50, 0, 0xFFFF}}));
  Clear();
  // Strength 0 sends a stop, and raising the strength again re-sends the held game rumble at the
  // new scale, 100.
  SetRumbleStrength(0);
  SetRumbleStrength(100);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 0, 0, 0}, {pad, 100, 0, 0xFFFF}}));
  Clear();
  SetPadRumble(0, 0, 0);
  Clear();
  Tick(10000);
  GetPadState(0);
  EXPECT_TRUE(Sent().empty());  // silence is never re-sent
}

TEST_F(GamepadTest, TestRumbleIsClampedAndGivesBackTheGamesRumble) {
  uint32_t pad = Attach();
  SetPadRumble(0, 200, 300);
  Clear();
  // A 10 ms test rumble is raised to 50 ms, and below a 10000 ms one is cut to 2000 ms. When it
  // ends the game's rumble goes out again, or a stop if the game's rumble is zero.
  TestRumble(0, 1000, 2000, 10);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 1000, 2000, 50}}));
  Clear();
  Tick(49);
  GetPadState(0);
  EXPECT_TRUE(Sent().empty());
  Tick(1);
  GetPadState(0);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 200, 300, 0xFFFF}}));
  SetPadRumble(0, 0, 0);
  Clear();
  TestRumble(0, 1, 1, 10000);
  Tick(2000);
  GetPadState(0);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 1, 1, 2000}, {pad, 0, 0, 0}}));
}

// The game's rumble is kept alive while a test rumble runs.
TEST_F(GamepadTest, TheKeepAliveRunsDuringATestRumble) {
  uint32_t pad = Attach();
  SetPadRumble(0, 200, 300);
  Tick(2500);
  // The game's rumble was last sent 2500 ms before this point. So 500 ms into the 2000 ms test
  // rumble, the 3000 ms keep-alive fires with the game's values, not the test's.
  TestRumble(0, 1000, 2000, 2000);
  Clear();
  Tick(500);
  GetPadState(0);
  EXPECT_EQ(Sent(), (std::vector<SentRumble>{{pad, 200, 300, 0xFFFF}}));
}

TEST_F(GamepadTest, PadsKeepTheirSlotsAndRefillTheLowest) {
  uint32_t first = Attach();
  uint32_t second = Attach();
  EXPECT_EQ(GetPadState(0).connected, 1);
  EXPECT_EQ(GetPadState(1).connected, 1);
  // Ports are filled lowest free first and then kept. Removing the pad on port 0 leaves port 1 in
  // place, the next pad fills 0, and the one after takes 2.
  Detach(first);
  EXPECT_EQ(GetPadState(0).connected, 0);
  EXPECT_EQ(GetPadState(1).connected, 1);
  Attach();
  EXPECT_EQ(GetPadState(0).connected, 1);
  Attach();
  EXPECT_EQ(GetPadState(2).connected, 1);
  // Button 1 on the second pad reads back as B on port 1, so it kept its slot after the first pad
  // left.
  gp::SetVirtualButton(second, 1, true);
  Tick();
  EXPECT_EQ(GetPadState(1).analog[kAnalogB], 255);
}

TEST_F(GamepadTest, InfoNamesTheFamily) {
  // Attach order puts the first vendor/product pair on port 0 and the second on port 1; each pair
  // must set a different family flag.
  Attach(0x054C, 0x0CE6);
  Attach(0x28DE, 0x1205);
  GamepadInfo sony = GetGamepadInfo(0);
  EXPECT_TRUE(sony.connected);
  EXPECT_EQ(sony.name, "Virtual Pad");
  EXPECT_TRUE(sony.is_dualsense);
  EXPECT_FALSE(sony.is_xbox);
  EXPECT_TRUE(GetGamepadInfo(1).is_steam_deck);
  // An empty port reports not connected and an empty name.
  EXPECT_FALSE(GetGamepadInfo(2).connected);
  EXPECT_EQ(GetGamepadInfo(2).name, "");
}

// Ports seen by RecordPort; a plain function pointer cannot capture, so it collects into this
// global.
std::vector<uint32_t> filtered_ports;
void RecordPort(uint32_t port, PadState* pad) {
  filtered_ports.push_back(port);
  pad->reserved = 0;
}

TEST_F(GamepadTest, EveryReadPassesTheTitlesFilterEvenForPortsAboveThree) {
  GameDescriptor descriptor;
  descriptor.filter_pad_state = RecordPort;
  SetGameDescriptorForTest(&descriptor);
  filtered_ports.clear();
  PadState s = GetPadState(7);
  // Reset before descriptor goes out of scope, so the module is not left pointing at a dead local.
  SetGameDescriptorForTest(nullptr);
  EXPECT_EQ(s.connected, 0);
  // Port 7 is above the four ports the fixture sets up, yet the filter still runs for it and the
  // read comes back disconnected.
  EXPECT_EQ(filtered_ports, std::vector<uint32_t>{7});
}

}  // namespace
