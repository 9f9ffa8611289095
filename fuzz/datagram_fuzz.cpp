// Datagram sources and destinations from the network: a received datagram's
// bytes are only copied, but its source address and port teach the routing
// table peers and port corrections, which later sends read.
#include <cstdint>
#include <cstring>

#include "net/datagram_routing.h"

namespace {

// One datagram: source address and port, the local port it reached, and a
// destination the guest then sends to.
struct Record {
  uint32_t source;
  uint16_t source_port;
  uint16_t bound_port;
  uint32_t destination;
  uint16_t destination_port;
};
constexpr size_t kRecordSize = 14;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::ResetRoutingForTest();
  for (size_t at = 0; at + kRecordSize <= size; at += kRecordSize) {
    Record r;
    std::memcpy(&r.source, data + at, 4);
    std::memcpy(&r.source_port, data + at + 4, 2);
    std::memcpy(&r.bound_port, data + at + 6, 2);
    std::memcpy(&r.destination, data + at + 8, 4);
    std::memcpy(&r.destination_port, data + at + 12, 2);
    platform::net::SocketAddress source;
    source.ipv4 = r.source;
    source.port = r.source_port;
    net::LearnSource(source, r.bound_port);
    platform::net::SocketAddress destination;
    destination.ipv4 = r.destination;
    destination.port = r.destination_port;
    (void)net::RemapDestination(destination);
    (void)net::BroadcastTargets(destination);
    if (net::LearnedPeers().size() > net::kMaxLearnedPeers ||
        net::PortCorrectionCount() > net::kMaxPortCorrections) {
      __builtin_trap();
    }
  }
  return 0;
}
