/*
 * Checks adapter choice: matching a user setting to one adapter by id text or name, ordering
 * adapters, and sizing the upload ring.
 */
#include "gpu/d3d12/adapter_choice.h"

#include <gtest/gtest.h>

namespace gpu {
namespace {

// Id text is vendor and device as four hex digits, subsystem as eight, then an index that tells
// identical GPUs apart.
std::vector<AdapterEntry> Machine() {
  return {
      {AdapterIdText(0x10DE, 0x2684, 0x16F41043, 0), "NVIDIA GeForce RTX 4090", false, 24ull << 30},
      {AdapterIdText(0x1414, 0x008C, 0, 0), "Microsoft Basic Render Driver", true, 0},
      {AdapterIdText(0x10DE, 0x2684, 0x16F41043, 1), "NVIDIA GeForce RTX 4090", false, 24ull << 30},
      {AdapterIdText(0x8086, 0x56A0, 0x10208086, 0), "Intel(R) Arc(TM) A770 Graphics", false, 16ull << 30},
  };
}

TEST(AdapterChoiceTest, RequestedAdapterRules) {
  const std::vector<AdapterEntry> adapters = Machine();
  EXPECT_EQ(adapters[0].id_text, "10DE:2684:16F41043:0");
  struct Case {
    const char* setting;
    int expected;
  };
  // Empty and any case of "auto" mean no request. Id text and name substrings match without regard
  // to case, and the first hardware match wins. Software adapters and unknown settings return -1.
  const Case cases[] = {
      {"", -1},
      {"AuTo", -1},
      {"10de:2684:16f41043:1", 2},  // lower-case hex, second of two identical GPUs
      {"10DE:2684:16F41043:0", 0},
      {"arc", 3},
      {"RTX", 0},                   // first hardware adapter in list order
      {"basic render", -1},         // software adapters are never chosen
      {"1414:008C:00000000:0", -1},
      {"radeon", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindRequestedAdapter(adapters, c.setting), c.expected) << c.setting;
}

// Hardware comes first whatever the memory size, larger memory comes before smaller, and equal
// sizes ("b" then "d") keep their input order.
TEST(AdapterChoiceTest, SortKeepsTiesInEnumerationOrder) {
  std::vector<AdapterEntry> adapters = {
      {"a", "soft", true, 64ull << 30}, {"b", "small", false, 2ull << 30},
      {"c", "big", false, 8ull << 30},  {"d", "small too", false, 2ull << 30}};
  SortAdapters(adapters);
  EXPECT_EQ(adapters[0].id_text, "c");
  EXPECT_EQ(adapters[1].id_text, "b");
  EXPECT_EQ(adapters[2].id_text, "d");
  EXPECT_EQ(adapters[3].id_text, "a");
}

TEST(AdapterChoiceTest, UploadRingSizes) {
  constexpr uint64_t GiB = 1ull << 30, MiB = 1ull << 20;
  // 8.5 GiB gives 16 MiB and 9 GiB gives 32 MiB with the same second argument; 32 GiB with only 2
  // GiB still gives 16 MiB.
  EXPECT_EQ(UploadRingBytes(false, 8 * GiB + GiB / 2, 4 * GiB), 16 * MiB);
  EXPECT_EQ(UploadRingBytes(false, 9 * GiB, 4 * GiB), 32 * MiB);
  EXPECT_EQ(UploadRingBytes(false, 16 * GiB, 6 * GiB), 64 * MiB);
  EXPECT_EQ(UploadRingBytes(false, 32 * GiB, 2 * GiB), 16 * MiB);
  // With the flag set and zero second argument, 11 GiB gives 32 MiB and 8 GiB gives 16 MiB.
  EXPECT_EQ(UploadRingBytes(true, 11 * GiB, 0), 32 * MiB);
  EXPECT_EQ(UploadRingBytes(true, 8 * GiB, 0), 16 * MiB);
}

}  // namespace
}  // namespace gpu
