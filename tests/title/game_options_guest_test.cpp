/*
 * Drives the game-options replacements sub_000DA750, sub_000DBF50, sub_000DD0D0 and sub_000DC090
 * against simulated guest memory. The checks cover three things: which guest addresses they write,
 * which guest routines they call, and what ends up in the persisted options store. Each replaced
 * name is backed by OwnRoutine through SetGameRoutinesForTest, so a test can count how often the
 * game's own code ran and, through own_effect, look at guest memory while it runs. SetUp resets
 * the options store, input recorder, aim hooks and MkbState so one test's state cannot leak into
 * the next.
 */
#include "title/game_options_guest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "input/input_recorder.h"
#include "input/mkb_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title_guest_fixture.h"
#include "tests/support/title_guest_routines.h"
#include "title/aim_hooks.h"
#include "title/game_routine.h"
#include "title/hook_state.h"

namespace {

using test_support::CallsTo;
using test_support::GuestRoutineCalls;
using test_support::GuestRoutineEffects;

// Guest object handed to the option routines in ecx, eax or on the stack; the replacements act
// only when it matches, so passing 0x1234 instead leaves guest memory as it was.
constexpr uint32_t kStatus = 0x5ECC78;

// The game's own option routines: each returns 0x77 and pops its frame.
uint32_t own_calls = 0;
std::function<void()> own_effect;
// own_effect runs before eax is set, so it sees guest memory exactly as the replacement left it
// for the game's code; eax 0x77 lets tests check that the replacement passes the game's result
// through.
void OwnRoutine(X86Context& ctx, unsigned char*) {
  ++own_calls;
  if (own_effect) own_effect();
  ctx.eax = 0x77;
  ctx.esp += 4;
}
const GameRoutineEntry kOwnRoutines[] = {{"sub_000DA750", OwnRoutine},
                                         {"sub_000DBF50", OwnRoutine},
                                         {"sub_000DD0D0", OwnRoutine},
                                         {"sub_000DC090", OwnRoutine}};

class GameOptionsGuestTest : public test_support::TitleGuestTest {
 protected:
  // ctx.eax starts as 0x1234, which is not kStatus, so routines that read their object from eax do
  // nothing unless a test sets it.
  void SetUp() override {
    TitleGuestTest::SetUp();
    test_support::InstallTitleGuestRoutines();
    SetGameRoutinesForTest(kOwnRoutines, std::size(kOwnRoutines));
    own_calls = 0;
    own_effect = nullptr;
    ResetGameOptionsForTest();
    ResetInputRecorderForTest();
    ResetAimHooksForTest();
    ResetMkbStateForTest();
    ctx.eax = 0x1234;
  }
  void TearDown() override {
    // Clearing the routine table keeps later suites from reaching OwnRoutine through these names.
    SetGameRoutinesForTest(nullptr, 0);
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
  }

  // A valid option set (valid = 1); the volumes 70 and 30 become 0.7 and 0.3 when applied live.
  static GameOptions Options() {
    GameOptions o;
    o.valid = 1;
    o.sfx_volume = 70;
    o.music_volume = 30;
    o.controller_layout = 4;
    o.controller_invert_y = 0;
    o.vibration = 0;
    o.look_spring = 0;
    o.camera_config = 2;
    return o;
  }

  // The sound system ready with two registered sound objects.
  void MakeLiveSound() {
    // Sets the ready flags and the float the volume path reads. It then builds a two-entry
    // registry whose start and one-past-end pointers go to 0x5ECB04 and 0x5ECB08, with the same
    // sfx and music objects also stored at 0x5ECB14 and 0x5ECB18.
    Put<uint8_t>(0x5ECB1C, 1);
    Put<uint8_t>(0x5CCBE4, 1);
    Put<float>(0x51F108, 0.01f);
    sfx = NewObject(0x30);
    music = NewObject(0x30);
    registry = NewObject(8);
    Put<uint32_t>(registry, sfx);
    Put<uint32_t>(registry + 4, music);
    Put<uint32_t>(0x5ECB04, registry);
    Put<uint32_t>(0x5ECB08, registry + 8);
    Put<uint32_t>(0x5ECB14, sfx);
    Put<uint32_t>(0x5ECB18, music);
  }

