/*
 * Implements the Winsock-style socket layer over POSIX sockets. Each call forwards to the host; on
 * failure it stores a Winsock error, translated from errno through kErrnoTable, in a thread-local
 * that LastSocketError reads. SocketAddress and sockaddr_in are copied byte for byte, relying on
 * their shared 16-byte layout. Options go through a table from Winsock level and option to host
 * pairs, and linger and the send and receive timeouts are converted between layouts. PollSockets
 * maps readiness flags to poll events and back.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {
namespace {

// Thread-local, so each thread sees only its own last error, as with WSAGetLastError.
thread_local int last_socket_error = 0;

struct ErrnoRow {
  int error;
  int wsa;
};

// The first matching row wins, and any errno not listed becomes kInvalid. EAGAIN and EINPROGRESS
// both map to kWouldBlock, so a non-blocking connect reports kWouldBlock; EPIPE maps to
// kConnectionReset.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, wsa::kInterrupted},
    {EACCES, wsa::kAccess},
    {EPERM, wsa::kAccess},
    {EFAULT, wsa::kFault},
    {EINVAL, wsa::kInvalid},
    {EMFILE, wsa::kTooManySockets},
    {ENFILE, wsa::kTooManySockets},
    {EAGAIN, wsa::kWouldBlock},
    {EINPROGRESS, wsa::kWouldBlock},
    {EALREADY, wsa::kAlready},
    {EBADF, wsa::kNotSocket},
    {ENOTSOCK, wsa::kNotSocket},
    {EDESTADDRREQ, wsa::kDestinationRequired},
    {EMSGSIZE, wsa::kMessageSize},
    {EPROTOTYPE, wsa::kProtocolType},
    {ENOPROTOOPT, wsa::kNoProtocolOption},
    {EPROTONOSUPPORT, wsa::kProtocolNotSupported},
    {ESOCKTNOSUPPORT, wsa::kSocketTypeNotSupported},
    {EOPNOTSUPP, wsa::kOperationNotSupported},
    {EAFNOSUPPORT, wsa::kFamilyNotSupported},
    {EADDRINUSE, wsa::kAddressInUse},
    {EADDRNOTAVAIL, wsa::kAddressNotAvailable},
    {ENETDOWN, wsa::kNetworkDown},
    {ENETUNREACH, wsa::kNetworkUnreachable},
    {ECONNABORTED, wsa::kConnectionAborted},
    {ECONNRESET, wsa::kConnectionReset},
    {EPIPE, wsa::kConnectionReset},
    {ENOBUFS, wsa::kNoBuffers},
    {ENOMEM, wsa::kNoBuffers},
    {EISCONN, wsa::kIsConnected},
    {ENOTCONN, wsa::kNotConnected},
    {ESHUTDOWN, wsa::kShutdown},
    {ETIMEDOUT, wsa::kTimedOut},
    {ECONNREFUSED, wsa::kConnectionRefused},
    {EHOSTUNREACH, wsa::kHostUnreachable},
};

// errno must still hold the failing call's value, so this runs right after that call.
int FailWithErrno() {
  last_socket_error = WsaErrorFromErrno(errno);
  return -1;
}

int Fail(int wsa_error) {
  last_socket_error = wsa_error;
  return -1;
}

sockaddr_in ToHost(const SocketAddress& address) {
  sockaddr_in out{};
  std::memcpy(&out, &address, sizeof(out));
  return out;
}

SocketAddress FromHost(const sockaddr_in& address) {
  SocketAddress out;
  std::memcpy(static_cast<void*>(&out), &address, sizeof(out));
  return out;
}

// Winsock option -> host level and option; false for options not served.
bool HostOption(int level, int option, int& host_level, int& host_option) {
  struct Row {
    int level;
    int option;
    int host_level;
    int host_option;
  };
  // Levels are numbered differently in Winsock and on the host, so each row matches the level as
  // well as the option.
  static constexpr Row kRows[] = {
      {wsa::kSolSocket, wsa::kSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
      {wsa::kSolSocket, wsa::kSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
      {wsa::kSolSocket, wsa::kSoBroadcast, SOL_SOCKET, SO_BROADCAST},
      {wsa::kSolSocket, wsa::kSoLinger, SOL_SOCKET, SO_LINGER},
      {wsa::kSolSocket, wsa::kSoOobInline, SOL_SOCKET, SO_OOBINLINE},
      {wsa::kSolSocket, wsa::kSoSndBuf, SOL_SOCKET, SO_SNDBUF},
      {wsa::kSolSocket, wsa::kSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
      {wsa::kSolSocket, wsa::kSoSndTimeo, SOL_SOCKET, SO_SNDTIMEO},
      {wsa::kSolSocket, wsa::kSoRcvTimeo, SOL_SOCKET, SO_RCVTIMEO},
      {wsa::kSolSocket, wsa::kSoError, SOL_SOCKET, SO_ERROR},
      {wsa::kSolSocket, wsa::kSoType, SOL_SOCKET, SO_TYPE},
      {wsa::kIpProtoTcp, wsa::kTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
      {wsa::kIpProtoIp, wsa::kIpTos, IPPROTO_IP, IP_TOS},
      {wsa::kIpProtoIp, wsa::kIpTtl, IPPROTO_IP, IP_TTL},
      {wsa::kIpProtoIp, wsa::kIpMulticastIf, IPPROTO_IP, IP_MULTICAST_IF},
      {wsa::kIpProtoIp, wsa::kIpMulticastTtl, IPPROTO_IP, IP_MULTICAST_TTL},
      {wsa::kIpProtoIp, wsa::kIpMulticastLoop, IPPROTO_IP, IP_MULTICAST_LOOP},
      {wsa::kIpProtoIp, wsa::kIpAddMembership, IPPROTO_IP, IP_ADD_MEMBERSHIP},
      {wsa::kIpProtoIp, wsa::kIpDropMembership, IPPROTO_IP, IP_DROP_MEMBERSHIP},
  };
  for (const Row& row : kRows) {
    if (row.level == level && row.option == option) {
      host_level = row.host_level;
      host_option = row.host_option;
      return true;
    }
  }
  return false;
}

bool IsTimeoutOption(int level, int option) {
  return level == wsa::kSolSocket && (option == wsa::kSoSndTimeo || option == wsa::kSoRcvTimeo);
}

short PollEvents(uint8_t wanted) {
  short events = 0;
  if (wanted & kReadable) events |= POLLIN;
  if (wanted & kWritable) events |= POLLOUT;
  if (wanted & kErrored) events |= POLLPRI;
  return events;
}

uint8_t ReadyFrom(short revents, uint8_t wanted) {
  uint8_t ready = 0;
  // Hang-up and error also count as readable, so a select-style reader goes on to read and sees
  // the end of the stream or the error.
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= kReadable;
  // A failed connect is an error, not writability, as Winsock reports it.
  if ((revents & POLLOUT) && !(revents & POLLERR)) ready |= kWritable;
  if (revents & (POLLPRI | POLLERR)) ready |= kErrored;
  // The mask hides states the caller did not ask for, since poll reports hang-up and error whether
  // or not they were requested.
  return ready & wanted;
}

}  // namespace

uint16_t PortToHost(uint16_t network_port) { return ntohs(network_port); }
uint16_t PortToNetwork(uint16_t host_port) { return htons(host_port); }

int LastSocketError() { return last_socket_error; }
void SetLastSocketError(int error) { last_socket_error = error; }

int WsaErrorFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.wsa;
  }
  return wsa::kInvalid;
}

SocketFd OpenSocket(bool datagram) {
  // SOCK_CLOEXEC is applied at creation, so no window exists in which an exec could inherit the
  // socket.
  int fd = socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                  datagram ? IPPROTO_UDP : IPPROTO_TCP);
  if (fd < 0) return FailWithErrno();
  return fd;
}

void CloseSocket(SocketFd fd) {
  if (fd >= 0) close(fd);
}

int SetNonBlocking(SocketFd fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return FailWithErrno();
  return 0;
}

int Bind(SocketFd fd, const SocketAddress& address) {
  sockaddr_in host = ToHost(address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&host), sizeof(host)) < 0) return FailWithErrno();
  return 0;
}

int Connect(SocketFd fd, const SocketAddress& address) {
  sockaddr_in host = ToHost(address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof(host)) < 0) return FailWithErrno();
  return 0;
}

int Listen(SocketFd fd, int backlog) {
  if (listen(fd, backlog) < 0) return FailWithErrno();
  return 0;
}

SocketFd Accept(SocketFd fd, SocketAddress& peer) {
  sockaddr_in host{};
  socklen_t length = sizeof(host);
  int accepted = accept4(fd, reinterpret_cast<sockaddr*>(&host), &length, SOCK_CLOEXEC);
  if (accepted < 0) return FailWithErrno();
  peer = FromHost(host);
  return accepted;
}

int LocalName(SocketFd fd, SocketAddress& name) {
  sockaddr_in host{};
  socklen_t length = sizeof(host);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&host), &length) < 0) return FailWithErrno();
  name = FromHost(host);
  return 0;
}

int Shutdown(SocketFd fd, int how) {
  // Winsock's SD_RECEIVE, SD_SEND and SD_BOTH are 0, 1 and 2, as here.
  if (how < 0 || how > 2) return Fail(wsa::kInvalid);
  if (shutdown(fd, how) < 0) return FailWithErrno();
  return 0;
}

int64_t Receive(SocketFd fd, void* buffer, uint32_t length, int flags) {
  // MSG_OOB and MSG_PEEK have the Winsock values.
  ssize_t n = recv(fd, buffer, length, flags & (MSG_OOB | MSG_PEEK));
  if (n < 0) return FailWithErrno();
  return n;
}

int64_t Send(SocketFd fd, const void* data, uint32_t length, int flags) {
  // Only MSG_OOB and MSG_DONTROUTE pass through. MSG_NOSIGNAL turns a write to a closed peer into
  // EPIPE, which is reported as kConnectionReset.
  ssize_t n = send(fd, data, length, (flags & (MSG_OOB | MSG_DONTROUTE)) | MSG_NOSIGNAL);
  if (n < 0) return FailWithErrno();
  return n;
}

int64_t ReceiveFrom(SocketFd fd, void* buffer, uint32_t length, SocketAddress& from) {
  sockaddr_in host{};
  socklen_t host_length = sizeof(host);
  ssize_t n = recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&host), &host_length);
  if (n < 0) {
    // This is checked before FailWithErrno because the table maps ECONNREFUSED to
    // kConnectionRefused.
    if (errno == ECONNREFUSED) return Fail(wsa::kConnectionReset);
    return FailWithErrno();
  }
  from = FromHost(host);
  return n;
}

int64_t SendTo(SocketFd fd, const void* data, uint32_t length, const SocketAddress& to) {
  sockaddr_in host = ToHost(to);
  ssize_t n = sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&host),
                     sizeof(host));
  if (n < 0) return FailWithErrno();
  return n;
}

int SetOption(SocketFd fd, int level, int option, const void* value, uint32_t length) {
  int host_level = 0;
  int host_option = 0;
  if (!HostOption(level, option, host_level, host_option)) return Fail(wsa::kNoProtocolOption);
  if (level == wsa::kSolSocket && option == wsa::kSoLinger) {
    // Winsock's linger is two u16 words.
    if (length < 4) return Fail(wsa::kFault);
    uint16_t words[2];
    std::memcpy(words, value, 4);
    // Any non-zero first word turns lingering on, and the second word gives the seconds. For
    // example, words {1, 30} give l_onoff 1 and l_linger 30.
    linger host{words[0] != 0, words[1]};
    if (setsockopt(fd, host_level, host_option, &host, sizeof(host)) < 0) return FailWithErrno();
    return 0;
  }
  if (IsTimeoutOption(level, option)) {
    // Winsock takes milliseconds as a u32.
    if (length < 4) return Fail(wsa::kFault);
    uint32_t ms;
    std::memcpy(&ms, value, 4);
    // For example, 2500 ms becomes 2 s and 500000 µs.
    timeval host{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (setsockopt(fd, host_level, host_option, &host, sizeof(host)) < 0) return FailWithErrno();
    return 0;
  }
  // All other options go to the host with their value bytes and length as given.
  if (setsockopt(fd, host_level, host_option, value, length) < 0) return FailWithErrno();
  return 0;
}

int GetOption(SocketFd fd, int level, int option, void* value, uint32_t& length) {
  int host_level = 0;
  int host_option = 0;
  if (!HostOption(level, option, host_level, host_option)) return Fail(wsa::kNoProtocolOption);
  if (level == wsa::kSolSocket && option == wsa::kSoLinger) {
    if (length < 4) return Fail(wsa::kFault);
    linger host{};
    socklen_t host_length = sizeof(host);
    if (getsockopt(fd, host_level, host_option, &host, &host_length) < 0) return FailWithErrno();
    // Converted back into the two-word layout, with the on flag as 0 or 1.
    uint16_t words[2] = {static_cast<uint16_t>(host.l_onoff != 0), static_cast<uint16_t>(host.l_linger)};
    std::memcpy(value, words, 4);
    length = 4;
    return 0;
  }
  if (IsTimeoutOption(level, option)) {
    if (length < 4) return Fail(wsa::kFault);
    timeval host{};
    socklen_t host_length = sizeof(host);
    if (getsockopt(fd, host_level, host_option, &host, &host_length) < 0) return FailWithErrno();
    // For example, 2 s and 500000 µs read back as 2500 ms.
    uint32_t ms = static_cast<uint32_t>(host.tv_sec * 1000 + host.tv_usec / 1000);
    std::memcpy(value, &ms, 4);
    length = 4;
    return 0;
  }
  // length carries the buffer size in and the host's written size out.
  socklen_t host_length = length;
  if (getsockopt(fd, host_level, host_option, value, &host_length) < 0) return FailWithErrno();
  length = host_length;
  if (level == wsa::kSolSocket && option == wsa::kSoError && length >= 4) {
    // The pending error is an errno value on the host.
    int error;
    std::memcpy(&error, value, 4);
    // 0 stays 0, meaning no pending error.
    if (error != 0) error = WsaErrorFromErrno(error);
    std::memcpy(value, &error, 4);
  }
  return 0;
}

int IoControl(SocketFd fd, uint32_t command, uint32_t& argument) {
  int value = static_cast<int>(argument);
  int result = -1;
  if (command == wsa::kFionbio) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return FailWithErrno();
    // A non-zero argument sets O_NONBLOCK and zero clears it; the argument is written back
    // unchanged.
    result = fcntl(fd, F_SETFL, value ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
  } else if (command == wsa::kFionread) {
    result = ioctl(fd, FIONREAD, &value);
  } else if (command == wsa::kSiocatmark) {
    result = ioctl(fd, SIOCATMARK, &value);
  } else {
    return Fail(wsa::kInvalid);
  }
  if (result < 0) return FailWithErrno();
  // For FIONREAD this is the number of bytes waiting; for SIOCATMARK it is whether the read
  // position is at the urgent mark.
  argument = static_cast<uint32_t>(value);
  return 0;
}

int PollSockets(std::vector<PollEntry>& entries, int timeout_ms) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    fds[i] = pollfd{entries[i].fd, PollEvents(entries[i].wanted), 0};
    entries[i].ready = 0;
  }
  int result;
  // An interrupted poll is retried only when there is no time limit. With a finite timeout it
  // fails with kInterrupted rather than restarting the whole wait.
  do {
    result = poll(fds.data(), fds.size(), timeout_ms);
  } while (result < 0 && errno == EINTR && timeout_ms < 0);
  if (result < 0) return FailWithErrno();
  int ready = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].ready = ReadyFrom(fds[i].revents, entries[i].wanted);
    if (entries[i].ready != 0) ++ready;
  }
  return ready;
}

bool WaitSocket(SocketFd fd, uint8_t wanted, int timeout_ms) {
  // A poll failure returns false, just as a timeout does.
  std::vector<PollEntry> entries{{fd, wanted, 0}};
  return PollSockets(entries, timeout_ms) > 0;
}

std::vector<uint32_t> ResolveIPv4(const std::string& name, size_t limit) {
  std::vector<uint32_t> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  // A resolver failure yields an empty list.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  // Collection stops once limit addresses are held, so a limit of 0 gives an empty list.
  for (addrinfo* at = list; at != nullptr && out.size() < limit; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    // The address stays in network order, as SocketAddress.ipv4 keeps it.
    out.push_back(reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(list);
  return out;
}

uint32_t ProbeOutgoingIPv4(uint32_t ipv4, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return 0;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = ipv4;
  uint32_t own = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // After the datagram connect, getsockname gives the source address the kernel picked for that
    // route.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) own = local.sin_addr.s_addr;
  }
  close(fd);
  return own;
}

}  // namespace platform::net
