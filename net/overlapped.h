#pragma once

#include <cstdint>
#include <vector>

#include "net/datagram_routing.h"

// The guest's scatter/gather socket calls with overlapped records: sends
// finish at once; a receive without data waits in the pending list until the
// receive thread (or an overlapped-result query) finds data for it. Finishing
// writes the guest's 20-byte overlapped record {status, bytes, -, -, event}
// and signals its event.

namespace net {

constexpr uint32_t kStatusPending = 259;
constexpr int kErrorIoPending = 997;
constexpr int kErrorIoIncomplete = 996;
constexpr int kErrorOperationAborted = 995;
// Largest payload of one UDP datagram; a gather send for a datagram socket
// never joins more.
constexpr uint32_t kMaxDatagramPayload = 65507;
// A gather send for a stream socket joins at most this much per call.
constexpr uint32_t kMaxStreamGather = 16u << 20;
// Descriptors one scatter/gather call may name.
constexpr uint32_t kMaxBufferDescriptors = 1024;

struct PendingReceive {
  uint32_t handle = 0;
  uint32_t overlapped = 0;
  uint32_t source_address = 0;
  uint32_t source_length = 0;
  std::vector<BufferPiece> pieces;
};

// Piece i takes the length and address of guest descriptor i {u32 length,
// u32 address}. False when the array lies outside guest memory or names more
// than kMaxBufferDescriptors.
bool GatherGuestBuffers(uint32_t descriptors, uint32_t count, std::vector<BufferPiece>& pieces);

// 0, or -1 with XNetLastError set (997 when the receive is pending).
int ReceiveGuestBuffers(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_received,
                        uint32_t flags, uint32_t source_address, uint32_t source_length, uint32_t overlapped);
int SendGuestBuffers(uint32_t handle, uint32_t descriptors, uint32_t count, uint32_t bytes_sent,
                     uint32_t destination, uint32_t overlapped);

// True when the record is finished (its overlapped record written). The
// caller holds SocketRegistryMutex.
bool CompletePendingReceive(const PendingReceive& pending);
// The overlapped-result query: 1 when the operation finished well, 0 with
// XNetLastError set otherwise (996 while it is still pending).
uint32_t QueryOverlappedResult(uint32_t overlapped, uint32_t bytes, bool wait, uint32_t flags);
// Finishes every pending receive of the handle with 995 and 0 bytes.
void CancelPendingReceives(uint32_t handle);

// For the socket registry, under SocketRegistryMutex: forget pending receives
// without finishing them.
void DropPendingReceivesLocked(uint32_t handle);
void DropAllPendingReceivesLocked();
size_t PendingReceiveCount();

// Starts the detached receive thread; throws std::system_error when no
// thread can be made.
void StartReceiveThread();

}  // namespace net
