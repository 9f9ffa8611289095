/*
 * Drives the HUD hook one tick at a time against guest memory that SetUp builds: a live level
 * whose world object points at a player, that player's current weapon, a two-entry inventory and a
 * front-end screen. Each test queues one-shot cheat actions or sets persistent cheats, and then
 * calls Hook_HudUpdate through Tick. It then reads guest memory, the recorded guest calls and the
 * published CheatSnapshot. SetUp resets every module the hook reads before it builds any objects,
 * so queued actions, cheats and recorder state left by an earlier test cannot change the outcome.
 * ClassifyGameState and RefillWeapons are also called directly to check their own results.
 */
#include "title/hud_hook.h"

#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "input/input_recorder.h"
#include "input/mkb_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title_guest_fixture.h"
#include "tests/support/title_guest_routines.h"
#include "title/cheats.h"
#include "title/game_options.h"
#include "title/widescreen_flags.h"
#include "ui/ui_aspect.h"

namespace {

using test_support::CallsTo;

class HudHookTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    // Installs the guest routines whose calls CallsTo returns later, such as the status-flag
    // routine checked in the powers test.
    test_support::InstallTitleGuestRoutines();
    ResetCheatsForTest();
    ResetHudHookForTest();
    ResetGameOptionsForTest();
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
    ClearLevelEndRecord();
    // A windowed 1920x1080 output is 16:9, which the classification test needs for its non-zero
    // results; that test later switches to 1024x768 to get zero.
    Settings& settings = GetSettings();
    settings.display_mode = kDisplayWindowed;
    settings.width = 1920;
    settings.height = 1080;
    // Mode 0 is the aspect-correct mode the classification test starts from; mode 2 there makes
    // the result 0.
    SetUiAspectMode(0);
    world = MakeLiveLevel();
    player = MakePlayer();
    // The hook reaches the player through the world object's +0xD0, and one test swaps this
    // pointer to model a new level.
    Put<uint32_t>(world + 0xD0, player);
    screen = MakeFrontEnd();
    Put<uint8_t>(0x5C4F91, 1);  // level 0 is a mission
    Put<uint8_t>(0x5CCBD0, 1);  // the game's widescreen switch
  }
  // Settings, cheats and the recorder are reset again so that a changed resolution, an enabled
  // cheat or an open recording does not carry into the next test.
  void TearDown() override {
    ResetSettingsForTest();
    ResetCheatsForTest();
    ResetInputRecorderForTest();
  }

  // The loaded count sits at +0x48 and the magazine size at +0x4C. A separate 8-byte reserve
  // block, pointed to from +0x44, holds the reserve count and then its capacity, and refills raise
  // the count to the capacity.
  uint32_t MakeWeapon(int32_t magazine, int32_t size, int32_t reserve, int32_t capacity) {
    const uint32_t w = NewObject(0x60);
    Put<uint32_t>(w + 0x10, 2);
    Put<int32_t>(w + 0x48, magazine);
    Put<int32_t>(w + 0x4C, size);
    const uint32_t r = NewObject(8);
    Put<int32_t>(r, reserve);
    Put<int32_t>(r + 4, capacity);
    Put<uint32_t>(w + 0x44, r);
    return w;
  }
  // Starts +0x76C at 80, +0x770 at 50, +0x774 at 200 and +0x778 at 10; the actions below raise
  // +0x770 to 100 and +0x778 up to the 200 held at +0x774.
  uint32_t MakePlayer() {
    const uint32_t p = NewObject(0x870);
    Put<uint32_t>(p, 0x4FCD08);
    Put<float>(p + 0x76C, 80);
    Put<float>(p + 0x770, 50);
    Put<float>(p + 0x774, 200);
    Put<float>(p + 0x778, 10);
    weapon = MakeWeapon(3, 10, 5, 50);
    Put<uint32_t>(p + 0x6FC, weapon);
    // Inventory: the current weapon again and a second one.
    second = MakeWeapon(0, 6, 0, 20);
    // The inventory is an array of entry pointers, each entry holding its weapon at +4; +0x794 and
    // +0x798 are its begin and end, 8 bytes apart, which the snapshot reports as two weapons.
    const uint32_t list = NewObject(8);
    const uint32_t e1 = NewObject(8), e2 = NewObject(8);
    Put<uint32_t>(e1 + 4, weapon);
    Put<uint32_t>(e2 + 4, second);
    Put<uint32_t>(list, e1);
    Put<uint32_t>(list + 4, e2);
    Put<uint32_t>(p + 0x794, list);
    Put<uint32_t>(p + 0x798, list + 8);
    return p;
  }
  void Tick() { Hook_HudUpdate(ctx, mem()); }

  uint32_t world = 0, player = 0, screen = 0, weapon = 0, second = 0;
};

