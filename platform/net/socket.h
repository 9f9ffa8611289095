#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Host IPv4 sockets in Winsock terms: every failure leaves a Winsock error
// number (WSAGetLastError's value) for the calling thread, and options and
// ioctl commands take the Winsock constants the guest uses. Sockets are
// close-on-exec and never raise SIGPIPE.

namespace platform::net {

using SocketFd = int;
constexpr SocketFd kNoSocket = -1;

// Winsock error numbers the guest sees.
namespace wsa {
constexpr int kInterrupted = 10004;
constexpr int kAccess = 10013;
constexpr int kFault = 10014;
constexpr int kInvalid = 10022;
constexpr int kTooManySockets = 10024;
constexpr int kWouldBlock = 10035;
constexpr int kInProgress = 10036;
constexpr int kAlready = 10037;
constexpr int kNotSocket = 10038;
constexpr int kDestinationRequired = 10039;
constexpr int kMessageSize = 10040;
constexpr int kProtocolType = 10041;
constexpr int kNoProtocolOption = 10042;
constexpr int kProtocolNotSupported = 10043;
constexpr int kSocketTypeNotSupported = 10044;
constexpr int kOperationNotSupported = 10045;
constexpr int kFamilyNotSupported = 10047;
constexpr int kAddressInUse = 10048;
constexpr int kAddressNotAvailable = 10049;
constexpr int kNetworkDown = 10050;
constexpr int kNetworkUnreachable = 10051;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNoBuffers = 10055;
constexpr int kIsConnected = 10056;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostUnreachable = 10065;
constexpr int kHostNotFound = 11001;

// Socket-option levels, options and ioctl commands as Winsock numbers them.
constexpr int kSolSocket = 0xFFFF;
constexpr int kIpProtoIp = 0;
constexpr int kIpProtoTcp = 6;
constexpr int kSoReuseAddr = 0x0004;
constexpr int kSoKeepAlive = 0x0008;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoLinger = 0x0080;
constexpr int kSoOobInline = 0x0100;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kSoSndTimeo = 0x1005;
constexpr int kSoRcvTimeo = 0x1006;
constexpr int kSoError = 0x1007;
constexpr int kSoType = 0x1008;
constexpr int kTcpNoDelay = 0x0001;
constexpr int kIpTos = 3;
constexpr int kIpTtl = 4;
constexpr int kIpMulticastIf = 9;
constexpr int kIpMulticastTtl = 10;
constexpr int kIpMulticastLoop = 11;
constexpr int kIpAddMembership = 12;
constexpr int kIpDropMembership = 13;
constexpr uint32_t kFionbio = 0x8004667E;
constexpr uint32_t kFionread = 0x4004667F;
constexpr uint32_t kSiocatmark = 0x40047307;
}  // namespace wsa

// The 16-byte IPv4 socket address, laid out as the guest and the host both
// lay it out: u16 family, u16 port (network order), u32 address (network
// order), eight reserved bytes.
struct SocketAddress {
  uint16_t family = 2;
  uint16_t port = 0;
  uint32_t ipv4 = 0;
  uint8_t reserved[8] = {};
};
static_assert(sizeof(SocketAddress) == 16);

// Network order <-> host order for ports.
uint16_t PortToHost(uint16_t network_port);
uint16_t PortToNetwork(uint16_t host_port);
// An IPv4 address in network order from its four octets.
constexpr uint32_t MakeIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

// The Winsock error of the calling thread's last failed call.
int LastSocketError();
void SetLastSocketError(int error);
// The Winsock number for an errno value.
int WsaErrorFromErrno(int error);

// Each returns -1 (kNoSocket for the socket makers) on failure.
SocketFd OpenSocket(bool datagram);
void CloseSocket(SocketFd fd);
int SetNonBlocking(SocketFd fd);
int Bind(SocketFd fd, const SocketAddress& address);
// A connect that has to wait reports kWouldBlock, as Winsock does.
int Connect(SocketFd fd, const SocketAddress& address);
int Listen(SocketFd fd, int backlog);
SocketFd Accept(SocketFd fd, SocketAddress& peer);
int LocalName(SocketFd fd, SocketAddress& name);
int Shutdown(SocketFd fd, int how);
int64_t Receive(SocketFd fd, void* buffer, uint32_t length, int flags);
int64_t Send(SocketFd fd, const void* data, uint32_t length, int flags);
// For a datagram socket an ICMP refusal of an earlier send reads as
// kConnectionReset, as Winsock reports it.
int64_t ReceiveFrom(SocketFd fd, void* buffer, uint32_t length, SocketAddress& from);
int64_t SendTo(SocketFd fd, const void* data, uint32_t length, const SocketAddress& to);
// Winsock level, option and value layout; unknown options fail with
// kNoProtocolOption. `length` is in and out for GetOption.
int SetOption(SocketFd fd, int level, int option, const void* value, uint32_t length);
int GetOption(SocketFd fd, int level, int option, void* value, uint32_t& length);
// FIONREAD and SIOCATMARK; FIONBIO sets the host flag. Others fail with
// kInvalid.
int IoControl(SocketFd fd, uint32_t command, uint32_t& argument);

// Readiness in the sense of Winsock's select: readable (data, a pending
// connection, or the peer closed), writable (connected with room), error (a
// failed connect, urgent data).
enum Readiness : uint8_t { kReadable = 1, kWritable = 2, kErrored = 4 };
struct PollEntry {
  SocketFd fd = kNoSocket;
  uint8_t wanted = 0;
  uint8_t ready = 0;
};
// Waits up to `timeout_ms` (-1: without limit) until one entry is ready;
// fills `ready`. Returns the number of ready entries, 0 on timeout, -1 on
// failure.
int PollSockets(std::vector<PollEntry>& entries, int timeout_ms);
// True when `fd` became ready for `wanted` within `timeout_ms`.
bool WaitSocket(SocketFd fd, uint8_t wanted, int timeout_ms);

// IPv4 addresses of a host name or dotted address, in resolver order, at
// most `limit`; empty when nothing resolves.
std::vector<uint32_t> ResolveIPv4(const std::string& name, size_t limit);
// The local address of the route to `ipv4`:`port`, learned by connecting a
// datagram socket (nothing is sent); 0 when there is none.
uint32_t ProbeOutgoingIPv4(uint32_t ipv4, uint16_t port);

}  // namespace platform::net
