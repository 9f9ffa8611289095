/*
 * Exercises the input manager hooks with a guest input-manager object passed in edi and esi, a
 * live level, a player and a current weapon whose class object supplies the reload routine. Hold
 * sets keys in MkbState by action binding, and Update runs Hook_InputManagerUpdate to take that
 * frame's state. Query calls Hook_InputManagerGetActionValue with an action id pushed on the guest
 * stack. It returns the value the hook pushes on the x87 stack, or nothing when the hook leaves
 * the id to the game. Every Query answers from the last Update, so a just-pressed id reads 1 only
 * until the next Update.
 */
#include "title/input_manager_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "tests/support/title_guest_fixture.h"
#include "tests/support/title_guest_routines.h"
#include "title/hook_state.h"

namespace {

using test_support::CallsTo;
using test_support::GuestRoutineEffects;
using test_support::kTestReloadRoutine;

class InputManagerHooksTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    test_support::InstallTitleGuestRoutines();
    ResetInputManagerHooksForTest();
    ResetHookStateForTest();
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
    MkbState& s = GetMkbState();
    // Keyboard input mode 1 with phase 3 is the state in which the hooks answer; later tests
    // change the phase to 4 to show a refusal.
    s.controls.input_mode = 1;
    s.phase = 3;
    im = NewObject(0x28);
    // Manager mode 2 at +0x14 is one the hooks answer in; mode 1 is refused.
    Put<uint32_t>(im + 0x14, 2);
    ctx.edi = ctx.esi = im;
    const uint32_t world = MakeLiveLevel();
    player = NewObject(0x870);
    Put<uint32_t>(world + 0xD0, player);
    weapon = NewObject(0x60);
    weapon_class = NewObject(0x20);
    Put<uint32_t>(weapon, weapon_class);
    // The hook finds the reload routine through the weapon's class object at +0x1C.
    Put<uint32_t>(weapon_class + 0x1C, kTestReloadRoutine);
    Put<uint32_t>(weapon + 0x10, 2);
    // 2 loaded of a magazine of 10 leaves room for a reload to add rounds.
    Put<int32_t>(weapon + 0x48, 2);
    Put<int32_t>(weapon + 0x4C, 10);
    Put<uint32_t>(player + 0x6FC, weapon);
  }
  void TearDown() override { ResetMkbStateForTest(); }

  // Sets the primary key of the action's binding, so tests hold an action without naming its key.
  void Hold(int action, bool down) { GetMkbState().keys[kActionBindings[action].primary] = down ? 1 : 0; }
  void Update() { Hook_InputManagerUpdate(ctx, mem()); }
  // The answer for one id, or nothing when the game's code answers.
  std::optional<double> Query(uint32_t id) {
    // esp is saved and put back so that each Query leaves the stack as it found it. An answer must
    // push exactly one x87 value, which shows as top dropping by one modulo 8; for example, a top
    // of 0 becomes 7.
    const uint32_t esp = ctx.esp;
    PushCall(0x11111, {id});
    const uint32_t top = ctx.x87_top;
    const bool answered = Hook_InputManagerGetActionValue(ctx, mem());
    ctx.esp = esp;
    if (!answered) return std::nullopt;
    EXPECT_EQ(ctx.x87_top, (top - 1) & 7);
    return ctx.x87[ctx.x87_top & 7];
  }

  uint32_t im = 0, player = 0, weapon = 0, weapon_class = 0;
};

TEST_F(InputManagerHooksTest, HeldKeyAnswersJustPressedOnlyOnTheFirstUpdate) {
  Hold(kActionFire, true);
  Update();
  // Fire answers two ids: 26 reads 1 for as long as the key is held, and 27 reads 1 only after the
  // Update on which the key went down.
  EXPECT_EQ(Query(26), 1.0);
  EXPECT_EQ(Query(27), 1.0);
  Update();
  EXPECT_EQ(Query(26), 1.0);
  EXPECT_EQ(Query(27), 0.0);
  // Both ids answered 1, so the taken mask has bits 26 and 27 set; 26 answering twice still sets
  // only its one bit.
  EXPECT_EQ(TakeFiredActionMask(), (uint64_t{1} << 26) | (uint64_t{1} << 27));
  Hold(kActionFire, false);
  Hold(kActionMoveForward, true);
  Update();
  // Move forward answers id 1, while id 2 reads 0.
  EXPECT_EQ(Query(1), 1.0);
  EXPECT_EQ(Query(2), 0.0);
  // Ids outside the table are left to the game's own code.
  for (uint32_t id : {15u, 28u, 34u, 45u, 57u, 126u, 129u, 133u, 135u}) EXPECT_FALSE(Query(id)) << id;
}

TEST_F(InputManagerHooksTest, NothingIsAnsweredOutsideKeyboardPlay) {
  Hold(kActionFire, true);
  Update();
  ASSERT_TRUE(Query(26));
  Put<uint32_t>(im + 0x24, 1);  // the manager is busy
  EXPECT_FALSE(Query(26));
  Put<uint32_t>(im + 0x24, 0);
  Put<uint32_t>(im + 0x14, 1);  // a controller mode
  // Each mode or phase change below is followed by an Update before the Query, while the busy flag
  // at +0x24 is set with no Update.
  Update();
  EXPECT_FALSE(Query(26));
  Put<uint32_t>(im + 0x14, 3);
  Update();
  SetOverlayOpen(true);
  EXPECT_FALSE(Query(26));
  SetOverlayOpen(false);
  GetMkbState().phase = 4;
  Update();
  EXPECT_FALSE(Query(26));
  // The action id on an unreadable stack.
  GetMkbState().phase = 3;
  Update();
  // With esp in unmapped memory the id cannot be read, and the hook declines.
  ctx.esp = 0x30000000;
  EXPECT_FALSE(Hook_InputManagerGetActionValue(ctx, mem()));
}

