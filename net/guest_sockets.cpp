#include "net/guest_sockets.h"

#include <unordered_map>
#include <vector>

#include "net/overlapped.h"
#include "net/xnet.h"

namespace net {
namespace {

struct Registry {
  Registry() {
    sockets.max_load_factor(1.0f);
    sockets.rehash(8);
  }
  std::unordered_map<uint32_t, GuestSocket> sockets;
  uint32_t next_handle = kFirstGuestSocketHandle;
};

// Never destroyed: the receive thread runs until the process ends.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::mutex& SocketRegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

uint32_t RegisterGuestSocket(platform::net::SocketFd fd, bool is_datagram) {
  // Both results are ignored: a socket that stays blocking only makes waits
  // longer. Linux reports no connection resets on unconnected datagram
  // sockets, so there is nothing to switch off for them.
  platform::net::SetNonBlocking(fd);
  auto host = std::make_shared<HostSocket>(fd);
  std::lock_guard lock(SocketRegistryMutex());
  Registry& registry = TheRegistry();
  uint32_t handle = registry.next_handle;
  registry.next_handle += 4;
  registry.sockets[handle] = GuestSocket{std::move(host), is_datagram, false, 0};
  return handle;
}

GuestSocket LookupGuestSocket(uint32_t handle) {
  std::lock_guard lock(SocketRegistryMutex());
  GuestSocket* entry = FindGuestSocketLocked(handle);
  return entry != nullptr ? *entry : GuestSocket{};
}

GuestSocket* FindGuestSocketLocked(uint32_t handle) {
  auto& sockets = TheRegistry().sockets;
  auto it = sockets.find(handle);
  return it != sockets.end() ? &it->second : nullptr;
}

bool CloseGuestSocketLocked(uint32_t handle) {
  auto& sockets = TheRegistry().sockets;
  auto it = sockets.find(handle);
  if (it == sockets.end()) return false;
  DropPendingReceivesLocked(handle);
  it->second.host->closed.store(true);
  sockets.erase(it);
  return true;
}

void CloseAllGuestSockets() {
  std::vector<std::shared_ptr<HostSocket>> closing;
  {
    std::lock_guard lock(SocketRegistryMutex());
    auto& sockets = TheRegistry().sockets;
    for (auto& [handle, entry] : sockets) {
      entry.host->closed.store(true);
      closing.push_back(std::move(entry.host));
    }
    sockets.clear();
    DropAllPendingReceivesLocked();
  }
  // Descriptors close here unless a waiting call still holds one; it lets
  // go within one 50 ms wait.
}

std::string FormatSockAddr(const platform::net::SocketAddress& address) {
  return FormatIPv4(address.ipv4) + ":" + std::to_string(platform::net::PortToHost(address.port));
}

}  // namespace net
