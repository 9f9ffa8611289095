/*
 * Checks MapActionsToPad, which turns one frame of mouse-and-keyboard actions into a pad state, by
 * filling MkbFrameActions by hand and mapping them through Map into a fresh PadState. Phase
 * selects the mapping: phase 3 drives the sticks and buttons, phase 0 uses the d-pad only, and
 * phase 1 passes only Start. The word at 0x5ECEB4 chooses the button layout.
 */
#include "title/pad_mapper.h"

#include <gtest/gtest.h>

#include "input/mkb_pad.h"
#include "input/pad_state.h"
#include "tests/support/title_guest_fixture.h"

namespace {

class PadMapperTest : public test_support::TitleGuestTest {
 protected:
  PadState Map(const MkbFrameActions& a) {
    PadState pad;
    MapActionsToPad(&a, &pad);
    return pad;
  }
};

TEST_F(PadMapperTest, StickValuesRoundAndClamp) {
  MkbFrameActions a;
  a.phase = 3;
  a.move_mag = 1;
  // 0.5 times 32767 is 16383.5, which rounds to 16384; -1.5 clamps to -32768 and 1.5 clamps to
  // 32767.
  const std::pair<float, int16_t> cases[] = {
      {-1.0f, -32767}, {-1.5f, -32768}, {1.5f, 32767}, {0.5f, 16384}, {0.0f, 0}};
  for (const auto& [x, expected] : cases) {
    a.move_x = x;
    EXPECT_EQ(Map(a).thumb[0], expected) << x;
  }
  a.move_mag = 0;
  a.move_x = 1;
  EXPECT_EQ(Map(a).thumb[0], 0);  // no key held: the stick is left alone
}

TEST_F(PadMapperTest, MenusUseTheDpadAndNeverTheSticks) {
  MkbFrameActions a;
  a.phase = 0;
  a.move_mag = 1;
  a.move_x = 1;
  a.pressed[0] = 1;   // move_forward
  a.pressed[10] = 1;  // interact
  a.pause_pulse = 1;
  const PadState pad = Map(a);
  EXPECT_EQ(pad.thumb[0], 0);
  EXPECT_EQ(pad.buttons, kPadDpadUp | kPadStart);
  EXPECT_EQ(pad.analog[kAnalogA], 255);
  EXPECT_EQ(pad.analog[kAnalogB], 255);  // pause in the title menu backs out
  a.phase = 4;
  EXPECT_EQ(Map(a).analog[kAnalogB], 0);
  EXPECT_TRUE(Map(a).buttons & kPadStart);
}

TEST_F(PadMapperTest, LayoutDecidesJumpCrouchAndPowers) {
  MkbFrameActions a;
  a.phase = 3;
  a.pressed[7] = 1;   // jump
  a.pressed[8] = 1;   // crouch
  a.pressed[16] = 1;  // vrel_pk
  // Layout 4 gives Y, B and d-pad up; 9 falls back to layout 2, which gives A and White with no
  // d-pad up.
  Put<int32_t>(0x5ECEB4, 4);
  PadState pad = Map(a);
  EXPECT_EQ(pad.analog[kAnalogY], 255);
  EXPECT_EQ(pad.analog[kAnalogB], 255);
  EXPECT_TRUE(pad.buttons & kPadDpadUp);
  Put<int32_t>(0x5ECEB4, 9);  // not a layout: 2
  pad = Map(a);
  EXPECT_EQ(pad.analog[kAnalogA], 255);
  EXPECT_EQ(pad.analog[kAnalogWhite], 255);
  EXPECT_EQ(pad.buttons & kPadDpadUp, 0);
}

TEST_F(PadMapperTest, VideoOnlySkips) {
  MkbFrameActions a;
  a.phase = 1;
  // Fire and forward in phase 1 produce only Start, with the right trigger left at 0.
  a.pressed[4] = 1;  // fire
  a.pressed[0] = 1;
  const PadState pad = Map(a);
  EXPECT_EQ(pad.buttons, kPadStart);
  EXPECT_EQ(pad.analog[kAnalogRightTrigger], 0);
}

}  // namespace
