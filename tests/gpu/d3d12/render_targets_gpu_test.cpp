// The D3D8 replacements over the real renderer on lavapipe: clears, target
// switches, rectangle copies, read-back into guest memory, gamma ramp,
// visibility reports and presents, checked pixel by pixel in guest memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gpu/frontend/threaded.h"
#include "tests/support/guest_device_fixture.h"

namespace {

using namespace gpu;

class RenderTargetsGpuTest : public test_support::CreatedDeviceTest {
 protected:
  // Copies between surfaces the way the game does.
  void CopyRects(uint32_t source, uint32_t rects, uint32_t count, uint32_t destination, uint32_t points) {
    Call(sub_0047E0B0, {source, rects, count, destination, points});
  }
  // Fills a surface's guest memory with one colour.
  void Fill(uint32_t surface, uint32_t width, uint32_t height, uint32_t colour) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) kernel::WriteGuestU32(Data(surface) + y * ((width * 4 + 63) & ~63u) + x * 4, colour);
    }
  }
};

TEST_F(RenderTargetsGpuTest, TargetsAreKeyedSizedAndRetiredByGuestSurface) {
  Drain();  // the render thread is idle from here on
  D3D12Backend& renderer = *test_support::CreatedRenderer();
  RenderTarget* back = renderer.GetRenderTarget(DescOf(BackBuffer()), false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->host_width, renderer.render_width);  // the frame size gets the render size
  EXPECT_EQ(back->host_height, renderer.render_height);

  const uint32_t surface = LinearSurface(320, 240);
  RenderTarget* colour = renderer.GetRenderTarget(DescOf(surface), false);
  RenderTarget* depth = renderer.GetRenderTarget(DescOf(surface), true);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  EXPECT_NE(colour, depth);  // one address, two targets
  const double scale = static_cast<double>(renderer.render_height) / 480;
  EXPECT_EQ(colour->host_width, static_cast<uint32_t>(std::lround(320 * scale)));
  EXPECT_EQ(colour->host_height, static_cast<uint32_t>(std::lround(240 * scale)));
  EXPECT_EQ(colour->byte_size, 1280u * 240);
  EXPECT_EQ(renderer.GetRenderTarget(DescOf(surface), false), colour);

  // Depth surfaces of two sizes at one address live side by side.
  const uint32_t small = Resource(kResourceSurface, 0, 0x1E00, (159u) | (119u << 12) | (9u << 24));
  kernel::WriteGuestU32(small + 4, kernel::ReadGuestU32(surface + 4));
  RenderTarget* small_depth = renderer.GetRenderTarget(DescOf(small), true);
  ASSERT_NE(small_depth, nullptr);
  EXPECT_NE(small_depth, depth);
  EXPECT_EQ(renderer.GetRenderTarget(DescOf(surface), true), depth);

  // A colour surface whose size changed gets a new target under the same key.
  const size_t count = renderer.render_targets.size();
  kernel::WriteGuestU32(surface + 16, (255u) | (239u << 12) | (15u << 24));
  RenderTarget* resized = renderer.GetRenderTarget(DescOf(surface), false);
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(resized->width, 256u);
  EXPECT_EQ(renderer.render_targets.size(), count);

  // Released memory takes every target on it.
  renderer.InvalidateRange(Data(surface), 4);
  EXPECT_EQ(renderer.FindRenderTarget(DescOf(surface)), nullptr);
  EXPECT_EQ(renderer.render_targets.size(), count - 3);
  EXPECT_NE(renderer.FindRenderTarget(DescOf(BackBuffer())), nullptr);
}

TEST_F(RenderTargetsGpuTest, ClearsHonourRectanglesAndChannelMasks) {
  // The renderer draws the 640 x 480 guest frame at 640 x 360: pixels near
  // a rectangle's edge are filtered on the way back, so only pixels a few
  // rows inside or outside are compared.
  const uint32_t back = BackBuffer();
  Clear(0xF3, 0xFF102030);
  Clear(0x70, 0x00FF0000, 1.0f, 0, 1, List({16, 16, 48, 48}));      // red, green, blue only
  Clear(0x10, 0x00AABBCC, 1.0f, 0, 1, List({100, 100, 132, 132}));  // red only
  Clear(0xF0, 0x80FF0000, 1.0f, 0, 1, List({600, 400, 700, 500}));  // reaches past the surface
  BlockOn(back);
  EXPECT_EQ(Pixel(back, 0, 0), 0xFF102030u);
  EXPECT_EQ(Pixel(back, 20, 20), 0xFFFF0000u);  // alpha kept
  EXPECT_EQ(Pixel(back, 44, 44), 0xFFFF0000u);
  EXPECT_EQ(Pixel(back, 52, 52), 0xFF102030u);
  EXPECT_EQ(Pixel(back, 12, 30), 0xFF102030u);
  EXPECT_EQ(Pixel(back, 116, 116), 0xFFAA2030u);
  EXPECT_EQ(Pixel(back, 639, 479), 0x80FF0000u);
  EXPECT_EQ(Pixel(back, 620, 440), 0x80FF0000u);
  EXPECT_EQ(Pixel(back, 590, 390), 0xFF102030u);
}

