/*
 * Exercises D3D12UpscalerManager from an uninitialised object through spatial, fall-back and
 * temporal frames on a real D3D12 device. UpscalerManagerGpuTest builds a 16x16 back buffer and an
 * 8x8 front colour, hands them over through Frame, and restores the global Settings fields it
 * changes, because the manager reads the upscaler, quality and percent from GetSettings at Init
 * and at GetRenderSize. Which back ends are available is steered by pointing XBE_EXE_DIR at a
 * temporary folder whose plugins directory is empty or holds copies of a fake plugin.
 * TemporalPathGpuTest loads that fake under the FSR 3.1 names and reads the record it fills on
 * each create and dispatch, calling GetJitter before Upscale as a frame would.
 */
#include "upscale/upscaler_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <functional>
#include <optional>

#include "app/settings.h"
#include "platform/library/library.h"
#include "upscale/fsr3_api.h"
#include "upscale/plugin_probe.h"
#include "tests/support/d3d12_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/upscale/fake_plugin.h"
#include "tests/upscale/fake_renderer.h"

namespace upscale {
namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

// Marks the camera valid and a live scene, with identity view and projection (indices 0, 5, 10 and
// 15 are the 4x4 diagonal) and forward along +z. A live scene is what lets a ready temporal back
// end run, as the menu-frame row below shows.
gpu::FrameCameraInfo LiveCamera() {
  gpu::FrameCameraInfo camera;
  camera.valid = 1;
  camera.scene_live = 1;
  for (int i = 0; i < 4; ++i) camera.view[i * 5] = camera.projection[i * 5] = 1.0f;
  camera.forward[2] = 1.0f;
  camera.scene_name = "a01";
  return camera;
}

// A default-constructed manager reports all-zero, empty status, and Upscale refuses even a default
// input.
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
  // Cleared first so the query shows the empty default, and cleared again at the end so later
  // tests in the process start unregistered.
  gpu::SetUpscalerManager(nullptr);
  EXPECT_TRUE(gpu::GetUpscalerStatus().active_label.empty());
  RegisterUpscalerManager();
  EXPECT_EQ(gpu::GetUpscalerManager(), &UpscalerManagerInstance());
  gpu::SetUpscalerManager(nullptr);
}

// Settings are process-global, so SetUp copies them and TearDown shuts the manager down, then
// writes back just the five fields these tests change.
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
    // 64 pixels fill the 8x8 front colour with a single value.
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
    settings.upscale_sharpness = saved_.upscale_sharpness;
  }

  // An 8x8 render into a 16x16 viewport and back buffer, a 2x upscale; the state pointers let the
  // manager record the transitions it issues.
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
  // Held as plain integers that the manager rewrites through the frame's pointers, so the tests
  // read them afterwards to see the final resource states.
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

