/*
 * Tests the replacements for damage, camera view setup, widescreen pillar clearing, the HUD
 * matrix, HUD elements and the level-end screen, all against simulated guest memory. Every
 * replaced name maps to OwnRoutine, which counts calls and can inspect the context or memory where
 * the game's code would run. SetUp resets the cheats, widescreen and level-end state, and sets a
 * 1920x1080 windowed display with UI aspect mode 0. It also builds a live level whose player
 * object, with first word 0x4FCD08, is stored at world + 0xD0.
 */
#include "title/game_replacements.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>

#include "app/settings.h"
#include "tests/support/title_guest_fixture.h"
#include "tests/support/title_guest_routines.h"
#include "title/cheats.h"
#include "title/game_routine.h"
#include "title/hud_hook.h"
#include "title/widescreen_flags.h"
#include "ui/ui_aspect.h"

namespace {

using test_support::CallsTo;

// The game's own routine for every replaced name: counts, and may look at
// guest memory while it runs.
uint32_t own_calls = 0;
std::function<void(X86Context&)> own_effect;
// esp is left alone here, so own_effect reads arguments relative to the esp the game's routine was
// entered with.
void OwnRoutine(X86Context& ctx, unsigned char*) {
  ++own_calls;
  if (own_effect) own_effect(ctx);
}
const GameRoutineEntry kOwnRoutines[] = {
    {"sub_000FEF40", OwnRoutine}, {"sub_0001FBE0", OwnRoutine}, {"sub_000C25A0", OwnRoutine},
    {"sub_00315480", OwnRoutine}, {"sub_003154A0", OwnRoutine}, {"sub_002FA180", OwnRoutine},
    {"sub_002FB690", OwnRoutine}};

class GameReplacementsTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    test_support::InstallTitleGuestRoutines();
    SetGameRoutinesForTest(kOwnRoutines, std::size(kOwnRoutines));
    own_calls = 0;
    own_effect = nullptr;
    ResetCheatsForTest();
    ClearWidescreenFrameFlags();
    ClearLevelEndRecord();
    Settings& settings = GetSettings();
    settings.display_mode = kDisplayWindowed;
    settings.width = 1920;
    settings.height = 1080;
    SetUiAspectMode(0);
    world = MakeLiveLevel();
    player = NewObject(0x870);
    Put<uint32_t>(player, 0x4FCD08);
    Put<uint32_t>(world + 0xD0, player);
    Put<uint8_t>(0x5CCBD0, 1);
  }
  void TearDown() override {
    SetGameRoutinesForTest(nullptr, 0);
    ResetSettingsForTest();
    ResetCheatsForTest();
  }
  // An enemy of type 5 that one-hit kills may take down.
  uint32_t MakeEnemy() {
    const uint32_t t = NewObject(0x4C0);
    Put<uint32_t>(t + 8, 5);
    // Sets byte 84 of record 5 in the table at 0x5C4F00 with 163-byte records: 0x5C4F00 + 815 + 84
    // = 0x5C5283.
    Put<uint8_t>(0x5C4F00 + 163 * 5 + 84, 1);
    return t;
  }
  uint32_t world = 0, player = 0;
};

TEST_F(GameReplacementsTest, GodModeSwallowsOnlyThePlayersDamage) {
  SetCheat(kCheatGodMode, true);
  // With god mode on and the player as target, the game's routine is skipped, eax becomes 0 and
  // esp rises by 20: the four argument words plus the word pushed with them.
  PushCall(0x11111, {1, 2, 3, 4});
  const uint32_t esp = ctx.esp;
  ctx.ecx = player;
  ctx.eax = 9;
  sub_000FEF40(ctx, mem());
  EXPECT_EQ(own_calls, 0u);
  EXPECT_EQ(ctx.eax, 0u);
  EXPECT_EQ(ctx.esp, esp + 20);

  // An enemy target, or god mode turned off, runs the game's routine.
  ctx.ecx = MakeEnemy();
  sub_000FEF40(ctx, mem());
  EXPECT_EQ(own_calls, 1u);
  SetCheat(kCheatGodMode, false);
  ctx.ecx = player;
  sub_000FEF40(ctx, mem());
  EXPECT_EQ(own_calls, 2u);
}

