// The renderer object on lavapipe: start-up, frames, and back-buffer captures.

#include "tests/gpu/d3d12/renderer_fixture.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "gpu/d3d12/renderer_services.h"
#include "gpu/d3d12/texture_format.h"
#include "kernel/guest_memory.h"
#include "tests/support/temp_dir.h"

namespace {

using Microsoft::WRL::ComPtr;
using test_support::ReadFile;

// Reads the 32-bit pixel at (x, y) from a capture laid out as 54 header bytes followed by rows of
// exactly width * 4 bytes with no padding. For a 320-wide capture, (319, 239) is at 54 + (239 *
// 320 + 319) * 4 = 307250, which is the last four bytes of the 307254-byte file.
uint32_t PixelOf(const std::string& bmp, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t value = 0;
  std::memcpy(&value, bmp.data() + 54 + (static_cast<size_t>(y) * width + x) * 4, 4);
  return value;
}

class RendererGpuTest : public test_support::RendererTest {};

// Five presents with an empty surface. frame_counter and frame_slot each go up by one per present.
// The fence stored at index 4 % 4 for the fifth frame must equal the fence value of slot 4 % 3, so
// the two arrays wrap at different lengths. The upload ring must be at least 8 MiB, and the
// adapter info must report the same size.
TEST_F(RendererGpuTest, StartsAndPresentsFrames) {
  gpu::D3D12Backend& renderer = Start();
  EXPECT_EQ(renderer.backbuffer_width, 640u);
  EXPECT_EQ(renderer.backbuffer_height, 480u);
  EXPECT_GE(renderer.upload_ring_bytes, 8ull << 20);
  EXPECT_EQ(gpu::GetAdapterInfo().upload_ring_bytes, renderer.upload_ring_bytes);
  EXPECT_FALSE(gpu::GetAdapterInfo().name.empty());
  for (int i = 0; i < 5; ++i) renderer.Present(gpu::SurfaceDesc{});
  EXPECT_EQ(renderer.frame_counter, 5u);
  EXPECT_EQ(renderer.frame_slot, 5u);
  EXPECT_EQ(renderer.present_fences[4 % 4].load(), renderer.slots[4 % 3].fence_value);
}

// The capture path sits in a folder that does not exist yet, so the test expects the capture to
// create it. The file is 54 + 320 * 240 * 4 = 307254 bytes.
TEST_F(RendererGpuTest, CapturesTheBackBufferAsBmp) {
  gpu::D3D12Backend& renderer = Start(320, 240);
  const std::filesystem::path path = dir_ / "sub" / "shot.bmp";
  gpu::RequestBackbufferCapture(path.u16string());
  renderer.Present(gpu::SurfaceDesc{});
  const std::string bmp = ReadFile(path);
  ASSERT_EQ(bmp.size(), 54u + 320u * 240u * 4u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // Without a front buffer the back buffer is black, opaque.
  EXPECT_EQ(PixelOf(bmp, 320, 0, 0), 0xFF000000u);
  EXPECT_EQ(PixelOf(bmp, 320, 319, 239), 0xFF000000u);
}

// A render-target texture of one colour, left in COPY_SOURCE.
ComPtr<ID3D12Resource> ClearedTexture(gpu::D3D12Backend& r, uint32_t width, uint32_t height, const float colour[4]) {
  ComPtr<ID3D12Resource> texture = test_support::TargetTexture(r, width, height, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!texture) return nullptr;
  // The slot at the back of rtv_free is read but not removed, so both ClearedTexture calls write
  // the same descriptor.
  const uint32_t slot = r.rtv_free.back();
  r.device->CreateRenderTargetView(texture.Get(), nullptr, r.RtvCpu(slot));
  r.command_list->ClearRenderTargetView(r.RtvCpu(slot), colour, 0, nullptr);
  uint32_t state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  r.Transition(texture.Get(), state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  return texture;
}

TEST_F(RendererGpuTest, ReadBackReusesOneBufferForEveryCopy) {
  gpu::D3D12Backend& r = Start(320, 240);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  // 50 pixels wide pads its rows to 256 bytes, 300 to 1280: the small copy
  // reads a buffer laid out for the large one.
  const ComPtr<ID3D12Resource> small = ClearedTexture(r, 50, 20, red);
  const ComPtr<ID3D12Resource> large = ClearedTexture(r, 300, 200, green);
  ASSERT_TRUE(small && large);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(r.CopyToReadback(small.Get(), 50, 20, pixels));
  ASSERT_TRUE(r.CopyToReadback(large.Get(), 300, 200, pixels));
  // Taken after both sizes have been copied once, so the buffer has already grown to the large
  // texture's 1280-byte rows times 200.
  ID3D12Resource* const buffer = r.readback.copy_buffer.Get();
  const uint64_t bytes = r.readback.copy_buffer_bytes;
  EXPECT_EQ(bytes, 1280u * 200u);
  for (int round = 0; round < 20; ++round) {
    const bool is_small = round % 2 == 0;
    const uint32_t w = is_small ? 50 : 300, h = is_small ? 20 : 200;
    ASSERT_TRUE(r.CopyToReadback(is_small ? small.Get() : large.Get(), w, h, pixels));
    ASSERT_EQ(pixels.size(), size_t{w} * h * 4);
    // Red and green in B8G8R8A8, read as little-endian words, put alpha FF in the top byte, then
    // red, green and blue.
    const uint32_t expected = is_small ? 0xFFFF0000u : 0xFF00FF00u;
    // Checks the first texel, one just past the middle and the last of each image.
    for (const size_t at : {size_t{0}, size_t{w} * h / 2 + 7, size_t{w} * h - 1}) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, &pixels[at * 4], 4);
      EXPECT_EQ(pixel, expected) << round << " at " << at;
    }
  }
  // The buffer object and its size are the same after twenty mixed copies, so no copy reallocated
  // it.
  EXPECT_EQ(r.readback.copy_buffer.Get(), buffer);
  EXPECT_EQ(r.readback.copy_buffer_bytes, bytes);
}

TEST_F(RendererGpuTest, TimedCaptureFiresAfterTheGivenFrames) {
  const std::filesystem::path path = dir_ / "timed.bmp";
  command_line_ = u"Zemtar --no-shader-cache --capture-bmp " + path.u16string() + u" --capture-after-frames 3";
  // SetUp already applied the default command line before the test body runs, so the changed one
  // must be applied again before Start.
  SetRawCommandLine(command_line_);
  gpu::D3D12Backend& renderer = Start(320, 240);
  for (int i = 0; i < 3; ++i) renderer.Present(gpu::SurfaceDesc{});
  // After three presents the file must not exist yet. The fourth present writes it, and
  // request_frame keeps the count 3.
  EXPECT_FALSE(std::filesystem::exists(path));
  renderer.Present(gpu::SurfaceDesc{});
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(renderer.capture.requested);
  EXPECT_EQ(renderer.capture.request_frame, 3u);
}

TEST_F(RendererGpuTest, BlitsTheFrontTargetIntoTheLetterboxedViewport) {
  gpu::D3D12Backend& r = Start(320, 240);
  gpu::RenderTarget target;
  target.host_width = 320;
  target.host_height = 240;
  // The cache finds a target by its guest surface's size.
  gpu::SurfaceSize(0x1000, target.width, target.height);
  target.resource = test_support::TargetTexture(r, 320, 240, D3D12_RESOURCE_STATE_RENDER_TARGET);
  ASSERT_TRUE(target.resource);
  target.state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  r.device->CreateRenderTargetView(target.resource.Get(), nullptr, r.RtvCpu(0));
  const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  r.command_list->ClearRenderTargetView(r.RtvCpu(0), colour, 0, nullptr);
  // The key is the virtual address of the data at physical 0x100000, times two. Present below is
  // given the same 0x1000 and 0x100000.
  r.render_targets[static_cast<uint64_t>(kernel::PhysicalToVirtual(0x100000)) * 2] = std::move(target);

  const std::filesystem::path path = dir_ / "blit.bmp";
  gpu::RequestBackbufferCapture(path.u16string());
  r.Present(gpu::SurfaceDesc{0x1000, 0x100000, 0, 0});
  const std::string bmp = ReadFile(path);
  ASSERT_EQ(bmp.size(), 54u + 320u * 240u * 4u);
  // 320x240 with a 16:9 output: 320x180 at y 30; bars stay black.
  EXPECT_EQ(PixelOf(bmp, 320, 160, 120), 0xFF00FF00u);
  // Row 10 lies in a 30-row bar: (240 - 180) / 2 = 30.
  EXPECT_EQ(PixelOf(bmp, 320, 160, 10), 0xFF000000u);
}

}  // namespace
