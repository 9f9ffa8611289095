/*
 * Runs the guest's scatter/gather receives and sends over registered host sockets and finishes the
 * guest's overlapped records in guest memory. A receive with no data does one of three things: it
 * fails with would-block on a guest non-blocking socket, or it waits up to 50 ms per round and
 * retries, or, when an overlapped record is given, it marks the record pending and queues a
 * PendingReceive. Queued receives are finished by the detached receive thread, which polls their
 * sockets, or by an overlapped-result query, which retries the receive itself. Every touch of the
 * pending list and every ReceiveDatagram call happens under SocketRegistryMutex.
 */
#include "net/overlapped.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kernel/guest_access.h"
#include "kernel/waits.h"
#include "net/guest_sockets.h"
#include "net/xnet.h"
#include "platform/thread/thread.h"

namespace net {
namespace {

namespace wsa = platform::net::wsa;

// One blocking-receive round; the socket is looked up again after each round, so a close on
// another thread ends the wait within this time.
constexpr int kBlockingWaitMs = 50;
// Caps how many queued records feed one poll round; records beyond it wait for earlier ones to
// finish or for a result query.
constexpr size_t kMaxWatchedReceives = 64;

// Never destroyed: the receive thread runs until the process ends.
std::vector<PendingReceive>& PendingList() {
  static std::vector<PendingReceive>* list = new std::vector<PendingReceive>;
  return *list;
}

void SleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Offset 16 of the record holds the guest event handle; 0 yields null.
std::shared_ptr<kernel::Object> OverlappedEvent(uint32_t overlapped) {
  uint32_t event = kernel::ReadGuestU32(overlapped + 16);
  return event != 0 ? kernel::LookupHandle(event) : nullptr;
}

// Bytes first, then the status the guest polls, then the event.
void CompleteOverlapped(uint32_t overlapped, uint32_t bytes, uint32_t status) {
  // A record outside guest memory is skipped without any error reaching the caller.
  if (GuestBytes(overlapped, 20) == nullptr) return;
  kernel::WriteGuestU32(overlapped + 4, bytes);
  kernel::WriteGuestU32(overlapped, status);
  kernel::SignalObject(OverlappedEvent(overlapped));
}

int Fail(int error) {
  SetXNetLastError(error);
  return -1;
}

}  // namespace

// The count is capped before the multiply, and the 64-bit product keeps the size exact. The table
// is null only with count 0, where the loop never runs. Example: a descriptor {100, 0x1000}
// becomes the piece {address 0x1000, length 100}.
bool GatherGuestBuffers(uint32_t descriptors, uint32_t count, std::vector<BufferPiece>& pieces) {
  pieces.clear();
  if (count > kMaxBufferDescriptors) return false;
  const unsigned char* table = GuestBytes(descriptors, uint64_t{count} * 8);
  if (table == nullptr && count != 0) return false;
  pieces.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t words[2];
    // memcpy reads the descriptor words even when the guest table is unaligned.
    std::memcpy(words, table + 8 * i, 8);
    pieces.push_back(BufferPiece{words[1], static_cast<int32_t>(words[0])});
  }
  return true;
}

int ReceiveGuestBuffers(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_received,
                        uint32_t flags, uint32_t source_address, uint32_t source_length, uint32_t overlapped) {
  std::vector<BufferPiece> pieces;
  if (!GatherGuestBuffers(descriptors, count, pieces)) return Fail(wsa::kFault);
  for (;;) {
    // A fresh lookup each round turns a socket closed during the wait into kNotSocket, and the
    // copy's shared host keeps the fd valid through the wait below.
    GuestSocket socket = LookupGuestSocket(handle);
    if (!socket.valid()) return Fail(wsa::kNotSocket);
    int error = 0;
    int64_t received;
    {
      // The receive and the queuing share one lock hold, so the receive thread never sees a
      // half-made record.
      std::lock_guard lock(SocketRegistryMutex());
      received = ReceiveDatagram(handle, socket.fd(), pieces, source_address, source_length, error);
      if (received >= 0) {
        if (bytes_received != 0) kernel::WriteGuestU32(bytes_received, static_cast<uint32_t>(received));
        if (flags != 0) kernel::WriteGuestU32(flags, 0);
        // An immediate result still fills the record, so its status and event agree with the 0
        // returned.
        if (overlapped != 0) CompleteOverlapped(overlapped, static_cast<uint32_t>(received), 0);
        return 0;
      }
      if (error != wsa::kWouldBlock) return Fail(error);
      if (overlapped != 0) {
        if (GuestBytes(overlapped, 20) == nullptr) return Fail(wsa::kFault);
        // The status becomes pending and the event is reset before the record is queued, so a
        // completion that comes later is the only thing that signals it.
        kernel::WriteGuestU32(overlapped, kStatusPending);
        kernel::ResetObject(OverlappedEvent(overlapped));
        PendingList().push_back(
            PendingReceive{handle, overlapped, source_address, source_length, std::move(pieces)});
        return Fail(kErrorIoPending);
      }
    }
    // The result of WaitSocket is ignored: timeout or readiness both lead to another receive
    // attempt.
    if (socket.guest_non_blocking) return Fail(wsa::kWouldBlock);
    platform::net::WaitSocket(socket.fd(), platform::net::kReadable, kBlockingWaitMs);
  }
}