  // Guest addresses filled in by MakeLiveSound; they stay 0 in tests that do not call it.
  uint32_t sfx = 0, music = 0, registry = 0;
};

TEST_F(GameOptionsGuestTest, StatusInitWritesTheFileOptionsIntoBothBlocksWithoutDrivingTheGame) {
  SetGameOptions(Options());
  Put<uint8_t>(0x5ED034, 1);  // second block in use
  PushCall(0x11111, {kStatus});
  sub_000DA750(ctx, mem());
  EXPECT_EQ(own_calls, 1u);
  EXPECT_EQ(ctx.eax, 0x77u);  // the game's result survives the write
  for (uint32_t base : {0x5ECD4Cu, 0x5ED1BCu}) EXPECT_EQ(Get<int32_t>(base), 70);
  EXPECT_EQ(Get<int32_t>(0x5ECD50), 30);
  // Layout 4 lands both in the first block and in the second at 0x5ED2A8. invert_y 0 is written as
  // 1 at 0x5ECD5C because the guest flag has the opposite sense; the capture test reads guest 0
  // back as invert_y 1.
  EXPECT_EQ(Get<int32_t>(0x5ECEB4), 4);
  EXPECT_EQ(Get<int32_t>(0x5ED2A8), 4);
  EXPECT_EQ(Get<int32_t>(0x5ECD5C), 1);  // not inverted
  EXPECT_EQ(Get<int32_t>(0x5ECEB0), 2);
  EXPECT_EQ(Get<uint8_t>(0x5ECEA5), 1);
  // Nothing is called in the guest: this path only writes memory, and applying the options live is
  // left to the profile load.
  EXPECT_TRUE(GuestRoutineCalls().empty());

  // Another object, or no options from the file: the game's values stay.
  Put<int32_t>(0x5ECD4C, 5);
  // With object 0x1234 the 5 survives. After a reset (valid 0) the write is skipped even for
  // kStatus, yet the game's routine runs on every call, which brings own_calls to 3.
  PushCall(0x11111, {0x1234});
  sub_000DA750(ctx, mem());
  ResetGameOptionsForTest();
  PushCall(0x11111, {kStatus});
  sub_000DA750(ctx, mem());
  EXPECT_EQ(Get<int32_t>(0x5ECD4C), 5);
  EXPECT_EQ(own_calls, 3u);
}

TEST_F(GameOptionsGuestTest, ProfileLoadAppliesVolumesVibrationAndLayoutLive) {
  MakeLiveSound();
  Put<uint32_t>(0x5CC840, NewObject(0x200));  // vibration device
  Put<uint32_t>(0x5ED2B0, 1);                 // layout setter ready
  Put<int32_t>(0x5ECEB4, 2);
  Put<uint8_t>(0x5ED034, 1);
  uint8_t second_block_during_calls = 0xFF;
  // Records the byte at 0x5ED034 while the vibration routine runs. This shows the replacement
  // clears it for the duration of the calls and restores it afterwards.
  GuestRoutineEffects()[0x000DC630] = [&](X86Context&) { second_block_during_calls = Get<uint8_t>(0x5ED034); };
  const float xmm0 = 42.0f;
  // Puts 42 in the context's xmm0 before the call; volumes are passed in xmm0, and the check at
  // the end shows the caller's value is restored.
  std::memcpy(reinterpret_cast<unsigned char*>(&ctx) + kContextXmm0Offset, &xmm0, 4);
  SetGameOptions(Options());
  ctx.ecx = kStatus;
  sub_000DBF50(ctx, mem());

  // Volumes go from 0..100 to 0..1: 70 becomes 0.7 on the sfx object and 30 becomes 0.3 on music,
  // each object passed in edi.
  const auto volumes = CallsTo(0x0026A700);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].edi, sfx);
  EXPECT_FLOAT_EQ(volumes[0].xmm0, 0.7f);
  EXPECT_EQ(volumes[1].edi, music);
  EXPECT_FLOAT_EQ(volumes[1].xmm0, 0.3f);
  const auto vibration = CallsTo(0x000DC630);
  ASSERT_EQ(vibration.size(), 1u);
  EXPECT_EQ(vibration[0].ecx, kStatus);
  EXPECT_EQ(vibration[0].args[0], 2u);
  EXPECT_EQ(vibration[0].args[1], 0u);
  const auto layout = CallsTo(0x000DCEE0);
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_EQ(layout[0].esi, kStatus);
  // The layout setter gets the file's layout 4, with the status object in esi, even though guest
  // memory held 2 before the call.
  EXPECT_EQ(layout[0].args[0], 4u);

  EXPECT_EQ(second_block_during_calls, 0);
  EXPECT_EQ(Get<uint8_t>(0x5ED034), 1);
  // The applying flag is clear again once the replacement returns.
  EXPECT_FALSE(IsApplyingGameOptions());
  EXPECT_EQ(ctx.eax, 0x77u);
  float after;
  std::memcpy(&after, reinterpret_cast<unsigned char*>(&ctx) + kContextXmm0Offset, 4);
  EXPECT_EQ(after, 42.0f);
}