TEST_F(HudHookTest, QueuedActionsRunInOrderInOneTickAndFlagTheHud) {
  // Action 0 raises +0x770 to 100 and +0x778 to 200. Action 1 fills every inventory weapon: the
  // current one from 3 to its size of 10 with reserve 5 to 50, and the second from 0 to 6. Both
  // run in the one Tick, and the snapshot keeps the later action's message.
  QueueCheatAction(0);
  QueueCheatAction(1);
  Tick();
  EXPECT_EQ(Get<float>(player + 0x770), 100.0f);  // max(100, 80)
  EXPECT_EQ(Get<float>(player + 0x778), 200.0f);
  EXPECT_EQ(Get<int32_t>(weapon + 0x48), 10);
  EXPECT_EQ(Get<int32_t>(Get<uint32_t>(weapon + 0x44)), 50);
  EXPECT_EQ(Get<int32_t>(second + 0x48), 6);
  // Screen bytes +0x3D8, +0x3D9 and +0x3DB are all set to 1, and the streamed offset names
  // whichever one failed.
  for (uint32_t flag : {0x3D8u, 0x3D9u, 0x3DBu}) EXPECT_EQ(Get<uint8_t>(screen + flag), 1) << flag;
  const CheatSnapshot s = GetCheatSnapshot();
  EXPECT_EQ(s.status_text, "Refilled magazines and reserve ammo for all owned weapons.");
  EXPECT_EQ(s.status_level, 0);
  EXPECT_EQ(s.weapon_count, 2u);
  EXPECT_EQ(s.health, 100.0f);
  EXPECT_EQ(s.vrel_max, 200.0f);
  EXPECT_EQ(s.magazine, 10);
  EXPECT_EQ(s.reserve_max, 50);
}

TEST_F(HudHookTest, ActionsThatCannotRunWarnAndAreNotKept) {
  // A zero at +0x770 is treated as dead, so action 0 is refused with a level 1 warning.
  Put<float>(player + 0x770, 0);
  QueueCheatAction(0);
  Tick();
  EXPECT_EQ(GetCheatSnapshot().status_text, "Cannot apply instant player action while Talo is dead.");
  EXPECT_EQ(GetCheatSnapshot().status_level, 1);
  // Restoring the value and ticking again leaves it at 50, which shows that the refused action was
  // dropped rather than kept for a later tick.
  Put<float>(player + 0x770, 50);
  Tick();
  EXPECT_EQ(Get<float>(player + 0x770), 50.0f);

  Put<uint8_t>(0x5ECEA7, 1);  // back in the shell
  // In the shell, action 1 is refused with a different message and the snapshot's in_mission reads
  // false.
  QueueCheatAction(1);
  Tick();
  EXPECT_EQ(GetCheatSnapshot().status_text,
            "Load into a mission or training room first to use instant player actions.");
  EXPECT_FALSE(GetCheatSnapshot().in_mission);
}

