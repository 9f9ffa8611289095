/*
 * Tests ProvideFrameCameraInfo, which reads the current level's view object from guest memory and
 * fills a gpu::FrameCameraInfo. The fixture builds a live level with a 0.020 s frame time, and a
 * view with frame number 42, a view matrix holding 1 to 16, and a perspective projection. The
 * tests check the transpose, the depth remap, where the field of view and position come from, and
 * the cases where the result is marked not valid while scene and frame fields are still reported.
 */
#include "title/frame_camera_provider.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/title_guest_fixture.h"

namespace {

class FrameCameraTest : public test_support::TitleGuestTest {
 protected:
  // A live level with a view object holding a perspective projection.
  void SetUp() override {
    TitleGuestTest::SetUp();
    world = MakeLiveLevel();
    // 0.020 seconds comes back as frame_ms 20.
    Put<float>(world + 0x38, 0.020f);
    view = MakeView();
    Put<uint32_t>(view + 0x1C, 42);
    for (int i = 0; i < 16; ++i) {
      // The distinct values 1 to 16 make each transposed element traceable to its source.
      Put<float>(view + 0x24 + 4 * i, float(i + 1));  // view matrix 1..16
      Put<float>(view + 0xA4 + 4 * i, 0.0f);
    }
    SetProjection(1.5f, 2.0f, -1.0f);
  }
  // Sets elements 0, 5 and 11, fixes element 10 at 0.5 and element 14 at -0.2, and leaves every
  // other element zero from SetUp.
  void SetProjection(float p0, float p5, float p11) {
    Put<float>(view + 0xA4 + 0, p0);
    Put<float>(view + 0xA4 + 20, p5);
    Put<float>(view + 0xA4 + 40, 0.5f);   // element 10
    Put<float>(view + 0xA4 + 44, p11);
    Put<float>(view + 0xA4 + 56, -0.2f);  // element 14
  }
  gpu::FrameCameraInfo Provide() {
    gpu::FrameCameraInfo info;
    ProvideFrameCameraInfo(&info);
    return info;
  }
  uint32_t world = 0, view = 0;
};

TEST_F(FrameCameraTest, ViewIsTransposedAndDepthRemapped) {
  const gpu::FrameCameraInfo info = Provide();
  ASSERT_EQ(info.valid, 1);
  EXPECT_EQ(info.scene_live, 1);
  EXPECT_EQ(info.g_frame, 42u);
  EXPECT_FLOAT_EQ(info.frame_ms, 20.0f);
  EXPECT_FLOAT_EQ(info.view[1], 5.0f);  // (0,1) = guest (1,0)
  EXPECT_FLOAT_EQ(info.view[4], 2.0f);
  // Forward is the negated guest elements 2, 6 and 10, which hold 3, 7 and 11.
  EXPECT_FLOAT_EQ(info.forward[0], -3.0f);
  EXPECT_FLOAT_EQ(info.forward[1], -7.0f);
  EXPECT_FLOAT_EQ(info.forward[2], -11.0f);
  // Depth: transposed row 2 = (0, 0, 0.5, -0.2), row 3 = (0, 0, -1, 0).
  EXPECT_FLOAT_EQ(info.projection[10], 0.5f * (-1.0f - 0.5f));
  EXPECT_FLOAT_EQ(info.projection[11], 0.5f * (0.0f + 0.2f));
  EXPECT_FLOAT_EQ(info.projection[14], -1.0f);
  EXPECT_FLOAT_EQ(info.near_plane, 0.1f);
  // No camera settings: the field of view from the projection.
  EXPECT_FLOAT_EQ(info.vertical_fov, 2.0f * std::atan(1.0f / 2.0f));
  EXPECT_EQ(info.camera_settings, 0u);
  // Position from the view matrix.
  EXPECT_FLOAT_EQ(info.position[0], -(1 * 13 + 2 * 14 + 3 * 15.0f));
}

TEST_F(FrameCameraTest, CameraSettingsGiveTheFieldOfViewAndPosition) {
  const uint32_t settings = NewObject(0x100);
  const uint32_t target = NewObject(0x40);
  // Settings are found through this guest pointer. The target at settings + 0x24 holds the
  // position at +0x30 to +0x38, and settings + 0x80 holds the field of view.
  Put<uint32_t>(0x5CC6E8, settings);
  Put<uint32_t>(settings + 0x24, target);
  Put<float>(target + 0x30, 1.0f);
  Put<float>(target + 0x34, 2.0f);
  Put<float>(target + 0x38, 3.0f);
  Put<float>(settings + 0x80, 1.1f);
  gpu::FrameCameraInfo info = Provide();
  EXPECT_EQ(info.camera_settings, settings);
  EXPECT_FLOAT_EQ(info.vertical_fov, 1.1f);
  EXPECT_FLOAT_EQ(info.position[2], 3.0f);
  EXPECT_EQ(info.valid, 1);

  // A field of view of 2.8 or 0.1 is refused, and the one from the projection, 2 * atan(1/2), is
  // used instead.
  for (float edge : {2.8f, 0.1f}) {
    Put<float>(settings + 0x80, edge);
    EXPECT_FLOAT_EQ(Provide().vertical_fov, 2.0f * std::atan(1.0f / 2.0f)) << edge;
  }
}

TEST_F(FrameCameraTest, OtherProjectionsAndUnreadableViewsAreNotValid) {
  SetProjection(1.5f, 2.0f, -1.3f);  // |1 + p11| above 0.25
  gpu::FrameCameraInfo info = Provide();
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.scene_live, 1);
  EXPECT_FLOAT_EQ(info.frame_ms, 20.0f);
  // A rejected projection still reports the live scene and frame time, with a near plane of 32.
  EXPECT_FLOAT_EQ(info.near_plane, 32.0f);

  Put<uint32_t>(0x5DEFC8, 0x7FFFF000);  // a view pointer into nothing
  info = Provide();
  EXPECT_EQ(info.valid, 0);
}

TEST_F(FrameCameraTest, FrameTimeOutsideRangeBecomesTheDefault) {
  Put<float>(world + 0x38, 0.250f);
  // 250 ms is outside the accepted range, so the 16.667 ms default is used.
  EXPECT_FLOAT_EQ(Provide().frame_ms, 16.667f);
}

TEST_F(FrameCameraTest, NoLiveSceneInTheShellOrWithoutMemory) {
  // This guest byte marks the shell: there is no live scene, and the field of view falls back to
  // 1.
  Put<uint8_t>(0x5ECEA7, 1);
  gpu::FrameCameraInfo info = Provide();
  EXPECT_EQ(info.scene_live, 0);
  EXPECT_EQ(info.valid, 0);
  EXPECT_FLOAT_EQ(info.vertical_fov, 1.0f);

  // Without guest memory nothing can be read, so the result is not valid and the frame number
  // stays 0.
  kernel::ResetGuestMemoryForTest();
  info = Provide();
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.g_frame, 0u);
}

}  // namespace
