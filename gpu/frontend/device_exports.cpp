// Device creation and reset: the guest device object, the push buffer, the
// swap-chain surfaces and, the first time, the renderer and the vertical
// blank.

#include <bit>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/command_line.h"
#include "base/log.h"
#include "app/monitors.h"
#include "gpu/d3d12/renderer_factory.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/push_buffer.h"
#include "gpu/frontend/state_setters.h"
#include "gpu/frontend/threaded.h"
#include "gpu/frontend/vertical_blank.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/threads.h"
#include "platform/window/window.h"
#include "runtime/dispatch.h"
#include "runtime/relaunch.h"
#include "runtime/stdcall.h"
#include "title/game_descriptor.h"
#include "platform/thread/thread.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;

namespace gpu {
namespace {

constexpr uint32_t kMbTopmost = 0x40000;

// A function-local static, so SetRendererFactory can replace the default before StartRenderer
// reads it.
RendererFactory& Factory() {
  static RendererFactory factory = &CreateD3D12Backend;
  return factory;
}

bool IsSwizzledColour(uint32_t code) {
  return code <= 0x07 || code == 0x0B || code == 0x19 || code == 0x1A || (code >= 0x27 && code <= 0x2D) ||
         code == 0x32 || code == 0x33 || (code >= 0x38 && code <= 0x3C);
}

// The linear format a render target of this guest format is made with.
uint32_t LinearTargetColour(uint32_t code) {
  // Five codes map to fixed linear codes. Any other nonzero code outside IsSwizzledColour is kept,
  // and the rest, 0 included, fall back to 0x1E.
  switch (code) {
    case 0x02: return 0x10;
    case 0x03: return 0x1C;
    case 0x05: return 0x11;
    case 0x06: return 0x12;
    case 0x07: return 0x1E;
    default: return (code != 0 && !IsSwizzledColour(code)) ? code : 0x1E;
  }
}

uint32_t LinearTargetDepth(uint32_t code) {
  // Codes 0x2A to 0x2D move up by four into 0x2E to 0x31, which are kept as they are. Anything
  // else becomes 0x2E.
  if (code >= 0x2A && code <= 0x2D) return code + 4;
  if (code >= 0x2E && code <= 0x31) return code;
  return 0x2E;
}

// Rounds up to a multiple of 64, e.g. 2561 to 2624, because the pitch field counts 64-byte units.
uint32_t Align64(uint32_t value) { return (value + 63) & ~63u; }

// A host-made surface header over fresh contiguous memory of `bytes`.
uint32_t MakeSurface(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch, uint32_t bytes) {
  // Allocates a 24-byte header and a 4096-aligned contiguous block. On failure it returns 0, and
  // the caller stores that as the surface.
  const uint32_t header = kernel::AllocateSystemMemory(24, 16);
  const uint32_t memory = kernel::AllocateContiguousMemory(bytes, 0, 0xFFFFFFFF, 4096);
  if (header == 0 || memory == 0) {
    LogPrint(kLogError, "d3d: no guest memory for a %ux%u swap-chain surface", width, height);
    return 0;
  }
  // The data word holds the physical address. The format sits in bits 8 to 15 of the fourth word.
  // The fifth word packs width-1, height-1 and pitch/64-1 at bits 0, 12 and 24; 640x480 with pitch
  // 2560 gives 639 | 479<<12 | 39<<24.
  const GuestResourceHeader value{0x000D0001,
                                  kernel::GetPhysicalAddress(memory),
                                  0,
                                  (format << 8) | 0x10021,
                                  (width - 1) | ((height - 1) << 12) | ((pitch / 64 - 1) << 24),
                                  0};
  kernel::WriteGuest(header, value);
  return header;
}

void StartRenderer(uint32_t width, uint32_t height) {
  std::unique_ptr<Backend>& active = ActiveBackend();
  active = Factory()();
  bool ready = false;
  // The renderer starts on a thread of its own while the game waits.
  // Its threads and the Vulkan driver's, started from it, must not inherit
  // the game thread's processor pin.
  std::thread([&] {
    platform::UnpinCurrentThread();
    platform::SetCurrentThreadName("renderer init");
    // ready is captured by reference, and join keeps it alive until Init returns.
    ready = active->Init(width, height);
  }).join();
  if (!ready) {
    LogPrint(kLogError, "d3d: renderer init failed");
    std::string caption = "Zemtar";
    if (const char16_t* title = GetGameDescriptor().title) caption = WideToUtf8(title);
    platform::ShowMessageBox(platform::WindowHandle{},
                             "Direct3D 12 could not be started. Make sure your graphics card supports it and its "
                             "driver is up to date.",
                             caption, platform::kMbIconError | kMbTopmost);
    runtime::Exit(1);
  }
  // Init runs on the raw renderer. Only after it succeeds is the renderer wrapped by
  // MakeThreadedBackend, so later calls are recorded for the render thread.
  active = MakeThreadedBackend(std::move(active));
}

}  // namespace

void SetRendererFactory(RendererFactory factory) { Factory() = factory; }

void ApplyPresentParameters(X86Context& ctx, const char* name, uint32_t parameters) {
  uint32_t p[13] = {};
  kernel::CopyFromGuest(p, parameters, sizeof p);
  // A zero width, height or buffer count falls back to 640, 480 or 1.
  const uint32_t width = p[0] != 0 ? p[0] : 640;
  const uint32_t height = p[1] != 0 ? p[1] : 480;
  const uint32_t format = p[2];
  const uint32_t buffers = p[3] != 0 ? p[3] : 1;
  const uint32_t multisample = p[4];
  const uint32_t swap_effect = p[5];
  const uint32_t auto_depth = p[8];
  const uint32_t depth_format_in = p[9];
  const uint32_t flags = p[10];
  const uint32_t interval = p[12];

  SwapChainState& chain = SwapChain();
  // Bits 4 to 7 and 0 to 3 of the multisample word give the horizontal and vertical factors, with
  // 0 meaning 1.
  chain.supersample_x = ((multisample >> 4) & 0xF) != 0 ? (multisample >> 4) & 0xF : 1;
  chain.supersample_y = (multisample & 0xF) != 0 ? multisample & 0xF : 1;
  chain.copy_mode = (multisample & 0x3000) != 0 || swap_effect == 3;
  uint32_t supersampled = 0;
  if (chain.copy_mode && (chain.supersample_x >= 2 || chain.supersample_y >= 2)) {
    // Only copy mode with a factor of 2 or more sizes a larger back buffer. For example, 640x480
    // at 2x2 gives 960 rows of Align64(5120) bytes, 4915200 in all.
    supersampled = height * chain.supersample_y * Align64(width * chain.supersample_x * 4);
  }

  const uint32_t record[11] = {width, height,    format,      buffers,     auto_depth,         depth_format_in,
                               interval, flags, swap_effect, multisample, chain.copy_mode ? 1u : 0u};
  // This record only decides the log level; it does not control surface creation.
  if (chain.have_last_parameters && std::memcmp(record, chain.last_parameters, sizeof record) == 0) {
    LogPrint(0, "d3d: %s %ux%u (unchanged parameters)", name, width, height);
  } else {
    LogPrint(1, "d3d: %s %ux%u format %X buffers %u depth %u format %X interval %X flags %X swap %u ms %X copy %u",
             name, record[0], record[1], record[2], record[3], record[4], record[5], record[6], record[7],
             record[8], record[9], record[10]);
  }
  std::memcpy(chain.last_parameters, record, sizeof record);
  chain.have_last_parameters = true;

  const uint32_t colour_format = LinearTargetColour((format >> 0) & 0xFF);
  const uint32_t depth_format = auto_depth != 0 ? LinearTargetDepth(depth_format_in & 0xFF) : 0;
  // One buffer gives two surfaces (front and one back); two or more give three.
  const uint32_t count = std::min<uint32_t>(buffers + 1, 3);
  const uint32_t key[6] = {width, height, colour_format, count, depth_format, supersampled};
  // Surfaces are rebuilt only when this key changes, so a Reset with equal settings keeps the same
  // headers.
  if (!chain.have_surface_key || std::memcmp(key, chain.surface_key, sizeof key) != 0) {
    std::memcpy(chain.surface_key, key, sizeof key);
    chain.have_surface_key = true;
    chain.surface_count = count;
    const uint32_t pitch = Align64(width * 4);
    chain.surfaces[kSurfaceFront] = MakeSurface(colour_format, width, height, pitch, pitch * height);
    chain.surfaces[kSurfaceBack0] =
        MakeSurface(colour_format, width, height, pitch, std::max(supersampled, pitch * height));
    chain.surfaces[kSurfaceBack1] = count == 3 ? MakeSurface(colour_format, width, height, pitch, pitch * height) : 0;
    chain.surfaces[kSurfaceDepth] = 0;
    if (depth_format != 0) {
      // Depth codes 0x30 and 0x31 use 2 bytes per pixel; other depth codes use 4.
      const uint32_t depth_pitch = Align64(width * (((depth_format & ~1u) == 0x30) ? 2 : 4));
      chain.surfaces[kSurfaceDepth] = MakeSurface(depth_format, width, height, depth_pitch, depth_pitch * height);
    }
  }

  // The renderer is created once, at the first size; later calls reuse it.
  if (!ActiveBackend()) StartRenderer(width, height);

  DeviceState& state = GlobalDeviceState();
  state.viewport = {0, 0, width, height, 0.0f, 1.0f};
  const uint32_t back0 = chain.surfaces[kSurfaceBack0];
  const uint32_t depth = chain.surfaces[kSurfaceDepth];
  kernel::WriteGuestU32(guest::kCurrentColour, back0);
  kernel::WriteGuestU32(guest::kCurrentDepth, depth);
  kernel::WriteGuestU32(guest::kSwapBackBuffer, back0);
  kernel::WriteGuestU32(guest::kSwapFrontBuffer, chain.surfaces[kSurfaceFront]);
  kernel::WriteGuestU32(guest::kSwapDepth, depth);
  // Reads the format back from bits 8 to 15 of the header's fourth word, where MakeSurface put it.
  const bool depth16 = depth != 0 && ((kernel::ReadGuestU32(depth + 12) >> 8) & 0xFF) == 0x30;
  kernel::WriteGuest<float>(guest::kDepthScale, depth16 ? 65535.0f : 16777215.0f);
  const float unit[2] = {1.0f, 1.0f};
  kernel::WriteGuest(guest::kUnitPairA, unit);
  kernel::WriteGuest(guest::kUnitPairB, unit);

  // The targets are filled in before DepthZScale and UpdateViewportConstants, which both take the
  // whole state.
  state.color_target = MakeSurfaceDesc(back0);
  state.depth_target = MakeSurfaceDesc(depth);
  state.z_scale = DepthZScale(state);
  UpdateViewportConstants(state);
  kernel::WriteGuest(guest::kViewport, state.viewport);
}

}  // namespace gpu

