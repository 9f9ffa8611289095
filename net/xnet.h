#pragma once

#include <array>
#include <cstdint>
#include <string>

// The network layer's start-up and the facts it fixes for the process: the
// mode (LAN, or loopback instance N with the address 127.0.0.N), the own
// IPv4, the per-thread last error of the guest's socket calls, and random
// bytes for the guest.

namespace net {

// Idempotent; the first caller of any thread runs it, concurrent first
// callers wait for it. Starts the receive thread of the overlapped receives.
void StartXNet();

// The instance number fixed at start-up: 0 for LAN mode, 1..8 for a
// loopback instance.
int NetInstance();
inline bool IsLoopbackInstanceMode() { return NetInstance() >= 1; }
// Network order (first octet in the lowest byte); 0 before start-up.
uint32_t OwnIPv4();

// The calling thread's last error, as the guest's last-error call reads it.
int32_t XNetLastError();
void SetXNetLastError(int32_t error);

// "%u.%u.%u.%u" of the octets in network order.
std::string FormatIPv4(uint32_t ipv4);
// 10/8, 127/8, 172.16/12, 192.168/16 and 169.254/16.
bool IsPrivateIPv4(uint32_t ipv4);

// The 36-byte guest address record for an IPv4: the address, six zero bytes,
// the Ethernet address 00 50 F2 and the address's last three octets, twenty
// zero bytes.
using AddressRecord = std::array<uint8_t, 36>;
AddressRecord MakeAddressRecord(uint32_t ipv4);

// Host pointer to [address, address + length) of guest memory when the range
// lies in the guest space and is committed; null otherwise, which the
// socket calls report as 10014 (bad address) instead of faulting on a
// host thread.
unsigned char* GuestBytes(uint32_t address, uint64_t length);

// Writes `count` random bytes at a guest address; a range outside committed
// guest memory is left alone.
void FillRandom(uint32_t address, uint32_t count);

// The public address the LAN probe connects to (port 53); no packet is sent.
constexpr uint32_t kLanProbeServer = 0x08080808;  // 8.8.8.8
// The own address LAN mode takes: the local end of the route to `server`,
// else 127.0.0.1.
uint32_t ProbeLanIPv4(uint32_t server);

// Test hook: starts the layer, then fixes the mode and own address as if the
// process had started as instance `instance` with that address.
void StartXNetForTest(int instance, uint32_t own_ipv4);

}  // namespace net
