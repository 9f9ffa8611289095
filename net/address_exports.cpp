// Network start-up, link status, last error, random bytes, keys, the own
// address record, address translation and DNS.

#include <array>
#include <cstring>
#include <unordered_map>

#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/guest_text.h"
#include "kernel/waits.h"
#include "net/datagram_routing.h"
#include "net/guest_sockets.h"
#include "net/replacements.h"
#include "net/xnet.h"
#include "platform/net/socket.h"
#include "runtime/stdcall.h"

namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Returned unchanged by sub_FFFF0010.
constexpr uint32_t kLinkStatus = 0x0B;
constexpr uint32_t kOwnAddressResult = 6;
// Record layout: status at offset 0, address count at 4, then up to kMaxDnsAddresses addresses
// from offset 8, so 8 + 8 × 4 = 40 bytes.
constexpr uint32_t kDnsRecordSize = 40;
constexpr uint32_t kMaxDnsAddresses = 8;
// Caps the length of the host name read from the guest.
constexpr uint32_t kMaxHostName = 256;

// Guarded by SocketRegistryMutex.
std::unordered_map<uint32_t, net::AddressRecord>& RememberedAddresses() {
  // Maps each address handed out by sub_FFFF0017 to the record it came from, so sub_FFFF0012 can
  // give that record back.
  static std::unordered_map<uint32_t, net::AddressRecord> remembered;
  return remembered;
}
// Written by sub_FFFF0014 and read by sub_FFFF0012, both under the socket registry mutex.
std::array<uint8_t, 8> registered_key_id{};

}  // namespace

