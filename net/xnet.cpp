/*
 * Brings the network layer up once per process and serves the facts it fixes. StartXNet runs
 * RunStart under call_once, which picks the instance number and derives the own IPv4 from it or
 * from a route probe. It stores both in atomics that NetInstance and OwnIPv4 read, then starts the
 * receive thread. The other helpers keep each thread's last error, format and classify addresses,
 * build the guest address record, and give checked access to guest memory, random fill included.
 */
#include "net/xnet.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

#include "app/instance.h"
#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "net/overlapped.h"
#include "platform/net/socket.h"

namespace net {
namespace {

std::once_flag start_once;
std::atomic<int> net_instance{0};
std::atomic<uint32_t> own_ipv4{0};
// Because this is thread_local, each guest thread reads back only the errors its own socket calls
// set.
thread_local int32_t last_error = 0;

void RunStart() {
  // Winsock start-up has no counterpart on the host.
  int instance = InstanceNumber();
  uint32_t own = instance >= 1 ? platform::net::MakeIPv4(127, 0, 0, static_cast<uint8_t>(instance))
                               : ProbeLanIPv4(kLanProbeServer);
  net_instance.store(instance);
  own_ipv4.store(own);
  LogPrint(kLogDebug, "xnet: %s address %s", instance >= 1 ? "loopback instance" : "LAN",
           FormatIPv4(own).c_str());
  // Throws when no thread can be made; call_once then counts the run as not done.
  StartReceiveThread();
}

}  // namespace

void StartXNet() { std::call_once(start_once, RunStart); }

int NetInstance() { return net_instance.load(); }
uint32_t OwnIPv4() { return own_ipv4.load(); }

int32_t XNetLastError() { return last_error; }
void SetXNetLastError(int32_t error) { last_error = error; }

std::string FormatIPv4(uint32_t ipv4) {
  char text[16];
  // Octets go from the low byte up, so 0x0100007F prints as 127.0.0.1.
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", ipv4 & 0xFF, ipv4 >> 8 & 0xFF, ipv4 >> 16 & 0xFF,
                ipv4 >> 24);
  return text;
}

bool IsPrivateIPv4(uint32_t ipv4) {
  uint32_t a = ipv4 & 0xFF;
  uint32_t b = ipv4 >> 8 & 0xFF;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254);
}

AddressRecord MakeAddressRecord(uint32_t ipv4) {
  AddressRecord record{};
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(ipv4 >> (8 * i));
  record[10] = 0x00;
  record[11] = 0x50;
  record[12] = 0xF2;
  record[13] = record[1];
  record[14] = record[2];
  record[15] = record[3];
  return record;
}

unsigned char* GuestBytes(uint32_t address, uint64_t length) {
  if (!kernel::IsGuestRangeCommitted(address, length)) return nullptr;
  return kernel::GuestRange(address, length);
}

void FillRandom(uint32_t address, uint32_t count) {
  static std::mutex generator_mutex;
  // Seeded once from random_device on first use, and the mutex serializes use of the shared
  // generator. Each byte is the low 8 bits of one 32-bit draw.
  static std::mt19937 generator{std::random_device{}()};
  unsigned char* bytes = GuestBytes(address, count);
  if (bytes == nullptr) {
    LogPrint(kLogDebug, "xnet: random bytes at %08X+%u outside the guest space", address, count);
    return;
  }
  std::lock_guard lock(generator_mutex);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(generator());
}

uint32_t ProbeLanIPv4(uint32_t server) {
  uint32_t own = platform::net::ProbeOutgoingIPv4(server, 53);
  return own != 0 ? own : platform::net::MakeIPv4(127, 0, 0, 1);
}

void StartXNetForTest(int instance, uint32_t own_ipv4_value) {
  // StartXNet runs first so its once-only start has finished. The stores then replace what it
  // chose, and a later StartXNet cannot undo them.
  StartXNet();
  net_instance.store(instance);
  own_ipv4.store(own_ipv4_value);
}

}  // namespace net
