/*
 * Tests the helpers that tidy the CPU brand and list adapters, then runs the full machine report
 * into a fresh log and matches it in order with one regex. The software Vulkan driver, chosen
 * through VK_ICD_FILENAMES, must come out as the primary first GPU. After the headless window
 * system is reset, the desktop size it reports must appear as 1920x1080.
 */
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
  // Repeated names are dropped and the first position is kept. An empty name is listed once, so
  // five adapters give three lines.
  EXPECT_EQ(AdapterLogLines({{"A", true}, {"B"}, {"A"}, {""}, {"", true}}),
            (std::vector<std::string>{"GPU 1: A (primary)", "GPU 2: B", "GPU 3: "}));
  EXPECT_EQ(AdapterLogLines({{"A"}, {"A", true}}), (std::vector<std::string>{"GPU 1: A"}))
      << "a primary flag on a repeat is not shown";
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
)*.*\] GPU 1: .*llvmpipe.* \(primary\)
(.*\] GPU \d+: .*
)*.*\] Desktop: 1920x1080
.*\] Settings:
)");
  EXPECT_TRUE(std::regex_search(log, expected)) << log;
}

}  // namespace
