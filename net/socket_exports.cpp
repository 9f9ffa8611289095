// The guest's socket calls over host sockets. Host sockets never block; a
// blocking guest socket waits in 50 ms slices and looks its handle up again
// after each, so a close on another thread ends the wait with 10038.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "kernel/guest_access.h"
#include "net/datagram_routing.h"
#include "net/guest_sockets.h"
#include "net/replacements.h"
#include "net/xnet.h"
#include "platform/net/socket.h"
#include "runtime/stdcall.h"

namespace {

namespace wsa = platform::net::wsa;
using net::GuestSocket;
using platform::net::SocketAddress;
using runtime::StdcallArg;
using runtime::StdcallReturn;

// The all-ones value the guest reads as a failed socket call; Fail returns it after setting the
// calling thread's last error.
constexpr uint32_t kSocketError = 0xFFFFFFFF;
// Length of one wait slice in the blocking loops; between slices they look the handle up again or
// test the closed flag, so a close on another thread is noticed within about this long.
constexpr int kBlockingWaitMs = 50;
// Limit of one blocking connect, read once per call; it is atomic because SetConnectWaitForTest
// may store while guest threads load.
std::atomic<int> connect_wait_ms{10000};
// Cap on a guest descriptor set's count word; a larger count is cut to 64 before any handle is
// read.
constexpr uint32_t kMaxSelectHandles = 64;

// Counts every refused setsockopt across all threads; only the first ten refusals get a debug
// line.
std::atomic<int> logged_option_refusals{0};

// A failed bind leaves the game's network play off: the first failure on
// each port is an error the user reads; retries stay below the log's level.
std::mutex failed_bind_ports_mutex;
// Ports whose bind has failed at least once; entries are never removed, so each port gets one
// error-level report for the life of the process.
std::vector<uint16_t> failed_bind_ports;

// Returns true and records the port only for its first failure. The find and the append happen
// under one lock, so two threads failing on the same port at once get exactly one true between
// them.
bool FirstBindFailureOn(uint16_t port) {
  std::lock_guard lock(failed_bind_ports_mutex);
  if (std::find(failed_bind_ports.begin(), failed_bind_ports.end(), port) != failed_bind_ports.end())
    return false;
  failed_bind_ports.push_back(port);
  return true;
}

uint32_t Fail(int error) {
  net::SetXNetLastError(error);
  return kSocketError;
}

// 10054 (connection reset) reads as "no data yet" for the calls so marked.
int ResetAsWouldBlock(int error) { return error == wsa::kConnectionReset ? wsa::kWouldBlock : error; }

// Runs `attempt` until it succeeds or fails with something other than a
// would-block on a blocking socket. Returns the attempt's result, or
// kSocketError with the last error set.
template <typename Attempt>
uint32_t RetryWhileBlocking(uint32_t handle, uint8_t wait_for, bool reset_as_would_block, Attempt attempt) {
  for (;;) {
    GuestSocket socket = net::LookupGuestSocket(handle);
    if (!socket.valid()) return Fail(wsa::kNotSocket);
    int64_t result = attempt(socket);
    // Any result >= 0 is the call's result, such as a byte count or an accepted descriptor, and
    // passes through unchanged; a negative one means the attempt failed.
    if (result >= 0) return static_cast<uint32_t>(result);
    int error = platform::net::LastSocketError();
    if (reset_as_would_block) error = ResetAsWouldBlock(error);
    // Another round happens only after a would-block on a socket the guest left blocking. A guest
    // non-blocking socket gets the would-block itself, and any other error ends the call.
    if (error != wsa::kWouldBlock || socket.guest_non_blocking) return Fail(error);
    // The wait's result is ignored: whether the socket became ready or the slice ran out, the next
    // round simply tries again.
    platform::net::WaitSocket(socket.fd(), wait_for, kBlockingWaitMs);
  }
}

// Copies a whole SocketAddress only when all its bytes are committed guest memory; false lets the
// caller report wsa::kFault.
bool ReadAddress(uint32_t address, SocketAddress& out) {
  if (net::GuestBytes(address, sizeof(SocketAddress)) == nullptr) return false;
  out = kernel::ReadGuest<SocketAddress>(address);
  return true;
}

// One guest descriptor set: its handles as listed (duplicates kept) and the
// host sockets behind those that are registered.
struct SelectSet {
  // Guest address of the set; 0 when the guest passed none, and such a set is skipped both when
  // reading and when writing back.
  uint32_t address = 0;
  // The readiness bit this set asks about, fixed by which select argument the set came from.
  uint8_t readiness = 0;
  // Each registered handle in the guest's order with its host socket; duplicates stay so that each
  // is written back.
  std::vector<std::pair<uint32_t, std::shared_ptr<net::HostSocket>>> listed;
  // Distinct host sockets of the set, compared by pointer; two handles on one host socket appear
  // here once.
  std::vector<std::shared_ptr<net::HostSocket>> unique;
};

void ReadSelectSet(SelectSet& set) {
  // The set is a count word followed by 4-byte handles.
  uint32_t count = std::min(kernel::ReadGuestU32(set.address), kMaxSelectHandles);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t handle = kernel::ReadGuestU32(set.address + 4 + 4 * i);
    GuestSocket socket = net::LookupGuestSocket(handle);
    // An unregistered handle is dropped here, so it never appears in the set written back.
    if (!socket.valid()) continue;
    if (std::find(set.unique.begin(), set.unique.end(), socket.host) == set.unique.end()) {
      set.unique.push_back(socket.host);
    }
    set.listed.emplace_back(handle, socket.host);
  }
}

}  // namespace

