/*
 * Runs the spatial upscaling suite on a test Direct3D 12 device and reads back pixels. It covers
 * every spatial mode, integer-scale placement, FSR 1 with and without its intermediate,
 * sharpening, the gamma ramp, the composite of a temporal output, and the temporal preparation
 * pass. The fixture builds the front colour, the back buffer and the prep targets, and hands each
 * pass state variables that it updates as it records barriers, which the tests then check. One
 * test counts driver code mappings to show that repeated frames reuse compiled shaders. The last
 * test covers ReadableFormat's table.
 */
#include "upscale/spatial_d3d12.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/d3d12_context.h"
#include "tests/support/driver_code.h"
#include "tests/upscale/fake_renderer.h"

namespace upscale {
namespace {

using test_support::ComPtr;
using test_support::CompiledCodeMappings;
using test_support::D3d12Context;

// Packs an opaque B8G8R8A8 texel into one 32-bit word, alpha in the top byte and blue in the low
// byte, which is how the upload lays it out in memory on a little-endian machine.
uint32_t Bgra(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Compares only red, green and blue, each within tolerance levels; alpha is ignored.
void ExpectPixel(uint32_t pixel, uint32_t expected, const std::string& where, int tolerance = 2) {
  for (int shift : {16, 8, 0}) {
    EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((expected >> shift) & 0xFF), tolerance)
        << where << " channel shift " << shift;
  }
}

// Decodes an IEEE half. Exponent 0 is subnormal (mantissa times 2^-24); otherwise the hidden bit
// is added and the result scaled by 2^(exponent-25). For example 0x6800 has exponent 26 and gives
// 1024 times 2 = 2048.
float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  float value = exponent == 0 ? std::ldexp(float(mantissa), -24)
                              : std::ldexp(float(mantissa | 0x400), exponent - 25);
  return (h & 0x8000) ? -value : value;
}

// A back buffer, a front colour of the render size and a spatial suite on
// the fake renderer.
class SpatialGpuTest : public testing::Test {
 protected:
  // The suite is created and initialised with the fake renderer services, so its shader compiles
  // and upload allocations go through this test context.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    suite_ = CreateSpatialSuite();
    ASSERT_TRUE(InitSpatialSuite(suite_, context_.device.Get(),
                                 upscale_test::FakeRendererServices(&context_)));
  }
  void TearDown() override { DestroySpatialSuite(suite_); }

  // Front colour (B8G8R8A8) filled with `pixels`, left in COPY_DEST.
  void MakeFront(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    // MakeFront also sets the render size in input_, so it must run before FillInput and Run for a
    // pass to see the new size.
    front_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, width, height,
                                    D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
    context_.Upload(front_.Get(), 0, pixels.data());
    front_state_ = D3D12_RESOURCE_STATE_COPY_DEST;
    input_.render_width = width;
    input_.render_height = height;
  }

