#include "net/guest_sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

namespace wsa = platform::net::wsa;
using GuestSocketsTest = NetTest;

// Handles come from a counter that steps by 4: with first = F the next socket is F + 4, and after
// F + 4 is closed the next one is F + 8, not F + 4 again.
TEST_F(GuestSocketsTest, HandlesGrowByFourAndAreNeverReused) {
  uint32_t first = Socket(2);
  ASSERT_NE(first, kSocketError);
  EXPECT_GE(first, net::kFirstGuestSocketHandle);
  EXPECT_EQ(first % 4, 0u);
  uint32_t second = Socket(1);
  EXPECT_EQ(second, first + 4);
  EXPECT_EQ(Call(sub_FFFF001C, {second}), 0u);
  EXPECT_EQ(Socket(2), first + 8);
}

// Each refusal must return kSocketError and leave its own Winsock error. The refusals are a family
// other than 2, a type other than 1 or 2, a handle already closed, and 0x7777, which is odd and so
// can't be one of the step-4 handles.
TEST_F(GuestSocketsTest, RefusedCallsReportWinsockErrors) {
  uint32_t buffer = Alloc(64);
  uint32_t gone = Socket(2);
  ASSERT_EQ(Call(sub_FFFF001C, {gone}), 0u);
  struct Case {
    const char* name;
    TranslatedFunction f;
    std::initializer_list<uint32_t> args;
    int error;
  };
  const Case cases[] = {
      {"family", sub_FFFF0030, {23, 2, 0}, wsa::kFamilyNotSupported},
      {"type", sub_FFFF0030, {2, 3, 0}, wsa::kSocketTypeNotSupported},
      {"close twice", sub_FFFF001C, {gone}, wsa::kNotSocket},
      {"recv closed", sub_FFFF0029, {gone, buffer, 64, 0}, wsa::kNotSocket},
      {"recvfrom closed", sub_FFFF002A, {gone, buffer, 64, 0, 0, 0}, wsa::kNotSocket},
      {"sendto closed", sub_FFFF002D, {gone, buffer, 64, 0, 0, 16}, wsa::kNotSocket},
      {"listen unknown", sub_FFFF0028, {0x7777, 1}, wsa::kNotSocket},
  };
  for (const Case& c : cases) {
    // Clearing the error first means a code left by the previous case can't satisfy the check.
    net::SetXNetLastError(0);
    EXPECT_EQ(Call(c.f, c.args), kSocketError) << c.name;
    EXPECT_EQ(LastError(), c.error) << c.name;
  }
}

