#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/socket.h"

// The guest's sockets: guest handles (0x100, 0x104, ... never reused) over
// host sockets that are always non-blocking. A lookup shares ownership of
// the host socket, so a close on another thread never lets a caller reach a
// reused descriptor: the host socket closes when its last user lets go.

namespace net {

struct HostSocket {
  explicit HostSocket(platform::net::SocketFd descriptor) : fd(descriptor) {}
  ~HostSocket() { platform::net::CloseSocket(fd); }
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  const platform::net::SocketFd fd;
  // Set when the guest closed the socket; long waits stop on it.
  std::atomic<bool> closed{false};
};

struct GuestSocket {
  std::shared_ptr<HostSocket> host;  // null: no such socket
  bool is_datagram = false;
  bool guest_non_blocking = false;
  uint16_t bound_port = 0;  // network order; 0 until a bind succeeds

  bool valid() const { return host != nullptr; }
  platform::net::SocketFd fd() const { return host ? host->fd : platform::net::kNoSocket; }
};

constexpr uint32_t kFirstGuestSocketHandle = 0x100;

// Guards the registry, the handle counter, the pending receives, the
// remembered addresses and the registered key id.
std::mutex& SocketRegistryMutex();

// Makes the host socket non-blocking and registers it; takes ownership.
uint32_t RegisterGuestSocket(platform::net::SocketFd fd, bool is_datagram);
// A copy of the entry; an invalid one when the handle is not registered.
GuestSocket LookupGuestSocket(uint32_t handle);
// The entry itself, or null; the caller holds SocketRegistryMutex.
GuestSocket* FindGuestSocketLocked(uint32_t handle);
// Erases the entry and drops its pending receives; false when the handle
// is not registered. The caller holds SocketRegistryMutex.
bool CloseGuestSocketLocked(uint32_t handle);

// Closes every host socket the guest holds and forgets them, so a relaunched
// instance can bind the same ports. The handle counter keeps its value.
void CloseAllGuestSockets();

// Test hook: how long a blocking connect waits (10 s by default).
void SetConnectWaitForTest(int milliseconds);

// "a.b.c.d:port", the port in decimal.
std::string FormatSockAddr(const platform::net::SocketAddress& address);

}  // namespace net
