/*
 * Drives the guest-callable network entry points, each named sub_FFFF00xx, through the NetTest
 * fixture: Call passes guest addresses made by Alloc and Put, and results are read back with Bytes
 * and the kernel::ReadGuest helpers. net::StartXNetForTest sets the instance number and own IPv4
 * that own-address records are built from. Tests that skip it use the fixture's own start, whose
 * own record is the one for 127.0.0.2. Translation cases reset routing and the join setting each
 * time, because learned peers and settings persist between calls. DNS lookups hand back a guest
 * record that sub_FFFF000F releases, and they signal the event passed in.
 */
#include "net/xnet.h"

#include <gtest/gtest.h>

#include "kernel/waits.h"
#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

using XNetTest = NetTest;

// Builds a byte string from small integers so expected guest records can be written out byte by
// byte; each value is truncated to a char.
std::string RecordBytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST_F(XNetTest, OwnAddressRecordCarriesTheIPv4AndItsEthernetAddress) {
  struct Case {
    int instance;
    uint32_t own;
    std::string expected;
  };
  // Each case pairs an instance and its own IPv4 with the 16 bytes expected at the start of the
  // record.
  const Case cases[] = {
      {3, MakeIPv4(127, 0, 0, 3),
       RecordBytes({127, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x00, 0x50, 0xF2, 0, 0, 3})},
      {0, MakeIPv4(192, 168, 1, 20),
       RecordBytes({0xC0, 0xA8, 0x01, 0x14, 0, 0, 0, 0, 0, 0, 0x00, 0x50, 0xF2, 0xA8, 0x01, 0x14})},
  };
  for (const Case& c : cases) {
    net::StartXNetForTest(c.instance, c.own);
    uint32_t record = Alloc(36);
    // The 36-byte buffer is filled with 0x77 first, so the check on its last 20 bytes proves the
    // call writes those zeros itself rather than finding them already there.
    kernel::CopyToGuest(record, std::string(36, '\x77').data(), 36);
    EXPECT_EQ(Call(sub_FFFF0011, {record}), 6u);
    EXPECT_EQ(Bytes(record, 16), c.expected) << c.instance;
    EXPECT_EQ(Bytes(record + 16, 20), std::string(20, '\0')) << c.instance;
  }
}

// With nothing reachable at the broadcast address, the LAN probe is expected to report 127.0.0.1.
TEST_F(XNetTest, LanModeWithoutARouteFallsBackToLoopback) {
  // A connect to the broadcast address is refused without SO_BROADCAST, as
  // when no interface leads anywhere.
  EXPECT_EQ(net::ProbeLanIPv4(0xFFFFFFFF), MakeIPv4(127, 0, 0, 1));
  EXPECT_EQ(net::FormatIPv4(MakeIPv4(127, 0, 0, 3)), "127.0.0.3");
}

// The 400-byte block is filled with 0x55 first. The start-up call must write 0x0202 into both
// leading 16-bit fields and zero the remaining 396 bytes. A second call with a null block still
// returns 0.
TEST_F(XNetTest, StartUpCallsFillTheLibraryBlockAndReportTheLink) {
  uint32_t block = Alloc(400);
  kernel::CopyToGuest(block, std::string(400, '\x55').data(), 400);
  EXPECT_EQ(Call(sub_FFFF000C, {0x0202, block}), 0u);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(block), 0x0202);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(block + 2), 0x0202);
  EXPECT_EQ(Bytes(block + 4, 396), std::string(396, '\0'));
  EXPECT_EQ(Call(sub_FFFF000C, {0x0202, 0}), 0u);
  EXPECT_EQ(Call(sub_FFFF0015, {0}), 0u);
  EXPECT_EQ(Call(sub_FFFF0010, {}), 0x0Bu);
  // The value set here must come back unchanged from sub_FFFF0006, which shows that call reports
  // the stored last error.
  net::SetXNetLastError(10038);
  EXPECT_EQ(Call(sub_FFFF0006, {}), 10038u);
  EXPECT_EQ(Call(sub_FFFF0016, {1}), 0u);
  EXPECT_EQ(Call(sub_FFFF0018, {}), 0u);
  EXPECT_EQ(Call(sub_FFFF0019, {1}), 0u);
}