TEST_F(HudHookTest, PowersAndArsenalActionsSetTheGameStatusFlag) {
  // Actions 2 and 3 each call the guest routine at 0xDC630 once with ecx 0x5ECC78. The first call
  // passes 3 and then 1, and the second passes 7 first. Action 3 also fills the current magazine
  // to 10.
  QueueCheatAction(2);
  QueueCheatAction(3);
  Tick();
  const auto calls = CallsTo(0x000DC630);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ecx, 0x5ECC78u);
  EXPECT_EQ(calls[0].args[0], 3u);
  EXPECT_EQ(calls[0].args[1], 1u);
  EXPECT_EQ(calls[1].args[0], 7u);
  EXPECT_EQ(Get<int32_t>(weapon + 0x48), 10);
}

TEST_F(HudHookTest, RefillSkipsOddMagazineSizesButAFullRefillStillSucceeds) {
  // With 3 loaded, sizes 0, 1 and 1000 leave the count at 3, while size 999 fills it to 999.
  const struct {
    int32_t size;
    int32_t expected;
  } cases[] = {{0, 3}, {1000, 3}, {999, 999}, {1, 3}};
  for (const auto& c : cases) {
    Put<int32_t>(weapon + 0x48, 3);
    Put<int32_t>(weapon + 0x4C, c.size);
    RefillWeapons(mem(), {weapon}, true, false);
    EXPECT_EQ(Get<int32_t>(weapon + 0x48), c.expected) << c.size;
  }
  // Everything full: nothing changes, the action still reports and flags.
  Put<int32_t>(weapon + 0x4C, 3);
  Put<int32_t>(Get<uint32_t>(weapon + 0x44), 50);
  Put<int32_t>(second + 0x48, 6);
  Put<int32_t>(Get<uint32_t>(second + 0x44), 20);
  EXPECT_FALSE(RefillWeapons(mem(), {weapon, second}, true, true));
  QueueCheatAction(1);
  Tick();
  EXPECT_EQ(GetCheatSnapshot().status_text, "Refilled magazines and reserve ammo for all owned weapons.");
  EXPECT_EQ(Get<uint8_t>(screen + 0x3DB), 1);
}

TEST_F(HudHookTest, PersistentCheatsHoldValuesAndReleaseOnlyTheirOwnSwitches) {
  // God mode holds +0x770 at 100 although +0x76C is 80, and infinite vrel fills +0x778 to 200.
  // Bottomless clip fills the magazine to 10. The switches at player +0x7C6 and +0x7C8 and weapon
  // +0x50 all read 1 after the first tick.
  SetCheat(kCheatGodMode, true);
  SetCheat(kCheatBottomlessClip, true);
  SetCheat(kCheatInfiniteVrel, true);
  Tick();
  EXPECT_EQ(Get<float>(player + 0x770), 100.0f);  // held at 100 with a maximum of 80
  EXPECT_EQ(Get<float>(player + 0x778), 200.0f);
  EXPECT_EQ(Get<uint8_t>(player + 0x7C6), 1);
  EXPECT_EQ(Get<uint8_t>(player + 0x7C8), 1);
  EXPECT_EQ(Get<uint8_t>(weapon + 0x50), 1);
  EXPECT_EQ(Get<int32_t>(weapon + 0x48), 10);

  // Off on the same player: the hook's switches go back to 0.
  SetCheat(kCheatInfiniteVrel, false);
  Tick();
  EXPECT_EQ(Get<uint8_t>(player + 0x7C6), 0);

  // A new level: the game's own bottomless switch survives turning the cheat off.
  const uint32_t next = MakePlayer();
  Put<uint32_t>(world + 0xD0, next);
  // Set before the tick, as the game itself would; the hook never set this switch on the new
  // player, so turning the cheat off leaves it at 1.
  Put<uint8_t>(next + 0x7C8, 1);
  SetCheat(kCheatBottomlessClip, false);
  Tick();
  EXPECT_EQ(Get<uint8_t>(next + 0x7C8), 1);
}