TEST_F(UpscalerManagerGpuTest, TemporalRequestWithoutReadyBackEndFallsBackToFsr1) {
  test_support::TempDir dir;  // an empty plugins folder
  test_support::ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  struct Case {
    UpscalerKind kind;
    const char* detail;
  };
  const Case cases[] = {
      // lavapipe is no NVIDIA adapter, so DLSS stops before looking for NGX.
      {kUpscalerDlss, "NVIDIA RTX GPU not selected"},
      {kUpscalerFsr3, "Missing plugins/amd_fidelityfx_{loader,upscaler}_dx12.so"},
      {kUpscalerXess, "Missing plugins/libxess.so"},
  };
  // Init runs again for each kind against the same empty plugins folder, so each request is probed
  // afresh.
  for (const Case& c : cases) {
    Settings& settings = GetSettings();
    settings.upscaler = c.kind;
    settings.upscale_quality = kQualityCustom;
    settings.render_percent = 150;
    settings.aspect_correct_render = true;
    ASSERT_TRUE(manager_.Init(info_));

    // Not usable, so sized as FSR 1.0: 150 % is not clamped to the viewport.
    uint32_t w = 0, h = 0;
    manager_.GetRenderSize(1280, 720, 640, 480, true, &w, &h);
    EXPECT_EQ(w, 1920u) << c.detail;
    EXPECT_EQ(h, 1080u) << c.detail;

    bool active = true;
    float x = 1.0f, y = 1.0f;
    gpu::FrameCameraInfo camera = LiveCamera();
    // A live camera, yet no temporal back end is ready, so jitter stays off and the offset is
    // zeroed.
    manager_.GetJitter(8, 8, 16, 16, &camera, &active, &x, &y);
    EXPECT_FALSE(active) << c.detail;
    EXPECT_EQ(x, 0.0f) << c.detail;

    gpu::UpscaleFrameInput input = Frame();
    input.camera = camera;
    ASSERT_TRUE(manager_.Upscale(input));
    context_.ExecuteAndWait();
    const gpu::UpscalerStatus status = manager_.GetStatus();
    EXPECT_EQ(status.requested, c.kind);
    EXPECT_EQ(status.active, kUpscalerFsr1);
    EXPECT_TRUE(status.fallback);
    EXPECT_FALSE(status.temporal_active);
    EXPECT_FALSE(status.dlss_available || status.fsr3_available || status.xess_available);
    EXPECT_EQ(status.active_label, "FSR 1.0 (Fallback)");
    EXPECT_EQ(status.detail, c.detail);
    // The FSR 1.0 pass drew the frame.
    EXPECT_EQ(back_state_, D3D12_RESOURCE_STATE_RENDER_TARGET);
    EXPECT_EQ(front_state_, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  }
}

TEST_F(UpscalerManagerGpuTest, RenderSizesFollowTheQualityOnceTheBackEndIsOffered) {
  test_support::TempDir dir;
  test_support::ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  std::filesystem::create_directories(dir / "plugins");
  // A copy of the fake under the XeSS name is enough for the probe to report XeSS as available.
  std::filesystem::copy_file(ZEMTAR_FAKE_PLUGIN_PATH, dir / "plugins" / kXessPluginName);
  Settings& settings = GetSettings();
  settings.upscaler = kUpscalerCas;  // XeSS is not requested at Init, so not tried
  settings.render_percent = 150;
  settings.aspect_correct_render = true;
  ASSERT_TRUE(manager_.Init(info_));
  EXPECT_TRUE(manager_.GetStatus().xess_available);

  settings.upscaler = kUpscalerXess;
  struct Case {
    UpscaleQuality quality;
    uint32_t width, height;
  };
  // With XeSS offered the sizes follow its scale: Performance halves 1920x1080 to 960x540, Ultra
  // Performance gives a third, 640x360, and Custom 150 % is held to the 1920x1080 viewport, unlike
  // the 1280-wide fall-back above, which grew to 1920. Balanced comes out even, at 1128x634.
  const Case cases[] = {
      {kQualityNativeAa, 1920, 1080},    {kQualityUltraQuality, 1478, 832},
      {kQualityQuality, 1280, 720},      {kQualityBalanced, 1128, 634},
      {kQualityPerformance, 960, 540},   {kQualityUltraPerformance, 640, 360},
      {kQualityCustom, 1920, 1080},
  };
  for (const Case& c : cases) {
    settings.upscale_quality = c.quality;
    uint32_t w = 0, h = 0;
    manager_.GetRenderSize(1920, 1080, 640, 480, true, &w, &h);
    EXPECT_EQ(w, c.width) << "quality " << c.quality;
    EXPECT_EQ(h, c.height) << "quality " << c.quality;
  }

  // A ready back end on a frame that is no live scene: FSR 1.0, said as 2D.
  settings.upscale_quality = kQualityCustom;
  // Frame leaves the camera at its default, which is not a live scene, so the ready XeSS path
  // hands the frame to FSR 1.0 without calling it a fall-back.
  ASSERT_TRUE(manager_.Upscale(Frame()));
  context_.ExecuteAndWait();
  const gpu::UpscalerStatus status = manager_.GetStatus();
  EXPECT_TRUE(status.xess_available);
  EXPECT_FALSE(status.fallback);
  EXPECT_EQ(status.active, kUpscalerFsr1);
  EXPECT_EQ(status.active_label, "XeSS 2 (2D)");
  EXPECT_EQ(status.detail, "XeSS 2 ready - 2D/menu/FMV frames use FSR 1.0 spatial pass");
}

// The FSR 3.1 back end over the fake plugin, driven as the renderer does:
// jitter at the first scene draw, then Upscale at present.
class TemporalPathGpuTest : public UpscalerManagerGpuTest {
 protected:
  // The base SetUp runs first for the device and saved settings; the env variable and plugin
  // copies must exist before Init so the probe finds FSR 3.1.
  void SetUp() override {
    UpscalerManagerGpuTest::SetUp();
    exe_dir_.emplace("XBE_EXE_DIR", dir_.path().string());
    std::filesystem::create_directories(dir_ / "plugins");
    for (const char* name : {kFsr3LoaderName, kFsr3UpscalerName}) {
      std::filesystem::copy_file(ZEMTAR_FAKE_PLUGIN_PATH, dir_ / "plugins" / name);
    }
    // The copy the back end resolves its entry points from.
    plugin_ = platform::OpenLibrary((dir_ / "plugins" / kFsr3LoaderName).string());
    ASSERT_NE(plugin_, nullptr);
    auto record = reinterpret_cast<upscale_test::FakeRecordFn>(
        platform::FindLibrarySymbol(plugin_, "zemtar_fake_upscaler_record"));
    // The record lives inside the fake plugin; zeroing it makes the create and dispatch counts
    // start from nothing for each test.
    record_ = record();
    *record_ = {};

    scene_ = context_.CreateTexture(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                    D3D12_RESOURCE_STATE_COPY_DEST);
    // Every pixel distinct (R = 30x, G = 30y), so a copy tells from a scale.
    std::vector<uint32_t> scene(64);
    // Red is 30 times the column and green 30 times the row, with blue fixed at 0x20 and alpha
    // opaque.
    for (uint32_t i = 0; i < 64; ++i) scene[i] = 0xFF200000u | (i / 8 * 30) << 8 | (i % 8 * 30);
    context_.Upload(scene_.Get(), 0, scene.data());
    depth_ = context_.CreateTexture(DXGI_FORMAT_R32_FLOAT, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                    D3D12_RESOURCE_STATE_COPY_DEST);
    // Constant depth of 0.5 over all 64 pixels.
    context_.Upload(depth_.Get(), 0, std::vector<float>(64, 0.5f).data());

    Settings& settings = GetSettings();
    settings.upscaler = kUpscalerFsr3;
    settings.upscale_quality = kQualityPerformance;  // 8x8 into 16x16
    // 50 is expected to reach the dispatch as a sharpness of 0.5 with sharpening on.
    settings.upscale_sharpness = 50;
    ASSERT_TRUE(manager_.Init(info_));
  }
  void TearDown() override {
    // The base TearDown shuts the manager down first, so the back end lets go of the plugin before
    // the library handle is closed.
    UpscalerManagerGpuTest::TearDown();
    platform::CloseLibrary(plugin_);
  }

  // One frame: jitter, then upscale; true when it went through FSR 3.1.
  bool RunFrame(const gpu::FrameCameraInfo& camera, bool* jittered, float* x, float* y) {
    manager_.GetJitter(8, 8, 16, 16, &camera, jittered, x, y);
    gpu::UpscaleFrameInput input = Frame();
    input.front_color = scene_.Get();
    input.front_color_state = &scene_state_;
    input.front_color_format = DXGI_FORMAT_R8G8B8A8_UNORM;
    input.depth = depth_.Get();
    input.depth_state = &depth_state_;
    // The jitter GetJitter returned is handed into the frame as it stands, as a renderer would.
    input.jitter_active = *jittered;
    input.jitter_x = *x;
    input.jitter_y = *y;
    input.camera = camera;
    EXPECT_TRUE(manager_.Upscale(input));
    context_.ExecuteAndWait();
    return manager_.GetStatus().temporal_active;
  }

  test_support::TempDir dir_;
  std::optional<test_support::ScopedEnv> exe_dir_;
  void* plugin_ = nullptr;
  upscale_test::FakePluginRecord* record_ = nullptr;
  ComPtr<ID3D12Resource> scene_, depth_;
  uint32_t scene_state_ = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t depth_state_ = D3D12_RESOURCE_STATE_COPY_DEST;
};

TEST_F(TemporalPathGpuTest, FrameRunsThroughTheBackEndIntoTheBackBuffer) {
  gpu::FrameCameraInfo camera = LiveCamera();
  camera.near_plane = 0.5f;
  camera.vertical_fov = 0.9f;
  camera.frame_ms = 33.0f;
  bool jittered = false;
  float x = 0, y = 0;
  ASSERT_TRUE(RunFrame(camera, &jittered, &x, &y));

  const gpu::UpscalerStatus status = manager_.GetStatus();
  EXPECT_EQ(status.active, kUpscalerFsr3);
  EXPECT_FALSE(status.fallback);
  EXPECT_EQ(status.active_label, "FSR 3.1");
  EXPECT_EQ(status.detail, "FSR 3.1 active (max 16x16)");
  EXPECT_TRUE(status.fsr3_available);

  // What the vendor received: the frame, the prepared depth and motion, the
  // reactive mask, the output, and the camera.
  ASSERT_EQ(record_->ffx_creates, 1);
  EXPECT_EQ(record_->ffx_create.max_render_size.width, 16u);
  EXPECT_EQ(record_->ffx_backend.device, context_.device.Get());
  ASSERT_EQ(record_->ffx_dispatches, 1);
  const FfxDispatchUpscaleDesc& d = record_->ffx_dispatch;
  EXPECT_EQ(d.color.resource, scene_.Get());
  EXPECT_EQ(d.color.description.format, 10u);
  struct Seen {
    const char* name;
    const upscale_test::FakeResourceSeen& seen;
    DXGI_FORMAT format;
    uint32_t size;
  };
  // Motion and reactive are not part of the frame input, yet both reach the back end at the 8x8
  // render size in the formats listed.
  const Seen seen[] = {
      {"colour", record_->color, DXGI_FORMAT_R8G8B8A8_UNORM, 8},
      {"depth", record_->depth, DXGI_FORMAT_R32_FLOAT, 8},
      {"motion", record_->motion, DXGI_FORMAT_R16G16_FLOAT, 8},
      {"reactive", record_->reactive, DXGI_FORMAT_R8_UNORM, 8},
      {"output", record_->output, DXGI_FORMAT_R8G8B8A8_UNORM, 16},
  };
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.seen.present) << s.name;
    EXPECT_EQ(s.seen.format, s.format) << s.name;
    EXPECT_EQ(s.seen.width, s.size) << s.name;
    EXPECT_EQ(s.seen.height, s.size) << s.name;
  }
  EXPECT_TRUE(jittered);
  EXPECT_EQ(d.jitter_offset.x, x);
  EXPECT_EQ(d.jitter_offset.y, y);
  // The first dispatch after Init asks for a history reset.
  EXPECT_TRUE(d.reset);
  EXPECT_FLOAT_EQ(d.camera_near, 1000.0f);  // crossed: the far plane
  EXPECT_FLOAT_EQ(d.camera_far, 0.5f);
  EXPECT_FLOAT_EQ(d.camera_fov_vertical, 0.9f);
  EXPECT_FLOAT_EQ(d.frame_time_delta, 33.0f);
  EXPECT_TRUE(d.enable_sharpening);
  EXPECT_FLOAT_EQ(d.sharpness, 0.5f);
  // Resource states are handed back to the renderer's tracking.
  EXPECT_EQ(scene_state_, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(depth_state_, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);

  // The fake copied the colour 1:1 into the output's corner and the
  // composite put it on screen (a spatial pass would have scaled it by 2).
  // Back buffer pixels are B, G, R, A.
  context_.Transition(back_.Get(), static_cast<D3D12_RESOURCE_STATES>(back_state_),
                      D3D12_RESOURCE_STATE_COPY_SOURCE);
  const std::vector<uint8_t> pixels = context_.ReadBack(back_.Get(), 0);
  for (uint32_t xy : {0u, 3u, 7u}) {
    // Back-buffer pixels are BGRA, so blue 0x20 sits in the low byte, green (30 times the row) in
    // the next and red (30 times the column) above it, sampled along the diagonal.
    const uint32_t expected = 0xFF000000u | 0x20 | (xy * 30) << 8 | (xy * 30) << 16;
    EXPECT_EQ(D3d12Context::PixelAt(pixels, 16, xy, xy), expected) << xy;
  }
  // At column 6, row 1 the red of 180 and green of 30 belong to scene texel (6,1); a 2x scale
  // would have put texel (3,0) there.
  EXPECT_EQ(D3d12Context::PixelAt(pixels, 16, 6, 1), 0xFF000000u | 0x20 | 30 << 8 | 180 << 16);
}