  // Back buffer cleared to `clear`, the viewport covering all of it.
  void MakeBackBuffer(uint32_t width, uint32_t height, uint32_t clear) {
    // The clear is recorded on the context's list ahead of the pass rather than run at once.
    back_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, width, height,
                                   D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_RENDER_TARGET);
    back_state_ = D3D12_RESOURCE_STATE_RENDER_TARGET;
    rtv_heap_ = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
    rtv_ = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
    context_.device->CreateRenderTargetView(back_.Get(), nullptr, rtv_);
    const float colour[4] = {((clear >> 16) & 0xFF) / 255.0f, ((clear >> 8) & 0xFF) / 255.0f,
                             (clear & 0xFF) / 255.0f, 1.0f};
    context_.list->ClearRenderTargetView(rtv_, colour, 0, nullptr);
    // The viewport and the back-buffer size are set equal, so a pass covers the whole target.
    input_.viewport_width = input_.back_buffer_width = width;
    input_.viewport_height = input_.back_buffer_height = height;
  }

  // Repoints input_ at the current textures and their state variables. It must follow MakeFront
  // and MakeBackBuffer, since both replace those textures.
  void FillInput() {
    input_.command_list = context_.list.Get();
    input_.front_color = front_.Get();
    input_.front_color_state = &front_state_;
    input_.front_color_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    input_.back_buffer = back_.Get();
    input_.back_buffer_state = &back_state_;
    input_.back_buffer_rtv = rtv_;
  }

  // After the pass, moves the back buffer to COPY_SOURCE from whatever state the pass left in
  // back_state_, then reads it back.
  std::vector<uint8_t> Run(uint32_t mode, float sharpness) {
    FillInput();
    EXPECT_TRUE(SpatialPass(suite_, mode, sharpness, input_));
    context_.Transition(back_.Get(), static_cast<D3D12_RESOURCE_STATES>(back_state_),
                        D3D12_RESOURCE_STATE_COPY_SOURCE);
    back_state_ = D3D12_RESOURCE_STATE_COPY_SOURCE;
    return context_.ReadBack(back_.Get(), 0);
  }

  // A depth input (0 in the top half, 0.5 below, the last texel NaN), the
  // three targets and the pass's input record over the front colour.
  TemporalPrepInput& MakePrep() {
    const uint32_t w = input_.render_width, h = input_.render_height;
    std::vector<float> depth(w * h);
    // With full rows and an even height, index w*h/2 is the first texel of the lower half.
    for (uint32_t i = 0; i < w * h; ++i) depth[i] = i < w * h / 2 ? 0.0f : 0.5f;
    depth[w * h - 1] = std::nanf("");
    prep_depth_ = context_.CreateTexture(DXGI_FORMAT_R32_FLOAT, w, h, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COPY_DEST);
    context_.Upload(prep_depth_.Get(), 0, depth.data());
    prep_depth_state_ = D3D12_RESOURCE_STATE_COPY_DEST;
    // Each target starts in COMMON with its tracked state set to match, so the pass's first
    // barrier starts from the right state.
    auto uav_target = [&](DXGI_FORMAT format, uint32_t* state) {
      *state = D3D12_RESOURCE_STATE_COMMON;
      return context_.CreateTexture(format, w, h, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                    D3D12_RESOURCE_STATE_COMMON);
    };
    motion_ = uav_target(DXGI_FORMAT_R16G16_FLOAT, &motion_state_);
    reactive_ = uav_target(DXGI_FORMAT_R8_UNORM, &reactive_state_);
    depth_out_ = uav_target(DXGI_FORMAT_R32_FLOAT, &depth_out_state_);
    // Resetting first keeps fields from an earlier call, such as has_prev_vp, from carrying over.
    prep_ = {};
    prep_.command_list = context_.list.Get();
    prep_.front_color = front_.Get();
    prep_.front_color_state = &front_state_;
    prep_.front_color_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    prep_.depth = prep_depth_.Get();
    prep_.depth_state = &prep_depth_state_;
    prep_.motion_target = motion_.Get();
    prep_.motion_state = &motion_state_;
    prep_.reactive_target = reactive_.Get();
    prep_.reactive_state = &reactive_state_;
    prep_.depth_target = depth_out_.Get();
    prep_.depth_target_state = &depth_out_state_;
    prep_.render_width = w;
    prep_.render_height = h;
    // Identity matrices mean no camera motion unless a test replaces prev_vp.
    prep_.cur_vp_inv = kIdentity;
    prep_.prev_vp = kIdentity;
    return prep_;
  }

  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  D3d12Context context_;
  SpatialD3D12* suite_ = nullptr;
  ComPtr<ID3D12Resource> front_, back_;
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv_ = {};
  uint32_t front_state_ = 0, back_state_ = 0;
  gpu::UpscaleFrameInput input_;
  ComPtr<ID3D12Resource> prep_depth_, motion_, reactive_, depth_out_;
  uint32_t prep_depth_state_ = 0, motion_state_ = 0, reactive_state_ = 0, depth_out_state_ = 0;
  TemporalPrepInput prep_;
};

// Each of modes 0 to 6 upscales a flat 4x4 image to 8x8, and any filter must keep the colour
// within 2 levels. Each pass leaves the front colour in PIXEL_SHADER_RESOURCE.
TEST_F(SpatialGpuTest, EveryModeKeepsAFlatImageFlat) {
  const uint32_t colour = Bgra(200, 100, 40);
  for (uint32_t mode = 0; mode <= 6; ++mode) {
    MakeFront(4, 4, std::vector<uint32_t>(16, colour));
    MakeBackBuffer(8, 8, Bgra(0, 0, 0));
    const std::vector<uint8_t> pixels = Run(mode, 0.8f);
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        ExpectPixel(D3d12Context::PixelAt(pixels, 8, x, y), colour,
                    "mode " + std::to_string(mode) + " at " + std::to_string(x) + "," +
                        std::to_string(y));
      }
    }
    EXPECT_EQ(back_state_, D3D12_RESOURCE_STATE_COPY_SOURCE);
    EXPECT_EQ(front_state_, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  }
}

