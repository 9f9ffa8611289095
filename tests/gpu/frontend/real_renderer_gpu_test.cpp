// Device creation and Swap through the Direct3D replacements with the real
// renderer behind gpu::Threaded, on lavapipe, without a game window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/command_line.h"
#include "gpu/d3d12/renderer_factory.h"
#include "gpu/d3d12/renderer_services.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/vertical_blank.h"
#include "tests/gpu/frontend/frontend_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace gpu;

class RealRendererTest : public frontend_test::FrontendTest {
 protected:
  // Only an unset VK_ICD_FILENAMES is pointed at the lavapipe ICD, so a driver chosen in the
  // environment is kept. The command line with --no-shader-cache is set before the base SetUp
  // runs.
  void SetUp() override {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr)
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    SetRawCommandLine(u"Zemtar --no-shader-cache");
    FrontendTest::SetUp();
    SwapChain() = SwapChainState{};
    SwapChain().vblank_started = true;
    // With CreateD3D12Backend as the factory, the device creation in the test builds the real
    // renderer rather than a recording one.
    SetRendererFactory(&CreateD3D12Backend);
  }
  void TearDown() override {
    // The command line goes back to empty after the base teardown, so later tests in the same
    // process don't inherit --no-shader-cache.
    FrontendTest::TearDown();
    SetRawCommandLine(u"");
  }

  test_support::TempDir dir_;
  // Members are built in declaration order, so dir_ already exists when its path is read here.
  test_support::ScopedEnv exe_dir_{"XBE_EXE_DIR", dir_.path().string()};
};

TEST_F(RealRendererTest, SwapPresentsThroughTheSwapChain) {
  const uint32_t parameters = Alloc(64);
  kernel::ZeroGuest(parameters, 64);
  kernel::WriteGuestU32(parameters + 0, 640);
  kernel::WriteGuestU32(parameters + 4, 480);
  kernel::WriteGuestU32(parameters + 8, 0x07);
  kernel::WriteGuestU32(parameters + 12, 1);
  kernel::WriteGuestU32(parameters + 20, 1);
  const uint32_t out = Alloc(4);
  ASSERT_EQ(Call(sub_00484020, {0, 1, 0, 0x40, parameters, out}), 0u);
  ASSERT_NE(ActiveBackend(), nullptr);

  // Three swaps run first. The capture is then requested, one more swap follows, and Drain lets
  // the render thread finish before the file is read.
  for (int i = 0; i < 3; ++i) Call(sub_0047C310, {0});
  const std::filesystem::path path = dir_ / "swap.bmp";
  RequestBackbufferCapture(path.u16string());
  Call(sub_0047C310, {0});
  Drain();
  const std::string bmp = test_support::ReadFile(path);
  // 54 header bytes plus 640 × 480 × 4 = 1,228,800 pixel bytes gives 1,228,854. The four bytes at
  // offset 54 are the first pixel, read as one host word.
  ASSERT_EQ(bmp.size(), 54u + 640u * 480u * 4u);
  uint32_t pixel = 0;
  std::memcpy(&pixel, bmp.data() + 54, 4);
  EXPECT_EQ(pixel, 0xFF000000u);
}

}  // namespace
