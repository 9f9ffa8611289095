// The ahead-of-time compile's progress card drawn into the swap chain by a
// real renderer on lavapipe.

#include "gpu/d3d12/aot_progress_frame.h"

#include "tests/gpu/d3d12/renderer_fixture.h"

#include <vector>

namespace {

class AotProgressFrameGpuTest : public test_support::RendererTest {};

TEST_F(AotProgressFrameGpuTest, DrawsTheCardOverTheBackgroundAndPresentsIt) {
  gpu::D3D12Backend& renderer = Start(640, 480);
  EXPECT_EQ(renderer.cache.progress_frame, &gpu::DrawAotProgressFrame);
  const UINT index = renderer.swap_chain->GetCurrentBackBufferIndex();
  const uint64_t frames = renderer.frame_counter;
  const uint64_t fence = renderer.last_fence_value;
  gpu::DrawAotProgressFrame(renderer, "Compiling NV2A Shaders", 40, 100, 40, 60, 0, 40);
  EXPECT_EQ(renderer.frame_counter, frames);  // not one of the game's frames
  EXPECT_GT(renderer.last_fence_value, fence);
  EXPECT_NE(renderer.swap_chain->GetCurrentBackBufferIndex(), index);

  // The frame just shown: the background colour at the corners, the card's
  // text and progress bar in the middle.
  ID3D12Resource* shown = renderer.back_buffers[index].Get();
  uint32_t state = D3D12_RESOURCE_STATE_PRESENT;
  renderer.Transition(shown, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(renderer.CopyToReadback(shown, 640, 480, pixels));
  renderer.Transition(shown, state, D3D12_RESOURCE_STATE_PRESENT);
  renderer.SubmitFrame(true);
  const uint32_t pitch = (640 * 4 + 255) & ~255u;
  ASSERT_GE(pixels.size(), size_t{pitch} * 480);
  const auto at = [&](uint32_t x, uint32_t y) { return &pixels[size_t{y} * pitch + x * 4]; };
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{639u, 479u}}) {
    const uint8_t* p = at(x, y);  // B, G, R, A
    EXPECT_NEAR(p[2], 11, 2);
    EXPECT_NEAR(p[1], 16, 2);
    EXPECT_NEAR(p[0], 23, 2);
  }
  size_t bright = 0;
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) bright += at(x, y)[0] > 150 ? 1 : 0;
  }
  EXPECT_GT(bright, 1000u);  // 40% of a bar some 590 pixels wide and 22 high, and text
}

}  // namespace