int SendGuestBuffers(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_sent,
                     uint32_t destination, uint32_t overlapped) {
  GuestSocket socket = LookupGuestSocket(handle);
  if (!socket.valid()) return Fail(wsa::kNotSocket);
  std::vector<BufferPiece> pieces;
  if (!GatherGuestBuffers(descriptors, count, pieces)) return Fail(wsa::kFault);

  // Guest lengths are checked before anything is allocated: a datagram holds
  // at most 65,507 bytes, and a stream send is joined up to a fixed limit.
  uint64_t total = 0;
  // Summing in 64 bits keeps up to 1024 lengths of up to 4 GiB from wrapping. Example: 40000 +
  // 30000 = 70000 exceeds 65507 on a datagram socket, giving kMessageSize.
  for (const BufferPiece& piece : pieces) total += static_cast<uint32_t>(piece.length);
  if (socket.is_datagram && total > kMaxDatagramPayload) return Fail(wsa::kMessageSize);
  if (!socket.is_datagram && total > kMaxStreamGather) return Fail(wsa::kNoBuffers);
  std::vector<unsigned char> joined;
  joined.reserve(total);
  for (const BufferPiece& piece : pieces) {
    uint32_t length = static_cast<uint32_t>(piece.length);
    kernel::HostGuestAccess access;
    const unsigned char* from = GuestBytes(piece.address, length);
    // A zero-length piece may lie anywhere; inserting an empty range copies nothing.
    if (from == nullptr && length != 0) return Fail(wsa::kFault);
    joined.insert(joined.end(), from, from + length);
  }
  std::optional<platform::net::SocketAddress> to;
  if (destination != 0) {
    if (GuestBytes(destination, 16) == nullptr) return Fail(wsa::kFault);
    to = kernel::ReadGuest<platform::net::SocketAddress>(destination);
  }

  int64_t sent = SendGuestData(handle, socket.fd(), joined.data(), static_cast<uint32_t>(joined.size()), to);
  if (sent < 0) {
    int error = platform::net::LastSocketError();
    // A connection reset reads as would-block, as ReceiveDatagram does for 10054.
    return Fail(error == wsa::kConnectionReset ? wsa::kWouldBlock : error);
  }
  if (bytes_sent != 0) kernel::WriteGuestU32(bytes_sent, static_cast<uint32_t>(sent));
  if (overlapped != 0) CompleteOverlapped(overlapped, static_cast<uint32_t>(sent), 0);
  return 0;
}

// With the socket gone, the record finishes with kNotSocket. Would-block leaves it queued (false).
// Any other error finishes it with that code as its status and 0 bytes.
bool CompletePendingReceive(const PendingReceive& pending) {
  GuestSocket* socket = FindGuestSocketLocked(pending.handle);
  if (socket == nullptr) {
    CompleteOverlapped(pending.overlapped, 0, wsa::kNotSocket);
    return true;
  }
  int error = 0;
  int64_t received = ReceiveDatagram(pending.handle, socket->fd(), pending.pieces, pending.source_address,
                                     pending.source_length, error);
  if (received < 0 && error == wsa::kWouldBlock) return false;
  CompleteOverlapped(pending.overlapped, static_cast<uint32_t>(std::max<int64_t>(received, 0)),
                     received >= 0 ? 0 : static_cast<uint32_t>(error));
  return true;
}

