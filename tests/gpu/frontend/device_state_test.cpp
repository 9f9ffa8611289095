/*
 * Tests the device state helpers: WriteShadow storing a method value and setting one dirty bit per
 * 64-byte chunk of method space across two 64-bit words, ResetDeviceState restoring defaults and
 * marking everything dirty, DepthZScale choosing the depth range from the depth target's format
 * code, UpdateViewportConstants filling vertex constants 58 and 59, and MakeSurfaceDesc copying a
 * guest resource header.
 */
#include "gpu/frontend/device_state.h"

#include <gtest/gtest.h>

#include "tests/gpu/frontend/frontend_fixture.h"

namespace {

using namespace gpu;

TEST(DeviceStateTest, MethodOffsetsMarkTheirChunk) {
  struct Case {
    uint32_t offset;
    int word;
    int bit;
  };
  // Each offset's chunk is offset / 0x40: 0x1E40 is chunk 121, bit 57 of word 1; 0x260 is chunk 9
  // of word 0; 0x1FFC is chunk 127, the last bit of word 1.
  for (const Case& c : {Case{0x1E40, 1, 57}, Case{0x0260, 0, 9}, Case{0x0000, 0, 0}, Case{0x1FFC, 1, 63}}) {
    MethodDirtyMask mask;
    DeviceState state;
    WriteShadow(state, mask, c.offset, 7);
    EXPECT_EQ(state.Method(c.offset), 7u);
    EXPECT_EQ(mask.words[c.word].load(), uint64_t{1} << c.bit) << std::hex << c.offset;
    EXPECT_EQ(mask.words[1 - c.word].load(), 0u);
  }
  MethodDirtyMask mask;
  DeviceState state;
  // 0x2000 lies past the 128 chunks, so no bit is set.
  WriteShadow(state, mask, 0x2000, 7);
  EXPECT_EQ(mask.words[0].load() | mask.words[1].load(), 0u);
}

TEST(DeviceStateTest, ResetSetsEveryDirtyBitAndTheDefaultViewport) {
  DeviceState state;
  MethodDirtyMask mask;
  state.vertex_shader = std::make_shared<VertexShader>();
  state.method_shadow[5] = 9;
  ResetDeviceState(state, mask);
  EXPECT_EQ(mask.words[0].load(), ~uint64_t{0});
  EXPECT_EQ(mask.words[1].load(), ~uint64_t{0});
  EXPECT_TRUE(mask.valid.load());
  EXPECT_FALSE(state.vertex_shader);
  EXPECT_EQ(state.method_shadow[5], 0u);
  EXPECT_EQ(state.viewport.width, 640u);
  EXPECT_EQ(state.viewport.height, 480u);
  EXPECT_EQ(state.viewport.max_z, 1.0f);
  EXPECT_EQ(state.z_scale, 16777215.0f);
}

TEST(DeviceStateTest, DepthScaleFollowsTheDepthFormat) {
  struct Case {
    uint32_t surface;
    uint32_t code;
    float scale;
  };
  // Codes 0x2C and 0x30 give a 16-bit range, 0x2E a 24-bit one, and no depth surface falls back to
  // the 24-bit scale whatever the code.
  for (const Case& c : {Case{0x1000, 0x2C, 65535.0f}, Case{0x1000, 0x30, 65535.0f}, Case{0x1000, 0x2E, 16777215.0f},
                        Case{0, 0x2C, 16777215.0f}}) {
    DeviceState state;
    // The format code is placed from bit 8 of the format word.
    state.depth_target = {c.surface, 0, c.code << 8, 0};
    EXPECT_EQ(DepthZScale(state), c.scale) << std::hex << c.code;
  }
}

TEST(DeviceStateTest, ViewportConstantsCarryScaleAndOffset) {
  DeviceState state;
  state.viewport = {10, 20, 640, 480, 0.0f, 1.0f};
  state.screen_offset[0] = 0.5f;
  state.screen_offset[1] = 0.5f;
  state.z_scale = 16777215.0f;
  UpdateViewportConstants(state);
  // Constant 58 holds half the width, minus half the height and the depth scale; 59 holds x plus
  // half the width plus the screen offset, 10 + 320 + 0.5 = 330.5, and likewise 20 + 240 + 0.5 for
  // y.
  const float c58[4] = {320.0f, -240.0f, 16777215.0f, 0.0f};
  const float c59[4] = {330.5f, 260.5f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(state.vertex_constants[58][i], c58[i]);
    EXPECT_EQ(state.vertex_constants[59][i], c59[i]);
  }
  // With the switch on, the update leaves the old constants, so 58 keeps 320 after the width
  // change; the switch is global and is turned back off for later tests.
  ViewportConstantsOff() = true;
  state.viewport.width = 100;
  UpdateViewportConstants(state);
  EXPECT_EQ(state.vertex_constants[58][0], 320.0f);
  ViewportConstantsOff() = false;
}

class SurfaceDescTest : public frontend_test::FrontendTest {};

TEST_F(SurfaceDescTest, TakenFromTheHeaderOrZero) {
  // A zero header yields an all-zero description.
  EXPECT_EQ(MakeSurfaceDesc(0), SurfaceDesc{});
  const uint32_t surface = Resource(kResourceSurface, 64, 0x1E00, 0x12345);
  const SurfaceDesc desc = MakeSurfaceDesc(surface);
  EXPECT_EQ(desc.surface, surface);
  EXPECT_EQ(desc.data, kernel::ReadGuestU32(surface + 4));
  EXPECT_EQ(desc.format, 0x1E00u);
  EXPECT_EQ(desc.size, 0x12345u);
}

}  // namespace
