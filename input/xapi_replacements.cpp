/*
 * Stands in for the game's controller routines over the host pads. Open allocates a guest handle
 * and maps it to a port, a packet counter and the last state read. Get-state bumps the counter
 * when the pad changed and copies a packed record to the guest. Device init zeroes the device-type
 * record and starts, once, a detached watcher thread. Every 250 ms the watcher writes the
 * connected-port mask there and ORs the changed bits into the next word. Two more routines mount a
 * drive link and forward launches only for translated images.
 */
#include "input/xapi_replacements.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "files/guest_paths.h"
#include "files/guest_strings.h"
#include "input/gamepads.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "kernel/waits.h"
#include "runtime/dispatch.h"
#include "runtime/relaunch.h"
#include "runtime/stdcall.h"
#include "platform/thread/thread.h"

namespace {

// Numeric error codes handed back to the guest as the routines' return values.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// packet is the counter handed to the guest; it grows only when a read differs from last.
struct HandleEntry {
  uint32_t port = 0;
  uint32_t packet = 0;
  PadState last;
};

std::mutex xapi_mutex;  // the handle table and the watcher's mask writes
std::unordered_map<uint32_t, HandleEntry> handles;
// However often device init runs, only one watcher thread is started.
std::once_flag watcher_started;

// Copies the port out under the lock, so callers read the pad without holding it.
bool LookUpPort(uint32_t handle, uint32_t* port) {
  std::lock_guard lock(xapi_mutex);
  auto it = handles.find(handle);
  if (it == handles.end()) return false;
  *port = it->second.port;
  return true;
}

#pragma pack(push, 1)
// Packed so the struct's bytes match the guest record exactly when copied in.
struct GuestControllerState {
  uint32_t packet;
  uint16_t buttons;
  uint8_t analog[8];
  int16_t thumb[4];
};
struct GuestCapabilities {
  uint8_t subtype;
  uint16_t reserved;
  uint16_t buttons;
  uint8_t analog[8];
  int16_t thumb[4];
  uint16_t motor[2];
};
#pragma pack(pop)
// 4+2+8+8 gives 22 and 1+2+2+8+8+4 gives 25; the asserts fail the build if packing adds padding.
static_assert(sizeof(GuestControllerState) == 22);
static_assert(sizeof(GuestCapabilities) == 25);

}  // namespace

void UpdateControllerPortMasks() {
  std::lock_guard lock(xapi_mutex);
  // The watcher may outlive the guest's memory at shut-down.
  if (!kernel::IsGuestRangeCommitted(kGamepadDeviceType, 8)) return;
  uint32_t mask = 0;
  // Bit n is set for each connected port n of 0 to 3; a pad only in port 2 gives mask 4.
  for (uint32_t port = 0; port < 4; ++port)
    if (GetPadState(port).connected) mask |= 1u << port;
  const uint32_t old = kernel::ReadGuestU32(kGamepadDeviceType);
  if (mask == old) return;
  // The word after the mask gathers every bit that changed since the last write: old 1 and new 3
  // ORs in 2. Bits already there stay set.
  kernel::WriteGuestU32(kGamepadDeviceType + 4,
                        kernel::ReadGuestU32(kGamepadDeviceType + 4) | (old ^ mask));
  kernel::WriteGuestU32(kGamepadDeviceType, mask);
  LogPrint(1, "xapi: controller ports now %X", mask);
}

void WatchControllerPorts() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    UpdateControllerPortMasks();
  }
}