extern "C" {

void sub_FFFF0015(X86Context& ctx, unsigned char*) {
  net::StartXNet();
  StdcallReturn(ctx, 1, 0);
}

void sub_FFFF000C(X86Context& ctx, unsigned char*) {
  net::StartXNet();
  uint32_t data = StdcallArg(ctx, 2);
  // The two 16-bit values are written only if all 400 bytes could be zeroed.
  if (data != 0 && kernel::ZeroGuest(data, 400)) {
    kernel::WriteGuest<uint16_t>(data, 0x0202);
    kernel::WriteGuest<uint16_t>(data + 2, 0x0202);
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF0010(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, kLinkStatus); }

void sub_FFFF0006(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 0, static_cast<uint32_t>(net::XNetLastError()));
}

void sub_FFFF0013(X86Context& ctx, unsigned char*) {
  net::FillRandom(StdcallArg(ctx, 1), StdcallArg(ctx, 2));
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF000D(X86Context& ctx, unsigned char*) {
  uint32_t key_id = StdcallArg(ctx, 1);
  uint32_t key = StdcallArg(ctx, 2);
  net::FillRandom(key_id, 8);
  net::FillRandom(key, 16);
  // The first byte of the key id keeps only its low four bits, once it is known to be readable.
  if (net::GuestBytes(key_id, 1) != nullptr) {
    kernel::WriteGuest<uint8_t>(key_id, kernel::ReadGuest<uint8_t>(key_id) & 0x0F);
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF0014(X86Context& ctx, unsigned char*) {
  std::array<uint8_t, 8> id{};
  // Eight bytes from the first argument replace the remembered key id.
  kernel::CopyFromGuest(id.data(), StdcallArg(ctx, 1), id.size());
  {
    std::lock_guard lock(net::SocketRegistryMutex());
    registered_key_id = id;
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_FFFF0011(X86Context& ctx, unsigned char*) {
  net::StartXNet();
  net::AddressRecord record = net::MakeAddressRecord(net::OwnIPv4());
  kernel::CopyToGuest(StdcallArg(ctx, 1), record.data(), record.size());
  StdcallReturn(ctx, 1, kOwnAddressResult);
}

void sub_FFFF0017(X86Context& ctx, unsigned char*) {
  net::AddressRecord record{};
  kernel::CopyFromGuest(record.data(), StdcallArg(ctx, 1), record.size());
  uint32_t result = StdcallArg(ctx, 3);
  uint32_t ip;
  // The address is the first four bytes of the record, in the byte order they are stored in.
  std::memcpy(&ip, record.data(), 4);
  if (ip == 0) {
    StdcallReturn(ctx, 3, platform::net::wsa::kInvalid);
    return;
  }
  // Outside loopback-instance mode, a private address of another machine is translated: to the
  // join host when that resolves to a public address, otherwise to the last learned peer,
  // otherwise it is kept.
  if (ip != net::OwnIPv4() && net::IsPrivateIPv4(ip) && !net::IsLoopbackInstanceMode()) {
    uint32_t join = net::ResolveJoinHost();
    uint32_t peer = net::LastLearnedPeer();
    if (join != 0 && !net::IsPrivateIPv4(join)) {
      ip = join;
    } else if (peer != 0) {
      ip = peer;
    }
  }
  {
    std::lock_guard lock(net::SocketRegistryMutex());
    // A later record for the same address replaces the earlier one.
    RememberedAddresses()[ip] = record;
  }
  // The translated address goes to the third argument.
  kernel::WriteGuestU32(result, ip);
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF0012(X86Context& ctx, unsigned char*) {
  uint32_t ip = StdcallArg(ctx, 1);
  uint32_t record_address = StdcallArg(ctx, 2);
  uint32_t key_id_address = StdcallArg(ctx, 3);
  // The lock is held across the guest copies too, so the record and the key id are read together.
  std::lock_guard lock(net::SocketRegistryMutex());
  net::AddressRecord record{};
  // Address 0 and the own address both give the own record.
  if (ip == 0 || ip == net::OwnIPv4()) {
    record = net::MakeAddressRecord(net::OwnIPv4());
  } else if (auto it = RememberedAddresses().find(ip); it != RememberedAddresses().end()) {
    record = it->second;
  } else {
    // An unknown address gets a record that holds just that address, with the rest zero.
    std::memcpy(record.data(), &ip, 4);
  }
  if (record_address != 0) kernel::CopyToGuest(record_address, record.data(), record.size());
  if (key_id_address != 0) kernel::CopyToGuest(key_id_address, registered_key_id.data(), registered_key_id.size());
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF000E(X86Context& ctx, unsigned char*) {
  std::string name = kernel::ReadGuestText(StdcallArg(ctx, 1), kMaxHostName);
  uint32_t event = StdcallArg(ctx, 2);
  uint32_t result = StdcallArg(ctx, 3);
  // The lookup is synchronous: the record is filled and the event signalled before returning. The
  // guest frees the record through sub_FFFF000F.
  uint32_t record = kernel::AllocateSystemMemory(kDnsRecordSize, 16);
  if (record == 0) {
    // No record to hand out: the lookup fails and no event is signalled,
    // so the guest never reads a record at address 0.
    LogPrint(kLogError, "xnet: dns %s: no memory for the result", name.c_str());
    kernel::WriteGuestU32(result, 0);
    StdcallReturn(ctx, 3, platform::net::wsa::kNoBuffers);
    return;
  }
  kernel::ZeroGuest(record, kDnsRecordSize);
  std::vector<uint32_t> found = platform::net::ResolveIPv4(name, kMaxDnsAddresses);
  // There are at most kMaxDnsAddresses results, so these writes stay inside the record.
  for (size_t i = 0; i < found.size(); ++i) kernel::WriteGuestU32(record + 8 + 4 * static_cast<uint32_t>(i), found[i]);
  // The status is kHostNotFound when nothing resolved and 0 otherwise; the call itself still
  // returns 0.
  kernel::WriteGuestU32(record, found.empty() ? platform::net::wsa::kHostNotFound : 0);
  kernel::WriteGuestU32(record + 4, static_cast<uint32_t>(found.size()));
  kernel::WriteGuestU32(result, record);
  LogPrint(kLogDebug, "xnet: dns %s -> %u addresses", name.c_str(), static_cast<unsigned>(found.size()));
  // The event is signalled only if the guest gave one.
  if (event != 0) kernel::SignalObject(kernel::LookupHandle(event));
  StdcallReturn(ctx, 3, 0);
}

void sub_FFFF000F(X86Context& ctx, unsigned char*) {
  uint32_t record = StdcallArg(ctx, 1);
  if (record != 0) kernel::FreeSystemMemory(record);
  StdcallReturn(ctx, 1, 0);
}

void sub_FFFF0016(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_FFFF0018(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
void sub_FFFF0019(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }

}  // extern "C"
