/*
 * Moves guest datagrams between host sockets and guest buffers and decides where they go. A
 * received datagram lands in a per-thread host buffer and is spread across the guest's buffer
 * pieces. A public source address is learned as a peer, along with a port correction when the
 * receiving socket is bound. Sends use those corrections, and a broadcast goes to the join host
 * from settings, each learned peer, and then either the loopback instances or the real broadcast
 * address. The peers sit under one mutex, the cached join-host lookup under another, and the last
 * peer in an atomic.
 */
#include "net/datagram_routing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/log.h"
#include "app/settings.h"
#include "kernel/guest_access.h"
#include "net/guest_sockets.h"
#include "net/xnet.h"

namespace net {
namespace {

using platform::net::SocketAddress;

// Read without a lock by LastLearnedPeer, so it can change before the peer list does.
std::atomic<uint32_t> last_learned_peer{0};

// Log limits against a peer that floods us with bad traffic.
std::atomic<int> logged_receive_failures{0};
std::atomic<int> logged_cut_datagrams{0};
std::atomic<int> logged_send_failures{0};

struct Peers {
  // Kept in order of recency: a peer heard again moves to the back, and the front is evicted
  // first.
  std::vector<uint32_t> learned;  // oldest first
  // The key is a peer address plus the local bound port; the value is the port that peer actually
  // sent from.
  std::unordered_map<uint64_t, uint16_t> port_remap;
};

// The peer tables are never destroyed: the receive thread learns peers
// until the process ends.
std::mutex& PeerMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

Peers& ThePeers() {
  static Peers* peers = new Peers;
  return *peers;
}

struct JoinCache {
  // The trimmed setting text last resolved; the lookup runs again only when this text changes.
  std::string text;
  uint32_t ipv4 = 0;
};

std::mutex& JoinMutex() {
  static std::mutex mutex;
  return mutex;
}

JoinCache& TheJoinCache() {
  static JoinCache cache;
  return cache;
}

// The address goes in the upper bits and the port in the low 16: address 0x01020304 with port
// 0x0050 gives 0x010203040050.
uint64_t RemapKey(uint32_t ipv4, uint16_t port) { return uint64_t{ipv4} << 16 | port; }

// Freed when the thread ends.
unsigned char* ThreadReceiveBuffer() {
  // Each thread has its own buffer, so receives on different threads never share one.
  thread_local std::unique_ptr<unsigned char[]> buffer;
  if (!buffer) buffer = std::make_unique<unsigned char[]>(kReceiveBufferSize);
  return buffer.get();
}

// Counts every call, so once the limit is passed the message is never logged again.
bool LogBelow(std::atomic<int>& counter, int limit) { return counter.fetch_add(1) < limit; }

std::string TrimBlanks(const std::string& text) {
  // Only spaces and tabs count as blanks; an all-blank setting becomes empty.
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

SocketAddress WithIPv4(const SocketAddress& address, uint32_t ipv4) {
  SocketAddress out = address;
  out.ipv4 = ipv4;
  return out;
}

}  // namespace

int64_t ReceiveDatagram(uint32_t handle, platform::net::SocketFd fd, const std::vector<BufferPiece>& pieces,
                        uint32_t source_address, uint32_t source_length, int& error) {
  unsigned char* buffer = ThreadReceiveBuffer();
  SocketAddress source;
  // The whole datagram is read into the host buffer first, then split across the pieces.
  int64_t received = platform::net::ReceiveFrom(fd, buffer, kReceiveBufferSize, source);
  if (received < 0) {
    error = platform::net::LastSocketError();
    // A reset is reported as would-block, so the caller sees no data rather than an error.
    if (error == platform::net::wsa::kConnectionReset) error = platform::net::wsa::kWouldBlock;
    if (error == platform::net::wsa::kWouldBlock) return -1;
    if (LogBelow(logged_receive_failures, 20)) LogPrint(kLogDebug, "xnet: recv %X failed (%d)", handle, error);
    return -1;
  }

  int64_t copied = 0;
  for (const BufferPiece& piece : pieces) {
    // Pieces fill in order until the datagram runs out: with 100 bytes received and two pieces of
    // 60, the second piece gets 40.
    int64_t amount = std::min<int64_t>(piece.length, received - copied);
    if (amount < 1) break;
    // A piece outside committed guest memory ends the copy like a short
    // buffer; the guest may free it meanwhile on another thread.
    kernel::HostGuestAccess access;
    unsigned char* to = GuestBytes(piece.address, static_cast<uint64_t>(amount));
    if (to == nullptr) break;
    std::memcpy(to, buffer + copied, static_cast<size_t>(amount));
    copied += amount;
  }
  if (copied < received && LogBelow(logged_cut_datagrams, 10)) {
    LogPrint(kLogDebug, "xnet: %d byte datagram cut to %d", static_cast<int>(received), static_cast<int>(copied));
  }

  // Own and private sources are not learned; LearnSource applies the same filter itself for its
  // other callers.
  if (source.ipv4 != OwnIPv4() && !IsPrivateIPv4(source.ipv4)) {
    GuestSocket* entry = FindGuestSocketLocked(handle);
    LearnSource(source, entry != nullptr ? entry->bound_port : 0);
  }

  // The source is written as the raw SocketAddress, and its length as the size of that struct.
  if (source_address != 0) kernel::WriteGuest(source_address, source);
  if (source_length != 0) kernel::WriteGuestU32(source_length, sizeof(SocketAddress));
  // Bytes beyond the pieces are dropped, and the count copied is returned, not the size of the
  // datagram.
  return copied;
}

void LearnSource(const SocketAddress& source, uint16_t bound_port) {
  if (source.ipv4 == OwnIPv4() || IsPrivateIPv4(source.ipv4)) return;
  // Logs only when the peer differs from the previous one, so steady traffic from one peer is
  // logged once.
  if (last_learned_peer.exchange(source.ipv4) != source.ipv4) {
    LogPrint(kLogDebug, "xnet: peer %s", FormatSockAddr(source).c_str());
  }
  std::lock_guard lock(PeerMutex());
  Peers& peers = ThePeers();
  // Erasing and then appending moves a known peer to the back without duplicating it.
  std::erase(peers.learned, source.ipv4);
  peers.learned.push_back(source.ipv4);
  if (peers.learned.size() > kMaxLearnedPeers) {
    // A forgotten peer takes its port corrections along: spoofed sources
    // must not grow the table, nor leave stale ports in use.
    const uint32_t gone = peers.learned.front();
    peers.learned.erase(peers.learned.begin());
    // Keys whose upper bits equal the evicted address belong to that peer.
    std::erase_if(peers.port_remap, [gone](const auto& entry) { return entry.first >> 16 == gone; });
  }
  if (bound_port != 0) {
    const uint64_t key = RemapKey(source.ipv4, bound_port);
    // Once the table is at its cap, only existing keys are updated and a new pair is dropped.
    if (peers.port_remap.size() < kMaxPortCorrections || peers.port_remap.count(key) != 0)
      peers.port_remap[key] = source.port;
  }
}

size_t PortCorrectionCount() {
  std::lock_guard lock(PeerMutex());
  return ThePeers().port_remap.size();
}

SocketAddress RemapDestination(const SocketAddress& destination) {
  SocketAddress out = destination;
  std::lock_guard lock(PeerMutex());
  auto& remap = ThePeers().port_remap;
  // A destination is corrected only when its port equals a local bound port recorded for that
  // peer.
  auto it = remap.find(RemapKey(destination.ipv4, destination.port));
  if (it != remap.end()) out.port = it->second;
  return out;
}

std::vector<SocketAddress> BroadcastTargets(const SocketAddress& destination) {
  std::vector<SocketAddress> targets;
  // The join host comes first and is resolved before the peer lock is taken.
  uint32_t join = ResolveJoinHost();
  if (join != 0) targets.push_back(WithIPv4(destination, join));
  {
    std::lock_guard lock(PeerMutex());
    Peers& peers = ThePeers();
    for (uint32_t peer : peers.learned) {
      SocketAddress target = WithIPv4(destination, peer);
      // Each peer gets its own port correction for the destination port, as in RemapDestination.
      auto it = peers.port_remap.find(RemapKey(peer, destination.port));
      if (it != peers.port_remap.end()) target.port = it->second;
      targets.push_back(target);
    }
  }
  int instance = NetInstance();
  // In instance mode the datagram goes to 127.0.0.k for each k from 1 to 8 except the own
  // instance, so instance 3 gets seven targets: .1, .2 and .4 to .8.
  if (instance >= 1) {
    for (int k = 1; k <= 8; ++k) {
      if (k != instance) {
        targets.push_back(WithIPv4(destination, platform::net::MakeIPv4(127, 0, 0, static_cast<uint8_t>(k))));
      }
    }
  } else {
    // Otherwise the real broadcast goes last, and its result is the one SendGuestData keeps.
    targets.push_back(WithIPv4(destination, kBroadcastIPv4));
  }
  return targets;
}

int64_t SendGuestData(uint32_t handle, platform::net::SocketFd fd, const void* data, uint32_t length,
                      const std::optional<SocketAddress>& destination) {
  int64_t result;
  if (!destination) {
    // With no destination, the datagram goes to the socket's connected peer.
    result = platform::net::Send(fd, data, length, 0);
  } else if (destination->ipv4 != kBroadcastIPv4) {
    result = platform::net::SendTo(fd, data, length, RemapDestination(*destination));
  } else {
    std::vector<SocketAddress> targets = BroadcastTargets(*destination);
    // Only the last target's result counts in LAN mode (the real broadcast);
    // a loopback instance reports the full length whatever happened.
    result = -1;
    for (const SocketAddress& target : targets) result = platform::net::SendTo(fd, data, length, target);
    if (IsLoopbackInstanceMode()) result = length;
  }
  if (result < 0 && LogBelow(logged_send_failures, 20)) {
    LogPrint(kLogDebug, "xnet: send %X failed (%d)", handle, platform::net::LastSocketError());
  }
  return result;
}

uint32_t ResolveJoinHost() {
  std::string text = TrimBlanks(GetSettings().join_ip.Get());
  std::lock_guard lock(JoinMutex());
  JoinCache& cache = TheJoinCache();
  // An unchanged setting returns the cached result, even a failed 0, without looking it up again.
  if (text == cache.text) return cache.ipv4;
  cache.text = text;
  cache.ipv4 = 0;
  if (!text.empty()) {
    std::vector<uint32_t> found = platform::net::ResolveIPv4(text, 1);
    if (!found.empty()) cache.ipv4 = found.front();
    LogPrint(kLogDebug, "xnet: join %s -> %s", text.c_str(),
             cache.ipv4 != 0 ? FormatIPv4(cache.ipv4).c_str() : "not found");
  }
  return cache.ipv4;
}

uint32_t LastLearnedPeer() { return last_learned_peer.load(); }

std::vector<uint32_t> LearnedPeers() {
  std::lock_guard lock(PeerMutex());
  return ThePeers().learned;
}

void ResetRoutingForTest() {
  {
    std::lock_guard lock(PeerMutex());
    // The tables are reset in place rather than destroyed, so the never-freed objects stay valid.
    ThePeers() = Peers{};
  }
  {
    std::lock_guard lock(JoinMutex());
    TheJoinCache() = JoinCache{};
  }
  last_learned_peer.store(0);
}

}  // namespace net
