/*
 * Tests how the network layer handles datagrams: cutting a datagram longer than the guest buffer,
 * learning public peer addresses from incoming sources, per-peer port corrections applied to later
 * sends, and the fan-out of LAN broadcasts to the join host, the learned peers and the network.
 * Guest socket calls go through the NetTest fixture's Call with guest buffers from Alloc and Put.
 * HostPeer plays the remote side on real loopback sockets. The learned-peer list and the port
 * corrections are both bounded, and net::ResolveJoinHost reads the join_ip setting.
 */
#include "net/datagram_routing.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "tests/net/net_fixture.h"

namespace net_test {
namespace {

namespace wsa = platform::net::wsa;
using DatagramRoutingTest = NetTest;

TEST_F(DatagramRoutingTest, ALongerDatagramIsCutToTheGuestBuffer) {
  uint32_t s = Socket(2);
  uint16_t port = BindAny(s);
  SetNonBlocking(s, true);
  HostPeer other;
  ASSERT_TRUE(other.Bind(MakeIPv4(127, 0, 0, 1), 0));
  std::string datagram(1500, '\0');
  // Byte i is i * 7 cut to 8 bits, so a cut in the wrong place would show in the comparison.
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<char>(i * 7);
  other.SendTo(Address(MakeIPv4(127, 0, 0, 2), port), datagram);
  uint32_t buffer = Alloc(1500);
  // The socket is non-blocking and delivery takes time, so the call through sub_FFFF002A is
  // retried until it returns the 1000 bytes that fit.
  ASSERT_TRUE(Eventually([&] { return Call(sub_FFFF002A, {s, buffer, 1000, 0, 0, 0}) == 1000; }));
  EXPECT_EQ(Bytes(buffer, 1000), datagram.substr(0, 1000));
  // Nothing is written past the 1000-byte length.
  EXPECT_EQ(Bytes(buffer + 1000, 500), std::string(500, '\0'));
  // The other 500 bytes are gone.
  EXPECT_EQ(Call(sub_FFFF002A, {s, buffer, 1000, 0, 0, 0}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kWouldBlock);
}

TEST_F(DatagramRoutingTest, OnlyPublicSourcesBecomePeers) {
  const uint32_t never[] = {
      MakeIPv4(192, 168, 1, 7), MakeIPv4(10, 0, 0, 2),  MakeIPv4(172, 20, 1, 1),
      MakeIPv4(169, 254, 3, 3), MakeIPv4(127, 0, 0, 2), MakeIPv4(172, 31, 255, 255),
  };
  for (uint32_t ip : never) net::LearnSource(Address(ip, 1000), 0);
  EXPECT_EQ(net::LastLearnedPeer(), 0u);
  EXPECT_TRUE(net::LearnedPeers().empty());
  // Just outside the private ranges.
  net::LearnSource(Address(MakeIPv4(172, 32, 0, 1), 1000), 0);
  EXPECT_EQ(net::LastLearnedPeer(), MakeIPv4(172, 32, 0, 1));
  // Our own address never counts, public or not.
  net::StartXNetForTest(0, MakeIPv4(203, 0, 113, 1));
  net::LearnSource(Address(MakeIPv4(203, 0, 113, 1), 1000), 0);
  EXPECT_EQ(net::LastLearnedPeer(), MakeIPv4(172, 32, 0, 1));
}

TEST_F(DatagramRoutingTest, TheLastEightPeersAreKeptMostRecentLast) {
  std::vector<uint32_t> peers;
  // Nine peers are learned, so the first one falls off the eight that are kept.
  for (uint8_t i = 1; i <= 9; ++i) {
    peers.push_back(MakeIPv4(198, 51, 100, i));
    net::LearnSource(Address(peers.back(), 1000), 0);
  }
  EXPECT_EQ(net::LearnedPeers(), std::vector<uint32_t>(peers.begin() + 1, peers.end()));
  // Learning a kept peer again moves it to the end instead of adding a copy.
  net::LearnSource(Address(peers[3], 1000), 0);
  std::vector<uint32_t> expected = {peers[1], peers[2], peers[4], peers[5], peers[6], peers[7], peers[8], peers[3]};
  EXPECT_EQ(net::LearnedPeers(), expected);
  EXPECT_EQ(net::LastLearnedPeer(), peers[3]);
}

TEST_F(DatagramRoutingTest, LearnedSourcePortsCorrectLaterSends) {
  net::StartXNetForTest(0, MakeIPv4(192, 168, 1, 20));
  const uint32_t x = MakeIPv4(203, 0, 113, 5);
  const uint16_t p = platform::net::PortToNetwork(3074);
  // Datagrams from x's port 41000 arrived at our port 3074, so later sends to x:3074 go to 41000;
  // other ports of x are not corrected.
  net::LearnSource(Address(x, 41000), p);
  EXPECT_EQ(net::RemapDestination(Address(x, 3074)).port, platform::net::PortToNetwork(41000));
  EXPECT_EQ(net::RemapDestination(Address(x, 3075)).port, platform::net::PortToNetwork(3075));

  // The broadcast reaches the learned peer at its corrected port first, then the broadcast address
  // at the original port.
  std::vector<SocketAddress> targets = net::BroadcastTargets(Address(net::kBroadcastIPv4, 3074));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].ipv4, x);
  EXPECT_EQ(targets[0].port, platform::net::PortToNetwork(41000));
  EXPECT_EQ(targets[1].ipv4, net::kBroadcastIPv4);
  EXPECT_EQ(targets[1].port, p);
}

TEST_F(DatagramRoutingTest, AForgottenPeerTakesItsPortCorrectionsAlong) {
  net::StartXNetForTest(0, MakeIPv4(192, 168, 1, 20));
  const uint16_t p = platform::net::PortToNetwork(3074);
  const uint32_t first = MakeIPv4(203, 0, 113, 5);
  net::LearnSource(Address(first, 41000), p);
  // Spoofed sources, each from its own address.
  for (uint32_t i = 0; i < 20000; ++i) net::LearnSource(Address(MakeIPv4(198, 18, i >> 8, i & 0xFF), 50000), p);
  EXPECT_EQ(net::RemapDestination(Address(first, 3074)).port, p) << "stale correction still in use";
  EXPECT_EQ(net::PortCorrectionCount(), net::kMaxLearnedPeers);
  // Many of our ports from the learned peers stay bounded too.
  for (uint32_t port = 1; port <= 2000; ++port) {
    net::LearnSource(Address(first, 41000), platform::net::PortToNetwork(static_cast<uint16_t>(port)));
  }
  EXPECT_LE(net::PortCorrectionCount(), net::kMaxPortCorrections);
}

TEST_F(DatagramRoutingTest, LanBroadcastGoesToTheJoinHostThePeersAndTheNetwork) {
  net::StartXNetForTest(0, MakeIPv4(192, 168, 1, 20));
  GetSettings().join_ip = "198.51.100.40";
  net::LearnSource(Address(MakeIPv4(203, 0, 113, 5), 3074), 0);
  // Targets come in this order: join host, learned peers, then the broadcast address.
  std::vector<SocketAddress> targets = net::BroadcastTargets(Address(net::kBroadcastIPv4, 3074));
  std::vector<uint32_t> ips;
  for (const SocketAddress& t : targets) ips.push_back(t.ipv4);
  EXPECT_EQ(ips, (std::vector<uint32_t>{MakeIPv4(198, 51, 100, 40), MakeIPv4(203, 0, 113, 5), net::kBroadcastIPv4}));
}

TEST_F(DatagramRoutingTest, LanBroadcastReportsTheRealBroadcastsResult) {
  // The join host is a local listener; without SO_BROADCAST the send to the
  // network itself is refused, so nothing leaves the machine.
  net::StartXNetForTest(0, MakeIPv4(127, 0, 0, 1));
  HostPeer join;
  ASSERT_TRUE(join.Bind(MakeIPv4(127, 0, 0, 1), 0));
  GetSettings().join_ip = "127.0.0.1";
  uint32_t s = Socket(2);
  uint32_t to = PutAddress(Address(net::kBroadcastIPv4, join.Port()));
  // sub_FFFF002D sends 3 bytes to a 16-byte address; the join host gets the datagram, but the call
  // reports the network broadcast's own failure, kAccess.
  EXPECT_EQ(Call(sub_FFFF002D, {s, Put("lan"), 3, 0, to, 16}), kSocketError);
  EXPECT_EQ(LastError(), wsa::kAccess);
  EXPECT_EQ(join.Receive(), "lan");
}

TEST_F(DatagramRoutingTest, LoopbackBroadcastReachesEveryOtherInstance) {
  // Instances 1 and 3..8 listen on one port; we are instance 2.
  std::array<std::unique_ptr<HostPeer>, 9> instances;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    instances[1] = std::make_unique<HostPeer>();
    ASSERT_TRUE(instances[1]->Bind(MakeIPv4(127, 0, 0, 1), 0));
    port = instances[1]->Port();
    for (uint8_t k = 3; k <= 8 && port != 0; ++k) {
      instances[k] = std::make_unique<HostPeer>();
      if (!instances[k]->Bind(MakeIPv4(127, 0, 0, k), port)) port = 0;
    }
  }
  ASSERT_NE(port, 0);
  uint32_t s = Socket(2);
  uint16_t own_port = BindAny(s);
  uint32_t to = PutAddress(Address(net::kBroadcastIPv4, port));
  EXPECT_EQ(Call(sub_FFFF002D, {s, Put("hello all"), 9, 0, to, 16}), 9u);
  for (uint8_t k = 1; k <= 8; ++k) {
    if (k == 2) continue;
    SocketAddress from;
    EXPECT_EQ(instances[k]->Receive(&from), "hello all") << int{k};
    EXPECT_EQ(from.ipv4, MakeIPv4(127, 0, 0, 2));
    EXPECT_EQ(platform::net::PortToHost(from.port), own_port);
  }
  // Every send failing (too long for any datagram) still reports the length.
  uint32_t huge = Alloc(70000);
  EXPECT_EQ(Call(sub_FFFF002D, {s, huge, 70000, 0, to, 16}), 70000u);
}

TEST_F(DatagramRoutingTest, JoinHostTextIsTrimmedAndResolvedOncePerChange) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // Spaces and tabs around the text are trimmed and names are resolved; unresolvable or blank text
  // gives 0.
  const Case cases[] = {
      {"127.0.0.5", MakeIPv4(127, 0, 0, 5)},
      {" \t127.0.0.5\t ", MakeIPv4(127, 0, 0, 5)},
      {"localhost", MakeIPv4(127, 0, 0, 1)},
      {"no-such-host.invalid", 0},
      {"", 0},
      {" \t ", 0},
  };
  for (const Case& c : cases) {
    GetSettings().join_ip = c.text;
    EXPECT_EQ(net::ResolveJoinHost(), c.expected) << '"' << c.text << '"';
    // A second call with unchanged text must give the same result as the first.
    EXPECT_EQ(net::ResolveJoinHost(), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace net_test