uint32_t QueryOverlappedResult(uint32_t overlapped, uint32_t bytes, bool wait, uint32_t flags) {
  if (GuestBytes(overlapped, 20) == nullptr) {
    SetXNetLastError(wsa::kFault);
    return 0;
  }
  for (;;) {
    {
      std::lock_guard lock(SocketRegistryMutex());
      auto& list = PendingList();
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const PendingReceive& p) { return p.overlapped == overlapped; });
      // A record missing from the list was already finished or never queued; its guest status
      // decides the answer.
      if (it == list.end()) break;
      if (CompletePendingReceive(*it)) {
        list.erase(it);
        break;
      }
    }
    if (!wait) {
      SetXNetLastError(kErrorIoIncomplete);
      return 0;
    }
    // A waiting query retries the receive itself every millisecond, taking the lock each time.
    SleepOneMillisecond();
  }
  uint32_t status = kernel::ReadGuestU32(overlapped);
  // A record still pending but not queued, for example one dropped when its socket closed, keeps
  // answering 996.
  if (status == kStatusPending) {
    SetXNetLastError(kErrorIoIncomplete);
    return 0;
  }
  // The byte count comes from word 1 of the record, written by CompleteOverlapped.
  if (bytes != 0) kernel::WriteGuestU32(bytes, kernel::ReadGuestU32(overlapped + 4));
  if (flags != 0) kernel::WriteGuestU32(flags, 0);
  if (status != 0) {
    SetXNetLastError(static_cast<int32_t>(status));
    return 0;
  }
  return 1;
}

void CancelPendingReceives(uint32_t handle) {
  std::lock_guard lock(SocketRegistryMutex());
  auto& list = PendingList();
  for (auto it = list.begin(); it != list.end();) {
    if (it->handle == handle) {
      // Each record of the handle gets status 995 with 0 bytes, and its event is signalled.
      CompleteOverlapped(it->overlapped, 0, kErrorOperationAborted);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

// The guest records are left as they are, with no status written and no event signalled.
void DropPendingReceivesLocked(uint32_t handle) {
  std::erase_if(PendingList(), [&](const PendingReceive& p) { return p.handle == handle; });
}

void DropAllPendingReceivesLocked() { PendingList().clear(); }

size_t PendingReceiveCount() {
  std::lock_guard lock(SocketRegistryMutex());
  return PendingList().size();
}

namespace {

// It works in two phases. Under the lock it collects one poll entry per distinct host socket of up
// to 64 queued records, then it polls for 2 ms without the lock. It then takes the lock again and
// tries every record whose socket was ready or has gone. Several records on one ready socket each
// try a receive, and those finding nothing stay queued.
[[noreturn]] void RunPendingReceives() {
  std::vector<std::shared_ptr<HostSocket>> watched;
  std::vector<platform::net::PollEntry> entries;
  for (;;) {
    watched.clear();
    entries.clear();
    {
      std::lock_guard lock(SocketRegistryMutex());
      size_t taken = 0;
      for (const PendingReceive& pending : PendingList()) {
        if (taken == kMaxWatchedReceives) break;
        GuestSocket* socket = FindGuestSocketLocked(pending.handle);
        if (socket == nullptr) continue;
        ++taken;
        // Entries are deduplicated by host socket, so watched[k] and entries[k] always describe
        // the same socket.
        if (std::find(watched.begin(), watched.end(), socket->host) == watched.end()) {
          watched.push_back(socket->host);
          entries.push_back({socket->fd(), platform::net::kReadable, 0});
        }
      }
    }
    // Holding `watched` keeps the descriptors ours while the lock is off.
    if (entries.empty() || platform::net::PollSockets(entries, 2) <= 0) {
      // Sleeping when nothing is watched or ready keeps the thread from spinning.
      SleepOneMillisecond();
      continue;
    }
    std::lock_guard lock(SocketRegistryMutex());
    auto& list = PendingList();
    for (size_t i = 0; i < list.size();) {
      GuestSocket* socket = FindGuestSocketLocked(list[i].handle);
      if (socket != nullptr) {
        auto at = std::find(watched.begin(), watched.end(), socket->host);
        bool ready = at != watched.end() && entries[static_cast<size_t>(at - watched.begin())].ready != 0;
        if (!ready) {
          ++i;
          continue;
        }
      }
      // Records whose socket has gone also reach here and finish with kNotSocket.
      if (CompletePendingReceive(list[i])) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

}  // namespace

void StartReceiveThread() {
  std::thread([] {
    // The thread is unpinned and named before it enters the loop, which never returns.
    platform::UnpinCurrentThread();
    platform::SetCurrentThreadName("net receive");
    RunPendingReceives();
  }).detach();
}

}  // namespace net