TEST_F(SpatialGpuTest, IntegerModeCentresAWholeMultiple) {
  // 3x2 in 10x7: k = 3, a 9x6 picture; the one-pixel margins round down to 0.
  const uint32_t red = Bgra(255, 0, 0), green = Bgra(0, 255, 0), grey = Bgra(50, 50, 50);
  MakeFront(3, 2, {red, green, red, green, red, green});
  MakeBackBuffer(10, 7, grey);
  const std::vector<uint8_t> pixels = Run(kSpatialInteger, 1.0f);
  for (uint32_t y = 0; y < 7; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      uint32_t expected = grey;
      // k = min(10/3, 7/2) = 3. The margins (10-9)/2 and (7-6)/2 round down to 0, so the picture
      // sits at the top left and only column 9 and row 6 keep the grey clear colour.
      if (x < 9 && y < 6) {
        // Each source texel fills a 3x3 block, and sx + sy*3 is its index in the 3-wide source,
        // which alternates red and green.
        const uint32_t sx = x / 3, sy = y / 3;
        expected = ((sx + sy * 3) % 2 == 0) ? red : green;
      }
      ExpectPixel(D3d12Context::PixelAt(pixels, 10, x, y), expected,
                  std::to_string(x) + "," + std::to_string(y), 1);
    }
  }
}

TEST_F(SpatialGpuTest, IntegerModeOffsetsTheScaledFrame) {
  const uint32_t white = Bgra(255, 255, 255), black = Bgra(0, 0, 0);
  MakeFront(2, 2, std::vector<uint32_t>(4, white));
  MakeBackBuffer(7, 6, black);  // k = 3: 6x6 at (0, 0); k limited by height
  input_.viewport_x = 0;
  const std::vector<uint8_t> pixels = Run(kSpatialInteger, 0.0f);
  // Pixel (5,5) is the last one of the 6x6 picture; column 6 is the one-pixel margin left by
  // rounding down.
  ExpectPixel(D3d12Context::PixelAt(pixels, 7, 5, 5), white, "inside");
  ExpectPixel(D3d12Context::PixelAt(pixels, 7, 6, 0), black, "margin");
}

// When render and viewport sizes are equal, FSR 1 makes no intermediate and runs only its
// sharpening pass, and a flat image must come through unchanged.
TEST_F(SpatialGpuTest, Fsr1AtNativeSizeRunsRcasAlone) {
  const uint32_t colour = Bgra(10, 120, 250);
  MakeFront(8, 8, std::vector<uint32_t>(64, colour));
  MakeBackBuffer(8, 8, Bgra(0, 0, 0));
  const std::vector<uint8_t> pixels = Run(kSpatialFsr1, 1.0f);
  EXPECT_EQ(suite_->intermediate, nullptr);
  ExpectPixel(D3d12Context::PixelAt(pixels, 8, 3, 3), colour, "centre");
}

TEST_F(SpatialGpuTest, Fsr1UpscalesThroughTheIntermediateAndKeepsEdgesInRange) {
  // Left half dark, right half bright: EASU clamps to the local min/max, so
  // no pixel overshoots either side and the far columns keep their colour.
  const uint32_t dark = Bgra(20, 20, 20), bright = Bgra(230, 230, 230);
  std::vector<uint32_t> source(16);
  for (uint32_t i = 0; i < 16; ++i) source[i] = (i % 4) < 2 ? dark : bright;
  MakeFront(4, 4, source);
  MakeBackBuffer(8, 8, Bgra(0, 0, 0));
  // Upscaling 4 to 8 needs the intermediate, sized to the 8-pixel viewport width.
  const std::vector<uint8_t> pixels = Run(kSpatialFsr1, 0.0f);
  ASSERT_NE(suite_->intermediate, nullptr);
  EXPECT_EQ(suite_->intermediate_width, 8u);
  ExpectPixel(D3d12Context::PixelAt(pixels, 8, 0, 4), dark, "left");
  ExpectPixel(D3d12Context::PixelAt(pixels, 8, 7, 4), bright, "right");
  // Along row 4 every value stays within one level of the 20..230 range and never falls more than
  // one level below its left neighbour, so the edge rises without ringing.
  for (uint32_t x = 0; x < 8; ++x) {
    const int value = D3d12Context::PixelAt(pixels, 8, x, 4) & 0xFF;
    EXPECT_GE(value, 19) << x;
    EXPECT_LE(value, 231) << x;
    if (x > 0) {
      EXPECT_GE(value + 1, int(D3d12Context::PixelAt(pixels, 8, x - 1, 4) & 0xFF)) << x;
    }
  }
}