TEST_F(InputManagerHooksTest, ScopedWheelZoomsForSixUpdates) {
  const uint32_t camera = NewObject(0x400);
  Put<float>(camera + 0x37C, 1.0f);
  SetLastCameraObject(camera);
  // One queued wheel step turns sniper zoom on. Across the next eight query-and-update rounds, id
  // 52 answers 1 six times, and weapon switch id 24 reads 0 while scoped.
  GetMkbState().wheel_queue_game.push_back(1);
  Update();
  EXPECT_TRUE(IsSniperZoomActive());
  int answered = 0;
  for (int i = 0; i < 8; ++i) {
    if (Query(52) == 1.0) ++answered;
    Update();
  }
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(Query(24), 0.0);  // no weapon switch while scoped
}

TEST_F(InputManagerHooksTest, AKeySelectedPowerOutlastsTheGamesSelection) {
  const uint32_t powers = NewObject(0x190);
  Put<uint32_t>(player + 0x6F4, powers);
  const uint32_t code = NewObject(4);
  std::memcpy(mem() + code, "MD", 2);
  // One power entry, counted at powers +0x158 with its code object at +0x160+8 holding "MD", makes
  // the first Update select power 2.
  Put<uint32_t>(powers + 0x158, 1);
  Put<uint32_t>(powers + 0x160 + 8, code);
  Update();
  EXPECT_EQ(GetSelectedVrelPower(), 2);
  // The key selects power 4, which stays after release even though the game's entry still holds
  // MD.
  Hold(kActionVrelRv, true);
  Update();
  EXPECT_EQ(GetSelectedVrelPower(), 4);
  Hold(kActionVrelRv, false);
  Update();
  EXPECT_EQ(GetSelectedVrelPower(), 4);
  Hold(kActionVrelUse, true);
  Update();
  // Using the power answers id 22 and leaves id 20 at 0.
  EXPECT_EQ(Query(22), 1.0);
  EXPECT_EQ(Query(20), 0.0);
  // An unreadable code pointer gives index -1.
  EXPECT_EQ(PowerIndexFromCode(mem(), 0x30000000), -1);
}

TEST_F(InputManagerHooksTest, ReloadRespectsItsGapAndTheMagazine) {
  Hold(kActionReload, true);
  Update();
  // The first press calls the reload routine once with the weapon in ecx and counts one automatic
  // reload.
  EXPECT_EQ(CallsTo(kTestReloadRoutine).size(), 1u);
  EXPECT_EQ(CallsTo(kTestReloadRoutine)[0].ecx, weapon);
  EXPECT_EQ(GetAutoReloadCount(), 1u);
  // A second press at once is inside the 400 ms gap.
  Hold(kActionReload, false);
  Update();
  Hold(kActionReload, true);
  Update();
  EXPECT_EQ(CallsTo(kTestReloadRoutine).size(), 1u);

  // A full magazine, or an empty reserve without the bottomless switch.
  ResetInputManagerHooksForTest();
  // A magazine of 10 of 10 has no room, so the press makes no call.
  Put<int32_t>(weapon + 0x48, 10);
  Hold(kActionReload, false);
  Update();
  Hold(kActionReload, true);
  Update();
  ResetInputManagerHooksForTest();
  Put<int32_t>(weapon + 0x48, 2);
  // A zeroed reserve block is an empty reserve, so this press makes no call either, and the total
  // stays at the one call from the first press.
  const uint32_t reserve = NewObject(8);
  Put<uint32_t>(weapon + 0x44, reserve);
  Hold(kActionReload, false);
  Update();
  Hold(kActionReload, true);
  Update();
  EXPECT_EQ(CallsTo(kTestReloadRoutine).size(), 1u);
}

TEST_F(InputManagerHooksTest, ShellByShellReloadStopsAtEightCallsOrWhenACallAddsNone) {
  Put<uint32_t>(weapon, 0x4F9650);
  // The class word is also the class object: its reload routine sits at +0x1C.
  kernel::CommitGuestRange(0x4F9000, 0x1000);
  Put<uint32_t>(0x4F9650 + 0x1C, kTestReloadRoutine);
  // Each call adds one round, so from 0 of 20 the run stops at its limit of eight calls with 8
  // loaded.
  GuestRoutineEffects()[kTestReloadRoutine] = [&](X86Context&) {
    Put<int32_t>(weapon + 0x48, Get<int32_t>(weapon + 0x48) + 1);
  };
  Put<int32_t>(weapon + 0x48, 0);
  Put<int32_t>(weapon + 0x4C, 20);
  Hold(kActionReload, true);
  Update();
  EXPECT_EQ(CallsTo(kTestReloadRoutine).size(), 8u);
  EXPECT_EQ(Get<int32_t>(weapon + 0x48), 8);

  // A call that adds nothing ends the run.
  test_support::GuestRoutineCalls().clear();
  ResetInputManagerHooksForTest();
  // A routine that adds nothing ends the run after its first call.
  GuestRoutineEffects()[kTestReloadRoutine] = [](X86Context&) {};
  Hold(kActionReload, false);
  Update();
  Hold(kActionReload, true);
  Update();
  EXPECT_EQ(CallsTo(kTestReloadRoutine).size(), 1u);
}

}  // namespace
