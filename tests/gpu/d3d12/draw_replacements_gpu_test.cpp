// A guest draw through the Direct3D 8 replacements, the recording back end
// and the render thread into the renderer's draw path, read back into the
// back buffer's guest memory.

#include <gtest/gtest.h>

#include "gpu/frontend/d3d_exports.h"
#include "tests/support/guest_device_fixture.h"

namespace {

class DrawReplacementsGpuTest : public test_support::CreatedDeviceTest {
 protected:
  void Method(uint32_t method, uint32_t value) {
    ctx.ecx = method;
    ctx.edx = value;
    Call(sub_004798B0, {});
  }
  void StageState(uint32_t stage, uint32_t word, uint32_t value) { Call(sub_0047A8B0, {stage, word, value}); }
};

TEST_F(DrawReplacementsGpuTest, UserPointerQuadReachesGuestMemory) {
  const uint32_t back = BackBuffer();
  Clear(0xF0, 0xFF000000);
  Method(0x358, 0x01010101);          // colour writes on
  Call(sub_004812F0, {0x44});         // XYZRHW | DIFFUSE
  StageState(0, 12, 2);               // colour = diffuse
  StageState(0, 14, 0);
  StageState(0, 16, 2);               // alpha = diffuse
  StageState(0, 18, 0);
  StageState(1, 12, 1);
  StageState(1, 16, 1);
  struct V {
    float x, y, z, rhw;
    uint32_t colour;
  };
  const V quad[4] = {{100, 100, 0, 1, 0xFF3366CC}, {300, 100, 0, 1, 0xFF3366CC}, {100, 200, 0, 1, 0xFF3366CC},
                     {300, 200, 0, 1, 0xFF3366CC}};
  const uint32_t vertices = Alloc(sizeof quad);
  kernel::CopyToGuest(vertices, quad, sizeof quad);
  Call(sub_00482650, {6, 4, vertices, sizeof(V)});  // triangle strip from a user pointer
  BlockOn(back);
  EXPECT_EQ(Pixel(back, 150, 150), 0xFF3366CCu);
  EXPECT_EQ(Pixel(back, 290, 190), 0xFF3366CCu);
  EXPECT_EQ(Pixel(back, 50, 50), 0xFF000000u);
  EXPECT_EQ(Pixel(back, 150, 250), 0xFF000000u);
}

}  // namespace