TEST_F(SpatialGpuTest, SharpeningRaisesEdgeContrast) {
  // At 1:1 bilinear copies the edge; CAS at full sharpness pulls the pixels
  // next to it further apart.
  std::vector<uint32_t> source(64);
  for (uint32_t i = 0; i < 64; ++i) source[i] = (i % 8) < 4 ? Bgra(60, 60, 60) : Bgra(180, 180, 180);
  MakeFront(8, 8, source);
  MakeBackBuffer(8, 8, 0);
  std::vector<uint8_t> plain = Run(kSpatialBilinear, 0.0f);
  MakeFront(8, 8, source);
  MakeBackBuffer(8, 8, 0);
  std::vector<uint8_t> sharp = Run(kSpatialCas, 1.0f);
  // Column 3 is the last dark column and column 4 the first bright one, the two pixels on either
  // side of the edge.
  const int plain_low = D3d12Context::PixelAt(plain, 8, 3, 4) & 0xFF;
  const int sharp_low = D3d12Context::PixelAt(sharp, 8, 3, 4) & 0xFF;
  const int plain_high = D3d12Context::PixelAt(plain, 8, 4, 4) & 0xFF;
  const int sharp_high = D3d12Context::PixelAt(sharp, 8, 4, 4) & 0xFF;
  EXPECT_LT(sharp_low, plain_low);
  EXPECT_GT(sharp_high, plain_high);
}