TEST_F(GameReplacementsTest, OneHitKillsRaisesOnlyEligibleDamage) {
  SetCheat(kCheatOneHitKills, true);
  const uint32_t enemy = MakeEnemy();
  const uint32_t controlled = MakeEnemy();
  // The object at player + 0x764 is the controlled character, which the cases below expect to be
  // left alone.
  Put<uint32_t>(player + 0x764, controlled);
  const uint32_t protected_type = NewObject(0x4C0);
  Put<uint32_t>(protected_type + 8, 92);
  Put<uint8_t>(0x5C4F00 + 163 * 92 + 84, 1);
  const uint32_t flagged = MakeEnemy();
  Put<uint8_t>(flagged + 0x4BA, 1);
  const struct {
    const char* what;
    uint32_t target;
    float damage;
    float expected;
  } cases[] = {
      {"enemy", enemy, 5.0f, 999999.0f},
      {"zero damage", enemy, 0.0f, 0.0f},
      {"negative damage", enemy, -3.0f, -3.0f},
      {"the player", player, 5.0f, 5.0f},
      {"the controlled character", controlled, 5.0f, 5.0f},
      {"type 92", protected_type, 5.0f, 5.0f},
      {"its own guard byte", flagged, 5.0f, 5.0f},
      {"outside guest memory", 0x30000000u, 5.0f, 5.0f},
  };
  for (const auto& c : cases) {
    // The damage is pushed as its float bits; own_effect reads it at esp + 4 inside the game's
    // routine, so it sees the value after any raise.
    PushCall(0x11111, {std::bit_cast<uint32_t>(c.damage)});
    ctx.ecx = c.target;
    float seen = 0;
    own_effect = [&](X86Context& call) { seen = Get<float>(call.esp + 4); };
    sub_0001FBE0(ctx, mem());
    EXPECT_EQ(seen, c.expected) << c.what;
    // Drops the 8 bytes pushed above, which the routine does not pop, so every case starts from
    // the same esp.
    ctx.esp += 8;
  }
}

TEST_F(GameReplacementsTest, ViewSetupWidensOnWideOutputsOnly) {
  const uint32_t view = MakeView();
  NewObject(0x300);  // room for the view's matrix
  // On the 16:9 output the floats at 0x270 and 0x2A0 become 2 x (4/3)/(16/9) = 2 x 0.75 = 1.5,
  // while 0x274 keeps its 3.
  for (uint32_t offset : {0x270u, 0x280u, 0x290u, 0x2A0u}) Put<float>(view + offset, 2.0f);
  Put<float>(view + 0x274, 3.0f);
  sub_00315480(ctx, mem());
  EXPECT_EQ(own_calls, 1u);
  EXPECT_EQ(Get<float>(view + 0x270), 1.5f);
  EXPECT_EQ(Get<float>(view + 0x2A0), 1.5f);
  EXPECT_EQ(Get<float>(view + 0x274), 3.0f);
  // Widening the view also turns on HUD scaling for the frame and the UI aspect.
  EXPECT_TRUE(GetWidescreenFrameFlags().hud_scaling_active);
  EXPECT_TRUE(IsUiAspectActive());

  // A 4:3 output, or the stretched mode: untouched.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 0) {
      GetSettings().width = 1024;
      GetSettings().height = 768;
    } else {
      ResetSettingsForTest();
      GetSettings().display_mode = kDisplayWindowed;
      SetUiAspectMode(2);
    }
    // Each variant rewrites 0x270 to 2, so a 2 after the call shows the view was not widened.
    Put<float>(view + 0x270, 2.0f);
    sub_00315480(ctx, mem());
    EXPECT_EQ(Get<float>(view + 0x270), 2.0f) << variant;
    EXPECT_FALSE(GetWidescreenFrameFlags().hud_scaling_active);
  }
}

TEST_F(GameReplacementsTest, PillarsAreClearedOnlyAfterAFullScreenPage) {
  const uint32_t esp = ctx.esp;
  // No frame flags are set yet, so no clear is issued.
  sub_003154A0(ctx, mem());
  EXPECT_TRUE(CallsTo(0x0047FE50).empty());

  SetWidescreenFrameFlags({true, false, true});
  sub_003154A0(ctx, mem());
  EXPECT_EQ(ctx.esp, esp);
  // The page flag is cleared by the call, so the next call issues no clear unless a new page is
  // flagged.
  EXPECT_FALSE(GetWidescreenFrameFlags().page);
  const auto clears = CallsTo(0x0047FE50);
  ASSERT_EQ(clears.size(), 1u);
  const auto& args = clears[0].args;
  EXPECT_EQ(args[0], 2u);
  EXPECT_EQ(args[2], 0xF0u);
  EXPECT_EQ(args[3], 0xFF000000u);
  EXPECT_EQ(std::bit_cast<float>(args[4]), 1.0f);
  EXPECT_EQ(args[5], 0u);
  const uint32_t block = args[1];
  // The rectangle block sits 64 bytes below esp rounded down to 16, and esp is back at its entry
  // value afterwards.
  EXPECT_EQ(block, (esp & ~15u) - 64);
  // Two rectangles, each x0,y0,x1,y1: 0..80 and 560..640 across 640x480. These are the bars beside
  // a centred 480-wide area, since 640 x 0.75 = 480 and (640 - 480) / 2 = 80, and they match
  // args[0] = 2.
  const int32_t expected[8] = {0, 0, 80, 480, 560, 0, 640, 480};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Get<int32_t>(block + 4 * i), expected[i]) << i;
}

