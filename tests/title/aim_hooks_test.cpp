/*
 * Tests the mouse-aim hooks on the camera step. Before each test the fixture resets every shared
 * input and hook state, builds a camera object and a stack frame with yaw, pitch and scale slots,
 * and turns the look-spring word on. Tests add raw mouse counts to MkbState, run a hook, and check
 * what it wrote: the turn angles, the look-spring hold, zoom slowing, the telekinesis pitch clamp,
 * the auto-steer bypass and remote-view deltas. Radians converts counts with the current
 * sensitivity, so the expected values follow whatever sensitivity the reset leaves.
 */
#include "title/aim_hooks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "tests/support/title_guest_fixture.h"
#include "title/hook_state.h"

namespace {

class AimHooksTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    // This state is process-wide, so it is all cleared here to keep each test from seeing the last
    // one's deltas or holds.
    ResetMkbStateForTest();
    ResetAimHooksForTest();
    ResetHookStateForTest();
    ResetInputRecorderForTest();
    MkbState& s = GetMkbState();
    s.controls.input_mode = 1;
    // The exact expected angles rely on smoothing and inversion being off.
    s.controls.mouse_smoothing = 0;
    s.controls.mouse_invert_y = 0;
    s.phase = 3;
    s.capture_wanted = 1;
    camera = NewObject(0x400);
    ctx.edi = camera;
    ctx.esp -= 16;  // the step's frame: [esp+4] yaw, [esp+8] pitch, [esp+12] scale
    Put<float>(ctx.esp + 4, 0.0f);
    Put<float>(ctx.esp + 8, 0.0f);
    Put<float>(ctx.esp + 12, 0.5f);
    Put<uint32_t>(0x5ECEB8, 1);  // look spring on
  }
  void TearDown() override { ResetMkbStateForTest(); }
  // Moves add up until a hook consumes them.
  void Move(int32_t dx, int32_t dy) {
    GetMkbState().raw_dx += dx;
    GetMkbState().raw_dy += dy;
  }
  float Radians(int32_t counts) {
    return float(counts) * MouseRadiansPerCount(GetMkbState().controls.mouse_sensitivity);
  }
  uint32_t camera = 0;
};

TEST_F(AimHooksTest, MouseTurnsTheCameraByItsAngleAndHoldsTheLookSpring) {
  Move(100, 0);
  Hook_CameraApplyManualAim(ctx, mem());
  EXPECT_EQ(LastCameraObject(), camera);
  // While the mouse holds the look spring, the hook clears the game's word.
  EXPECT_EQ(Get<uint32_t>(0x5ECEB8), 0u);
  EXPECT_TRUE(IsLookSpringHeld());
  // Divisors unreadable as speeds: the default factor 1.1033.
  EXPECT_NEAR(Get<float>(ctx.esp + 4), -Radians(100) / (0.5f * 1.1033f), 1e-5f);
  // Rightward counts give a negative yaw: -Radians(100) / (0.5 * 1.1033) at scale 0.5.
  EXPECT_EQ(Get<float>(ctx.esp + 8), 0.0f);

  // Back to the controller: the game's word comes back.
  GetMkbState().controls.input_mode = 2;
  // In controller mode, the hook puts the word back to 1 and drops the hold.
  Hook_CameraApplyManualAim(ctx, mem());
  EXPECT_EQ(Get<uint32_t>(0x5ECEB8), 1u);
  EXPECT_FALSE(IsLookSpringHeld());
}

TEST_F(AimHooksTest, BadScalesLeaveTheInputsButKeepTheHold) {
  // A scale of zero, below zero or above one writes no yaw, but the hold stays.
  for (float scale : {0.0f, -0.5f, 1.5f}) {
    Put<float>(ctx.esp + 12, scale);
    Move(50, 50);
    Hook_CameraApplyManualAim(ctx, mem());
    EXPECT_EQ(Get<float>(ctx.esp + 4), 0.0f) << scale;
    EXPECT_TRUE(IsLookSpringHeld());
    float yaw, pitch;
    ComputeMouseLook(&yaw, &pitch);
  }
}

TEST_F(AimHooksTest, ScriptedInputEndsAnOldHoldAndNeverAims) {
  Hook_CameraApplyManualAim(ctx, mem());
  ASSERT_TRUE(IsLookSpringHeld());
  // A gamepad test script makes the input scripted.
  test_support::TempDir dir;
  test_support::WriteFile(dir / "script.txt", "PAD 0 100 A\n");
  test_support::ScopedEnv script{"XBE_AUTOTEST_SCRIPT", (dir / "script.txt").string()};
  // Reset before loading so the script just set in the environment is read.
  ResetAutotestScriptForTest();
  LoadAutotestScript();
  ASSERT_TRUE(IsInputScripted());
  Move(100, 0);
  Hook_CameraApplyManualAim(ctx, mem());
  EXPECT_FALSE(IsLookSpringHeld());
  EXPECT_EQ(Get<uint32_t>(0x5ECEB8), 1u);
  EXPECT_EQ(Get<float>(ctx.esp + 4), 0.0f);
  // Reset again so the scripted state does not leak into later tests.
  ResetAutotestScriptForTest();
}