TEST_F(SpatialGpuTest, GammaRampMapsEveryChannel) {
  // An inverting ramp: 255 - i in every channel.
  std::vector<uint32_t> ramp(256);
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = Bgra(255 - i, 255 - i, 255 - i);
  ComPtr<ID3D12Resource> ramp_texture = context_.CreateTexture(
      DXGI_FORMAT_B8G8R8A8_UNORM, 256, 1, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  context_.Upload(ramp_texture.Get(), 0, ramp.data());
  uint32_t ramp_state = D3D12_RESOURCE_STATE_COPY_DEST;
  // Both the bilinear and the FSR 1 path apply the ramp, so 200, 100, 0 comes out as 55, 155, 255.
  for (uint32_t mode : {kSpatialBilinear, kSpatialFsr1}) {
    MakeFront(4, 4, std::vector<uint32_t>(16, Bgra(200, 100, 0)));
    MakeBackBuffer(8, 8, 0);
    input_.gamma_ramp = ramp_texture.Get();
    input_.gamma_ramp_state = &ramp_state;
    input_.gamma_enabled = 1;
    const std::vector<uint8_t> pixels = Run(mode, 0.5f);
    ExpectPixel(D3d12Context::PixelAt(pixels, 8, 2, 2), Bgra(55, 155, 255),
                "mode " + std::to_string(mode));
  }
  // The pass moves the ramp texture to PIXEL_SHADER_RESOURCE through its tracked state.
  EXPECT_EQ(ramp_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  // The switch off: the ramp is bound but not applied.
  MakeFront(4, 4, std::vector<uint32_t>(16, Bgra(200, 100, 0)));
  MakeBackBuffer(8, 8, 0);
  // With gamma_enabled at 0 the ramp stays in input_, but the original colour comes through.
  input_.gamma_enabled = 0;
  ExpectPixel(D3d12Context::PixelAt(Run(kSpatialBilinear, 0.0f), 8, 2, 2), Bgra(200, 100, 0),
              "switch off");
}

// The expected Bgra(255, 128, 0) is the same colour as the R8G8B8A8 output, which shows the
// composite converts channel order into the B8G8R8A8 back buffer.
TEST_F(SpatialGpuTest, CompositeDrawsTheTemporalOutput) {
  MakeFront(4, 4, std::vector<uint32_t>(16, 0));
  MakeBackBuffer(8, 8, 0);
  // R8G8B8A8 output of the viewport size, as the temporal back ends write it.
  ComPtr<ID3D12Resource> output = context_.CreateTexture(
      DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  std::vector<uint32_t> rgba(64, 0xFF0080FFu);  // r 255, g 128, b 0
  context_.Upload(output.Get(), 0, rgba.data());
  uint32_t output_state = D3D12_RESOURCE_STATE_COPY_DEST;
  // Runs without and then with sharpening; a flat image must stay flat either way. The second run
  // starts from the states the first one left behind.
  for (float sharpness : {0.0f, 0.5f}) {
    FillInput();
    ASSERT_TRUE(CompositePass(suite_, output.Get(), &output_state, DXGI_FORMAT_R8G8B8A8_UNORM,
                              sharpness, input_));
    context_.Transition(back_.Get(), static_cast<D3D12_RESOURCE_STATES>(back_state_),
                        D3D12_RESOURCE_STATE_COPY_SOURCE);
    back_state_ = D3D12_RESOURCE_STATE_COPY_SOURCE;
    ExpectPixel(D3d12Context::PixelAt(context_.ReadBack(back_.Get(), 0), 8, 5, 5),
                Bgra(255, 128, 0), "sharpness " + std::to_string(sharpness));
  }
  EXPECT_EQ(output_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

// With default inputs, whose textures are null, every pass returns false instead of recording.
TEST_F(SpatialGpuTest, PassesRefuseMissingInputs) {
  gpu::UpscaleFrameInput empty;
  EXPECT_FALSE(SpatialPass(suite_, 0, 0.5f, empty));
  EXPECT_FALSE(CompositePass(suite_, nullptr, nullptr, DXGI_FORMAT_R8G8B8A8_UNORM, 0.5f, empty));
  EXPECT_FALSE(TemporalPrepPass(suite_, TemporalPrepInput{}));
}

TEST_F(SpatialGpuTest, TemporalPrepWritesDepthReactiveAndClampedMotion) {
  constexpr uint32_t kW = 8, kH = 8;
  MakeFront(kW, kH, std::vector<uint32_t>(kW * kH, Bgra(10, 10, 10)));
  // The previous view-projection moves x by 750 in NDC, which is 3000 pixels
  // at this width.
  const float shift[16] = {1, 0, 0, 750, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  TemporalPrepInput& in = MakePrep();
  in.prev_vp = shift;
  in.has_prev_vp = true;
  // The pass leaves the motion target in UNORDERED_ACCESS and the depth input in
  // NON_PIXEL_SHADER_RESOURCE.
  ASSERT_TRUE(TemporalPrepPass(suite_, in));
  EXPECT_EQ(motion_state_, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  EXPECT_EQ(prep_depth_state_, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);

  ID3D12Resource* motion = motion_.Get();
  ID3D12Resource* reactive = reactive_.Get();
  ID3D12Resource* depth_out = depth_out_.Get();
  // All three targets are in UNORDERED_ACCESS after the pass, so each is moved to COPY_SOURCE
  // before reading back; the fixture's state variables are not updated here.
  for (ID3D12Resource* target : {motion, reactive, depth_out}) {
    context_.Transition(target, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                        D3D12_RESOURCE_STATE_COPY_SOURCE);
  }
  const std::vector<uint8_t> motion_px = context_.ReadBack(motion, 0);
  const std::vector<uint8_t> reactive_px = context_.ReadBack(reactive, 0);
  const std::vector<uint8_t> depth_px = context_.ReadBack(depth_out, 0);
  // Each R16G16_FLOAT texel is 4 bytes, x half first, and rows are indexed as kW times 4 bytes.
  auto motion_at = [&](uint32_t x, uint32_t y, int component) {
    uint16_t h;
    std::memcpy(&h, motion_px.data() + (y * kW + x) * 4 + component * 2, 2);
    return HalfToFloat(h);
  };
  auto depth_at = [&](uint32_t x, uint32_t y) {
    float v;
    std::memcpy(&v, depth_px.data() + (y * kW + x) * 4, 4);
    return v;
  };
  // Sky: no motion, reactive 0.5.
  EXPECT_EQ(motion_at(2, 1, 0), 0.0f);
  // In R8_UNORM the value 0.5 reads back as about 128.
  EXPECT_NEAR(reactive_px[1 * kW + 2], 128, 1);
  EXPECT_EQ(depth_at(2, 1), 0.0f);
  // Scene: motion clamped to 2048, no vertical motion, reactive 0.
  EXPECT_EQ(motion_at(2, 6, 0), 2048.0f);
  EXPECT_NEAR(motion_at(2, 6, 1), 0.0f, 0.01f);
  EXPECT_EQ(reactive_px[6 * kW + 2], 0);
  EXPECT_FLOAT_EQ(depth_at(2, 6), 0.5f);
  // A non-finite depth becomes 0.
  EXPECT_EQ(depth_at(kW - 1, kH - 1), 0.0f);
}

// Every pass as the renderer records it, one list per frame: the driver must
// keep reusing the code it compiled for the first frame. (Mesa's lavapipe
// compiles a fresh copy, never freed, each time it binds a shader it chose to
// specialise on constant-buffer values.)
TEST_F(SpatialGpuTest, PassesRunFrameAfterFrameWithoutNewDriverCode) {
  // A grey identity ramp, so enabling gamma binds and samples the ramp without changing colours.
  std::vector<uint32_t> ramp(256);
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = Bgra(i, i, i);
  ComPtr<ID3D12Resource> ramp_texture = context_.CreateTexture(
      DXGI_FORMAT_B8G8R8A8_UNORM, 256, 1, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  context_.Upload(ramp_texture.Get(), 0, ramp.data());
  uint32_t ramp_state = D3D12_RESOURCE_STATE_COPY_DEST;
  ComPtr<ID3D12Resource> output = context_.CreateTexture(
      DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  uint32_t output_state = D3D12_RESOURCE_STATE_COMMON;

  enum Kind { kSpatial, kComposite, kPrep };
  struct Case {
    const char* name;
    Kind kind;
    uint32_t mode;  // the spatial mode; for the composite, 1 sharpens (RCAS)
    uint32_t render_size;
  };
  // Render size 32 matches the 32x32 back buffer, sending FSR 1 down its sharpening-only path; 16
  // makes it upscale.
  const Case cases[] = {
      {"FSR 1.0 (EASU, RCAS)", kSpatial, kSpatialFsr1, 16},
      {"FSR 1.0 at the viewport size (RCAS)", kSpatial, kSpatialFsr1, 32},
      {"NIS", kSpatial, kSpatialNis, 16},
      {"CAS", kSpatial, kSpatialCas, 16},
      {"bicubic", kSpatial, kSpatialBicubic, 16},
      {"integer", kSpatial, kSpatialInteger, 16},
      {"bilinear", kSpatial, kSpatialBilinear, 16},
      {"composite", kComposite, 0, 32},
      {"composite with RCAS", kComposite, 1, 32},
      {"temporal preparation", kPrep, 0, 16},
  };
  for (const Case& c : cases) {
    for (bool gamma : {false, true}) {
      const std::string name = std::string(c.name) + (gamma ? " with the gamma ramp" : "");
      // Fresh textures are built for every case and gamma setting. MakePrep runs each time, though
      // only the preparation case uses prep_.
      MakeFront(c.render_size, c.render_size,
                std::vector<uint32_t>(c.render_size * c.render_size, Bgra(90, 140, 30)));
      MakeBackBuffer(32, 32, 0);
      MakePrep();
      // Records one pass and waits for it. Every frame reuses the same textures and settings, so a
      // driver that reuses its compiled shaders should need no new code.
      auto frame = [&] {
        FillInput();
        input_.gamma_ramp = ramp_texture.Get();
        input_.gamma_ramp_state = &ramp_state;
        input_.gamma_enabled = gamma ? 1 : 0;
        bool recorded = false;
        switch (c.kind) {
          case kSpatial: recorded = SpatialPass(suite_, c.mode, 0.8f, input_); break;
          case kComposite:
            recorded = CompositePass(suite_, output.Get(), &output_state,
                                     DXGI_FORMAT_R8G8B8A8_UNORM, c.mode ? 0.8f : 0.0f, input_);
            break;
          case kPrep: recorded = TemporalPrepPass(suite_, prep_); break;
        }
        EXPECT_TRUE(recorded) << name;
        context_.ExecuteAndWait();
      };
      // Three warm-up frames let the driver compile what it needs before the count is taken; the
      // next 24 frames may add at most 4 mappings.
      for (int i = 0; i < 3; ++i) frame();
      const size_t before = CompiledCodeMappings();
      for (int i = 0; i < 24; ++i) frame();
      // About one a frame when the driver compiles anew; slack for anything else.
      EXPECT_LE(CompiledCodeMappings(), before + 4) << name;
    }
  }
}

// Typeless and depth formats map to a shader-readable view: depth/stencil formats map to their
// red-channel views, and typeless colour formats to UNORM. UNKNOWN falls back to B8G8R8A8_UNORM,
// and a typed format such as R16G16B16A16_FLOAT passes through unchanged.
TEST(SpatialFormatTest, TypelessFormatsBecomeReadable) {
  struct Case {
    DXGI_FORMAT in, out;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
      {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
      {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
      {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM},
      {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_B8G8R8A8_UNORM},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadableFormat(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace upscale