// Takes effect from the next blocking connect; a connect already waiting keeps the deadline it
// computed.
void net::SetConnectWaitForTest(int milliseconds) { connect_wait_ms.store(milliseconds); }

extern "C" {

// Starts the network layer on first use. It accepts only family 2 with type 1 or 2, and passes
// `type == 2` as the flag to both OpenSocket and RegisterGuestSocket.
void sub_FFFF0030(X86Context& ctx, unsigned char*) {
  net::StartXNet();
  uint32_t family = StdcallArg(ctx, 1);
  uint32_t type = StdcallArg(ctx, 2);
  if (family != 2) return StdcallReturn(ctx, 3, Fail(wsa::kFamilyNotSupported));
  if (type != 1 && type != 2) return StdcallReturn(ctx, 3, Fail(wsa::kSocketTypeNotSupported));
  platform::net::SocketFd fd = platform::net::OpenSocket(type == 2);
  if (fd == platform::net::kNoSocket) {
    return StdcallReturn(ctx, 3, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
  }
  StdcallReturn(ctx, 3, net::RegisterGuestSocket(fd, type == 2));
}

void sub_FFFF001C(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  std::lock_guard lock(net::SocketRegistryMutex());
  // An unknown or already closed handle fails with wsa::kNotSocket.
  if (!net::CloseGuestSocketLocked(handle)) return StdcallReturn(ctx, 1, Fail(wsa::kNotSocket));
  StdcallReturn(ctx, 1, 0);
}

void sub_FFFF002F(X86Context& ctx, unsigned char*) {
  GuestSocket socket = net::LookupGuestSocket(StdcallArg(ctx, 1));
  if (!socket.valid()) return StdcallReturn(ctx, 2, Fail(wsa::kNotSocket));
  if (platform::net::Shutdown(socket.fd(), static_cast<int>(StdcallArg(ctx, 2))) < 0) {
    return StdcallReturn(ctx, 2, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF0027(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  uint32_t command = StdcallArg(ctx, 2);
  uint32_t argument_address = StdcallArg(ctx, 3);
  // The mutex is held for the whole call because the entry is changed in place through the pointer
  // FindGuestSocketLocked returns.
  std::lock_guard lock(net::SocketRegistryMutex());
  GuestSocket* socket = net::FindGuestSocketLocked(handle);
  if (socket == nullptr) return StdcallReturn(ctx, 3, Fail(wsa::kNotSocket));
  // The argument word must be committed for every command, FIONBIO included.
  if (net::GuestBytes(argument_address, 4) == nullptr) return StdcallReturn(ctx, 3, Fail(wsa::kFault));
  uint32_t argument = kernel::ReadGuestU32(argument_address);
  if (command == wsa::kFionbio) {
    // The host socket stays non-blocking; only the guest's view changes.
    socket->guest_non_blocking = argument != 0;
    return StdcallReturn(ctx, 3, 0);
  }
  // Any other command goes to the host, and `argument` is then written back to the same guest
  // word.
  if (platform::net::IoControl(socket->fd(), command, argument) < 0) {
    return StdcallReturn(ctx, 3, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
  }
  kernel::WriteGuestU32(argument_address, argument);
  StdcallReturn(ctx, 3, 0);
}

// Always returns 0 to the guest. A bad option buffer or a host refusal is only logged, and the
// thread's last error is left as it was.
void sub_FFFF002E(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  int level = static_cast<int>(StdcallArg(ctx, 2));
  int option = static_cast<int>(StdcallArg(ctx, 3));
  uint32_t value = StdcallArg(ctx, 4);
  uint32_t length = StdcallArg(ctx, 5);
  GuestSocket socket = net::LookupGuestSocket(handle);
  if (!socket.valid()) return StdcallReturn(ctx, 5, Fail(wsa::kNotSocket));
  const unsigned char* bytes = net::GuestBytes(value, length);
  int error = 0;
  if (bytes == nullptr) {
    error = wsa::kFault;
  } else if (platform::net::SetOption(socket.fd(), level, option, bytes, length) < 0) {
    error = platform::net::LastSocketError();
  }
  // fetch_add returns the count before this refusal, so refusals one to ten see 0 to 9 and log,
  // and the eleventh sees 10 and stays silent.
  if (error != 0 && logged_option_refusals.fetch_add(1) < 10) {
    LogPrint(kLogDebug, "xnet: setsockopt %X level %X option %X ignored (%d)", handle, level, option, error);
  }
  StdcallReturn(ctx, 5, 0);
}

void sub_FFFF0026(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  int level = static_cast<int>(StdcallArg(ctx, 2));
  int option = static_cast<int>(StdcallArg(ctx, 3));
  uint32_t value = StdcallArg(ctx, 4);
  uint32_t length_address = StdcallArg(ctx, 5);
  GuestSocket socket = net::LookupGuestSocket(handle);
  if (!socket.valid()) return StdcallReturn(ctx, 5, Fail(wsa::kNotSocket));
  if (net::GuestBytes(length_address, 4) == nullptr) return StdcallReturn(ctx, 5, Fail(wsa::kFault));
  // The guest's length word bounds the check of the value buffer and is passed to the host; the
  // length as it stands after the host call is written back only on success.
  uint32_t length = kernel::ReadGuestU32(length_address);
  unsigned char* bytes = net::GuestBytes(value, length);
  if (bytes == nullptr) return StdcallReturn(ctx, 5, Fail(wsa::kFault));
  if (platform::net::GetOption(socket.fd(), level, option, bytes, length) < 0) {
    return StdcallReturn(ctx, 5, Fail(platform::net::LastSocketError()));
  }
  kernel::WriteGuestU32(length_address, length);
  StdcallReturn(ctx, 5, 0);
}

void sub_FFFF0025(X86Context& ctx, unsigned char*) {
  GuestSocket socket = net::LookupGuestSocket(StdcallArg(ctx, 1));
  uint32_t name = StdcallArg(ctx, 2);
  uint32_t length = StdcallArg(ctx, 3);
  if (!socket.valid()) return StdcallReturn(ctx, 3, Fail(wsa::kNotSocket));
  SocketAddress local;
  // The host name is fetched before the guest buffers are checked. The length written back is
  // always sizeof(SocketAddress), whatever the guest's length word held.
  if (platform::net::LocalName(socket.fd(), local) < 0) {
    return StdcallReturn(ctx, 3, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
  }
  if (net::GuestBytes(name, sizeof(local)) == nullptr || net::GuestBytes(length, 4) == nullptr) {
    return StdcallReturn(ctx, 3, Fail(wsa::kFault));
  }
  kernel::WriteGuest(name, local);
  kernel::WriteGuestU32(length, sizeof(local));
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF001B(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  GuestSocket socket = net::LookupGuestSocket(handle);
  if (!socket.valid()) return StdcallReturn(ctx, 3, Fail(wsa::kNotSocket));
  SocketAddress address;
  if (!ReadAddress(StdcallArg(ctx, 2), address)) return StdcallReturn(ctx, 3, Fail(wsa::kFault));
  // In loopback instance mode a wildcard address becomes the instance's own 127.0.0.N, so
  // instances sharing one host each bind their own address.
  if (net::IsLoopbackInstanceMode() && address.ipv4 == 0) address.ipv4 = net::OwnIPv4();
  if (platform::net::Bind(socket.fd(), address) < 0) {
    int error = ResetAsWouldBlock(platform::net::LastSocketError());
    // The port is recorded whatever the error; only address-in-use adds the second message.
    const bool first = FirstBindFailureOn(address.port);
    LogPrint(first ? kLogError : kLogWarning, "xnet: bind %X to %s failed (%d)", handle,
             net::FormatSockAddr(address).c_str(), error);
    if (first && error == wsa::kAddressInUse) {
      // The port is held in network byte order and is swapped for the message: port 1000 is stored
      // as 0xE803 and prints as 1000.
      LogPrint(kLogError, "xnet: another program holds port %u: system link is off",
               static_cast<unsigned>(__builtin_bswap16(address.port)));
    }
    return StdcallReturn(ctx, 3, Fail(error));
  }
  LogPrint(kLogDebug, "xnet: bind %X to %s", handle, net::FormatSockAddr(address).c_str());
  // The port actually bound is read back, which differs from the requested one when the guest
  // asked for port 0. It is stored only if the handle still names the same host socket, because
  // the handle may have been closed and reused while the mutex was not held.
  SocketAddress bound;
  if (platform::net::LocalName(socket.fd(), bound) == 0) {
    std::lock_guard lock(net::SocketRegistryMutex());
    if (GuestSocket* entry = net::FindGuestSocketLocked(handle); entry != nullptr && entry->host == socket.host) {
      entry->bound_port = bound.port;
    }
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF001D(X86Context& ctx, unsigned char*) {
  GuestSocket socket = net::LookupGuestSocket(StdcallArg(ctx, 1));
  if (!socket.valid()) return StdcallReturn(ctx, 3, Fail(wsa::kNotSocket));
  SocketAddress address;
  if (!ReadAddress(StdcallArg(ctx, 2), address)) return StdcallReturn(ctx, 3, Fail(wsa::kFault));
  if (platform::net::Connect(socket.fd(), address) == 0) return StdcallReturn(ctx, 3, 0);
  int error = ResetAsWouldBlock(platform::net::LastSocketError());
  // A would-block on a guest-blocking socket means the connect is in progress. Any other error, or
  // a guest non-blocking socket, returns at once.
  if (error != wsa::kWouldBlock || socket.guest_non_blocking) return StdcallReturn(ctx, 3, Fail(error));
  // One wait of up to 10 s, in slices so that a close of the socket ends it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_wait_ms.load());
  // A false result means the slice ended with nothing ready; each such slice checks for a close of
  // the host socket and for the deadline.
  while (!platform::net::WaitSocket(socket.fd(), platform::net::kWritable | platform::net::kErrored,
                                    kBlockingWaitMs)) {
    if (socket.host->closed.load()) return StdcallReturn(ctx, 3, Fail(wsa::kNotSocket));
    if (std::chrono::steady_clock::now() >= deadline) return StdcallReturn(ctx, 3, Fail(wsa::kTimedOut));
  }
  // Readiness alone does not say whether the connect worked. SO_ERROR holds its result, and a
  // nonzero value goes to the guest unchanged as its last error.
  int32_t pending = 0;
  uint32_t length = sizeof(pending);
  if (platform::net::GetOption(socket.fd(), wsa::kSolSocket, wsa::kSoError, &pending, length) < 0) {
    return StdcallReturn(ctx, 3, Fail(platform::net::LastSocketError()));
  }
  if (pending != 0) return StdcallReturn(ctx, 3, Fail(pending));
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF0028(X86Context& ctx, unsigned char*) {
  GuestSocket socket = net::LookupGuestSocket(StdcallArg(ctx, 1));
  if (!socket.valid()) return StdcallReturn(ctx, 2, Fail(wsa::kNotSocket));
  if (platform::net::Listen(socket.fd(), static_cast<int>(StdcallArg(ctx, 2))) < 0) {
    return StdcallReturn(ctx, 2, Fail(platform::net::LastSocketError()));
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF001A(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  uint32_t address = StdcallArg(ctx, 2);
  uint32_t length = StdcallArg(ctx, 3);
  SocketAddress peer;
  bool non_blocking = false;
  // The lambda records the listening socket's guest blocking mode from the latest lookup; the
  // accepted socket is given the same mode below.
  uint32_t accepted = RetryWhileBlocking(handle, platform::net::kReadable, false, [&](const GuestSocket& socket) {
    non_blocking = socket.guest_non_blocking;
    return int64_t{platform::net::Accept(socket.fd(), peer)};
  });
  // The last error was already set inside RetryWhileBlocking.
  if (accepted == kSocketError) return StdcallReturn(ctx, 3, kSocketError);
  // A null address or length pointer is skipped; otherwise the peer and its full size are written.
  if (address != 0) kernel::WriteGuest(address, peer);
  if (length != 0) kernel::WriteGuestU32(length, sizeof(peer));
  LogPrint(kLogDebug, "xnet: accept %X from %s", handle, net::FormatSockAddr(peer).c_str());
  // The accepted socket is registered with the flag false and then updated under the mutex. If it
  // was closed in between, the update is skipped.
  uint32_t new_handle = net::RegisterGuestSocket(static_cast<platform::net::SocketFd>(accepted), false);
  {
    std::lock_guard lock(net::SocketRegistryMutex());
    if (GuestSocket* entry = net::FindGuestSocketLocked(new_handle)) entry->guest_non_blocking = non_blocking;
  }
  StdcallReturn(ctx, 3, new_handle);
}

void sub_FFFF002B(X86Context& ctx, unsigned char*) {
  // Slots 0, 1 and 2 hold the read, write and except sets from arguments 2 to 4.
  std::array<SelectSet, 3> sets;
  sets[0].address = StdcallArg(ctx, 2);
  sets[0].readiness = platform::net::kReadable;
  sets[1].address = StdcallArg(ctx, 3);
  sets[1].readiness = platform::net::kWritable;
  sets[2].address = StdcallArg(ctx, 4);
  sets[2].readiness = platform::net::kErrored;
  uint32_t time_value = StdcallArg(ctx, 5);

  bool any = false;
  for (SelectSet& set : sets) {
    if (set.address == 0) continue;
    ReadSelectSet(set);
    // `any` stays false when every set is null or holds only unregistered handles.
    any = any || !set.listed.empty();
  }
  // -1 means no timeout: a null timeval pointer waits until something is ready.
  int64_t timeout_ms = -1;
  if (time_value != 0) {
    // Negative seconds or microseconds count as 0. For example, 1 s and 1500 µs give 1000 + 1 =
    // 1001 ms, then 1002 ms for the 500 µs remainder.
    int64_t seconds = std::max<int32_t>(kernel::ReadGuest<int32_t>(time_value), 0);
    int64_t micros = std::max<int32_t>(kernel::ReadGuest<int32_t>(time_value + 4), 0);
    timeout_ms = seconds * 1000 + micros / 1000;
    // The host wait does not end early for a remainder below 1 ms.
    if (any && micros % 1000 != 0) ++timeout_ms;
    // Clamped so that the cast to int for PollSockets keeps the value.
    timeout_ms = std::min<int64_t>(timeout_ms, INT32_MAX);
  }

  std::vector<platform::net::PollEntry> entries;
  std::vector<std::shared_ptr<net::HostSocket>> polled;
  int ready_total = 0;
  // With nothing to poll the call only sleeps. With no timeout (-1) or a zero one it goes straight
  // on, and each given set is written back with count 0.
  if (!any) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
  } else {
    // There is one poll entry per distinct host socket across the three sets, and `polled` and
    // `entries` share indices. A socket in several sets gets one entry whose wanted bits are ORed,
    // so a socket in the read and write sets asks for kReadable | kWritable.
    for (SelectSet& set : sets) {
      for (const auto& host : set.unique) {
        auto at = std::find(polled.begin(), polled.end(), host);
        if (at == polled.end()) {
          polled.push_back(host);
          entries.push_back({host->fd, set.readiness, 0});
        } else {
          entries[static_cast<size_t>(at - polled.begin())].wanted |= set.readiness;
        }
      }
    }
    if (platform::net::PollSockets(entries, static_cast<int>(timeout_ms)) < 0) {
      return StdcallReturn(ctx, 5, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
    }
  }

  // When nothing was polled, `polled` is empty and every socket reads as not ready.
  auto is_ready = [&](const std::shared_ptr<net::HostSocket>& host, uint8_t readiness) {
    auto at = std::find(polled.begin(), polled.end(), host);
    return at != polled.end() && (entries[static_cast<size_t>(at - polled.begin())].ready & readiness) != 0;
  };
  // Each set is rewritten in place: ready handles in listed order from slot 0, then the new count.
  // The total counts distinct host sockets per set, so a socket ready in two sets counts twice.
  // For example, a read set A, A, B with only A readable writes count 2 (A, A) and adds 1 to the
  // total.
  for (SelectSet& set : sets) {
    if (set.address == 0) continue;
    for (const auto& host : set.unique) ready_total += is_ready(host, set.readiness) ? 1 : 0;
    uint32_t count = 0;
    for (const auto& [handle, host] : set.listed) {
      if (!is_ready(host, set.readiness)) continue;
      kernel::WriteGuestU32(set.address + 4 + 4 * count, handle);
      ++count;
    }
    kernel::WriteGuestU32(set.address, count);
  }
  StdcallReturn(ctx, 5, static_cast<uint32_t>(ready_total));
}

void sub_FFFF0029(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  uint32_t buffer = StdcallArg(ctx, 2);
  uint32_t length = StdcallArg(ctx, 3);
  int flags = static_cast<int>(StdcallArg(ctx, 4));
  // The whole buffer is checked before the handle, so a bad buffer fails with wsa::kFault even on
  // an unknown handle.
  unsigned char* bytes = net::GuestBytes(buffer, length);
  if (bytes == nullptr) return StdcallReturn(ctx, 4, Fail(wsa::kFault));
  StdcallReturn(ctx, 4, RetryWhileBlocking(handle, platform::net::kReadable, false, [&](const GuestSocket& socket) {
                  return platform::net::Receive(socket.fd(), bytes, length, flags);
                }));
}

void sub_FFFF002C(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  uint32_t buffer = StdcallArg(ctx, 2);
  uint32_t length = StdcallArg(ctx, 3);
  int flags = static_cast<int>(StdcallArg(ctx, 4));
  // Same order as recv: buffer first, then handle lookup and waits for writability on a blocking
  // socket.
  const unsigned char* bytes = net::GuestBytes(buffer, length);
  if (bytes == nullptr) return StdcallReturn(ctx, 4, Fail(wsa::kFault));
  StdcallReturn(ctx, 4, RetryWhileBlocking(handle, platform::net::kWritable, false, [&](const GuestSocket& socket) {
                  return platform::net::Send(socket.fd(), bytes, length, flags);
                }));
}

void sub_FFFF002A(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  // One buffer piece made from arguments 2 and 3, with the length taken as signed.
  std::vector<net::BufferPiece> pieces{{StdcallArg(ctx, 2), static_cast<int32_t>(StdcallArg(ctx, 3))}};
  uint32_t from = StdcallArg(ctx, 5);
  uint32_t from_length = StdcallArg(ctx, 6);
  for (;;) {
    GuestSocket socket = net::LookupGuestSocket(handle);
    if (!socket.valid()) return StdcallReturn(ctx, 6, Fail(wsa::kNotSocket));
    int error = 0;
    int64_t received;
    {
      // The error comes from ReceiveDatagram's out parameter rather than the host's last error,
      // and the call runs under the registry mutex.
      std::lock_guard lock(net::SocketRegistryMutex());
      received = net::ReceiveDatagram(handle, socket.fd(), pieces, from, from_length, error);
    }
    if (received >= 0) return StdcallReturn(ctx, 6, static_cast<uint32_t>(received));
    if (error != wsa::kWouldBlock || socket.guest_non_blocking) return StdcallReturn(ctx, 6, Fail(error));
    platform::net::WaitSocket(socket.fd(), platform::net::kReadable, kBlockingWaitMs);
  }
}

void sub_FFFF002D(X86Context& ctx, unsigned char*) {
  uint32_t handle = StdcallArg(ctx, 1);
  uint32_t buffer = StdcallArg(ctx, 2);
  uint32_t length = StdcallArg(ctx, 3);
  uint32_t destination = StdcallArg(ctx, 5);
  GuestSocket socket = net::LookupGuestSocket(handle);
  if (!socket.valid()) return StdcallReturn(ctx, 6, Fail(wsa::kNotSocket));
  const unsigned char* bytes = net::GuestBytes(buffer, length);
  if (bytes == nullptr) return StdcallReturn(ctx, 6, Fail(wsa::kFault));
  // A null destination leaves `to` empty. A non-null one must cover a whole SocketAddress or the
  // call fails with wsa::kFault.
  std::optional<SocketAddress> to;
  if (destination != 0) {
    SocketAddress address;
    if (!ReadAddress(destination, address)) return StdcallReturn(ctx, 6, Fail(wsa::kFault));
    to = address;
  }
  int64_t sent = net::SendGuestData(handle, socket.fd(), bytes, length, to);
  // The error is read from the host's last error, with reset mapped to would-block.
  if (sent < 0) return StdcallReturn(ctx, 6, Fail(ResetAsWouldBlock(platform::net::LastSocketError())));
  StdcallReturn(ctx, 6, static_cast<uint32_t>(sent));
}

}  // extern "C"
