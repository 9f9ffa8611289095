#include "app/system_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/log.h"
#include "app/settings.h"
#include "platform/window/window_headless.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SystemInfoTest, BrandAndAdapterNames) {
  EXPECT_EQ(CpuBrandText("   Intel(R) Core(TM) i7  "), "Intel(R) Core(TM) i7");
  EXPECT_EQ(CpuBrandText(""), "unknown");
  EXPECT_EQ(DistinctAdapterNames({"A", "B", "A", "", ""}),
            (std::vector<std::string>{"A", "B", ""}));
}

TEST(SystemInfoTest, LogsTheMachineInOrder) {
  test_support::TempDir dir;
  test_support::ScopedEnv icd("VK_ICD_FILENAMES",
                              std::string("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"));
  test_support::ScopedEnv exe("XBE_EXE_DIR", dir.path().string());
  platform::headless::Reset();
  GetSettings() = Settings{};
  OpenLog(dir.path().string(), "sysinfo", false);
  LogSystemInfo();
  LogFlush();
  CloseLogForTest();

  const std::string log = test_support::ReadFile(dir / "sysinfo.log");
  const std::regex expected(
      R"(\] Zemtar: The Quellmark \(default\.xbe\), \d{4}-\d\d-\d\d \d\d:\d\d:\d\d
.*\] Path: .+
.*\] OS: .+
.*\] CPU: .+ \(\d+ threads\)
.*\] RAM: \d+\.\d GB
(.*\] d3d12: .*
)*.*\] GPU 1: .*llvmpipe.*
(.*\] GPU \d+: .*
)*.*\] Desktop: 1920x1080
.*\] Settings:
)");
  EXPECT_TRUE(std::regex_search(log, expected)) << log;
}

}  // namespace
