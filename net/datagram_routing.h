#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/socket.h"

// Every guest datagram passes through here: receives are scattered into
// guest buffers and teach us public peers and their real source ports;
// sends get those ports back and broadcasts are fanned out to the other
// loopback instances, or in LAN mode to the join host and the learned peers.
// A received datagram is only ever copied, never parsed, and each copy is
// bounded by the guest buffer it goes into.

namespace net {

// One guest receive buffer.
struct BufferPiece {
  uint32_t address = 0;
  int32_t length = 0;
};

constexpr uint32_t kBroadcastIPv4 = 0xFFFFFFFF;
constexpr size_t kMaxLearnedPeers = 8;
// Port corrections are kept only for learned peers; this bounds them even
// when one peer reaches many of our ports.
constexpr size_t kMaxPortCorrections = 256;
constexpr uint32_t kReceiveBufferSize = 65536;

// Receives one datagram from `fd` (the socket of guest `handle`) into the
// pieces, in order; the rest of a longer datagram is dropped. Writes the
// source address and its length (16) where given. Returns the bytes placed,
// or -1 with `error` set (10054 reads as 10035). The caller holds
// SocketRegistryMutex.
int64_t ReceiveDatagram(uint32_t handle, platform::net::SocketFd fd, const std::vector<BufferPiece>& pieces,
                        uint32_t source_address, uint32_t source_length, int& error);

// Sends `length` bytes, connected when `destination` is empty. Returns the
// host send's result; a broadcast in loopback-instance mode reports the
// full length. The host's last error stays set for the caller.
int64_t SendGuestData(uint32_t handle, platform::net::SocketFd fd, const void* data, uint32_t length,
                      const std::optional<platform::net::SocketAddress>& destination);

// The join host (the `join_ip` setting, resolved once per change of its
// text) in network order, or 0.
uint32_t ResolveJoinHost();

// The most recent public source; 0 until one was seen.
uint32_t LastLearnedPeer();
std::vector<uint32_t> LearnedPeers();

// Notes a datagram's source: a public address other than our own becomes
// the last learned peer and the newest of the learned peers, and its source
// port is remembered for the local port it reached (when bound). The oldest
// peer beyond kMaxLearnedPeers is forgotten with its port corrections.
void LearnSource(const platform::net::SocketAddress& source, uint16_t bound_port);
size_t PortCorrectionCount();

// A unicast destination with a learned port correction applied.
platform::net::SocketAddress RemapDestination(const platform::net::SocketAddress& destination);
// Where a broadcast to `destination` goes, in sending order: the join host,
// the learned peers (oldest first, ports remapped), then the other loopback
// instances 127.0.0.k or, in LAN mode, the broadcast address itself.
std::vector<platform::net::SocketAddress> BroadcastTargets(const platform::net::SocketAddress& destination);

// Test hook: forgets the learned peers, port corrections and join cache.
void ResetRoutingForTest();

}  // namespace net
