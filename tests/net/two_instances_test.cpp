// Two instances of the network layer in two processes on one machine: one
// discovers the other by broadcast and gets its unicast answer.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net/socket.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::net::MakeIPv4;

TEST(TwoInstancesTest, ChildProcessesFindEachOtherByBroadcast) {
  // A port that is free on the listener's address right now.
  platform::net::SocketFd probe = platform::net::OpenSocket(true);
  platform::net::SocketAddress address;
  address.ipv4 = MakeIPv4(127, 0, 0, 3);
  ASSERT_EQ(platform::net::Bind(probe, address), 0);
  ASSERT_EQ(platform::net::LocalName(probe, address), 0);
  std::string port = std::to_string(platform::net::PortToHost(address.port));
  platform::net::CloseSocket(probe);

  test_support::TempDir listener_dir;
  test_support::TempDir discoverer_dir;
  test_support::ChildResult listener;
  std::thread listen_thread([&] {
    listener = test_support::RunChild(NET_INSTANCE_PROGRAM, {"--instance", "3", "listen", port}, {},
                                      listener_dir.path());
  });
  test_support::ChildResult discoverer = test_support::RunChild(
      NET_INSTANCE_PROGRAM, {"--instance", "5", "discover", port}, {}, discoverer_dir.path());
  listen_thread.join();

  EXPECT_EQ(listener.exit_code, 0) << listener.err;
  EXPECT_EQ(discoverer.exit_code, 0) << discoverer.err;
  EXPECT_EQ(listener.out, "own 127.0.0.3\ngot hello from 127.0.0.5 from 127.0.0.5\n");
  EXPECT_EQ(discoverer.out, "own 127.0.0.5\nanswer ack:hello from 127.0.0.5 from 127.0.0.3\n");
}

}  // namespace