// Each of the 32 calls must leave the first id byte at or below 0x0F. The key after the last call
// must differ from the first one; a 16-byte random key repeating is too unlikely to make this
// flaky.
TEST_F(XNetTest, KeysAreRandomWithASmallFirstIdByte) {
  uint32_t id = Alloc(8);
  uint32_t key = Alloc(16);
  std::string first_key;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(Call(sub_FFFF000D, {id, key}), 0u);
    EXPECT_LE(kernel::ReadGuest<uint8_t>(id), 0x0F);
    if (i == 0) first_key = Bytes(key, 16);
  }
  EXPECT_NE(Bytes(key, 16), first_key);
  // Random bytes aimed past the guest space are not written anywhere.
  EXPECT_EQ(Call(sub_FFFF0013, {0xFFFFFF00, 0x1000}), 0u);
}

TEST_F(XNetTest, AddressTranslationInLanMode) {
  net::StartXNetForTest(0, MakeIPv4(192, 168, 1, 20));
  const uint32_t game_ip = MakeIPv4(192, 168, 1, 30);
  const uint32_t join_public = MakeIPv4(198, 51, 100, 7);
  const uint32_t peer = MakeIPv4(203, 0, 113, 9);
  struct Case {
    const char* name;
    const char* join_ip;
    bool learn_peer;
    uint32_t expected;
  };
  const Case cases[] = {
      {"public join host", " 198.51.100.7\t", false, join_public},
      {"private join host, learned peer", "10.0.0.1", true, peer},
      {"nothing to go by", "", false, game_ip},
  };
  for (const Case& c : cases) {
    // Clears the peer learned in the previous case, so the "nothing to go by" case cannot pick it
    // up.
    net::ResetRoutingForTest();
    GetSettings().join_ip = c.join_ip;
    if (c.learn_peer) net::LearnSource(Address(peer, 3074), 0);
    uint32_t record = Alloc(36);
    // The first four bytes are game_ip in network order, as the third case's result shows; the 32
    // bytes of 0x3C mark the rest so the reverse lookup can be checked byte for byte.
    std::string game_record = RecordBytes({0xC0, 0xA8, 0x01, 0x1E}) + std::string(32, '\x3C');
    kernel::CopyToGuest(record, game_record.data(), 36);
    uint32_t result = Alloc(4);
    EXPECT_EQ(Call(sub_FFFF0017, {record, 0, result}), 0u) << c.name;
    EXPECT_EQ(kernel::ReadGuestU32(result), c.expected) << c.name;
    // The reverse gives back the game's own record, byte for byte.
    uint32_t back = Alloc(36);
    // Looking up the translated address must return the exact 36 bytes passed in, so translation
    // keeps the whole record and not just its address.
    EXPECT_EQ(Call(sub_FFFF0012, {c.expected, back, 0}), 0u) << c.name;
    EXPECT_EQ(Bytes(back, 36), game_record) << c.name;
  }
}

