/*
 * Tests camera-cut detection and the matrix helpers. Each cut case starts from two identical
 * cameras built by Live, changes one field, and asks IsCameraCut whether the pair breaks history.
 * ViewProjection is checked to put the projection on the left of the view. InvertMatrix must
 * invert a well-conditioned matrix and refuse singular, near-singular and NaN input while leaving
 * the output as it was.
 */
#include "upscale/camera_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace upscale {
namespace {

// A valid live camera at the origin facing +z with a vertical field of view of 1.0; both frames of
// every case start from it.
gpu::FrameCameraInfo Live() {
  gpu::FrameCameraInfo camera;
  camera.valid = 1;
  camera.scene_live = 1;
  camera.forward[2] = 1.0f;
  camera.vertical_fov = 1.0f;
  camera.camera_settings = 0x1000;
  camera.scene_name = "a01";
  return camera;
}

TEST(CameraHistoryTest, CameraCuts) {
  struct Case {
    const char* name;
    std::function<void(gpu::FrameCameraInfo& previous, gpu::FrameCameraInfo& current)> change;
    bool cut;
  };
  // The cases fix these limits: a move over 1.5 units, a turn between 45 and 50 degrees, or a
  // field-of-view change between 0.08 and 0.09 makes a cut. The previous frame's scene_live must
  // be exactly 1, while the current one need only be non-zero. A zero forward vector counts as no
  // turn.
  const Case cases[] = {
      {"same camera", [](auto&, auto&) {}, false},
      {"previous not valid", [](auto& p, auto&) { p.valid = 0; }, true},
      {"previous flag not exactly 1", [](auto& p, auto&) { p.scene_live = 2; }, true},
      {"current flag any non-zero", [](auto&, auto& c) { c.scene_live = 2; }, false},
      {"current not live", [](auto&, auto& c) { c.scene_live = 0; }, true},
      {"other camera settings", [](auto&, auto& c) { c.camera_settings = 0x2000; }, true},
      {"other scene", [](auto&, auto& c) { c.scene_name = "a02"; }, true},
      {"moved exactly 1.5", [](auto&, auto& c) { c.position[0] = 1.5f; }, false},
      {"moved 1.51", [](auto&, auto& c) { c.position[0] = 1.51f; }, true},
      {"position not finite",
       [](auto&, auto& c) { c.position[1] = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"turned 45 degrees",
       [](auto&, auto& c) { c.forward[0] = c.forward[2] = std::sqrt(0.5f); }, false},
      {"turned 50 degrees",
       [](auto&, auto& c) {
         c.forward[0] = std::sin(0.8727f);
         c.forward[2] = std::cos(0.8727f);
       },
       true},
      {"no forward vector turns nothing",
       [](auto&, auto& c) { c.forward[0] = c.forward[1] = c.forward[2] = 0.0f; }, false},
      {"field of view +0.08", [](auto&, auto& c) { c.vertical_fov = 1.08f; }, false},
      {"field of view +0.09", [](auto&, auto& c) { c.vertical_fov = 1.09f; }, true},
  };
  for (const Case& c : cases) {
    gpu::FrameCameraInfo previous = Live(), current = Live();
    c.change(previous, current);
    EXPECT_EQ(IsCameraCut(previous, current), c.cut) << c.name;
  }
}

TEST(CameraHistoryTest, ViewProjectionAndItsInverse) {
  gpu::FrameCameraInfo camera;
  // view: translate by (1, 2, 3) (row vectors: last row); projection: scale.
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  std::copy(view, view + 16, camera.view);
  std::copy(projection, projection + 16, camera.projection);
  float vp[16];
  ViewProjection(camera, vp);
  // projection on the left: rows of the projection times the view.
  const float expected[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
  // The projection's last row is (0, 0, 0, 1), so the product's last row is the view's translation
  // row (1, 2, 3, 1) unchanged.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(vp[i], expected[i]) << i;

  float inverse[16];
  ASSERT_TRUE(InvertMatrix(vp, inverse));
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      // Row-major product of vp and its inverse; each entry must lie within 1e-6 of the identity.
      for (int k = 0; k < 4; ++k) sum += vp[r * 4 + k] * inverse[k * 4 + c];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
    }
  }

  // Only the first element is 7, and the final check uses it to show that failed inversions leave
  // the output untouched.
  float untouched[16] = {7};
  // The second row is twice the first, so the determinant is zero.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(InvertMatrix(singular, untouched));
  const float tiny[16] = {1e-5f, 0, 0, 0, 0, 1e-5f, 0, 0, 0, 0, 1e-5f, 0, 0, 0, 0, 1};
  EXPECT_FALSE(InvertMatrix(tiny, untouched));  // determinant 1e-15
  float nan_matrix[16] = {};
  nan_matrix[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(InvertMatrix(nan_matrix, untouched));
  EXPECT_EQ(untouched[0], 7.0f);
}

}  // namespace
}  // namespace upscale
