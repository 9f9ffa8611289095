#include "app/gpu_enumeration.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace {

platform::AdapterDesc Adapter(const char* name, uint32_t vendor, uint32_t device, uint32_t subsys,
                              uint64_t dedicated_mb, uint64_t shared_mb, bool software = false) {
  platform::AdapterDesc a;
  a.name = name;
  a.vendor_id = vendor;
  a.device_id = device;
  a.subsys_id = subsys;
  a.dedicated_memory = dedicated_mb << 20;
  a.shared_memory = shared_mb << 20;
  a.software = software;
  a.api_version = (1u << 22) | (3u << 12);
  return a;
}

TEST(GpuEnumerationTest, KeysAreUpperCaseWithTwinsNumberedInEnumerationOrder) {
  std::vector<GpuInfo> list =
      BuildGpuList({Adapter("a", 0x10DE, 0x1C82, 0x1234, 4096, 0),
                    Adapter("b", 0x10DE, 0x1C82, 0x1234, 4096, 0), Adapter("c", 0x8086, 0x9A49, 0, 128, 8192)},
                   true);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "10DE:1C82:00001234:0");
  EXPECT_EQ(list[1].key, "10DE:1C82:00001234:1");
  EXPECT_EQ(list[2].key, "8086:9A49:00000000:0");
}

TEST(GpuEnumerationTest, UnifiedMemoryAndSoftwareFlags) {
  std::vector<GpuInfo> list = BuildGpuList({Adapter("uma", 1, 1, 0, 128, 8192),
                                            Adapter("512", 1, 2, 0, 512, 8192),
                                            Adapter("soft", 1, 3, 0, 0, 8192, true)},
                                           true);
  EXPECT_TRUE(list[0].uma);
  EXPECT_FALSE(list[1].uma);
  EXPECT_TRUE(list[2].software);
  EXPECT_FALSE(list[2].uma);
}

TEST(GpuEnumerationTest, WithoutASystemOrderHardwareAndVideoMemoryComeFirst) {
  std::vector<GpuInfo> list = BuildGpuList({Adapter("software", 0x1414, 0x8C, 0, 0, 8192, true),
                                            Adapter("integrated", 0x8086, 1, 0, 128, 8192),
                                            Adapter("discrete 4", 0x10DE, 2, 0, 4096, 0),
                                            Adapter("discrete 8", 0x10DE, 3, 0, 8192, 0)},
                                           false);
  std::vector<std::string> names;
  for (const GpuInfo& g : list) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"discrete 8", "discrete 4", "integrated", "software"}));
  EXPECT_EQ(list[3].key, "1414:008C:00000000:0");
}

TEST(GpuEnumerationTest, EnumeratesTheLavapipeSoftwareDevice) {
  test_support::ScopedEnv icd("VK_ICD_FILENAMES",
                              std::string("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"));
  std::vector<GpuInfo> list = EnumerateGpus();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list.back().software);
  EXPECT_TRUE(list.back().d3d12_supported);
  EXPECT_NE(list.back().name.find("llvmpipe"), std::string::npos) << list.back().name;
}

}  // namespace