TEST_F(GameReplacementsTest, HudMatrixIsSqueezedForTheRoutineAndRestoredEvenOnAnException) {
  // 0x51F584 and 0x51F588 supply the values later read back as matrix entries (0,0) and (1,1).
  Put<float>(0x51F584, 2.0f);
  Put<float>(0x51F588, 4.0f);
  SetWidescreenFrameFlags({true, false, false});
  float during = 0;
  own_effect = [&](X86Context&) { during = Get<float>(0x5EC038); };
  sub_002FA180(ctx, mem());
  // While the game's routine runs, (0,0) is 2 x 0.75 = 1.5; once it returns, the entry is back to
  // 2.
  EXPECT_EQ(during, 1.5f);
  EXPECT_EQ(Get<float>(0x5EC038), 2.0f);              // (0,0) = sx, restored
  EXPECT_EQ(Get<float>(0x5EC038 + 0x14), 4.0f);       // (1,1) = sy
  EXPECT_EQ(Get<float>(0x5EC038 + 0x34), 35.0f);      // (3,1) = 8.5 sy + 1
  EXPECT_EQ(Get<uint8_t>(0x5EC078) & 1, 1);

  // Entry (3,0) at +0x30 is 8 before the call and 6 (8 x 0.75) during it. It is back to 8 even
  // though the routine threw, so the restore runs while the exception unwinds.
  Put<float>(0x5EC038 + 0x30, 8.0f);
  own_effect = [&](X86Context&) {
    during = Get<float>(0x5EC038 + 0x30);
    throw std::runtime_error("guest exception");
  };
  EXPECT_THROW(sub_002FA180(ctx, mem()), std::runtime_error);
  EXPECT_EQ(during, 6.0f);
  EXPECT_EQ(Get<float>(0x5EC038 + 0x30), 8.0f);
  EXPECT_EQ(Get<float>(0x5EC038), 2.0f);
}

TEST_F(GameReplacementsTest, HudElementsKeepTheirShapeAndBackdropsCover) {
  const uint32_t e = NewObject(0xF0);
  // Writes four vertices at stride 0x28 starting at +0x28: x0 and x1 on top at y0, then x0 and x1
  // below at y2.
  auto set_quad = [&](float x0, float x1, float y0, float y2) {
    const float xs[4] = {x0, x1, x0, x1};
    for (uint32_t i = 0; i < 4; ++i) {
      Put<float>(e + 0x28 + 0x28 * i, xs[i]);
      Put<float>(e + 0x2C + 0x28 * i, i < 2 ? y0 : y2);
    }
  };
  float seen[4] = {};
  own_effect = [&](X86Context&) {
    for (uint32_t i = 0; i < 4; ++i) seen[i] = Get<float>(e + 0x28 + 0x28 * i);
  };
  // A square crosshair element, drawn without HUD scaling: 40 high gives 30 wide.
  Put<uint32_t>(e, 0x51C314);
  set_quad(100, 140, 10, 50);
  ctx.ecx = e;
  sub_002FB690(ctx, mem());
  // The 40-high square keeps 40 x 0.75 = 30 width about its centre 120, giving 105..135.
  EXPECT_EQ(seen[0], 105.0f);
  EXPECT_EQ(seen[1], 135.0f);
  EXPECT_EQ(Get<float>(e + 0x28), 100.0f);  // restored

  // A full-screen backdrop under an in-game menu widens by 4/3.
  Put<uint32_t>(e, 0);
  set_quad(0, 640, 0, 480);
  SetWidescreenFrameFlags({true, true, false});
  sub_002FB690(ctx, mem());
  // 640 x 4/3 = 853.33 wide about the centre 320 gives 320 - 426.67 = -106.67 and 320 + 426.67 =
  // 746.67; the vertex at +0x50 is restored to 640 afterwards.
  EXPECT_NEAR(seen[0], -106.6667f, 1e-3f);
  EXPECT_NEAR(seen[1], 746.6667f, 1e-3f);
  EXPECT_EQ(Get<float>(e + 0x50), 640.0f);

  // An element outside guest memory runs the game's routine unchanged.
  ctx.ecx = 0x30000000;
  sub_002FB690(ctx, mem());
  // own_calls counts all three calls, including the one whose element lies outside guest memory.
  EXPECT_EQ(own_calls, 3u);
}

TEST_F(GameReplacementsTest, LevelEndScreenIsRecordedForClassification) {
  PushCall(0x11111, {1});
  ctx.eax = 0x1234;
  // Pushed argument 1 records a level end for the object in eax (0x1234); a later call with
  // argument 0 clears the record.
  sub_000C25A0(ctx, mem());
  EXPECT_TRUE(IsLevelEndRecordedFor(0x1234));
  EXPECT_EQ(own_calls, 1u);
  PushCall(0x11111, {0});
  sub_000C25A0(ctx, mem());
  EXPECT_FALSE(IsLevelEndRecordedFor(0x1234));
}

}  // namespace
