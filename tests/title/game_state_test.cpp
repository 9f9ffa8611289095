/*
 * Tests ReadGameState, which samples guest memory into a GameStateSample, along with
 * ProvideGamePhase, ResolveControllerSlotRequest and the title guest-range helpers. The world
 * comes from the pointer at 0x586A04, and fields taken from it are filled only when that pointer
 * lands in committed guest memory. These fields are the phase, the clocks, the frame counter and
 * the pointer and modal flags. Read starts from a fresh sample each time, so unset fields keep
 * their start values.
 */
#include "title/game_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "input/mkb_state.h"
#include "tests/support/title_guest_fixture.h"
#include "title/guest_view.h"

namespace {

class GameStateTest : public test_support::TitleGuestTest {
 protected:
  GameStateSample Read() {
    GameStateSample s;
    ReadGameState(&s);
    return s;
  }
};

TEST_F(GameStateTest, WithoutTheWorldEverythingKeepsItsStartValues) {
  const GameStateSample s = Read();
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.in_shell, 1);
  EXPECT_EQ(s.world, 0u);
  PerfPhaseSample phase{7, 1, 1, 1, 1};
  // With no world, ProvideGamePhase overwrites phase 7 and the frame count with 0.
  ProvideGamePhase(phase);
  EXPECT_EQ(phase.phase, 0u);
  EXPECT_EQ(phase.g_frame, 0u);
}

TEST_F(GameStateTest, WorldPointingOutsideGuestMemoryIsNotAFault) {
  // Null, low, wrapping and uncommitted addresses all give world 0 without a fault.
  for (uint32_t w : {0u, 0x8000u, 0xFFFFFFF0u, 0x20000000u}) {
    Put<uint32_t>(0x586A04, w);
    EXPECT_EQ(Read().world, 0u) << w;
  }
}

TEST_F(GameStateTest, PhasesFromVideoShellLevelAndState) {
  struct Case {
    const char* name;
    bool video, started, shell;
    int32_t level, state;
    uint8_t phase;
  };
  // Precedence: video gives 1; otherwise the shell or a game not yet started gives 0; otherwise no
  // level or state 8 gives loading (2), state 4 gives paused (4), and anything else gives play
  // (3).
  const Case cases[] = {
      {"video wins over play", true, true, false, 1, 0, 1},
      {"shell wins over level", false, true, true, 1, 0, 0},
      {"not started is the shell", false, false, false, 1, 0, 0},
      {"running play", false, true, false, 1, 0, 3},
      {"paused", false, true, false, 1, 4, 4},
      {"level with state 8 is loading", false, true, false, 1, 8, 2},
      {"no level is loading", false, true, false, 0, 0, 2},
  };
  for (const Case& c : cases) {
    const uint32_t w = MakeWorld();
    Put<uint32_t>(0x5C4198, c.video ? 1 : 0);
    Put<uint32_t>(0x5C4250, 0);
    Put<uint8_t>(0x5ED2B8, c.started ? 1 : 0);
    Put<uint8_t>(0x5ECEA7, c.shell ? 1 : 0);
    Put<int32_t>(w + 0xD4, c.level);
    Put<int32_t>(w + 0x70, c.state);
    EXPECT_EQ(Read().phase, c.phase) << c.name;
  }
}

