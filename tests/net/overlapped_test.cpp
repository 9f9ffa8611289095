/*
 * Tests the overlapped scatter receive, gather send, result query and cancel replacements on a
 * bound datagram socket. The fixture builds a guest overlapped block with an event handle and two
 * receive descriptors. Tests then check the block's status and byte count, the event's signal
 * state and XNetLastError. A receive either finishes at once when data is waiting, or goes pending
 * and is completed, cancelled or dropped.
 */
#include "net/overlapped.h"

#include <gtest/gtest.h>

#include "kernel/waits.h"
#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

namespace wsa = platform::net::wsa;

class OverlappedTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    socket = Socket(2);
    port = BindAny(socket);
    ASSERT_TRUE(other.Bind(MakeIPv4(127, 0, 0, 1), 0));
    // The 20-byte overlapped block holds the status at +0 and the transferred count at +4, which
    // Status and Transferred read, and the event handle at +16.
    overlapped = Alloc(20);
    event_handle = NewEvent(event);
    kernel::WriteGuestU32(overlapped + 16, event_handle);
    buffers = Alloc(64);
    // Two pieces: 4 bytes, then 60.
    descriptors = Alloc(16);
    // Each descriptor is a length word followed by a pointer. The second piece starts at buffers +
    // 4, so the two pieces are contiguous and Bytes(buffers, n) reads across both.
    kernel::WriteGuestU32(descriptors, 4);
    kernel::WriteGuestU32(descriptors + 4, buffers);
    kernel::WriteGuestU32(descriptors + 8, 60);
    kernel::WriteGuestU32(descriptors + 12, buffers + 4);
    bytes = Alloc(4);
    flags = Alloc(4);
    // 0x55 is a marker that a completed receive must overwrite with 0.
    kernel::WriteGuestU32(flags, 0x55);
  }
  void TearDown() override {
    // NetTest::TearDown closes the sockets, dropping any pending receive, before the event handle
    // is released.
    NetTest::TearDown();
    kernel::CloseObjectHandle(event_handle);
  }

  uint32_t ScatterReceive() {
    return Call(sub_FFFF0008, {socket, descriptors, 2, bytes, flags, overlapped, 0});
  }
  void SendToSocket(const std::string& data) { other.SendTo(Address(MakeIPv4(127, 0, 0, 2), port), data); }
  uint32_t Status() { return kernel::ReadGuestU32(overlapped); }
  uint32_t Transferred() { return kernel::ReadGuestU32(overlapped + 4); }

  uint32_t socket = 0;
  uint16_t port = 0;
  HostPeer other;
  uint32_t overlapped = 0;
  std::shared_ptr<kernel::Object> event;
  uint32_t event_handle = 0;
  uint32_t buffers = 0;
  uint32_t descriptors = 0;
  uint32_t bytes = 0;
  uint32_t flags = 0;
};

TEST_F(OverlappedTest, ReceiveWithDataWaitingFinishesAtOnce) {
  SendToSocket("0123456789");
  // Waiting until the host socket is readable ensures the datagram is queued, so the call finishes
  // at once instead of going pending.
  ASSERT_TRUE(platform::net::WaitSocket(net::LookupGuestSocket(socket).fd(), platform::net::kReadable, 5000));
  uint32_t from = Alloc(16);
  uint32_t from_length = Alloc(4);
  // Ten bytes are split over the descriptors: 4 into the first and 6 into the second.
  EXPECT_EQ(Call(sub_FFFF0009, {socket, descriptors, 2, bytes, flags, from, from_length, overlapped, 0}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(bytes), 10u);
  EXPECT_EQ(kernel::ReadGuestU32(flags), 0u);
  EXPECT_EQ(Bytes(buffers, 10), "0123456789");
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(Transferred(), 10u);
  EXPECT_EQ(event->signal_state, 1);
  EXPECT_EQ(kernel::ReadGuest<SocketAddress>(from).ipv4, MakeIPv4(127, 0, 0, 1));
  EXPECT_EQ(kernel::ReadGuestU32(from_length), 16u);
}

TEST_F(OverlappedTest, PendingReceiveIsFinishedByTheReceiveThread) {
  // The event is signalled beforehand, so the check below shows that going pending resets it to 0.
  kernel::SignalObject(event);
  EXPECT_EQ(ScatterReceive(), kSocketError);
  EXPECT_EQ(LastError(), net::kErrorIoPending);
  EXPECT_EQ(Status(), net::kStatusPending);
  EXPECT_EQ(event->signal_state, 0);

  SendToSocket("late data");
  ASSERT_TRUE(Eventually([&] { return Status() != net::kStatusPending; }));
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(Transferred(), 9u);
  EXPECT_EQ(Bytes(buffers, 9), "late data");
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(kernel::DispatcherMutex());  // the receive thread sets it under this lock
    return event->signal_state == 1;
  }));
  // The finished receive is no longer counted as pending.
  EXPECT_EQ(net::PendingReceiveCount(), 0u);
}

TEST_F(OverlappedTest, ResultQueryReportsIncompleteThenTheBytes) {
  ASSERT_EQ(ScatterReceive(), kSocketError);
  uint32_t result_bytes = Alloc(4);
  uint32_t result_flags = Alloc(4);
  // The receive thread may finish it first; the query must see data either way.
  net::SetXNetLastError(0);
  // With 0 as the fourth argument the query returns 0 at once with kErrorIoIncomplete. With 1
  // below, it returns 1 once the 6 bytes are in.
  EXPECT_EQ(Call(sub_FFFF0007, {socket, overlapped, result_bytes, 0, result_flags}), 0u);
  EXPECT_EQ(LastError(), net::kErrorIoIncomplete);
  SendToSocket("abcdef");
  EXPECT_EQ(Call(sub_FFFF0007, {socket, overlapped, result_bytes, 1, result_flags}), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(result_bytes), 6u);
  EXPECT_EQ(kernel::ReadGuestU32(result_flags), 0u);
  EXPECT_EQ(Bytes(buffers, 6), "abcdef");
}