// A buffer the guest can't back makes the call fail with kFault. 0xFFFFF000 + 0x2000 runs past the
// end of the 32-bit space.
TEST_F(GuestSocketsTest, BadGuestBuffersFailInsteadOfFaulting) {
  uint32_t s = Socket(2);
  BindAny(s);
  // Non-blocking, so an accepted buffer would not leave the receive waiting on an empty socket.
  SetNonBlocking(s, true);
  EXPECT_EQ(Call(sub_FFFF0029, {s, 0xFFFFF000, 0x2000, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kFault);
  // Inside the guest space but not committed.
  EXPECT_EQ(Call(sub_FFFF002D, {s, 0x00010000, 16, 0, 0, 16}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kFault);
}

TEST_F(GuestSocketsTest, BindOfAnyAddressTakesTheInstanceAddress) {
  uint32_t s = Socket(2);
  uint16_t port = BindAny(s);
  EXPECT_NE(port, 0);
  uint32_t name = Alloc(16);
  uint32_t length = Alloc(4);
  // The length word says 3, less than the 16-byte address, yet the call succeeds and rewrites it
  // to 16.
  kernel::WriteGuestU32(length, 3);
  EXPECT_EQ(Call(sub_FFFF0025, {s, name, length}), 0u);
  EXPECT_EQ(kernel::ReadGuest<SocketAddress>(name).ipv4, MakeIPv4(127, 0, 0, 2));
  EXPECT_EQ(kernel::ReadGuestU32(length), 16u);
  // The socket record keeps the port in network byte order, so BindAny's host-order port is
  // converted before comparing.
  EXPECT_EQ(net::LookupGuestSocket(s).bound_port, platform::net::PortToNetwork(port));
}

TEST_F(GuestSocketsTest, NonBlockingReceiveFailsAtOnceAndBlockingOneWaitsForData) {
  uint32_t s = Socket(2);
  uint16_t port = BindAny(s);
  uint32_t buffer = Alloc(64);
  SetNonBlocking(s, true);
  EXPECT_EQ(Call(sub_FFFF002A, {s, buffer, 64, 0, 0, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kWouldBlock);

  SetNonBlocking(s, false);
  HostPeer other;
  ASSERT_TRUE(other.Bind(MakeIPv4(127, 0, 0, 1), 0));
  std::thread sender([&] {
    // The delay lets the main thread enter the blocking receive before the datagram is sent, so
    // the call has to wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    other.SendTo(Address(MakeIPv4(127, 0, 0, 2), port), "hello");
  });
  uint32_t from = Alloc(16);
  uint32_t from_length = Alloc(4);
  EXPECT_EQ(Call(sub_FFFF002A, {s, buffer, 64, 0, from, from_length}), 5u);
  sender.join();
  EXPECT_EQ(Bytes(buffer, 5), "hello");
  EXPECT_EQ(kernel::ReadGuest<SocketAddress>(from).ipv4, MakeIPv4(127, 0, 0, 1));
  EXPECT_EQ(platform::net::PortToHost(kernel::ReadGuest<SocketAddress>(from).port), other.Port());
  EXPECT_EQ(kernel::ReadGuestU32(from_length), 16u);
}

TEST_F(GuestSocketsTest, CloseOnAnotherThreadEndsABlockingReceive) {
  uint32_t s = Socket(2);
  BindAny(s);
  uint32_t buffer = Alloc(64);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    X86Context other{};
    // The closer gets its own context, 0x800 below stack_top and away from the stack_top - 0x100
    // area that Call uses. This keeps the two threads from writing the same stack words.
    other.esp = stack_top - 0x800;
    // Eight bytes hold a return-address slot at esp and the handle argument at esp + 4.
    other.esp -= 8;
    kernel::WriteGuestU32(other.esp + 4, s);
    // Called directly rather than through Call, because Call works on the fixture's ctx, which the
    // blocked main thread is still using.
    sub_FFFF001C(other, mem());
    closed = other.eax == 0;
  });
  EXPECT_EQ(Call(sub_FFFF0029, {s, buffer, 64, 0}), kSocketError);
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(LastError(), wsa::kNotSocket);
}

// The setter reports success even for a refused value. That includes 0x7123, which the getter
// rejects below, and a pointer at 0xFFFFFF00 with length 0x1000, which runs past the end of guest
// space.
TEST_F(GuestSocketsTest, OptionsUseWinsockNumbersAndRefusalsStillSucceed) {
  uint32_t s = Socket(2);
  uint32_t value = Alloc(8);
  uint32_t length = Alloc(4);
  kernel::WriteGuestU32(value, 1);
  EXPECT_EQ(Call(sub_FFFF002E, {s, wsa::kSolSocket, wsa::kSoBroadcast, value, 4}), 0u);
  EXPECT_EQ(Call(sub_FFFF002E, {s, wsa::kSolSocket, 0x7123, value, 4}), 0u);
  EXPECT_EQ(Call(sub_FFFF002E, {s, wsa::kSolSocket, wsa::kSoReuseAddr, 0xFFFFFF00, 0x1000}), 0u);

  struct Case {
    int option;
    uint32_t expected;
  };
  const Case cases[] = {{wsa::kSoBroadcast, 1}, {wsa::kSoType, 2}, {wsa::kSoError, 0}};
  for (const Case& c : cases) {
    // Writing 0xDEAD first proves the getter wrote the value. kSoType reads 2 because s is a
    // datagram socket.
    kernel::WriteGuestU32(value, 0xDEAD);
    kernel::WriteGuestU32(length, 4);
    EXPECT_EQ(Call(sub_FFFF0026, {s, wsa::kSolSocket, static_cast<uint32_t>(c.option), value, length}), 0u);
    EXPECT_EQ(kernel::ReadGuestU32(value), c.expected) << std::hex << c.option;
    EXPECT_EQ(kernel::ReadGuestU32(length), 4u);
  }
  // Winsock's linger is two u16 words.
  kernel::WriteGuest<uint16_t>(value, 1);
  kernel::WriteGuest<uint16_t>(value + 2, 7);
  uint32_t stream = Socket(1);
  EXPECT_EQ(Call(sub_FFFF002E, {stream, wsa::kSolSocket, wsa::kSoLinger, value, 4}), 0u);
  // Clearing both words before the read shows that 1 and 7 come back from the socket, not from the
  // earlier write.
  kernel::WriteGuestU32(value, 0);
  kernel::WriteGuestU32(length, 4);
  EXPECT_EQ(Call(sub_FFFF0026, {stream, wsa::kSolSocket, wsa::kSoLinger, value, length}), 0u);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(value), 1);
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(value + 2), 7);

  kernel::WriteGuestU32(length, 4);
  // Unlike the setter, the getter fails on 0x7123 with kNoProtocolOption.
  EXPECT_EQ(Call(sub_FFFF0026, {s, wsa::kSolSocket, 0x7123, value, length}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kNoProtocolOption);
}

TEST_F(GuestSocketsTest, SelectWithoutKnownSocketsSleepsForTheTimeValue) {
  // The 260 bytes hold a count word and 64 four-byte handles (4 + 64 × 4).
  uint32_t set = Alloc(260);
  kernel::WriteGuestU32(set, 2);
  kernel::WriteGuestU32(set + 4, 0x7770);
  kernel::WriteGuestU32(set + 8, 0x7774);
  uint32_t time_value = Alloc(8);
  kernel::WriteGuestU32(time_value, 1);
  // The time value is 1 s plus 500000 µs, which is 1.5 s, hence the 1500 ms lower bound below.
  kernel::WriteGuestU32(time_value + 4, 500000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(sub_FFFF002B, {0, set, 0, 0, time_value}), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(kernel::ReadGuestU32(set), 0u);
  kernel::WriteGuestU32(set, 1);
  // With a null time value the call still returns 0 and empties the set.
  EXPECT_EQ(Call(sub_FFFF002B, {0, set, 0, 0, 0}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(set), 0u);
}

TEST_F(GuestSocketsTest, SelectRewritesTheSetsWithReadySocketsDuplicatesIncluded) {
  uint32_t quiet = Socket(2);
  BindAny(quiet);
  uint32_t busy = Socket(2);
  uint16_t port = BindAny(busy);
  HostPeer other;
  ASSERT_TRUE(other.Bind(MakeIPv4(127, 0, 0, 1), 0));
  // The datagram is sent before select, so busy already has data queued.
  other.SendTo(Address(MakeIPv4(127, 0, 0, 2), port), "x");

  uint32_t reads = Alloc(260);
  kernel::WriteGuestU32(reads, 4);
  kernel::WriteGuestU32(reads + 4, quiet);
  kernel::WriteGuestU32(reads + 8, busy);
  kernel::WriteGuestU32(reads + 12, 0x7770);
  kernel::WriteGuestU32(reads + 16, busy);
  uint32_t writes = Alloc(260);
  kernel::WriteGuestU32(writes, 1);
  kernel::WriteGuestU32(writes + 4, quiet);
  uint32_t time_value = Alloc(8);
  kernel::WriteGuestU32(time_value, 5);
  kernel::WriteGuestU32(time_value + 4, 0);
  // One readable socket (listed twice) and one writable one.
  EXPECT_EQ(Call(sub_FFFF002B, {0, reads, writes, 0, time_value}), 2u);
  // The read set is compacted to its ready entries: busy twice, with quiet and 0x7770 dropped. The
  // result is 2 even though three entries come back in all.
  EXPECT_EQ(kernel::ReadGuestU32(reads), 2u);
  EXPECT_EQ(kernel::ReadGuestU32(reads + 4), busy);
  EXPECT_EQ(kernel::ReadGuestU32(reads + 8), busy);
  // quiet has nothing to read but is still reported writable.
  EXPECT_EQ(kernel::ReadGuestU32(writes), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(writes + 4), quiet);
}

TEST_F(GuestSocketsTest, StreamSocketsConnectAcceptAndCarryData) {
  uint32_t listener = Socket(1);
  uint16_t port = BindAny(listener);
  ASSERT_EQ(Call(sub_FFFF0028, {listener, 4}), 0u);
  SetNonBlocking(listener, true);
  uint32_t client = Socket(1);
  uint16_t client_port = BindAny(client);
  ASSERT_EQ(Call(sub_FFFF001D, {client, PutAddress(Address(MakeIPv4(127, 0, 0, 2), port)), 16}), 0u);

  uint32_t peer = Alloc(16);
  uint32_t peer_length = Alloc(4);
  uint32_t accepted = kSocketError;
  // Accept on the non-blocking listener fails until the connection is queued, so it is retried for
  // up to 5 s.
  ASSERT_TRUE(Eventually([&] {
    accepted = Call(sub_FFFF001A, {listener, peer, peer_length});
    return accepted != kSocketError;
  }));
  EXPECT_EQ(kernel::ReadGuestU32(peer_length), 16u);
  EXPECT_EQ(kernel::ReadGuest<SocketAddress>(peer).ipv4, MakeIPv4(127, 0, 0, 2));
  EXPECT_EQ(platform::net::PortToHost(kernel::ReadGuest<SocketAddress>(peer).port), client_port);
  // Accepted from a non-blocking listener: non-blocking for the guest too.
  EXPECT_TRUE(net::LookupGuestSocket(accepted).guest_non_blocking);
  uint32_t buffer = Alloc(64);
  // Nothing has been sent yet, so the accepted socket fails at once instead of blocking.
  EXPECT_EQ(Call(sub_FFFF0029, {accepted, buffer, 64, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kWouldBlock);

  EXPECT_EQ(Call(sub_FFFF002C, {client, Put("stream!"), 7, 0}), 7u);
  // Polled, because the 7 bytes may not have arrived when the send returns.
  ASSERT_TRUE(Eventually([&] { return Call(sub_FFFF0029, {accepted, buffer, 64, 0}) == 7; }));
  EXPECT_EQ(Bytes(buffer, 7), "stream!");
  EXPECT_EQ(Call(sub_FFFF002F, {accepted, 2}), 0u);
}

TEST_F(GuestSocketsTest, ConnectToAClosedPortIsRefused) {
  HostPeer probe;
  ASSERT_TRUE(probe.Bind(MakeIPv4(127, 0, 0, 2), 0));
  uint16_t unused = probe.Port();  // a UDP port; nothing listens for TCP there
  uint32_t client = Socket(1);
  // With no TCP listener on that port, the connect fails with kConnectionRefused.
  EXPECT_EQ(Call(sub_FFFF001D, {client, PutAddress(Address(MakeIPv4(127, 0, 0, 2), unused)), 16}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kConnectionRefused);
}

TEST_F(GuestSocketsTest, ConnectThatIsNeverAnsweredTimesOut) {
  // A listener whose queue is full drops further connection requests, so
  // the third connect is never answered.
  uint32_t listener = Socket(1);
  uint16_t port = BindAny(listener);
  ASSERT_EQ(Call(sub_FFFF0028, {listener, 0}), 0u);
  uint32_t to = PutAddress(Address(MakeIPv4(127, 0, 0, 2), port));
  uint32_t first = Socket(1);
  ASSERT_EQ(Call(sub_FFFF001D, {first, to, 16}), 0u);
  uint32_t second = Socket(1);
  SetNonBlocking(second, true);
  EXPECT_EQ(Call(sub_FFFF001D, {second, to, 16}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kWouldBlock);
  // The wait is cut to 300 ms so the blocking third connect gives up quickly. It is set back to
  // 10000 before the check so later tests get the usual wait.
  net::SetConnectWaitForTest(300);
  uint32_t third = Socket(1);
  EXPECT_EQ(Call(sub_FFFF001D, {third, to, 16}), kSocketError);
  net::SetConnectWaitForTest(10000);
  EXPECT_EQ(LastError(), wsa::kTimedOut);
}

TEST_F(GuestSocketsTest, SendToAResetStreamReportsAnErrorInsteadOfEndingTheProcess) {
  uint32_t listener = Socket(1);
  uint16_t port = BindAny(listener);
  ASSERT_EQ(Call(sub_FFFF0028, {listener, 1}), 0u);
  uint32_t client = Socket(1);
  ASSERT_EQ(Call(sub_FFFF001D, {client, PutAddress(Address(MakeIPv4(127, 0, 0, 2), port)), 16}), 0u);
  // Zero address pointers mean no peer address is written back.
  uint32_t accepted = Call(sub_FFFF001A, {listener, 0, 0});
  ASSERT_NE(accepted, kSocketError);
  ASSERT_EQ(Call(sub_FFFF001C, {accepted}), 0u);
  uint32_t data = Put(std::string(1000, 'z'));
  // Early sends can still succeed until the reset reaches the client, so sending is retried until
  // one fails.
  bool failed = Eventually([&] { return Call(sub_FFFF002C, {client, data, 1000, 0}) == kSocketError; });
  EXPECT_TRUE(failed);
  EXPECT_EQ(LastError(), wsa::kConnectionReset);
}

TEST_F(GuestSocketsTest, CloseAllFreesThePortsForTheNextInstance) {
  uint32_t s = Socket(2);
  uint16_t port = BindAny(s);
  net::CloseAllGuestSockets();
  EXPECT_FALSE(net::LookupGuestSocket(s).valid());
  HostPeer next;
  EXPECT_TRUE(next.Bind(MakeIPv4(127, 0, 0, 2), port));
  // The counter keeps going.
  EXPECT_EQ(Socket(2), s + 4);
}

}  // namespace
}  // namespace net_test