extern "C" {

// Zeroes the mask, the change word and the word after them. The watcher's first turn then reports
// every connected port as changed. Two stack arguments are popped.
void sub_004CA9D8(X86Context& ctx, unsigned char*) {
  kernel::ZeroGuest(kGamepadDeviceType, 12);
  std::call_once(watcher_started, [] {
    std::thread([] {
      platform::UnpinCurrentThread();
      platform::SetCurrentThreadName("pad ports");
      WatchControllerPorts();
    }).detach();
  });
  runtime::StdcallReturn(ctx, 2, kErrorSuccess);
}

// The 16 bytes of system memory serve only as a unique handle value. A wrong device type, a port
// above 3 or a failed allocation returns 0.
void sub_004CB7E9(X86Context& ctx, unsigned char*) {
  const uint32_t device_type = runtime::StdcallArg(ctx, 1);
  const uint32_t port = runtime::StdcallArg(ctx, 2);
  uint32_t handle = 0;
  if (device_type == kGamepadDeviceType && port < 4) {
    handle = kernel::AllocateSystemMemory(16, 16);
    if (handle != 0) {
      std::lock_guard lock(xapi_mutex);
      handles[handle] = HandleEntry{port, 0, PadState{}};
    }
  }
  runtime::StdcallReturn(ctx, 4, handle);
}

// The table entry is dropped under the lock before the memory is freed.
void sub_004CB83F(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  {
    std::lock_guard lock(xapi_mutex);
    handles.erase(handle);
  }
  if (handle != 0) kernel::FreeSystemMemory(handle);
  runtime::StdcallReturn(ctx, 1, kErrorSuccess);
}

void sub_004CBA23(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t record = runtime::StdcallArg(ctx, 2);
  uint32_t port;
  if (!LookUpPort(handle, &port)) return runtime::StdcallReturn(ctx, 2, kErrorInvalidHandle);
  const PadState pad = GetPadState(port);
  if (!pad.connected) return runtime::StdcallReturn(ctx, 2, kErrorDeviceNotConnected);
  uint32_t packet;
  {
    std::lock_guard lock(xapi_mutex);
    HandleEntry& entry = handles[handle];
    // Two reads of an unchanged pad return the same packet number, which is how the guest can tell
    // nothing changed.
    if (!SamePadState(pad, entry.last)) ++entry.packet;
    entry.last = pad;
    packet = entry.packet;
  }
  GuestControllerState out{};
  out.packet = packet;
  out.buttons = pad.buttons;
  std::memcpy(out.analog, pad.analog, 8);
  std::memcpy(out.thumb, pad.thumb, sizeof out.thumb);
  kernel::CopyToGuest(record, &out, sizeof out);
  runtime::StdcallReturn(ctx, 2, kErrorSuccess);
}

void sub_004CB84B(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t record = runtime::StdcallArg(ctx, 2);
  uint32_t port;
  if (!LookUpPort(handle, &port)) return runtime::StdcallReturn(ctx, 2, kErrorInvalidHandle);
  if (!GetPadState(port).connected)
    return runtime::StdcallReturn(ctx, 2, kErrorDeviceNotConnected);
  // Reports subtype 1 with all-one bytes in the analog, thumb and motor fields.
  GuestCapabilities caps{};
  caps.subtype = 1;
  caps.buttons = 0x00FF;
  std::memset(caps.analog, 0xFF, sizeof caps.analog);
  std::memset(caps.thumb, 0xFF, sizeof caps.thumb);
  std::memset(caps.motor, 0xFF, sizeof caps.motor);
  kernel::CopyToGuest(record, &caps, sizeof caps);
  runtime::StdcallReturn(ctx, 2, kErrorSuccess);
}

void sub_004CBA96(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t feedback = runtime::StdcallArg(ctx, 2);
  uint32_t port;
  if (!LookUpPort(handle, &port)) return runtime::StdcallReturn(ctx, 2, kErrorInvalidHandle);
  // The two 16-bit motor speeds sit at offsets 66 and 68 of the guest's feedback block.
  SetPadRumble(port, kernel::ReadGuest<uint16_t>(feedback + 66),
               kernel::ReadGuest<uint16_t>(feedback + 68));
  // Writes the block's first word to 0 and signals the event handle in its second word, if one is
  // given. It still returns the pending code rather than success.
  kernel::WriteGuestU32(feedback, 0);
  if (const uint32_t event = kernel::ReadGuestU32(feedback + 4); event != 0)
    if (auto object = kernel::LookupHandle(event)) kernel::SignalObject(object);
  runtime::StdcallReturn(ctx, 2, kErrorIoPending);
}

void sub_0036D0DD(X86Context& ctx, unsigned char*) {
  // Links the Z: drive name to the partition path; returns 1 and pops one argument.
  files::CreateGuestLink("\\??\\Z:", "\\Device\\Harddisk0\\Partition5");
  runtime::StdcallReturn(ctx, 1, 1);
}

void sub_0036DBAF(X86Context& ctx, unsigned char* mem) {
  const uint32_t path_address = runtime::StdcallArg(ctx, 1);
  const std::string path = files::ReadGuestCString(path_address, 4096);
  if (runtime::IsTranslatedImage(path) != nullptr) {
    // Looked up once, on the first launch of a translated image, and reused after that.
    static const TranslatedFunction game = runtime::FindGameCodeExport("sub_0036DBAF");
    if (game != nullptr) return game(ctx, mem);
  }
  // Launches outside the translated set, or with no game export found, are logged and fail with
  // file not found.
  LogPrint(2, "xapi: launch of %s refused, it is not recompiled", path.c_str());
  runtime::StdcallReturn(ctx, 2, kErrorFileNotFound);
}
}
