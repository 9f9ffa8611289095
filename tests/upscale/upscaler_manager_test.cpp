#include "upscale/upscaler_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "upscale/plugin_probe.h"
#include "tests/support/d3d12_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/upscale/fake_renderer.h"

namespace upscale {
namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

TEST(UpscalerManagerTest, StatusIsEmptyBeforeInit) {
  D3D12UpscalerManager manager;
  const gpu::UpscalerStatus status = manager.GetStatus();
  EXPECT_EQ(status.requested, 0u);
  EXPECT_EQ(status.render_w, 0u);
  EXPECT_TRUE(status.active_label.empty());
  EXPECT_TRUE(status.detail.empty());
  gpu::UpscaleFrameInput input;
  EXPECT_FALSE(manager.Upscale(input));
}

TEST(UpscalerManagerTest, RegisteredManagerAnswersTheStatusQuery) {
  gpu::SetUpscalerManager(nullptr);
  EXPECT_TRUE(gpu::GetUpscalerStatus().active_label.empty());
  RegisterUpscalerManager();
  EXPECT_EQ(gpu::GetUpscalerManager(), &UpscalerManagerInstance());
  gpu::SetUpscalerManager(nullptr);
}

class UpscalerManagerGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSettings();
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    back_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 16,
                                   D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_RENDER_TARGET);
    front_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                    D3D12_RESOURCE_STATE_COPY_DEST);
    context_.Upload(front_.Get(), 0, std::vector<uint32_t>(64, 0xFF204060u).data());
    rtv_heap_ = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
    context_.device->CreateRenderTargetView(back_.Get(), nullptr,
                                            rtv_heap_->GetCPUDescriptorHandleForHeapStart());
    info_.device = context_.device.Get();
    info_.queue = context_.queue.Get();
    info_.adapter.name = "lavapipe";
    info_.services = upscale_test::FakeRendererServices(&context_);
  }
  void TearDown() override {
    manager_.Shutdown();
    Settings& settings = GetSettings();
    settings.upscaler = saved_.upscaler;
    settings.upscale_quality = saved_.upscale_quality;
    settings.render_percent = saved_.render_percent;
    settings.aspect_correct_render = saved_.aspect_correct_render;
  }

  gpu::UpscaleFrameInput Frame() {
    gpu::UpscaleFrameInput input;
    input.command_list = context_.list.Get();
    input.front_color = front_.Get();
    input.front_color_state = &front_state_;
    input.front_color_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    input.back_buffer = back_.Get();
    input.back_buffer_state = &back_state_;
    input.back_buffer_rtv = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
    input.render_width = input.render_height = 8;
    input.viewport_width = input.viewport_height = 16;
    input.back_buffer_width = input.back_buffer_height = 16;
    return input;
  }

  Settings saved_;
  D3d12Context context_;
  ComPtr<ID3D12Resource> back_, front_;
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  uint32_t front_state_ = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t back_state_ = D3D12_RESOURCE_STATE_RENDER_TARGET;
  gpu::UpscalerInitInfo info_;
  D3D12UpscalerManager manager_;
};

TEST_F(UpscalerManagerGpuTest, SpatialRequestDrawsAndReportsItsNames) {
  GetSettings().upscaler = kUpscalerCas;
  ASSERT_TRUE(manager_.Init(info_));
  EXPECT_EQ(manager_.GetStatus().active_label, "CAS");
  ASSERT_TRUE(manager_.Upscale(Frame()));
  context_.ExecuteAndWait();
  const gpu::UpscalerStatus status = manager_.GetStatus();
  EXPECT_EQ(status.active, kUpscalerCas);
  EXPECT_EQ(status.active_label, "CAS");
  EXPECT_EQ(status.detail, "CAS (Contrast Adaptive)");
  EXPECT_FALSE(status.fallback);
  EXPECT_EQ(status.render_w, 8u);
  EXPECT_EQ(status.display_w, 16u);
  EXPECT_EQ(front_state_, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

TEST_F(UpscalerManagerGpuTest, TemporalRequestWithoutPluginFallsBackToFsr1) {
  Settings& settings = GetSettings();
  settings.upscaler = kUpscalerDlss;
  settings.upscale_quality = kQualityCustom;
  settings.render_percent = 150;
  settings.aspect_correct_render = true;
  ASSERT_TRUE(manager_.Init(info_));

  // Not usable, so sized as FSR 1.0: 150 % is not clamped to the viewport.
  uint32_t w = 0, h = 0;
  manager_.GetRenderSize(1280, 720, 640, 480, true, &w, &h);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);

  bool active = true;
  float x = 1.0f, y = 1.0f;
  manager_.GetJitter(8, 8, 16, 16, nullptr, &active, &x, &y);
  EXPECT_FALSE(active);
  EXPECT_EQ(x, 0.0f);

  ASSERT_TRUE(manager_.Upscale(Frame()));
  context_.ExecuteAndWait();
  const gpu::UpscalerStatus status = manager_.GetStatus();
  EXPECT_EQ(status.requested, kUpscalerDlss);
  EXPECT_EQ(status.active, kUpscalerFsr1);
  EXPECT_TRUE(status.fallback);
  EXPECT_FALSE(status.temporal_active);
  EXPECT_FALSE(status.dlss_available);
  EXPECT_EQ(status.active_label, "FSR 1.0 (Fallback)");
  EXPECT_EQ(status.detail, "plugin unavailable -> FSR 1.0");
}

TEST_F(UpscalerManagerGpuTest, OfferedPluginSizesAsTemporalUntilItsBackEndIsTried) {
  test_support::TempDir dir;
  test_support::ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  std::filesystem::create_directories(dir / "plugins");
  std::filesystem::copy_file(ZEMTAR_FAKE_PLUGIN_PATH, dir / "plugins" / kXessPluginName);
  Settings& settings = GetSettings();
  settings.upscaler = kUpscalerCas;  // XeSS is not requested at Init, so not tried
  settings.upscale_quality = kQualityCustom;
  settings.render_percent = 150;
  settings.aspect_correct_render = true;
  ASSERT_TRUE(manager_.Init(info_));
  EXPECT_TRUE(manager_.GetStatus().xess_available);

  settings.upscaler = kUpscalerXess;
  uint32_t w = 0, h = 0;
  manager_.GetRenderSize(1280, 720, 640, 480, true, &w, &h);
  EXPECT_EQ(w, 1280u);  // temporal: never above the viewport
  EXPECT_EQ(h, 720u);

  // The first frame tries the back end; none exists, so FSR 1.0 it is.
  ASSERT_TRUE(manager_.Upscale(Frame()));
  context_.ExecuteAndWait();
  EXPECT_FALSE(manager_.GetStatus().xess_available);
  EXPECT_EQ(manager_.GetStatus().active_label, "FSR 1.0 (Fallback)");
  manager_.GetRenderSize(1280, 720, 640, 480, true, &w, &h);
  EXPECT_EQ(w, 1920u);
}

TEST_F(UpscalerManagerGpuTest, UpscaleRefusesBeforeInitAndAfterShutdown) {
  EXPECT_FALSE(manager_.Upscale(Frame()));
  ASSERT_TRUE(manager_.Init(info_));
  manager_.Shutdown();
  EXPECT_FALSE(manager_.Upscale(Frame()));
  gpu::UpscalerInitInfo no_device;
  EXPECT_FALSE(manager_.Init(no_device));
}

}  // namespace
}  // namespace upscale
