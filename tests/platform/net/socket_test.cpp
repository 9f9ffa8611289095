/*
 * Checks the socket layer's Winsock-style interface. It covers how errno values map to Winsock
 * error numbers, how socket options and ioctls take Winsock constants and sizes and report
 * failures through LastSocketError, and how the probe finds which local IPv4 address routes to a
 * destination.
 */
#include "platform/net/socket.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform::net {
namespace {

TEST(SocketTest, ErrnoValuesBecomeWinsockNumbers) {
  struct Case {
    int error;
    int expected;
  };
  const Case cases[] = {
      {EAGAIN, wsa::kWouldBlock},          {EINPROGRESS, wsa::kWouldBlock},   {EBADF, wsa::kNotSocket},
      {ECONNRESET, wsa::kConnectionReset}, {EPIPE, wsa::kConnectionReset},    {ETIMEDOUT, wsa::kTimedOut},
      {ECONNREFUSED, wsa::kConnectionRefused}, {EADDRINUSE, wsa::kAddressInUse}, {EACCES, wsa::kAccess},
      {EMSGSIZE, wsa::kMessageSize},       {ENOTCONN, wsa::kNotConnected},    {ELOOP, wsa::kInvalid},
  };
  // Streaming c.error into the failure message names the errno value whose mapping went wrong.
  for (const Case& c : cases) EXPECT_EQ(WsaErrorFromErrno(c.error), c.expected) << c.error;
}

TEST(SocketTest, TimeoutOptionsTakeWinsockMilliseconds) {
  SocketFd fd = OpenSocket(true);
  ASSERT_NE(fd, kNoSocket);
  uint32_t ms = 1500;
  EXPECT_EQ(SetOption(fd, wsa::kSolSocket, wsa::kSoRcvTimeo, &ms, 4), 0);
  uint32_t back = 0;
  uint32_t length = 4;
  EXPECT_EQ(GetOption(fd, wsa::kSolSocket, wsa::kSoRcvTimeo, &back, length), 0);
  EXPECT_EQ(back, 1500u);
  EXPECT_EQ(length, 4u);
  // A two-byte buffer for a four-byte millisecond option is refused with -1, and the error is read
  // back as a Winsock number.
  EXPECT_EQ(SetOption(fd, wsa::kSolSocket, wsa::kSoRcvTimeo, &ms, 2), -1);
  EXPECT_EQ(LastSocketError(), wsa::kFault);
  uint32_t argument = 0;
  // Nothing is queued on a fresh socket, so kFionread reports 0 bytes.
  EXPECT_EQ(IoControl(fd, wsa::kFionread, argument), 0);
  EXPECT_EQ(argument, 0u);
  // An unknown control code fails with -1 and kInvalid, not an errno.
  EXPECT_EQ(IoControl(fd, 0x12345678, argument), -1);
  EXPECT_EQ(LastSocketError(), wsa::kInvalid);
  CloseSocket(fd);
}

TEST(SocketTest, ProbeFindsTheLoopbackRoute) {
  EXPECT_EQ(ProbeOutgoingIPv4(MakeIPv4(127, 0, 0, 1), 53), MakeIPv4(127, 0, 0, 1));
  EXPECT_EQ(ProbeOutgoingIPv4(0xFFFFFFFF, 53), 0u);
}

}  // namespace
}  // namespace platform::net