TEST_F(TemporalPathGpuTest, JitterAndHistoryResetFollowTheFrames) {
  const float third = 1.0f / 3.0f, ninth = 1.0f / 9.0f;
  struct Row {
    const char* name;
    std::function<void(gpu::FrameCameraInfo&)> camera;
    bool reset_history_first;
    bool temporal;
    float x, y;  // jitter: Halton (2, 3) from index 1, 32 phases at 8 -> 16
    bool reset;
  };
  const auto same = [](gpu::FrameCameraInfo&) {};
  // Each temporal frame takes the next Halton index minus 0.5: index 1 gives 0 and 1/3-0.5, index
  // 2 gives -0.25 and 2/3-0.5, index 4 gives -0.375 and 4/9-0.5. The menu frame takes no index, so
  // back in play uses index 5 (0.125, 7/9-0.5), and ResetHistory returns to index 1. History
  // resets on the first frame, on a camera jump, on the first live frame after a menu frame and
  // after ResetHistory.
  const Row rows[] = {
      {"first frame", same, false, true, 0.0f, third - 0.5f, true},
      {"same camera", same, false, true, -0.25f, 2 * third - 0.5f, false},
      {"jumped two units", [](auto& c) { c.position[0] = 2.0f; }, false, true, 0.25f,
       ninth - 0.5f, true},
      {"still there", [](auto& c) { c.position[0] = 2.0f; }, false, true, -0.375f,
       4 * ninth - 0.5f, false},
      {"menu frame", [](auto& c) { c.scene_live = 0; }, false, false, 0.0f, 0.0f, false},
      {"back in play", [](auto& c) { c.position[0] = 2.0f; }, false, true, 0.125f,
       7 * ninth - 0.5f, true},
      {"same camera again", [](auto& c) { c.position[0] = 2.0f; }, false, true, -0.125f,
       2 * ninth - 0.5f, false},
      {"after a resize", [](auto& c) { c.position[0] = 2.0f; }, true, true, 0.0f, third - 0.5f,
       true},
  };
  for (const Row& row : rows) {
    gpu::FrameCameraInfo camera = LiveCamera();
    row.camera(camera);
    if (row.reset_history_first) manager_.ResetHistory();
    const int dispatches = record_->ffx_dispatches;
    bool jittered = false;
    // Seeded with 9 so a zero result proves GetJitter wrote the offsets.
    float x = 9, y = 9;
    EXPECT_EQ(RunFrame(camera, &jittered, &x, &y), row.temporal) << row.name;
    EXPECT_EQ(jittered, row.temporal) << row.name;
    EXPECT_FLOAT_EQ(x, row.x) << row.name;
    EXPECT_FLOAT_EQ(y, row.y) << row.name;
    // A non-live frame must not dispatch: the label turns to 2D while the kind stays FSR 3.1.
    if (!row.temporal) {
      EXPECT_EQ(record_->ffx_dispatches, dispatches) << row.name;
      EXPECT_EQ(manager_.GetStatus().active_label, "FSR 3.1 (2D)") << row.name;
      // Still the kind that ran last, not a fall-back.
      EXPECT_EQ(manager_.GetStatus().active, kUpscalerFsr3) << row.name;
      EXPECT_FALSE(manager_.GetStatus().fallback) << row.name;
      continue;
    }
    EXPECT_EQ(record_->ffx_dispatches, dispatches + 1) << row.name;
    EXPECT_EQ(record_->ffx_dispatch.reset, row.reset) << row.name;
    EXPECT_EQ(record_->ffx_dispatch.jitter_offset.x, x) << row.name;
  }
}