TEST_F(GameStateTest, ClocksAndPointerFlags) {
  // The level is built with 4, and the phase reads 4 below.
  const uint32_t w = MakeLiveLevel(4);
  Put<float>(w + 0x38, 0.02f);
  Put<uint64_t>(w + 0x40, 10);
  Put<float>(w + 0x48, 0.5f);
  Put<uint64_t>(w + 0x50, 3);
  Put<float>(w + 0x58, 0.25f);
  const uint32_t c = MakeView();
  Put<uint32_t>(c + 0x1C, 777);
  GameStateSample s = Read();
  EXPECT_EQ(s.phase, 4);
  // 0.02 s becomes 20 ms. Elapsed is 3 + 0.25 = 3.25, from the integer and fraction at +0x50 and
  // +0x58 rather than the 10 + 0.5 at +0x40 and +0x48.
  EXPECT_FLOAT_EQ(s.frame_ms, 20.0f);
  EXPECT_FLOAT_EQ(s.elapsed_s, 3.25f);  // simulation time while playing
  EXPECT_DOUBLE_EQ(s.sim_elapsed_s, 3.25);
  EXPECT_EQ(s.g_frame, 777u);
  EXPECT_EQ(s.pointer_menu, 1);  // paused menu
  EXPECT_EQ(s.no_pointer, 0);

  const uint32_t f = MakeFrontEnd();
  Put<uint8_t>(f + 0x3B4, 1);  // a modal screen
  s = Read();
  EXPECT_EQ(s.ui_modal, 1);
  EXPECT_EQ(s.no_pointer, 1);
  EXPECT_EQ(s.pointer_menu, 0);

  Put<float>(w + 0x38, 6.0f);  // not a frame time
  // An implausible or NaN frame time is reported as 0.
  EXPECT_EQ(Read().frame_ms, 0.0f);
  Put<float>(w + 0x38, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(Read().frame_ms, 0.0f);
}

TEST_F(GameStateTest, ControllerSlotRequestFillsOnlyEmptySlots) {
  MakeWorld();
  GetControlsSettings()->input_mode = 2;  // controller only: not mouse and keyboard
  // A request of 2 with pad 2 missing is consumed (set to 0). Pad 2 goes into the empty first and
  // third slots, while the 9 already in the second slot stays.
  Put<uint32_t>(0x55673C, 2);
  Put<uint32_t>(0x556744, 9);
  Put<uint8_t>(0x5DED2C + 148 * 2, 0);  // pad 2 missing
  Read();
  EXPECT_EQ(Get<uint32_t>(0x55673C), 0u);
  EXPECT_EQ(Get<uint32_t>(0x556740), 2u);
  EXPECT_EQ(Get<uint32_t>(0x556744), 9u);
  EXPECT_EQ(Get<uint32_t>(0x556748), 2u);

  // A request above 3 gives the slots 1, 2 and 3.
  Put<uint32_t>(0x556740, 0);
  Put<uint32_t>(0x556744, 0);
  Put<uint32_t>(0x556748, 0);
  Put<uint32_t>(0x55673C, 7);
  ResolveControllerSlotRequest();
  EXPECT_EQ(Get<uint32_t>(0x556740), 1u);
  EXPECT_EQ(Get<uint32_t>(0x556744), 2u);
  EXPECT_EQ(Get<uint32_t>(0x556748), 3u);

  // A present pad with the controller in use keeps the request.
  Put<uint32_t>(0x55673C, 1);
  Put<uint8_t>(0x5DED2C + 148, 1);
  ResolveControllerSlotRequest();
  EXPECT_EQ(Get<uint32_t>(0x55673C), 1u);
  // Puts input mode back to 0, since the controls settings outlive the test.
  GetControlsSettings()->input_mode = 0;
}

// Runs without the fixture and commits only 0x20000..0x22000. A zero length, a range crossing the
// end, one starting below 0x10000 and one wrapping past 2^32 are all refused, and Peek and Poke
// just past the commit fail.
TEST(GuestRangeTest, RefusesLowWrappingAndUncommittedRanges) {
  ASSERT_TRUE(kernel::ReserveGuestSpace());
  kernel::ResetGuestMemoryForTest();
  ASSERT_TRUE(kernel::CommitGuestRange(0x20000, 0x2000));
  EXPECT_TRUE(title::GuestRangeValid(0x20000, 0x2000));
  EXPECT_FALSE(title::GuestRangeValid(0x20000, 0));
  EXPECT_FALSE(title::GuestRangeValid(0x21FFF, 2));
  EXPECT_FALSE(title::GuestRangeValid(0xFFF0, 4));
  EXPECT_FALSE(title::GuestRangeValid(0xFFFFFFFE, 4));
  EXPECT_FALSE(title::Peek<uint32_t>(0x22000).has_value());
  EXPECT_FALSE(title::Poke<uint32_t>(0x22000, 1));
}

}  // namespace
