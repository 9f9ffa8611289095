/*
 * Tests hardware stub exports by calling them by ordinal through ExportCallTest's Call and
 * CallFast helpers, then checking eax and what each export writes into guest buffers. Several
 * answers depend on the widescreen output setting, which each case forces and TearDown resets.
 * That way later tests see the default. State that an export keeps across calls, such as the cache
 * size and the saved display address, is set back by the test that changes it.
 */
#include "kernel/hardware_stubs.h"

#include <gtest/gtest.h>

#include "runtime/boot.h"
#include "tests/support/export_call.h"

namespace {

using namespace kernel;

class HardwareStubsTest : public test_support::ExportCallTest {
 protected:
  void TearDown() override { SetWidescreenOutputForTest(std::nullopt); }

  struct Query {
    uint32_t status, type, result_length;
  };
  // Allocates the two output words and calls ordinal 24 with (index, type out, buffer, length,
  // result length out). It returns the status together with the two words read back.
  Query QuerySetting(uint32_t index, uint32_t buffer, uint32_t length) {
    uint32_t type = Alloc(4), result_length = Alloc(4);
    uint32_t status = Call(24, {index, type, buffer, length, result_length});
    return {status, ReadGuestU32(type), ReadGuestU32(result_length)};
  }
};

TEST_F(HardwareStubsTest, NonVolatileSettings) {
  struct Case {
    uint32_t index;
    bool widescreen;
    uint32_t value;
  };
  const Case cases[] = {
      {7, false, 1},         {8, true, 0x90000}, {8, false, 0x80000}, {18, false, 1},
      {259, false, 0x400100}, {260, false, 1},    {3, false, 0},       {0x1234, false, 0},
  };
  for (const Case& c : cases) {
    SetWidescreenOutputForTest(c.widescreen);
    // The eight '#' bytes make any zeroing visible. The second word checks that bytes past the
    // 4-byte value are cleared too.
    uint32_t buffer = PutText("########");
    Query q = QuerySetting(c.index, buffer, 8);
    EXPECT_EQ(q.status, 0u);
    EXPECT_EQ(q.type, 4u);
    EXPECT_EQ(q.result_length, 4u);
    EXPECT_EQ(ReadGuestU32(buffer), c.value) << c.index;
    EXPECT_EQ(ReadGuestU32(buffer + 4), 0u) << "the rest of the buffer is zeroed";
  }
  // A short buffer is zeroed and gets no value.
  uint32_t small = PutText("##");
  // With a 2-byte buffer the bytes are cleared but no value is written, and type and result length
  // still report 4.
  Query q = QuerySetting(7, small, 2);
  EXPECT_EQ(Bytes(small, 3), std::string("\0\0", 3));
  EXPECT_EQ(q.type, 4u);
  EXPECT_EQ(q.result_length, 4u);
  // Null pointers are skipped.
  EXPECT_EQ(Call(24, {8, 0, 0, 4, 0}), 0u);
}

TEST_F(HardwareStubsTest, SettingsBlock) {
  SetWidescreenOutputForTest(true);
  uint32_t block = Alloc(256);
  kernel::ZeroGuest(block, 256);
  WriteGuestU32(block + 100, 0x55);
  // Index 0xFFFF fills the whole 256-byte block with type 3 and zeroes every other byte, so the
  // 0x55 at offset 100 is cleared. The filled words match single-index answers: 0x400100 at 88 is
  // index 259's value, and 0x90000 at 236 is index 8's widescreen value.
  Query q = QuerySetting(0xFFFF, block, 256);
  EXPECT_EQ(q.type, 3u);
  EXPECT_EQ(q.result_length, 256u);
  EXPECT_EQ(ReadGuestU32(block + 44), 1u);
  EXPECT_EQ(ReadGuestU32(block + 88), 0x400100u);
  EXPECT_EQ(ReadGuestU32(block + 232), 1u);
  EXPECT_EQ(ReadGuestU32(block + 236), 0x90000u);
  EXPECT_EQ(ReadGuestU32(block + 100), 0u);
  uint32_t short_block = Alloc(128);
  WriteGuestU32(short_block + 44, 0x55);
  // A 128-byte block is too short: it is cleared, not filled, while type and length still report
  // the full 256.
  q = QuerySetting(0xFFFF, short_block, 128);
  EXPECT_EQ(q.type, 3u);
  EXPECT_EQ(q.result_length, 256u);
  EXPECT_EQ(ReadGuestU32(short_block + 44), 0u);
}

TEST_F(HardwareStubsTest, FixedAnswers) {
  struct Case {
    uint32_t ordinal;
    std::initializer_list<uint32_t> args;
    uint32_t eax;
  };
  const Case cases[] = {
      {358, {}, 0},
      {47, {0x100, 1}, 0},
      {36, {}, 0},
      {366, {5}, 0},
      {365, {}, 0},
      {90, {1}, 0},
      {91, {1}, 0},
      {248, {1, 2}, 0},
      {29, {1, 4, 0x100, 4}, 0},
      {3, {1, 2, 3, 4, 5, 6}, 0},
      {252, {1}, 0},
      {253, {1, 2}, 0},
      {65, {1, 2, 3, 4, 5, 0}, 0xC0000001},
      {74, {1, 2}, 0xC0000010},
      {62, {1, 2, 3, 4, 5, 6, 7}, 0},
      {85, {1, 2, 3, 4, 5}, 0xC0000001},
      {83, {1, 2, 3}, 0},
      {81, {1}, 0},
      {359, {1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.ordinal, c.args), c.eax) << c.ordinal;
  // CallFast passes its two arguments in registers instead of on the stack.
  EXPECT_EQ(CallFast(251, 0x100, 0), 0u);
  EXPECT_EQ(CallFast(86, 1, 2), 0xC0000001u);
  EXPECT_EQ(CallFast(87, 1, 2), 0u);
}

TEST_F(HardwareStubsTest, CacheSizeEncoderPciAndDeviceControl) {
  // The cache size starts at 16 and ordinal 37 replaces it. The final call puts 16 back for later
  // tests.
  EXPECT_EQ(Call(35, {}), 16u);
  EXPECT_EQ(Call(37, {64}), 0u);
  EXPECT_EQ(Call(35, {}), 64u);
  Call(37, {16});

  uint32_t result = Alloc(4);
  for (bool widescreen : {false, true}) {
    SetWidescreenOutputForTest(widescreen);
    // Ordinal 2 with selector 6 writes a word that differs only by widescreen. Selector 5 writes
    // 0, and a null result pointer is accepted.
    EXPECT_EQ(Call(2, {0, 6, 0, result}), 0u);
    EXPECT_EQ(ReadGuestU32(result), widescreen ? 0x490104u : 0x480104u);
  }
  EXPECT_EQ(Call(2, {0, 5, 0, result}), 0u);
  EXPECT_EQ(ReadGuestU32(result), 0u);
  EXPECT_EQ(Call(2, {0, 6, 0, 0}), 0u);

  uint32_t pci = PutText("####");
  EXPECT_EQ(Call(46, {0, 0, 0, pci, 4, 0x101}), 0u);  // a write leaves the buffer
  EXPECT_EQ(Bytes(pci, 4), "####");
  EXPECT_EQ(Call(46, {0, 0, 0, pci, 3, 0x100}), 0u);  // a read zeroes it
  EXPECT_EQ(Bytes(pci, 4), std::string("\0\0\0#", 4));

  uint32_t out = PutText("####");
  uint32_t returned = Alloc(4);
  WriteGuestU32(returned, 9);
  // The device control call fails, but it still clears the 2 output bytes and sets the returned
  // count from 9 to 0.
  EXPECT_EQ(Call(84, {1, 2, 0, 0, out, 2, returned, 0}), 0xC0000001u);
  EXPECT_EQ(Bytes(out, 3), std::string("\0\0#", 3));
  EXPECT_EQ(ReadGuestU32(returned), 0u);
}

TEST_F(HardwareStubsTest, SavedDisplayAddress) {
  // Ordinal 4 stores the address, which ordinal 1 and the runtime both read back. The store of 0
  // clears it again.
  EXPECT_EQ(Call(4, {0x80123000}), 0u);
  EXPECT_EQ(Call(1, {}), 0x80123000u);
  EXPECT_EQ(runtime::GetKeptDisplaySurface(), 0x80123000u);
  Call(4, {0});
}

TEST_F(HardwareStubsTest, ShutdownEndsTheProcessWithZero) {
  // The threadsafe style re-runs the test in a fresh process instead of forking this one. The
  // child must exit with code 0 and print "Exit (0)".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Call(360, {}), testing::ExitedWithCode(0), "Exit \\(0\\)");
}

}  // namespace