TEST_F(GameOptionsGuestTest, VolumeIsSetOnlyOnARegisteredWellFormedSoundObject) {
  MakeLiveSound();
  struct Case {
    const char* what;
    std::function<uint32_t()> prepare;  // returns the object to set
    bool called;
  };
  // The cases share state and run in order. The backwards list is undone by the next case, and the
  // registry end set by that case is put back before the not-ready case.
  const Case cases[] = {
      {"registered", [&] { return sfx; }, true},
      {"null object", [&] { return 0u; }, false},
      {"not registered", [&] { return NewObject(0x30); }, false},
      {"object out of guest memory", [&] { return 0x30000000u; }, false},
      {"own list backwards",
       [&] {
         // End below start in the object's own pointers at +8 and +12 makes it malformed.
         Put<uint32_t>(sfx + 8, 0x2000);
         Put<uint32_t>(sfx + 12, 0x1000);
         return sfx;
       },
       false},
      {"registry too long",
       [&] {
         Put<uint32_t>(sfx + 8, 0);
         Put<uint32_t>(sfx + 12, 0);
         // Moves the registry end 1028 bytes past its start, that is 257 four-byte entries.
         Put<uint32_t>(0x5ECB08, registry + 1028);
         return sfx;
       },
       false},
      {"sound system not ready",
       [&] {
         Put<uint32_t>(0x5ECB08, registry + 8);
         Put<uint8_t>(0x5ECB1C, 0);
         return sfx;
       },
       false},
  };
  for (const Case& c : cases) {
    GuestRoutineCalls().clear();
    // Called directly with volume 0.5; only the registered case may reach the guest volume
    // routine.
    SetGuestVolume(ctx, mem(), c.prepare(), 0.5f);
    EXPECT_EQ(CallsTo(0x0026A700).size(), c.called ? 1u : 0u) << c.what;
  }
}

TEST_F(GameOptionsGuestTest, ProfileLoadWithoutFileOptionsSeedsTheStoreFromTheGame) {
  Put<int32_t>(0x5ECD4C, 55);
  Put<int32_t>(0x5ECEB4, 3);
  Put<int32_t>(0x5ECD5C, 1);
  ctx.ecx = kStatus;
  sub_000DBF50(ctx, mem());
  const GameOptions o = GetPersistedGameOptions();
  EXPECT_EQ(o.valid, 1);
  EXPECT_EQ(o.sfx_volume, 55);
  EXPECT_EQ(o.controller_layout, 3);
  // Guest flag 1 at 0x5ECD5C reads back as invert_y 0.
  EXPECT_EQ(o.controller_invert_y, 0);
  // Seeding counts as a change, so the store is dirty and will be saved, while nothing is pushed
  // into the game.
  EXPECT_TRUE(TakeGameOptionsDirty());
  EXPECT_TRUE(GuestRoutineCalls().empty());
}

TEST_F(GameOptionsGuestTest, OptionsChangedInTheGameAreCapturedAndMarkedDirtyOnce) {
  GameOptions o = Options();
  o.controller_invert_y = 0;
  SetGameOptions(o);
  ctx.eax = kStatus;
  PushCall(0x11111, {kStatus});
  sub_000DA750(ctx, mem());  // the game now holds the file's options
  // The player inverts Y in the game's menu.
  own_effect = [&] { Put<int32_t>(0x5ECD5C, 0); };
  ctx.eax = kStatus;
  // The capture happens after the game's routine (own_effect) wrote the player's edit, so the
  // store takes in the new guest value.
  sub_000DD0D0(ctx, mem());
  EXPECT_EQ(GetPersistedGameOptions().controller_invert_y, 1);
  EXPECT_TRUE(TakeGameOptionsDirty());
  // The same values again: no new save.
  ctx.eax = kStatus;
  sub_000DD0D0(ctx, mem());
  // TakeGameOptionsDirty cleared the flag, and the new capture equals the stored baseline, so
  // nothing is marked.
  EXPECT_FALSE(TakeGameOptionsDirty());
}

