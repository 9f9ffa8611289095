// The spatial upscalers of upscale/ drawing the presented frame through the
// renderer on lavapipe: a flat frame stays flat and a vertical edge stays in
// the middle of the viewport.

#include "tests/gpu/d3d12/renderer_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "gpu/d3d12/texture_format.h"
#include <vector>

#include "app/settings.h"
#include "gpu/d3d12/renderer_services.h"
#include "gpu/d3d12/upscaler_status.h"
#include "kernel/guest_memory.h"
#include "upscale/upscaler_manager.h"

namespace {

using test_support::ReadFile;

// Physical address of the front surface's data. It forms the render_targets key in MakeFront and
// goes into the returned SurfaceDesc.
constexpr uint32_t kFrontData = 0x00100000;
constexpr uint32_t kLeft = 0xFF2040C0;   // B8G8R8A8 in memory: C0 40 20 FF
constexpr uint32_t kRight = 0xFFE0D060;

// SetUp installs the upscaler manager and saves the upscaler settings. TearDown first destroys the
// renderer through the base class, then clears the manager and restores the saved settings.
class RendererUpscaleTest : public test_support::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    gpu::SetUpscalerManager(&upscale::UpscalerManagerInstance());
    saved_upscaler_ = GetSettings().upscaler;
    saved_quality_ = GetSettings().upscale_quality;
    // Half the viewport in each direction: a real upscale.
    GetSettings().upscale_quality = kQualityPerformance;
  }
  void TearDown() override {
    RendererTest::TearDown();
    gpu::SetUpscalerManager(nullptr);
    GetSettings().upscaler = saved_upscaler_;
    GetSettings().upscale_quality = saved_quality_;
  }

  // A front target at the render size: left half `left`, right half `right`.
  gpu::SurfaceDesc MakeFront(gpu::D3D12Backend& r, uint32_t left, uint32_t right) {
    gpu::RenderTarget target;
    target.host_width = r.render_width;
    target.host_height = r.render_height;
    // The cache finds a target by its guest surface's size.
    gpu::SurfaceSize(0x1000, target.width, target.height);
    target.resource =
        test_support::TargetTexture(r, target.host_width, target.host_height, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_TRUE(target.resource);
    // The state is recorded as COPY_DEST, the state the texture was created in and the one the
    // copy below needs.
    target.state = D3D12_RESOURCE_STATE_COPY_DEST;
    // Copy rows are padded to 256 bytes: 320 texels wide needs exactly 1280 bytes, while 321 wide
    // would take 1536.
    const uint32_t pitch = (target.host_width * 4 + 255) & ~255u;
    gpu::UploadAllocation upload;
    // 512 is the placement alignment D3D12 requires for a texture copy's source offset.
    r.AllocUpload(static_cast<uint64_t>(pitch) * target.host_height, 512, upload);
    for (uint32_t y = 0; y < target.host_height; ++y) {
      for (uint32_t x = 0; x < target.host_width; ++x) {
        const uint32_t value = x < target.host_width / 2 ? left : right;
        std::memcpy(upload.cpu + y * pitch + x * 4, &value, 4);
      }
    }
    const CD3DX12_TEXTURE_COPY_LOCATION dst(target.resource.Get(), 0);
    const D3D12_SUBRESOURCE_FOOTPRINT rows = {DXGI_FORMAT_B8G8R8A8_UNORM, target.host_width, target.host_height, 1,
                                              pitch};
    const CD3DX12_TEXTURE_COPY_LOCATION src(upload.resource, {upload.offset, rows});
    r.command_list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    // Uses the same key form as the renderer test: the virtual address of kFrontData, times two.
    r.render_targets[static_cast<uint64_t>(kernel::PhysicalToVirtual(kFrontData)) * 2] = std::move(target);
    return gpu::SurfaceDesc{0x1000, kFrontData, 0, 0};
  }

  std::string PresentAndCapture(gpu::D3D12Backend& r, const gpu::SurfaceDesc& front) {
    const std::filesystem::path path = dir_ / "frame.bmp";
    // Removing the old file first means ReadFile sees only this present's capture.
    std::filesystem::remove(path);
    gpu::RequestBackbufferCapture(path.u16string());
    r.Present(front);
    return ReadFile(path);
  }

  UpscalerKind saved_upscaler_ = kUpscalerFsr1;
  UpscaleQuality saved_quality_ = kQualityNativeAa;
};