TEST_F(HudHookTest, ClassificationFollowsOutputModeAndScreens) {
  // Gameplay, aspect-correct mode, no menu: the UI correction applies.
  EXPECT_EQ(ClassifyGameState(mem()), (1u << 24) | 1u);
  // An in-game menu over the scene.
  Put<uint8_t>(screen + 0x3B4, 1);
  // Each non-zero result shown has bits 24 and 0, and an open menu at screen +0x3B4 adds bit 8.
  EXPECT_EQ(ClassifyGameState(mem()), (1u << 24) | (1u << 8) | 1u);
  // The same menu showing a statistics page.
  Put<uint32_t>(screen + 0xC4, 1);
  Put<uint32_t>(screen + 0x254, 2);
  const uint32_t name = NewObject(0x68);
  std::memcpy(mem() + name + 8, "MissionStats", 13);
  Put<uint32_t>(screen + 0x258 + 8, name);
  EXPECT_EQ(ClassifyGameState(mem()), (1u << 24) | (1u << 16) | 1u);
  // The front end is a full-screen page.
  Put<uint8_t>(screen + 0x3B4, 0);
  // With the menu closed, the shell byte at 0x5ECEA7 also gives bit 16.
  Put<uint8_t>(0x5ECEA7, 1);
  EXPECT_EQ(ClassifyGameState(mem()), (1u << 24) | (1u << 16) | 1u);

  // Stretched, or a 4:3 output: nothing, and the tick turns the correction off.
  SetUiAspectMode(2);
  EXPECT_EQ(ClassifyGameState(mem()), 0u);
  SetUiAspectActive(true);
  Tick();
  EXPECT_FALSE(IsUiAspectActive());
  SetUiAspectMode(0);
  // 1024x768 is 4:3, so even mode 0 classifies as 0.
  GetSettings().width = 1024;
  GetSettings().height = 768;
  EXPECT_EQ(ClassifyGameState(mem()), 0u);
}

TEST_F(HudHookTest, RecordingPublishesAnEmptySnapshotAndAppliesNothing) {
  test_support::TempDir dir;
  // Setting XBE_INPUT_RECORD before InitInputRecorder starts a recording. While it runs, god mode
  // changes nothing, so +0x770 stays at 50. The snapshot is then marked deterministic, reports no
  // weapons and keeps a health_max of 100.
  test_support::ScopedEnv record{"XBE_INPUT_RECORD", (dir / "run.rec").string()};
  InitInputRecorder();
  SetCheat(kCheatGodMode, true);
  Tick();
  EXPECT_EQ(Get<float>(player + 0x770), 50.0f);
  const CheatSnapshot s = GetCheatSnapshot();
  EXPECT_EQ(s.deterministic, 1);
  EXPECT_EQ(s.health_max, 100.0f);
  EXPECT_EQ(s.weapon_count, 0u);
  CloseInputRecorder();
}

TEST_F(HudHookTest, PointersOutOfGuestMemoryAreNotAFault) {
  // 0x30000000 is outside guest memory, so the current weapon and both inventory bounds cannot be
  // read; the refill then reports no weapons without a memory error.
  Put<uint32_t>(player + 0x6FC, 0x30000000);
  Put<uint32_t>(player + 0x794, 0x30000000);
  Put<uint32_t>(player + 0x798, 0x30000010);
  SetCheat(kCheatBottomlessClip, true);
  QueueCheatAction(1);
  Tick();
  EXPECT_EQ(GetCheatSnapshot().status_text, "No weapons currently in inventory to refill.");
  // An unreadable world pointer together with 0xFFFFFFF0 at 0x5CCB90 leaves player_alive false.
  Put<uint32_t>(world + 0xD0, 0x30000000);
  Put<uint32_t>(0x5CCB90, 0xFFFFFFF0);
  Tick();
  EXPECT_FALSE(GetCheatSnapshot().player_alive);
  // An unreadable pointer at 0x586A04 makes in_mission false.
  Put<uint32_t>(0x586A04, 0x30000000);
  Tick();
  EXPECT_FALSE(GetCheatSnapshot().in_mission);
}

}  // namespace