TEST_F(XNetTest, AddressTranslationEdges) {
  // Loopback instances keep every address.
  uint32_t record = Alloc(36);
  // The fixture's instance runs on loopback, so a loopback address in the record passes through
  // unchanged.
  kernel::WriteGuestU32(record, MakeIPv4(127, 0, 0, 2));
  uint32_t result = Alloc(4);
  EXPECT_EQ(Call(sub_FFFF0017, {record, 0, result}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(result), MakeIPv4(127, 0, 0, 2));

  // Address 0 fails and leaves the result alone.
  kernel::WriteGuestU32(record, 0);
  // The result is prefilled with 0xAAAAAAAA so the test can see that the failing call leaves it
  // untouched.
  kernel::WriteGuestU32(result, 0xAAAAAAAA);
  EXPECT_EQ(Call(sub_FFFF0017, {record, 0, result}), 10022u);
  EXPECT_EQ(kernel::ReadGuestU32(result), 0xAAAAAAAAu);

  // Never seen: the address and zeros; 0: the own record. The key id is
  // zero until a key is registered.
  const uint32_t unseen = MakeIPv4(127, 0, 0, 99);
  uint32_t back = Alloc(36);
  uint32_t key_id = Alloc(8);
  // The key id is prefilled with 0x11 bytes so the test can see that the lookup overwrites it with
  // zeros.
  kernel::CopyToGuest(key_id, "\x11\x11\x11\x11\x11\x11\x11\x11", 8);
  EXPECT_EQ(Call(sub_FFFF0012, {unseen, back, key_id}), 0u);
  EXPECT_EQ(Bytes(back, 36), RecordBytes({127, 0, 0, 99}) + std::string(32, '\0'));
  EXPECT_EQ(Bytes(key_id, 8), std::string(8, '\0'));
  // Address 0 in the reverse direction gives the instance's own record, built the same way
  // MakeAddressRecord does for 127.0.0.2.
  EXPECT_EQ(Call(sub_FFFF0012, {0, back, 0}), 0u);
  net::AddressRecord own = net::MakeAddressRecord(MakeIPv4(127, 0, 0, 2));
  EXPECT_EQ(Bytes(back, 36), std::string(own.begin(), own.end()));

  uint32_t registered = Put("ABCDEFGH");
  // After registering the key, a reverse lookup with a null record buffer must still fill the key
  // id with the registered eight bytes.
  EXPECT_EQ(Call(sub_FFFF0014, {registered, 0}), 0u);
  EXPECT_EQ(Call(sub_FFFF0012, {unseen, 0, key_id}), 0u);
  EXPECT_EQ(Bytes(key_id, 8), "ABCDEFGH");
  kernel::CopyToGuest(registered, std::string(8, '\0').data(), 8);
  EXPECT_EQ(Call(sub_FFFF0014, {registered, 0}), 0u);
}

// A lookup returns 0 at once and writes a guest pointer to a record into out. The record holds a
// status word, an address count of at most 8, and eight address slots. The slots past the count
// must be zero. The event is signalled whether the name resolves or not.
TEST_F(XNetTest, DnsLookupFillsARecordAndSignalsTheEvent) {
  struct Case {
    const char* name;
    uint32_t status;
    bool finds_loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", 0, true},
      {"localhost", 0, true},
      {"no-such-host.invalid", 11001, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<kernel::Object> event;
    uint32_t handle = NewEvent(event);
    uint32_t out = Alloc(4);
    EXPECT_EQ(Call(sub_FFFF000E, {Put(c.name), handle, out}), 0u) << c.name;
    uint32_t record = kernel::ReadGuestU32(out);
    ASSERT_NE(record, 0u) << c.name;
    EXPECT_EQ(kernel::ReadGuestU32(record), c.status) << c.name;
    uint32_t count = kernel::ReadGuestU32(record + 4);
    EXPECT_LE(count, 8u);
    EXPECT_EQ(count != 0, c.finds_loopback) << c.name;
    bool has_loopback = false;
    for (uint32_t i = 0; i < count; ++i) has_loopback |= kernel::ReadGuestU32(record + 8 + 4 * i) == MakeIPv4(127, 0, 0, 1);
    EXPECT_EQ(has_loopback, c.finds_loopback) << c.name;
    for (uint32_t i = count; i < 8; ++i) EXPECT_EQ(kernel::ReadGuestU32(record + 8 + 4 * i), 0u);
    EXPECT_EQ(event->signal_state, 1) << c.name;
    // Each record is released before the next case, and a null record must also be accepted.
    EXPECT_EQ(Call(sub_FFFF000F, {record}), 0u);
    kernel::CloseObjectHandle(handle);
  }
  EXPECT_EQ(Call(sub_FFFF000F, {0}), 0u);
}

// With no system memory left, the lookup must fail with kNoBuffers, write 0 over the 0xAAAAAAAA
// prefill in out, and leave the event unsignalled.
TEST_F(XNetTest, DnsLookupWithoutPoolMemoryFailsWithoutARecord) {
  uint32_t name = Put("localhost");
  uint32_t out = Alloc(4);
  kernel::WriteGuestU32(out, 0xAAAAAAAA);
  std::shared_ptr<kernel::Object> event;
  uint32_t handle = NewEvent(event);
  // Use up the system memory pool.
  for (uint32_t size = 0x10000000; size >= 16; size /= 2) {
    while (kernel::AllocateSystemMemory(size, 16) != 0) {
    }
  }
  EXPECT_EQ(Call(sub_FFFF000E, {name, handle, out}), static_cast<uint32_t>(platform::net::wsa::kNoBuffers));
  EXPECT_EQ(kernel::ReadGuestU32(out), 0u);
  EXPECT_EQ(event->signal_state, 0);
  kernel::CloseObjectHandle(handle);
}

}  // namespace
}  // namespace net_test