using namespace gpu;

extern "C" {

void sub_00484020(X86Context& ctx, unsigned char*) {
  // Holds DeviceMutex for the whole creation, including the guest call at the end.
  std::lock_guard lock(DeviceMutex());
  kernel::ZeroGuest(guest::kDeviceObject, guest::kDeviceObjectSize);
  kernel::WriteGuestU32(guest::kDevicePointer, guest::kDeviceObject);
  // Resetting first lets ApplyPresentParameters write the viewport and targets into a fresh state.
  ResetPushBuffer();
  ResetDeviceState(GlobalDeviceState(), GlobalDirtyMask());
  ApplyPresentParameters(ctx, "CreateDevice", StdcallArg(ctx, 5));
  kernel::WriteGuestU32(guest::kVideoFlags, (0x40u | (IsWidescreenOutput() ? 1u : 0u)) << 16);
  uint8_t ramp[768];
  // An identity ramp: i & 0xFF repeats 0 to 255 for each of the three 256-byte channels.
  for (int i = 0; i < 768; ++i) ramp[i] = static_cast<uint8_t>(i & 0xFF);
  kernel::CopyToGuest(guest::kGammaRampA, ramp, sizeof ramp);
  kernel::WriteGuestU32(guest::kVblankEvent, 0x00040000);
  kernel::WriteGuestU32(guest::kVblankEvent + 4, 1);
  SwapChainState& chain = SwapChain();
  // The flag is set only when the thread starts, so a failed start is retried on the next
  // creation.
  if (!chain.vblank_started) {
    chain.vblank_started = kernel::StartHostThread("vertical blank", RunVerticalBlank) != nullptr;
  }
  runtime::CallGuest(ctx, guest::kGuestDeviceInitTail, nullptr, 0);
  // When the out-pointer argument is nonzero, it receives the device object's address. The call
  // then returns 0.
  if (const uint32_t out = StdcallArg(ctx, 6); out != 0) kernel::WriteGuestU32(out, guest::kDeviceObject);
  StdcallReturn(ctx, 6, 0);
}

void sub_0047D870(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // Saved surfaces are released, and the current back buffer and depth surface are set as targets,
  // before the parameters are applied, which may rebuild them.
  ReleaseSavedSurfaces(ctx);
  SetRenderSurfaces(ctx, SwapChain().surfaces[kSurfaceBack0], SwapChain().surfaces[kSurfaceDepth]);
  ApplyPresentParameters(ctx, "Reset", StdcallArg(ctx, 1));
  // Clears with flags 3, colour 0, z 1.0 and stencil 0; this is skipped when no renderer exists.
  if (ActiveBackend()) ActiveBackend()->Clear(GlobalDeviceState(), 0, nullptr, 3, 0, 1.0f, 0);
  StdcallReturn(ctx, 1, 0);
}

}  // extern "C"
