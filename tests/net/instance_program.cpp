// One system-link instance for the two-process test. Started with
// "--instance N" and a role, it goes through the network layer's own
// start-up and makes the guest's socket calls through the replacements.
//   listen PORT    bind 0.0.0.0:PORT, wait up to 10 s for one datagram,
//                  answer "ack:" and its text to the sender
//   discover PORT  bind 0.0.0.0:0, broadcast to PORT every 100 ms until an
//                  answer comes (at most 50 times)
// Prints its own address and what it received; exit code 0 on success.

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/command_line.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "net/replacements.h"
#include "net/xnet.h"
#include "platform/net/socket.h"

namespace {

X86Context ctx{};
uint32_t stack_top = 0;
uint32_t cursor = 0;

uint32_t Call(TranslatedFunction f, std::initializer_list<uint32_t> args) {
  ctx.esp = stack_top - 0x100 - 4 * static_cast<uint32_t>(args.size() + 1);
  uint32_t at = ctx.esp + 4;
  for (uint32_t arg : args) {
    kernel::WriteGuestU32(at, arg);
    at += 4;
  }
  f(ctx, kernel::GetGuestBase());
  return ctx.eax;
}

uint32_t Alloc(uint32_t size) {
  uint32_t at = cursor;
  cursor += (size + 15) & ~15u;
  return at;
}

uint32_t PutAddress(uint32_t ipv4, uint16_t port) {
  platform::net::SocketAddress address;
  address.ipv4 = ipv4;
  address.port = platform::net::PortToNetwork(port);
  uint32_t at = Alloc(16);
  kernel::WriteGuest(at, address);
  return at;
}

// True when the socket became readable within `ms`.
bool WaitReadable(uint32_t socket, uint32_t ms) {
  uint32_t set = Alloc(260);
  kernel::WriteGuestU32(set, 1);
  kernel::WriteGuestU32(set + 4, socket);
  uint32_t time_value = Alloc(8);
  kernel::WriteGuestU32(time_value, ms / 1000);
  kernel::WriteGuestU32(time_value + 4, ms % 1000 * 1000);
  return Call(sub_FFFF002B, {0, set, 0, 0, time_value}) == 1;
}

// Receives one datagram; its text and the sender's address.
std::string Receive(uint32_t socket, platform::net::SocketAddress& from) {
  uint32_t buffer = Alloc(512);
  uint32_t from_address = Alloc(16);
  uint32_t from_length = Alloc(4);
  uint32_t n = Call(sub_FFFF002A, {socket, buffer, 512, 0, from_address, from_length});
  if (n == 0xFFFFFFFF) return {};
  from = kernel::ReadGuest<platform::net::SocketAddress>(from_address);
  std::string text(n, '\0');
  kernel::CopyFromGuest(text.data(), buffer, n);
  return text;
}

uint32_t SendText(uint32_t socket, const std::string& text, uint32_t to) {
  uint32_t buffer = Alloc(static_cast<uint32_t>(text.size()) + 1);
  kernel::CopyToGuest(buffer, text.data(), text.size());
  return Call(sub_FFFF002D, {socket, buffer, static_cast<uint32_t>(text.size()), 0, to, 16});
}

}  // namespace

int main(int argc, char** argv) {
  SetRawCommandLine(BuildCommandLine(argc, argv));
  if (argc < 5 || !kernel::ReserveGuestSpace()) return 3;
  std::string role = argv[3];
  uint16_t port = static_cast<uint16_t>(std::stoi(argv[4]));
  stack_top = kernel::CreateKernelStack(0x10000);
  cursor = kernel::AllocateSystemMemory(0x10000, 16);
  if (stack_top == 0 || cursor == 0) return 3;

  uint32_t record = Alloc(36);
  Call(sub_FFFF0011, {record});
  std::printf("own %s\n", net::FormatIPv4(kernel::ReadGuestU32(record)).c_str());

  uint32_t socket = Call(sub_FFFF0030, {2, 2, 17});
  if (Call(sub_FFFF001B, {socket, PutAddress(0, role == "listen" ? port : 0), 16}) != 0) return 4;

  platform::net::SocketAddress from;
  if (role == "listen") {
    if (!WaitReadable(socket, 10000)) return 5;
    std::string text = Receive(socket, from);
    std::printf("got %s from %s\n", text.c_str(), net::FormatIPv4(from.ipv4).c_str());
    uint32_t back = Alloc(16);
    kernel::WriteGuest(back, from);
    SendText(socket, "ack:" + text, back);
    std::fflush(stdout);
    return 0;
  }
  std::string hello = "hello from " + net::FormatIPv4(net::OwnIPv4());
  uint32_t broadcast = PutAddress(0xFFFFFFFF, port);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (SendText(socket, hello, broadcast) != hello.size()) return 6;
    if (!WaitReadable(socket, 100)) continue;
    std::string text = Receive(socket, from);
    std::printf("answer %s from %s\n", text.c_str(), net::FormatIPv4(from.ipv4).c_str());
    std::fflush(stdout);
    return 0;
  }
  return 7;
}
