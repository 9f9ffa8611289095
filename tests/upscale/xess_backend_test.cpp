/*
 * Drives XessBackend on a real D3D12 device against a fake plugin copied into a temporary
 * executable directory, then reads the plugin's call record to see what the backend asked of it.
 * Init loads the plugin and creates a context, PrepareFeature sets the feature up for render and
 * output sizes and a quality setting, and Evaluate packs and runs one frame. The tests cover a
 * missing plugin, the fixed retry order when set-up is refused, plugins without optional entry
 * points, and when history resets.
 */
#include "upscale/xess_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/library/library.h"
#include "upscale/plugin_probe.h"
#include "tests/support/d3d12_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/upscale/fake_plugin.h"
#include "tests/upscale/fake_renderer.h"

namespace upscale {
namespace {

using test_support::ComPtr;

// Stands in for the services' pipeline-library callback by returning a fixed non-null pointer, so
// each recorded init shows whether a library was passed.
ID3D12PipelineLibrary* SomeLibrary(void*) { return reinterpret_cast<ID3D12PipelineLibrary*>(64); }

class XessBackendGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    services_ = upscale_test::FakeRendererServices(&context_);
    // Points XBE_EXE_DIR at the temporary directory where InstallPlugin creates plugins/. The
    // fixture holds the ScopedEnv, so the variable stays set until the test ends.
    exe_dir_.emplace("XBE_EXE_DIR", dir_.path().string());
  }
  void TearDown() override {
    backend_.Shutdown();
    platform::CloseLibrary(plugin_);
  }
  void InstallPlugin(const char* build = ZEMTAR_FAKE_PLUGIN_PATH) {
    std::filesystem::create_directories(dir_ / "plugins");
    // Copies the built fake under the XeSS plugin name and opens the copy itself to reach the
    // record through the exported zemtar_fake_upscaler_record. The record is then zeroed so
    // earlier counts start from nothing.
    std::filesystem::copy_file(build, dir_ / "plugins" / kXessPluginName);
    plugin_ = platform::OpenLibrary((dir_ / "plugins" / kXessPluginName).string());
    ASSERT_NE(plugin_, nullptr);
    record_ = reinterpret_cast<upscale_test::FakeRecordFn>(
        platform::FindLibrarySymbol(plugin_, "zemtar_fake_upscaler_record"))();
    *record_ = {};
  }
  bool Init() {
    return backend_.Init(context_.device.Get(), context_.queue.Get(), {}, services_);
  }

  test_support::D3d12Context context_;
  gpu::UpscalerServices services_;
  test_support::TempDir dir_;
  std::optional<test_support::ScopedEnv> exe_dir_;
  void* plugin_ = nullptr;
  upscale_test::FakePluginRecord* record_ = nullptr;
  XessBackend backend_;
};

TEST_F(XessBackendGpuTest, WithoutThePluginInitSaysWhatIsMissing) {
  EXPECT_FALSE(Init());
  EXPECT_FALSE(backend_.IsReady());
  EXPECT_EQ(backend_.StatusText(), "Missing plugins/libxess.so");
  EXPECT_FALSE(backend_.PrepareFeature(context_.list.Get(), 8, 8, 16, 16, 0, 0));
}

TEST_F(XessBackendGpuTest, ContextSetUpRetriesInItsFixedOrder) {
  InstallPlugin();
  struct Case {
    const char* name;
    bool refuse_library, refuse_native, with_library;
    uint32_t quality;
    std::vector<std::pair<int32_t, bool>> inits;  // code, pipeline library given
  };
  // Each row gives the plugin's refusals, whether services offer a library, the quality setting
  // and the expected init calls in order. Dropping the library is tried before stepping the code
  // down from 106 to 104. For example, "both refused" with setting 0 tries 106 with the library,
  // then 106 without it, then 104 without it.
  const Case cases[] = {
      {"accepted at once", false, false, true, 2, {{103, true}}},
      {"native refused: 104", false, true, false, 0, {{106, false}, {104, false}}},
      {"library refused", true, false, true, 4, {{101, true}, {101, false}}},
      {"both refused", true, true, true, 0, {{106, true}, {106, false}, {104, false}}},
  };
  for (const Case& c : cases) {
    *record_ = {};
    record_->xess_refuse_pipeline_library = c.refuse_library;
    record_->xess_refuse_native = c.refuse_native;
    services_.pipeline_library = c.with_library ? SomeLibrary : nullptr;
    ASSERT_TRUE(Init()) << c.name;
    EXPECT_EQ(backend_.StatusText(), "XeSS 2.0.1 Ready (plugins/libxess.so)");
    EXPECT_EQ(record_->xess_contexts, 1) << c.name;

    ASSERT_TRUE(backend_.PrepareFeature(context_.list.Get(), 8, 8, 16, 16, c.quality, 0))
        << c.name;
    ASSERT_EQ(record_->xess_inits, static_cast<int>(c.inits.size())) << c.name;
    for (size_t i = 0; i < c.inits.size(); ++i) {
      const XessInitParams& init = record_->xess_init_calls[i];
      EXPECT_EQ(init.quality, c.inits[i].first) << c.name << " call " << i;
      EXPECT_EQ(init.pipeline_library != nullptr, c.inits[i].second) << c.name << " call " << i;
      EXPECT_EQ(init.init_flags, 0x4Au) << c.name;  // prepared with a responsive mask
      EXPECT_EQ(init.output_resolution.x, 16u);
    }
    // A successful prepare makes two scale calls here. The minimal plugin below makes none.
    EXPECT_EQ(record_->xess_scales, 2) << c.name;
    EXPECT_EQ(backend_.StatusText(), "XeSS 2 active (16x16)") << c.name;
    // The requested code is remembered, so the same frame needs no new set-up.
    EXPECT_TRUE(backend_.PrepareFeature(context_.list.Get(), 8, 8, 16, 16, c.quality, 0));
    EXPECT_EQ(record_->xess_inits, static_cast<int>(c.inits.size())) << c.name;
  }
  // A size above the output never prepares.
  EXPECT_FALSE(backend_.PrepareFeature(context_.list.Get(), 32, 8, 16, 16, 0, 0));
}