TEST_F(RenderTargetsGpuTest, RenderTargetSwitchesKeepEachSurfaceApart) {
  const uint32_t back = BackBuffer();
  Clear(0xF0, 0xFF0000FF);
  const uint32_t other = ClearedTarget(100, 50, 0xFF00FF00);
  Target(back);
  Clear(0xF0, 0xFFFFFFFF, 1.0f, 0, 1, List({0, 0, 16, 16}));
  BlockOn(other);
  BlockOn(back);
  EXPECT_EQ(Pixel(other, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(other, 99, 49), 0xFF00FF00u);
  // Rows of 400 bytes, 448 apart: the padding is not written.
  EXPECT_EQ(kernel::ReadGuestU32(Data(other) + 400), 0u);
  EXPECT_EQ(Pixel(back, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(back, 24, 4), 0xFF0000FFu);
}

TEST_F(RenderTargetsGpuTest, CopyRectsBetweenDrawnTargetsRunsOnTheGpu) {
  const uint32_t source = ClearedTarget(64, 64, 0xFF00FF00);
  const uint32_t destination = ClearedTarget(64, 64, 0xFFFF0000);
  CopyRects(source, List({0, 0, 24, 24}), 1, destination, List({16, 16}));
  BlockOn(destination);
  EXPECT_EQ(Pixel(destination, 20, 20), 0xFF00FF00u);
  EXPECT_EQ(Pixel(destination, 36, 36), 0xFF00FF00u);
  EXPECT_EQ(Pixel(destination, 44, 44), 0xFFFF0000u);
  EXPECT_EQ(Pixel(destination, 12, 12), 0xFFFF0000u);
}

TEST_F(RenderTargetsGpuTest, ScaledCopyRectsBlitsWithABoxFilter) {
  const uint32_t source = LinearSurface(64, 64);
  Target(source);
  Clear(0xF0, 0xFFFF0000, 1.0f, 0, 1, List({0, 0, 32, 64}));
  Clear(0xF0, 0xFF00FF00, 1.0f, 0, 1, List({32, 0, 64, 64}));
  const uint32_t destination = ClearedTarget(64, 64, 0xFF0000FF);
  // Half scale: the whole source lands in the destination's top-left 32 x 32.
  {
    std::lock_guard lock(DeviceMutex());
    ActiveBackend()->CopyRects(DescOf(source), DescOf(destination), 0, 0, 0, 0.5f, 0.5f);
  }
  BlockOn(destination);
  EXPECT_EQ(Pixel(destination, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(destination, 12, 28), 0xFFFF0000u);
  EXPECT_EQ(Pixel(destination, 20, 4), 0xFF00FF00u);
  EXPECT_EQ(Pixel(destination, 28, 28), 0xFF00FF00u);
  EXPECT_EQ(Pixel(destination, 36, 4), 0xFF0000FFu);
  EXPECT_EQ(Pixel(destination, 4, 36), 0xFF0000FFu);
}

TEST_F(RenderTargetsGpuTest, CopyRectsFromMemoryReachesTheDestinationTarget) {
  const uint32_t source = LinearSurface(64, 64);
  Fill(source, 64, 64, 0xFF123456);
  const uint32_t destination = ClearedTarget(64, 64, 0xFFFF0000);
  BlockOn(destination);  // read back: guest memory holds the target's pixels
  CopyRects(source, List({0, 0, 16, 16}), 1, destination, List({8, 8}));
  Drain();
  EXPECT_EQ(Pixel(destination, 8, 8), 0xFF123456u);  // copied in guest memory
  // A later GPU write (alpha only) and read-back keeps what was uploaded.
  Clear(0x80, 0xFF000000, 1.0f, 0, 1, List({60, 60, 64, 64}));
  BlockOn(destination);
  EXPECT_EQ(Pixel(destination, 12, 12), 0xFF123456u);
  EXPECT_EQ(Pixel(destination, 20, 20), 0xFF123456u);
  EXPECT_EQ(Pixel(destination, 28, 28), 0xFFFF0000u);
  EXPECT_EQ(Pixel(destination, 4, 4), 0xFFFF0000u);
}

TEST_F(RenderTargetsGpuTest, CpuWritesUnderADrawnTargetAreUploaded) {
  const uint32_t surface = ClearedTarget(64, 64, 0xFF0000FF);
  BlockOn(surface);
  // The game writes a block of pixels, then draws (an alpha-only clear) elsewhere.
  for (uint32_t y = 16; y < 32; ++y) {
    for (uint32_t x = 16; x < 32; ++x) kernel::WriteGuestU32(Data(surface) + y * 256 + x * 4, 0xFFFFFF00);
  }
  BlockOn(surface);  // stamps the CPU write
  Clear(0x80, 0xFF000000, 1.0f, 0, 1, List({60, 60, 64, 64}));
  BlockOn(surface);
  EXPECT_EQ(Pixel(surface, 20, 20), 0xFFFFFF00u);
  EXPECT_EQ(Pixel(surface, 27, 27), 0xFFFFFF00u);
  EXPECT_EQ(Pixel(surface, 40, 20), 0xFF0000FFu);
}

TEST_F(RenderTargetsGpuTest, NoOverwriteLocksTakeTheCopyTheLastLockSetGoing) {
  const uint32_t back = BackBuffer();
  const uint32_t data = Data(back);
  auto lock = [&] {
    std::lock_guard guard(DeviceMutex());
    ActiveBackend()->LockSurface(data, 2560 * 480);
  };
  Clear(0xF0, 0xFF00FFFF);
  lock();  // nothing copied yet: read back now, and set a copy going
  EXPECT_EQ(Pixel(back, 5, 5), 0xFF00FFFFu);
  Clear(0xF0, 0xFFFF00FF);
  ActiveBackend()->Flush();
  lock();  // the copy the first lock set going, a frame old
  EXPECT_EQ(Pixel(back, 5, 5), 0xFF00FFFFu);
  ActiveBackend()->Flush();
  lock();
  EXPECT_EQ(Pixel(back, 5, 5), 0xFFFF00FFu);
}

TEST_F(RenderTargetsGpuTest, ALockThatReadsBackReportsTheVisibilityTestBeforeIt) {
  const uint32_t back = BackBuffer();
  const uint32_t report = Alloc(16);
  kernel::WriteGuestU32(report + 8, 0xFFFFFFFF);
  Clear(0xF0, 0xFF00FFFF);
  {
    std::lock_guard lock(DeviceMutex());
    ActiveBackend()->BeginVisibilityTest();
    ActiveBackend()->EndVisibilityTest(report);
    // Nothing copied yet: the lock reads back at once and drains the GPU.
    ActiveBackend()->LockSurface(Data(back), 2560 * 480);
  }
  EXPECT_EQ(Pixel(back, 5, 5), 0xFF00FFFFu);
  EXPECT_EQ(kernel::ReadGuestU32(report + 8), 0u);  // this frame, not the next
}

TEST_F(RenderTargetsGpuTest, AFinishedCopyIsWrittenInTheLayoutItWasArmedWith) {
  const uint32_t back = BackBuffer();
  const uint32_t data = Data(back);
  auto lock = [&] {
    std::lock_guard guard(DeviceMutex());
    ActiveBackend()->LockSurface(data, 2560 * 480);
  };
  Clear(0xF0, 0xFF00FFFF);
  lock();  // reads back and arms a copy of the 32-bit target
  ActiveBackend()->Flush();
  Drain();
  // The render thread's map changes after the copy was armed (here: the
  // target now says it is not a 32-bit layout); taking the copy must not
  // look there.
  D3D12Backend& renderer = *test_support::CreatedRenderer();
  RenderTarget* target = renderer.FindRenderTarget(DescOf(back));
  ASSERT_NE(target, nullptr);
  target->guest_bits = 16;
  kernel::WriteGuestU32(data + 5 * 2560 + 5 * 4, 0x12345678);
  lock();
  EXPECT_EQ(Pixel(back, 5, 5), 0xFF00FFFFu);
  target->guest_bits = 32;
}

TEST_F(RenderTargetsGpuTest, GammaRampVisibilityReportAndPresent) {
  const uint32_t ramp = Alloc(768);
  for (uint32_t i = 0; i < 768; ++i) kernel::WriteGuest<uint8_t>(ramp + i, static_cast<uint8_t>(255 - i % 256));
  Call(sub_0047C8F0, {0, ramp});

  const uint32_t report = Alloc(16);
  kernel::WriteGuestU32(report + 8, 0xFFFFFFFF);
  {
    std::lock_guard lock(DeviceMutex());
    ActiveBackend()->BeginVisibilityTest();
    ActiveBackend()->EndVisibilityTest(report);
    ActiveBackend()->Flush();
  }
  EXPECT_EQ(kernel::ReadGuestU32(report + 8), 0u);  // no draws, no samples

  Clear(0xF0, 0xFF808080);
  const uint32_t swaps = Call(sub_0047C310, {0});
  EXPECT_EQ(Call(sub_0047C310, {0}), swaps + 1);
  ActiveBackend()->Flush();
  D3D12Backend* renderer = test_support::CreatedRenderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_GE(renderer->FrameCount(), 2u);
  EXPECT_EQ(renderer->gamma_ramp[0], 255u);
  EXPECT_EQ(renderer->gamma_ramp[767], 0u);
}

}  // namespace

// The program ends with _exit and never runs static destructors while the
// renderer's threads may still hold process-wide state; this binary ends the
// same way.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(result);
}
