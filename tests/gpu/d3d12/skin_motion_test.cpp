#include "gpu/d3d12/skin_motion.h"

#include <gtest/gtest.h>

#include <limits>

namespace gpu {
namespace {

TEST(SkinMotionTest, MotionNeedsTheObjectInThePreviousFrame) {
  SkinHistoryEntry entry;
  float motion[3];
  const float a[3] = {1, 2, 3}, b[3] = {1.5f, 2, 3.5f}, far[3] = {3.1f, 2, 3.5f};
  UpdateSkinMotion(entry, a, 10, motion);  // first sighting
  EXPECT_EQ(motion[0], 0.0f);
  EXPECT_EQ(entry.frame, 10u);
  UpdateSkinMotion(entry, b, 11, motion);
  EXPECT_FLOAT_EQ(motion[0], 0.5f);
  EXPECT_FLOAT_EQ(motion[1], 0.0f);
  EXPECT_FLOAT_EQ(motion[2], 0.5f);
  UpdateSkinMotion(entry, far, 12, motion);  // more than 1.5 units away: a cut
  EXPECT_EQ(motion[0], 0.0f);
  UpdateSkinMotion(entry, far, 14, motion);  // not drawn in frame 13
  EXPECT_EQ(motion[0], 0.0f);
  EXPECT_EQ(motion[2], 0.0f);
}

TEST(SkinMotionTest, ViewPositionFromConstantsAndCamera) {
  static float constants[192][4] = {};
  constants[98][3] = 1, constants[99][3] = 2, constants[100][3] = 3;
  // World matrix: identity plus a translation of (10, 0, 0).
  constants[174][0] = 1, constants[174][3] = 10;
  constants[175][1] = 1;
  constants[176][2] = 1;
  // Camera at (1, 0, 0) looking with swapped x and y axes.
  const float camera[3][4] = {{0, 1, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}};
  float view[3];
  ASSERT_TRUE(SkinViewPosition(constants, camera, view));
  // d = (10, 2, 3); v.x = d.y, v.y = d.x.
  EXPECT_FLOAT_EQ(view[0], 2.0f);
  EXPECT_FLOAT_EQ(view[1], 10.0f);
  EXPECT_FLOAT_EQ(view[2], 3.0f);
  constants[98][3] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(SkinViewPosition(constants, camera, view));
}

TEST(SkinMotionTest, ObjectKeysSeparateBuffersAndRanges) {
  const uint64_t key = SkinObjectKey(0x1000, 0x2000, 300, 0);
  EXPECT_EQ(key, SkinObjectKey(0x1000, 0x2000, 300, 0));
  EXPECT_NE(key, SkinObjectKey(0x2000, 0x1000, 300, 0));
  EXPECT_NE(key, SkinObjectKey(0x1000, 0x2000, 300, 4));
  EXPECT_NE(key, SkinObjectKey(0x1000, 0x2000, 301, 0));
}

}  // namespace
}  // namespace gpu