// There are two pending receives, the second with event handle 0 and no bytes or flags pointers.
// sub_FFFF0005 finishes both with kErrorOperationAborted and 0 bytes.
TEST_F(OverlappedTest, CancelFinishesEveryPendingReceiveWithAborted) {
  uint32_t second = Alloc(20);
  kernel::WriteGuestU32(second + 16, 0);
  ASSERT_EQ(ScatterReceive(), kSocketError);
  ASSERT_EQ(Call(sub_FFFF0008, {socket, descriptors, 2, 0, 0, second, 0}), kSocketError);
  EXPECT_EQ(Call(sub_FFFF0005, {socket}), 0u);
  EXPECT_EQ(Status(), static_cast<uint32_t>(net::kErrorOperationAborted));
  EXPECT_EQ(Transferred(), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(second), static_cast<uint32_t>(net::kErrorOperationAborted));
  EXPECT_EQ(event->signal_state, 1);
  EXPECT_EQ(Call(sub_FFFF0007, {socket, overlapped, 0, 1, 0}), 0u);
  EXPECT_EQ(LastError(), net::kErrorOperationAborted);
}

TEST_F(OverlappedTest, CloseDropsAPendingReceiveWithoutFinishingIt) {
  ASSERT_EQ(ScatterReceive(), kSocketError);
  // Closing removes the pending receive without writing the block, so the status stays
  // kStatusPending.
  ASSERT_EQ(Call(sub_FFFF001C, {socket}), 0u);
  EXPECT_EQ(net::PendingReceiveCount(), 0u);
  EXPECT_EQ(Status(), net::kStatusPending);
  // Even with 1 as the fourth argument, the query returns 0 with kErrorIoIncomplete.
  EXPECT_EQ(Call(sub_FFFF0007, {socket, overlapped, 0, 1, 0}), 0u);
  EXPECT_EQ(LastError(), net::kErrorIoIncomplete);
}

// Pieces of 10 + 20 + 30 bytes leave as one 60-byte datagram, and the completion is written to the
// block at once.
TEST_F(OverlappedTest, GatherSendJoinsThePiecesIntoOneDatagram) {
  uint32_t table = Alloc(24);
  const char* parts[] = {"aaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccccccccccccc"};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t length = static_cast<uint32_t>(std::strlen(parts[i]));
    kernel::WriteGuestU32(table + 8 * i, length);
    kernel::WriteGuestU32(table + 8 * i + 4, Put(parts[i]));
  }
  uint32_t sent = Alloc(4);
  uint32_t to = PutAddress(Address(MakeIPv4(127, 0, 0, 1), other.Port()));
  EXPECT_EQ(Call(sub_FFFF000B, {socket, table, 3, sent, 0, to, 16, overlapped, 0}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(sent), 60u);
  EXPECT_EQ(Status(), 0u);
  EXPECT_EQ(Transferred(), 60u);
  EXPECT_EQ(other.Receive(), std::string(parts[0]) + parts[1] + parts[2]);
}

// Every refusal keeps the 0x1234 placed in the overlapped status.
TEST_F(OverlappedTest, GatherSendChecksGuestLengthsBeforeJoining) {
  uint32_t table = Alloc(16);
  uint32_t to = PutAddress(Address(MakeIPv4(127, 0, 0, 1), other.Port()));
  kernel::WriteGuestU32(overlapped, 0x1234);
  struct Case {
    const char* name;
    uint32_t length0;
    uint32_t address0;
    uint32_t count;
    int error;
  };
  // 65508 is one byte over the 65507-byte IPv4 UDP payload. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32
  // bits. 0xFFFFFFF8 + 16 passes the end of the 32-bit space. 0x20000000 descriptors × 8 bytes is
  // 2^32, which wraps to 0.
  const Case cases[] = {
      {"longer than a datagram", 65508, scratch, 1, wsa::kMessageSize},
      {"lengths that wrap", 0xFFFFFFF0, scratch, 2, wsa::kMessageSize},
      {"piece outside guest memory", 16, 0xFFFFFFF8, 1, wsa::kFault},
      {"too many descriptors", 16, scratch, 0x20000000, wsa::kFault},
  };
  for (const Case& c : cases) {
    kernel::WriteGuestU32(table, c.length0);
    kernel::WriteGuestU32(table + 4, c.address0);
    // The second descriptor, 32 bytes at scratch, matters only for the case whose count is 2.
    kernel::WriteGuestU32(table + 8, 0x20);
    kernel::WriteGuestU32(table + 12, scratch);
    EXPECT_EQ(Call(sub_FFFF000B, {socket, table, c.count, 0, 0, to, 16, overlapped, 0}), kSocketError) << c.name;
    EXPECT_EQ(LastError(), c.error) << c.name;
    EXPECT_EQ(Status(), 0x1234u) << c.name;
  }
}

// 0x7770 is not a socket this test opened, so both the receive and the other call fail with
// kNotSocket.
TEST_F(OverlappedTest, UnknownHandlesFailWithNotSocket) {
  EXPECT_EQ(Call(sub_FFFF0008, {0x7770, descriptors, 2, bytes, flags, overlapped, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kNotSocket);
  EXPECT_EQ(Call(sub_FFFF000A, {0x7770, descriptors, 2, bytes, 0, overlapped, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kNotSocket);
}

}  // namespace
}  // namespace net_test