TEST_F(AimHooksTest, ZoomSlowsTheTurnAndSpeedsComeFromTheGame) {
  Put<float>(camera + 0x37C, 1.0f);  // scoped
  Put<float>(camera + 0x380, 2.0f);  // fully zoomed
  Put<int32_t>(0x5ECD70, 45);
  Put<float>(0x5CD288, 60.0f);  // yaw factor (45 + 15) / 60 = 1
  Move(150, 0);
  Hook_CameraApplyManualAim(ctx, mem());
  // A full zoom divides the turn by 15 and the yaw factor is 1, so the result is -Radians(150) /
  // 15 / 0.5.
  EXPECT_NEAR(Get<float>(ctx.esp + 4), -Radians(150) / 15.0f / 0.5f, 1e-5f);

  Put<float>(ctx.esp + 4, 0.0f);
  Put<float>(0x5CD288, 0.0f);  // divisor 0: default factor
  Put<float>(camera + 0x380, 0.0f);  // 1/3 at level 0
  Move(150, 0);
  Hook_CameraApplyManualAim(ctx, mem());
  // At zoom level 0 the turn is divided by 3, and the zero divisor brings back the 1.1033 factor.
  EXPECT_NEAR(Get<float>(ctx.esp + 4), -Radians(150) / 3.0f / (0.5f * 1.1033f), 1e-5f);
}

TEST_F(AimHooksTest, TelekinesisPitchIsClampedAndConsumed) {
  // The player points at a power object whose word +4 is set. The aim step stores the pitch, and
  // UpdateTKPitch writes it at player + 0x744.
  const uint32_t player = NewObject(0x800);
  const uint32_t power = NewObject(0x10);
  Put<uint32_t>(player + 0x6F4, power);
  Put<uint32_t>(power + 4, 0x116BE0);
  Put<float>(player + 0x744, 0.5f);
  Move(0, 100000);  // a huge pitch
  Hook_CameraApplyManualAim(ctx, mem());
  X86Context tk = ctx;
  tk.edi = player;
  Hook_UpdateTKPitch(tk, mem());
  // Whatever its sign, the 100000-count pitch lands on the clamp magnitude.
  EXPECT_FLOAT_EQ(std::fabs(Get<float>(player + 0x744)), 1.2217305f);
  Put<float>(player + 0x744, 0.5f);
  Hook_UpdateTKPitch(tk, mem());  // consumed: nothing left
  EXPECT_FLOAT_EQ(Get<float>(player + 0x744), 0.5f);
}

TEST_F(AimHooksTest, AutoSteerIsBypassedWithRawAimOnly) {
  const uint32_t out_a = NewObject(4), out_b = NewObject(4);
  Put<uint32_t>(out_a, 7);
  Put<uint32_t>(out_b, 7);
  Put<uint32_t>(ctx.esp + 24, out_a);
  Put<uint32_t>(ctx.esp + 28, 0x10);  // an unreadable output is skipped
  GetMkbState().controls.mouse_raw_aim = 1;
  // True means the game's steering is bypassed, and the readable output slot is zeroed.
  EXPECT_TRUE(Hook_CameraAutoSteerBypass(ctx, mem()));
  EXPECT_EQ(Get<uint32_t>(out_a), 0u);
  GetMkbState().controls.mouse_raw_aim = 0;
  // Without raw aim, the hook returns false and leaves steering to the game.
  EXPECT_FALSE(Hook_CameraAutoSteerBypass(ctx, mem()));
}

TEST_F(AimHooksTest, RemoteViewAddsTheRawDeltas) {
  // This undoes the fixture's 16-byte frame, since remote view reads its two floats at esp and esp
  // + 4.
  ctx.esp += 16;
  Put<float>(ctx.esp, 0.0f);
  Put<float>(ctx.esp + 4, 0.0f);
  Move(10, 20);
  Hook_RemoteViewAim(ctx, mem());
  // The pitch at esp gains +dy radians, and the yaw at esp + 4 gains -dx.
  EXPECT_NEAR(Get<float>(ctx.esp), Radians(20), 1e-6f);
  EXPECT_NEAR(Get<float>(ctx.esp + 4), -Radians(10), 1e-6f);
}

}  // namespace