TEST_F(GameOptionsGuestTest, ProfileSaveStoresThePlayersLookSpringWhileTheMouseHoldsItOff) {
  MkbState& s = GetMkbState();
  s.controls.input_mode = 1;
  s.phase = 3;
  s.capture_wanted = 1;
  Put<uint32_t>(0x5ECEB8, 1);
  ctx.edi = NewObject(0x400);
  // The manual-aim hook, with input mode 1 in phase 3, holds look spring off: the guest word goes
  // to 0 and the player's 1 is kept aside.
  Hook_CameraApplyManualAim(ctx, mem());
  ASSERT_TRUE(IsLookSpringHeld());
  ASSERT_EQ(Get<uint32_t>(0x5ECEB8), 0u);

  uint8_t during_save = 0xFF;
  // During the save the game must see the player's 1 rather than the held 0, so the persisted
  // value is the player's choice; after the save the hold is back.
  own_effect = [&] { during_save = Get<uint8_t>(0x5ECEB8); };
  ctx.ecx = kStatus;
  sub_000DC090(ctx, mem());
  EXPECT_EQ(during_save, 1);
  EXPECT_EQ(Get<uint8_t>(0x5ECEB8), 0);
  EXPECT_EQ(GetPersistedGameOptions().look_spring, 1);

  // Options written meanwhile go to the saved word, not past the hold.
  GameOptions o = Options();
  o.look_spring = 0;
  PushCall(0x11111, {kStatus});
  // While the hold is on, a write goes to HeldLookSpringWord, so the guest word stays 0 until the
  // hold ends.
  SetGameOptions(o);
  sub_000DA750(ctx, mem());
  EXPECT_EQ(Get<uint32_t>(0x5ECEB8), 0u);
  EXPECT_EQ(HeldLookSpringWord() & 0xFF, 0u);
}

TEST_F(GameOptionsGuestTest, RecordingInputNeitherAppliesNorCaptures) {
  test_support::TempDir dir;
  test_support::ScopedEnv record{"XBE_INPUT_RECORD", (dir / "run.rec").string()};
  // Setting XBE_INPUT_RECORD before InitInputRecorder starts a recording into the temporary
  // directory.
  InitInputRecorder();
  ASSERT_TRUE(IsRecordingInput());
  SetGameOptions(Options());
  PushCall(0x11111, {kStatus});
  sub_000DA750(ctx, mem());
  // While recording, the file's options are not written (the guest value stays 0) and the guest's
  // 20 is not captured, so the store keeps 70.
  EXPECT_EQ(Get<int32_t>(0x5ECD4C), 0);
  Put<int32_t>(0x5ECD4C, 20);
  ctx.eax = kStatus;
  sub_000DD0D0(ctx, mem());
  EXPECT_EQ(GetPersistedGameOptions().sfx_volume, 70);
  EXPECT_FALSE(TakeGameOptionsDirty());
  // The game's own routine still ran for both calls.
  EXPECT_EQ(own_calls, 2u);
  // Closes the recording while the temporary directory still exists, since dir is destroyed only
  // when the test ends.
  CloseInputRecorder();
}

TEST_F(GameOptionsGuestTest, OverlayEditsWaitForPlayAndAnUnreadableStatusIsSkipped) {
  SetGameOptionsFromUi(Options());
  // UI edits stay pending until the byte at 0x5ED2B8 is set; they are then applied once and are no
  // longer pending.
  ApplyPendingGameOptions(ctx, mem());
  EXPECT_EQ(Get<int32_t>(0x5ECD4C), 0);
  Put<uint8_t>(0x5ED2B8, 1);
  ApplyPendingGameOptions(ctx, mem());
  EXPECT_EQ(Get<int32_t>(0x5ECD4C), 70);
  EXPECT_FALSE(TakePendingGameOptions(nullptr));

  // The status object's last page gone: the replacements only run the game.
  kernel::DecommitGuestRange(0x5ED000, 0x1000);
  ctx.ecx = kStatus;
  sub_000DBF50(ctx, mem());
  ctx.ecx = kStatus;
  sub_000DC090(ctx, mem());
  GameOptions captured;
  // Capturing from the unreadable object leaves the capture at its defaults, such as sfx_volume
  // 100.
  CaptureGameOptionsFromGuest(&captured, mem());
  EXPECT_EQ(captured.sfx_volume, 100);  // the defaults
  // Both replacements skipped their own work but still ran the game's routine, so own_calls is 2.
  EXPECT_EQ(own_calls, 2u);
}

}  // namespace
