#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "net/datagram_routing.h"
#include "net/guest_sockets.h"
#include "net/replacements.h"
#include "net/xnet.h"
#include "platform/net/socket.h"
#include "tests/support/guest_fixture.h"

namespace net_test {

using platform::net::MakeIPv4;
using platform::net::SocketAddress;

inline SocketAddress Address(uint32_t ipv4, uint16_t host_port) {
  SocketAddress address;
  address.ipv4 = ipv4;
  address.port = platform::net::PortToNetwork(host_port);
  return address;
}

// A plain host UDP socket standing in for another instance or machine.
struct HostPeer {
  platform::net::SocketFd fd = platform::net::kNoSocket;
  HostPeer() = default;
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;
  ~HostPeer() { platform::net::CloseSocket(fd); }

  // Binds to ipv4:port (port 0: any); false when the address is taken.
  bool Bind(uint32_t ipv4, uint16_t host_port) {
    fd = platform::net::OpenSocket(true);
    return fd != platform::net::kNoSocket && platform::net::Bind(fd, Address(ipv4, host_port)) == 0;
  }
  uint16_t Port() const {
    SocketAddress local;
    platform::net::LocalName(fd, local);
    return platform::net::PortToHost(local.port);
  }
  void SendTo(const SocketAddress& to, const std::string& data) const {
    ASSERT_EQ(platform::net::SendTo(fd, data.data(), static_cast<uint32_t>(data.size()), to),
              static_cast<int64_t>(data.size()));
  }
  // Waits up to 5 s for one datagram; empty when none came.
  std::string Receive(SocketAddress* from = nullptr) const {
    if (!platform::net::WaitSocket(fd, platform::net::kReadable, 5000)) return {};
    std::string data(70000, '\0');
    SocketAddress source;
    int64_t n = platform::net::ReceiveFrom(fd, data.data(), static_cast<uint32_t>(data.size()), source);
    if (n < 0) return {};
    if (from != nullptr) *from = source;
    data.resize(static_cast<size_t>(n));
    return data;
  }
};

// Guest memory, a guest stack and a scratch area; the network layer started
// as loopback instance 2 (127.0.0.2) with no join host and nothing learned.
class NetTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    net::CloseAllGuestSockets();
    net::StartXNetForTest(2, MakeIPv4(127, 0, 0, 2));
    GetSettings().join_ip = "";
    net::ResetRoutingForTest();
    net::SetXNetLastError(0);
    scratch = kernel::AllocateSystemMemory(0x30000, 16);
    ASSERT_NE(scratch, 0u);
    cursor = scratch;
  }
  void TearDown() override {
    // Pending receives point into this test's guest memory.
    net::CloseAllGuestSockets();
    GetSettings().join_ip = "";
  }

  // Runs a replacement with stdcall arguments; checks that it popped them.
  uint32_t Call(TranslatedFunction f, std::initializer_list<uint32_t> args) {
    PushCall(kReturnAddress, args);
    uint32_t esp = ctx.esp;
    f(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size()));
    ctx.esp = stack_top - 0x100;
    return ctx.eax;
  }
  int LastError() { return net::XNetLastError(); }

  uint32_t Alloc(uint32_t size) {
    uint32_t at = cursor;
    cursor += (size + 15) & ~15u;
    return at;
  }
  uint32_t Put(const std::string& bytes) {
    uint32_t at = Alloc(static_cast<uint32_t>(bytes.size()) + 1);
    kernel::CopyToGuest(at, bytes.data(), bytes.size());
    return at;
  }
  uint32_t PutAddress(const SocketAddress& address) {
    uint32_t at = Alloc(16);
    kernel::WriteGuest(at, address);
    return at;
  }
  std::string Bytes(uint32_t address, uint32_t length) {
    std::string out(length, '\0');
    kernel::CopyFromGuest(out.data(), address, length);
    return out;
  }

  // A guest socket: type 2 datagram, 1 stream.
  uint32_t Socket(uint32_t type) { return Call(sub_FFFF0030, {2, type, 0}); }
  // Binds to 0.0.0.0:0 (the instance's own address) and returns the port.
  uint16_t BindAny(uint32_t handle) {
    EXPECT_EQ(Call(sub_FFFF001B, {handle, PutAddress(Address(0, 0)), 16}), 0u);
    uint32_t name = Alloc(16);
    uint32_t length = Alloc(4);
    EXPECT_EQ(Call(sub_FFFF0025, {handle, name, length}), 0u);
    return platform::net::PortToHost(kernel::ReadGuest<SocketAddress>(name).port);
  }
  void SetNonBlocking(uint32_t handle, bool on) {
    uint32_t argument = Alloc(4);
    kernel::WriteGuestU32(argument, on ? 1 : 0);
    ASSERT_EQ(Call(sub_FFFF0027, {handle, platform::net::wsa::kFionbio, argument}), 0u);
  }

  // An event object behind a fresh guest handle.
  uint32_t NewEvent(std::shared_ptr<kernel::Object>& event) {
    event = std::make_shared<kernel::Object>(kernel::ObjectKind::Event);
    event->manual_reset = true;
    return kernel::InsertHandle(event);
  }

  // Polls `done` for up to 5 s; the waits end as soon as it holds.
  template <typename Done>
  static bool Eventually(Done done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  static constexpr uint32_t kReturnAddress = 0x4000;
  static constexpr uint32_t kSocketError = 0xFFFFFFFF;
  uint32_t scratch = 0;
  uint32_t cursor = 0;
};

}  // namespace net_test
