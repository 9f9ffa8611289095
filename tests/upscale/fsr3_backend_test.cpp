/*
 * Runs Fsr3Backend against a test Direct3D 12 device, with the fake plugin library copied under
 * both FidelityFX file names into a temporary executable folder. Init needs both files. The
 * upscale context is created lazily on the first PrepareFeature and recreated only when the output
 * size changes. The test reads the fake's call counters through its exported record function.
 */
#include "upscale/fsr3_backend.h"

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

namespace fs = std::filesystem;

TEST(Fsr3BackendGpuTest, ContextFollowsTheOutputSizeOnly) {
  test_support::D3d12Context context;
  std::string error;
  ASSERT_TRUE(context.Init(&error)) << error;
  const gpu::UpscalerServices services = upscale_test::FakeRendererServices(&context);
  test_support::TempDir dir;
  // The backend looks for plugins/ under the folder named by XBE_EXE_DIR, here the temporary
  // folder.
  test_support::ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  fs::create_directories(dir / "plugins");
  fs::copy_file(ZEMTAR_FAKE_PLUGIN_PATH, dir / "plugins" / kFsr3LoaderName);

  // Half of FSR 3.1 is no FSR 3.1.
  Fsr3Backend backend;
  EXPECT_FALSE(backend.Init(context.device.Get(), nullptr, {}, services));
  EXPECT_EQ(backend.StatusText(), "Missing plugins/amd_fidelityfx_{loader,upscaler}_dx12.so");

  fs::copy_file(ZEMTAR_FAKE_PLUGIN_PATH, dir / "plugins" / kFsr3UpscalerName);
  // Opening the same loader file yields the copy the backend loaded, so the record read here is
  // the one the backend's calls update. It is zeroed before Init so that every count starts at
  // nothing.
  void* loader = platform::OpenLibrary((dir / "plugins" / kFsr3LoaderName).string());
  ASSERT_NE(loader, nullptr);
  upscale_test::FakePluginRecord* record = reinterpret_cast<upscale_test::FakeRecordFn>(
      platform::FindLibrarySymbol(loader, "zemtar_fake_upscaler_record"))();
  *record = {};
  ASSERT_TRUE(backend.Init(context.device.Get(), nullptr, {}, services));
  EXPECT_EQ(backend.StatusText(), "FSR 3.1 Ready (FidelityFX API DX12)");
  EXPECT_EQ(record->ffx_creates, 0);  // made on first need

  ID3D12GraphicsCommandList* list = context.list.Get();
  ASSERT_TRUE(backend.PrepareFeature(list, 960, 540, 1920, 1080, 4, 0));
  EXPECT_EQ(record->ffx_creates, 1);
  EXPECT_EQ(backend.StatusText(), "FSR 3.1 active (max 1920x1080)");
  // Changing only the render size (960x540 to 1280x720) and the quality keeps the context. A
  // 2560x1440 output destroys the old context and creates one sized to the new output.
  ASSERT_TRUE(backend.PrepareFeature(list, 1280, 720, 1920, 1080, 2, 0));
  EXPECT_EQ(record->ffx_creates, 1);
  ASSERT_TRUE(backend.PrepareFeature(list, 1280, 720, 2560, 1440, 2, 0));
  EXPECT_EQ(record->ffx_creates, 2);
  EXPECT_EQ(record->ffx_destroys, 1);
  EXPECT_EQ(record->ffx_create.max_render_size.width, 2560u);
  // A render width of 2562, wider than the 2560 output, is refused.
  EXPECT_FALSE(backend.PrepareFeature(list, 2562, 720, 2560, 1440, 2, 0));

  // Shutdown destroys the remaining context, bringing the destroy count to 2, and leaves the
  // backend not ready; only after that is the test's own library handle closed.
  backend.Shutdown();
  EXPECT_EQ(record->ffx_destroys, 2);
  EXPECT_FALSE(backend.IsReady());
  platform::CloseLibrary(loader);
}

}  // namespace
}  // namespace upscale