uint32_t Pixel(const std::string& bmp, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t value = 0;
  std::memcpy(&value, bmp.data() + 54 + (static_cast<size_t>(y) * width + x) * 4, 4);
  return value;
}

// Compares only the low three bytes (blue, green and red in memory), each within the tolerance,
// and ignores alpha. With tolerance 3, 0xFF2040C0 and 0xFF2343C3 count as near.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (da > tolerance || da < -tolerance) return false;
  }
  return true;
}

TEST_F(RendererUpscaleTest, EverySpatialModeKeepsFlatFramesFlatAndEdgesInPlace) {
  for (UpscalerKind mode : {kUpscalerFsr1, kUpscalerNis, kUpscalerCas, kUpscalerBicubic, kUpscalerInteger,
                            kUpscalerBilinear}) {
    SCOPED_TRACE(static_cast<int>(mode));
    GetSettings().upscaler = mode;
    // Each mode gets a fresh renderer, so Start reads the upscaler setting just written.
    gpu::D3D12Backend& r = Start(640, 480);
    ASSERT_TRUE(r.upscaler_ready);
    EXPECT_LT(r.render_width, r.viewport_width);
    const uint32_t bw = r.backbuffer_width;
    uint32_t vx = r.viewport_x, vy = r.viewport_y, vw = r.viewport_width, vh = r.viewport_height;
    if (mode == kUpscalerInteger) {
      // Whole multiples of the render size, centred in the viewport.
      const uint32_t k = std::max(1u, std::min(vw / r.render_width, vh / r.render_height));
      vx += (vw - r.render_width * k) / 2;
      vy += (vh - r.render_height * k) / 2;
      vw = r.render_width * k;
      vh = r.render_height * k;
    }

    std::string bmp = PresentAndCapture(r, MakeFront(r, kLeft, kLeft));
    ASSERT_EQ(bmp.size(), 54u + static_cast<size_t>(bw) * r.backbuffer_height * 4);
    EXPECT_EQ(gpu::GetUpscalerStatus().active, static_cast<uint32_t>(mode));
    // Every seventh texel, two in from each viewport edge, must stay within 3 of the flat colour.
    for (uint32_t y = vy + 2; y < vy + vh - 2; y += 7) {
      for (uint32_t x = vx + 2; x < vx + vw - 2; x += 7) {
        ASSERT_TRUE(Near(Pixel(bmp, bw, x, y), kLeft, 3)) << x << "," << y << " " << std::hex << Pixel(bmp, bw, x, y);
      }
    }

    bmp = PresentAndCapture(r, MakeFront(r, kLeft, kRight));
    const uint32_t middle = vx + vw / 2;
    // Samples vw / 16 texels either side of the middle (40 for a 640-wide viewport), plus four in
    // from each side, so the edge must stay near the centre.
    const uint32_t margin = vw / 16;
    for (uint32_t y = vy + 4; y < vy + vh - 4; y += 11) {
      EXPECT_TRUE(Near(Pixel(bmp, bw, vx + 4, y), kLeft, 3));
      EXPECT_TRUE(Near(Pixel(bmp, bw, middle - margin, y), kLeft, 3)) << std::hex << Pixel(bmp, bw, middle - margin, y);
      EXPECT_TRUE(Near(Pixel(bmp, bw, middle + margin, y), kRight, 3)) << std::hex << Pixel(bmp, bw, middle + margin, y);
      EXPECT_TRUE(Near(Pixel(bmp, bw, vx + vw - 5, y), kRight, 3));
    }
    // Resetting here destroys this renderer before the next Start builds one, so two never exist
    // at once. The assignment in Start alone would construct the new one first.
    renderer_.reset();
  }
}

}  // namespace