TEST_F(XessBackendGpuTest, OptionalEntryPointsMayBeMissing) {
  InstallPlugin(ZEMTAR_FAKE_MINIMAL_PLUGIN_PATH);
  ASSERT_TRUE(Init());
  // The minimal plugin reports no version, so the status shows 0.0.0, yet prepare still succeeds
  // with one init.
  EXPECT_EQ(backend_.StatusText(), "XeSS 0.0.0 Ready (plugins/libxess.so)");
  ASSERT_TRUE(backend_.PrepareFeature(context_.list.Get(), 8, 8, 16, 16, 0, 0));
  EXPECT_EQ(record_->xess_inits, 1);
  EXPECT_EQ(record_->xess_scales, 0);
  EXPECT_EQ(backend_.StatusText(), "XeSS 2 active (16x16)");
}

TEST_F(XessBackendGpuTest, EvaluateResetsOnceAndFollowsTheMaskUse) {
  InstallPlugin();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(backend_.PrepareFeature(context_.list.Get(), 8, 8, 16, 16, 4, 0));
  auto texture = [&](DXGI_FORMAT format, uint32_t size) {
    return context_.CreateTexture(format, size, size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                  D3D12_RESOURCE_STATE_COMMON);
  };
  ComPtr<ID3D12Resource> colour = texture(DXGI_FORMAT_R8G8B8A8_UNORM, 8);
  ComPtr<ID3D12Resource> depth = texture(DXGI_FORMAT_R32_FLOAT, 8);
  ComPtr<ID3D12Resource> motion = texture(DXGI_FORMAT_R16G16_FLOAT, 8);
  ComPtr<ID3D12Resource> mask = texture(DXGI_FORMAT_R8_UNORM, 8);
  ComPtr<ID3D12Resource> output = texture(DXGI_FORMAT_R8G8B8A8_UNORM, 16);
  // Evaluate reads each state word and writes it back, leaving the state the resource ends in.
  // Zero is D3D12_RESOURCE_STATE_COMMON, the state the textures were created in.
  uint32_t colour_state = 0, depth_state = 0, motion_state = 0, mask_state = 0, output_state = 0;
  TemporalEvaluateParams p;
  p.command_list = context_.list.Get();
  p.color = colour.Get();
  p.color_state = &colour_state;
  p.depth = depth.Get();
  p.depth_state = &depth_state;
  p.motion = motion.Get();
  p.motion_state = &motion_state;
  p.reactive = mask.Get();
  p.reactive_state = &mask_state;
  p.output = output.Get();
  p.output_state = &output_state;
  p.render_width = p.render_height = 8;
  p.output_width = p.output_height = 16;
  p.jitter_x = 0.25f;
  p.quality = 4;

  ASSERT_TRUE(backend_.Evaluate(p));
  EXPECT_EQ(record_->xess_inits, 1);  // prepared for this already
  EXPECT_EQ(record_->xess_execute.reset_history, 1u);  // a new context resets
  EXPECT_EQ(record_->xess_execute.jitter_x, 0.25f);
  EXPECT_EQ(record_->xess_execute.responsive_mask, mask.Get());
  // After the call the colour and mask words hold 0xC0 and the output word holds the
  // unordered-access state.
  EXPECT_EQ(colour_state, 0xC0u);
  EXPECT_EQ(mask_state, 0xC0u);
  EXPECT_EQ(output_state, static_cast<uint32_t>(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
  ASSERT_TRUE(backend_.Evaluate(p));
  EXPECT_EQ(record_->xess_execute.reset_history, 0u);
  // The second frame had reset 0, and RequestReset sets it to 1 again for the next Evaluate.
  backend_.RequestReset();
  ASSERT_TRUE(backend_.Evaluate(p));
  EXPECT_EQ(record_->xess_execute.reset_history, 1u);

  // Without a reactive mask the prepared flags no longer match, so Evaluate creates a second
  // context with 0x42, and being new it resets history.
  p.reactive = nullptr;
  p.reactive_state = nullptr;
  ASSERT_TRUE(backend_.Evaluate(p));
  EXPECT_EQ(record_->xess_inits, 2);
  EXPECT_EQ(record_->xess_init_calls[1].init_flags, 0x42u);
  EXPECT_EQ(record_->xess_execute.reset_history, 1u);
  context_.ExecuteAndWait();

  p.depth = nullptr;
  // A missing depth texture makes Evaluate fail.
  EXPECT_FALSE(backend_.Evaluate(p));
}

}  // namespace
}  // namespace upscale
