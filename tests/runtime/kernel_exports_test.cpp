/*
 * Tests the kernel export tables: names by ordinal, which ordinals count as implemented, where
 * data exports sit in guest memory, and the boot values WriteKernelDataValues stores there. The
 * first two tests call the lookups directly, while KernelDataTest runs on the guest memory that
 * GuestTest sets up.
 */
#include "runtime/kernel_exports.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/guest_access.h"
#include "runtime/kernel_data.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace runtime;

// Ordinals 0, 367 and 400 have no entry and name as "?", while 366 still names an export.
TEST(KernelExportsTest, NamesComeFromRegistrationsThenTheKernelList) {
  struct Case {
    uint32_t ordinal;
    const char* name;
  };
  const Case cases[] = {
      {0, "?"},   {400, "?"}, {7, "DbgLoadImageSymbols"}, {128, "KeQuerySystemTime"},
      {156, "KeTickCount"}, {366, "HalWriteSMCScratchRegister"}, {367, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(KernelExportName(c.ordinal), c.name) << c.ordinal;
  EXPECT_EQ(KernelDataAddress(400), 0u);
  EXPECT_FALSE(IsKernelExportImplemented(400));
  // Ordinal 7 has a name but still counts as not implemented.
  EXPECT_FALSE(IsKernelExportImplemented(7));
  EXPECT_TRUE(IsKernelExportImplemented(156));
  EXPECT_TRUE(IsKernelExportImplemented(128));
  // Ordinal 156 counts as implemented without a handler because it is a data export: the next test
  // finds it at 0x80001000.
  EXPECT_EQ(KernelExportHandler(156), nullptr);
}

TEST(KernelExportsTest, DataExportsSitAtTheirFixedAddresses) {
  struct Case {
    uint32_t ordinal;
    uint32_t address;
  };
  const Case cases[] = {
      {156, 0x80001000}, {164, 0x80001010}, {326, 0x80001040}, {41, 0x80001090},
      {355, 0x80001250}, {357, 0x800013D0}, {120, 0x80001510}, {154, 0x80001520},
      {157, 0x80001530}, {321, 0x80001540},
  };
  for (const Case& c : cases) EXPECT_EQ(KernelDataAddress(c.ordinal), c.address) << c.ordinal;
  // A repeated allocation keeps the first address and does not move the cursor.
  EXPECT_EQ(AllocKernelData(156, "KeTickCount", 64), 0x80001000u);
}

class KernelDataTest : public test_support::GuestTest {};

TEST_F(KernelDataTest, BootValuesAndZeroKeys) {
  // Filling 0x80001000 to 0x80001550 with 0xAA means any value read afterwards must come from
  // WriteKernelDataValues. The range ends exactly where ordinal 321's 16 checked bytes end
  // (0x80001540 + 0x10).
  std::memset(kernel::GuestRange(0x80001000, 0x550), 0xAA, 0x550);
  WriteKernelDataValues();
  EXPECT_EQ(kernel::ReadGuestU32(0x80001020), 0x20u);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(0x80001024), 0xD3);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(0x80001025), 0xB1);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(0x80001034), 5838);
  // The halfwords 26 and 27 match the path below: 26 characters, 27 with its terminator. The word
  // at 0x80001044 points just past them, at 0x80001048.
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(0x80001040), 26);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(0x80001042), 27);
  EXPECT_EQ(kernel::ReadGuestU32(0x80001044), 0x80001048u);
  EXPECT_STREQ(reinterpret_cast<const char*>(kernel::GuestRange(0x80001048, 27)),
               "\\Device\\CdRom0\\default.xbe");
  EXPECT_STREQ(reinterpret_cast<const char*>(kernel::GuestRange(0x80001098, 17)), "VORLIX HARD DISK");
  EXPECT_EQ(kernel::ReadGuestU32(0x80001100), 3u);
  // Both words of the pair at 0x800013F8 hold that pair's own address.
  EXPECT_EQ(kernel::ReadGuestU32(0x800013F8), 0x800013F8u);
  EXPECT_EQ(kernel::ReadGuestU32(0x800013FC), 0x800013F8u);
  EXPECT_EQ(kernel::ReadGuestU32(0x80001500), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(0x80001530), 10000u);
  // Each of these ordinals' first 16 bytes must read zero after the 0xAA fill.
  for (uint32_t ordinal : {323u, 325u, 353u, 354u, 355u, 321u}) {
    uint32_t address = KernelDataAddress(ordinal);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(kernel::ReadGuest<uint8_t>(address + i), 0) << ordinal;
  }
}

}  // namespace
