/*
 * Checks how the GPU list is finished: keys built from PCI ids with twins numbered, the
 * unified-memory and software flags, and the sort used when no high-performance order is given.
 * The last test enumerates real adapters with the Vulkan loader pointed at the lavapipe driver,
 * and expects a software adapter that reports Direct3D 12 support.
 */
#include "app/gpu_enumeration.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace {

// Memory sizes are given in MiB and shifted into bytes.
GpuInfo Adapter(const char* name, uint32_t vendor, uint32_t device, uint32_t subsys,
                uint64_t dedicated_mb, uint64_t shared_mb, bool software = false) {
  GpuInfo g;
  g.name = name;
  g.vendor_id = vendor;
  g.device_id = device;
  g.subsys_id = subsys;
  g.dedicated_video_memory = dedicated_mb << 20;
  g.shared_system_memory = shared_mb << 20;
  g.software = software;
  return g;
}

TEST(GpuEnumerationTest, KeysAreUpperCaseWithTwinsNumberedInEnumerationOrder) {
  std::vector<GpuInfo> list = {Adapter("a", 0x10DE, 0x1C82, 0x1234, 4096, 0),
                               Adapter("b", 0x10DE, 0x1C82, 0x1234, 4096, 0),
                               Adapter("c", 0x8086, 0x9A49, 0, 128, 8192)};
  FinishGpuList(list, true);
  // Vendor and device as four hex digits and subsystem as eight, all upper case, then the index
  // among adapters with the same three ids.
  EXPECT_EQ(list[0].key, "10DE:1C82:00001234:0");
  EXPECT_EQ(list[1].key, "10DE:1C82:00001234:1");
  EXPECT_EQ(list[2].key, "8086:9A49:00000000:0");
}

TEST(GpuEnumerationTest, UnifiedMemoryAndSoftwareFlags) {
  std::vector<GpuInfo> list = {Adapter("uma", 1, 1, 0, 128, 8192), Adapter("512", 1, 2, 0, 512, 8192),
                               Adapter("soft", 1, 3, 0, 0, 8192, true)};
  FinishGpuList(list, true);
  // An adapter with 128 MiB dedicated is marked unified memory, and one with 512 MiB is not.
  EXPECT_TRUE(list[0].uma);
  EXPECT_FALSE(list[1].uma);
  EXPECT_TRUE(list[2].software);
  // A software adapter is never marked unified memory, however little dedicated memory it has.
  EXPECT_FALSE(list[2].uma);
}

TEST(GpuEnumerationTest, WithoutAHighPerformanceOrderHardwareAndVideoMemoryComeFirst) {
  std::vector<GpuInfo> list = {Adapter("software", 0x1414, 0x8C, 0, 0, 8192, true),
                               Adapter("integrated", 0x8086, 1, 0, 128, 8192),
                               Adapter("discrete 4", 0x10DE, 2, 0, 4096, 0),
                               Adapter("discrete 8", 0x10DE, 3, 0, 8192, 0)};
  std::vector<GpuInfo> kept = list;
  // false means no high-performance order is given, so hardware comes first, sorted by dedicated
  // memory from largest down, with software last.
  FinishGpuList(list, false);
  std::vector<std::string> names;
  for (const GpuInfo& g : list) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"discrete 8", "discrete 4", "integrated", "software"}));
  EXPECT_EQ(list[3].key, "1414:008C:00000000:0");  // numbered before the sort

  FinishGpuList(kept, true);  // the factory's own order stays
  EXPECT_EQ(kept[0].name, "software");
}

TEST(GpuEnumerationTest, ListsTheLavapipeAdapterOfTheDirect3D12Runtime) {
  test_support::ScopedEnv icd("VK_ICD_FILENAMES",
                              std::string("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"));
  std::vector<GpuInfo> list = EnumerateGpus();
  ASSERT_FALSE(list.empty());
  const GpuInfo& g = list.back();
  EXPECT_TRUE(g.software);
  EXPECT_FALSE(g.uma);
  EXPECT_TRUE(g.d3d12_supported);
  EXPECT_EQ(g.max_feature_level, 0xC000u);  // 12_0: the highest level the runtime accepts
  EXPECT_NE(g.name.find("llvmpipe"), std::string::npos) << g.name;
}

}  // namespace