TEST_F(TemporalPathGpuTest, PrewarmBuildsTheFeatureAndTheFirstFrameResets) {
  // Prewarm at 8x8 into 16x16 creates the context and issues one dispatch with a reset, before any
  // frame is run.
  manager_.Prewarm(context_.list.Get(), 8, 8, 16, 16);
  context_.ExecuteAndWait();
  EXPECT_EQ(record_->ffx_creates, 1);
  EXPECT_EQ(record_->ffx_dispatches, 1);
  EXPECT_TRUE(record_->ffx_dispatch.reset);
  EXPECT_EQ(manager_.GetStatus().detail, "FSR 3.1 active (max 16x16)");
  EXPECT_EQ(manager_.GetStatus().render_w, 8u);

  gpu::FrameCameraInfo camera = LiveCamera();
  bool jittered = false;
  float x = 0, y = 0;
  ASSERT_TRUE(RunFrame(camera, &jittered, &x, &y));
  EXPECT_EQ(record_->ffx_creates, 1);  // same output size: same context
  // The first real frame still asks for a reset, even though Prewarm already dispatched.
  EXPECT_TRUE(record_->ffx_dispatch.reset);

  // A failing dispatch falls back with the back end's text.
  record_->ffx_dispatch_result = 7;
  EXPECT_FALSE(RunFrame(camera, &jittered, &x, &y));
  EXPECT_TRUE(manager_.GetStatus().fallback);
  EXPECT_EQ(manager_.GetStatus().active_label, "FSR 1.0 (Fallback)");
  EXPECT_EQ(manager_.GetStatus().detail, "FSR 3.1 ffxDispatch failed (rc=7)");
}

TEST_F(UpscalerManagerGpuTest, UpscaleRefusesBeforeInitAndAfterShutdown) {
  EXPECT_FALSE(manager_.Upscale(Frame()));
  ASSERT_TRUE(manager_.Init(info_));
  manager_.Shutdown();
  EXPECT_FALSE(manager_.Upscale(Frame()));
  // A default UpscalerInitInfo has no device, and Init refuses it.
  gpu::UpscalerInitInfo no_device;
  EXPECT_FALSE(manager_.Init(no_device));
}

}  // namespace
}  // namespace upscale
