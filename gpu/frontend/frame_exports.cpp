// The frame swap and the replacements around the swap chain and render
// targets.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

#include "app/frame_pacing.h"
#include "app/handover.h"
#include "base/log.h"
#include "app/splash.h"
#include "app/telemetry.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/push_buffer.h"
#include "gpu/frontend/state_setters.h"
#include "kernel/guest_access.h"
#include "kernel/guest_atomic.h"
#include "kernel/guest_memory.h"
#include "kernel/scheduling.h"
#include "platform/thread/thread.h"
#include "runtime/boot.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;

namespace gpu {
namespace {

// Targets, textures, viewport and scissors in force before the first CopyPhase of a copy-mode
// swap. Each non-zero header holds a guest reference until PresentPhase restores it or
// ReleaseSavedSurfaces drops it.
struct SavedTargetState {
  bool saved = false;
  uint32_t colour = 0;
  uint32_t depth = 0;
  uint32_t textures[4] = {};
  // Starts at the same 640 x 480, depth 0 to 1 viewport that ResetDeviceState sets.
  Viewport viewport{0, 0, 640, 480, 0.0f, 1.0f};
  uint32_t scissor_count = 0;
  ScissorRect scissors[8] = {};
};

SavedTargetState& Saved() {
  static SavedTargetState saved;
  return saved;
}

// Atomic, because PresentCount and the handover test read it outside the mutex.
std::atomic<uint32_t> present_count{0};

DeviceState& State() { return GlobalDeviceState(); }
uint32_t Surface(uint32_t slot) { return SwapChain().surfaces[slot]; }

void DirtyTextures() {
  kernel::WriteGuestU32(guest::kDirtyFlags, kernel::ReadGuestU32(guest::kDirtyFlags) | 0x4800);
}

// Binds a texture to a stage with the guest's references, as the game's
// own setter does.
void BindStageTexture(X86Context& ctx, uint32_t stage, uint32_t texture) {
  const uint32_t slot = guest::kTextures + 4 * stage;
  const uint32_t previous = kernel::ReadGuestU32(slot);
  // The new texture gets its reference before the old one is released; when both are the same
  // header, the count is left as it is.
  if (previous != texture) {
    if (texture != 0) GuestAddRef(ctx, texture);
    kernel::WriteGuestU32(slot, texture);
    if (previous != 0) GuestRelease(ctx, previous);
  }
  // The host copy and the dirty flags are updated even when the slot did not change.
  State().textures[stage] = texture;
  DirtyTextures();
}

void FullSurfaceViewport() {
  DeviceState& state = State();
  // Swizzled targets carry their size in the format word; no target is 640 x 480.
  uint32_t width = 0;
  uint32_t height = 0;
  SurfaceSize(state.color_target.surface, width, height);
  // Always at 0,0 with depth 0 to 1, whatever the previous viewport was.
  state.viewport = {0, 0, width, height, 0.0f, 1.0f};
  // Must run after the targets are bound, because the depth scale follows the current depth
  // surface.
  state.z_scale = DepthZScale(state);
  UpdateViewportConstants(state);
  // Written back so the guest's own viewport copy matches the host's.
  kernel::WriteGuest(guest::kViewport, state.viewport);
}

// Exchanges only the data and lock words (+4, +8) of two headers; if either address is 0, nothing
// happens.
void SwapDataAndLock(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return;
  const uint32_t a_data = kernel::ReadGuestU32(a + 4), a_lock = kernel::ReadGuestU32(a + 8);
  kernel::WriteGuestU32(a + 4, kernel::ReadGuestU32(b + 4));
  kernel::WriteGuestU32(a + 8, kernel::ReadGuestU32(b + 8));
  kernel::WriteGuestU32(b + 4, a_data);
  kernel::WriteGuestU32(b + 8, a_lock);
}

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void CopyPhase(X86Context& ctx, uint32_t flags) {
  std::lock_guard lock(DeviceMutex());
  const bool perf = PerfTelemetryEnabled();
  const uint64_t start = perf ? NowNs() : 0;
  SwapChainState& chain = SwapChain();
  DeviceState& state = State();
  // With three surfaces, front and back 1 swap their memory before the copy, so back 1 takes over
  // the old front image.
  if (chain.surface_count == 3) SwapDataAndLock(Surface(kSurfaceFront), Surface(kSurfaceBack1));
  SavedTargetState& saved = Saved();
  // The snapshot is taken once; further copy phases before the next present keep the first one and
  // take no extra references.
  if (!saved.saved) {
    saved.colour = kernel::ReadGuestU32(guest::kCurrentColour);
    saved.depth = kernel::ReadGuestU32(guest::kCurrentDepth);
    saved.viewport = state.viewport;
    saved.scissor_count = state.scissor_count;
    std::memcpy(saved.scissors, state.scissor_rects, sizeof saved.scissors);
    for (int i = 0; i < 4; ++i) saved.textures[i] = kernel::ReadGuestU32(guest::kTextures + 4 * i);
    for (uint32_t r : {saved.colour, saved.depth, saved.textures[0], saved.textures[1], saved.textures[2],
                       saved.textures[3]}) {
      if (r != 0) GuestAddRef(ctx, r);
    }
    saved.saved = true;
  }
  // Bit 0 walks the push buffer first, so drawing queued for back 0 is recorded before back 0 is
  // copied to the front.
  if (flags & 1) {
    WalkPushBuffer(kernel::ReadGuestU32(guest::kPushPut));
    if (ActiveBackend()) {
      ActiveBackend()->CopyRects(MakeSurfaceDesc(Surface(kSurfaceBack0)), MakeSurfaceDesc(Surface(kSurfaceFront)), 0,
                                 0, 0, chain.back_buffer_scale_x, chain.back_buffer_scale_y);
    }
  }
  // The front surface becomes the colour target with no depth, and scissors are turned off, so the
  // whole front is drawable.
  SetRenderSurfaces(ctx, Surface(kSurfaceFront), 0);
  state.scissor_count = 0;
  FullSurfaceViewport();

  uint32_t& copy_texture_object = HostHeaders().copy_texture;
  // Made once and kept in HostHeaders, then reused on every later copy phase.
  if (copy_texture_object == 0) {
    copy_texture_object = kernel::AllocateSystemMemory(20, 16);
    kernel::ZeroGuest(copy_texture_object, 20);
    // Per the header layout: reference count 1, type 4 (texture).
    kernel::WriteGuestU32(copy_texture_object, 0x00040001);
  }
  const GuestResourceHeader back = kernel::ReadGuest<GuestResourceHeader>(Surface(kSurfaceBack0));
  // Supersampling scales the texture; a 640 x 480 back buffer at 2 x 2 gives a 1280 x 960 texture
  // over the same data.
  const uint32_t w = SurfaceWidth(back.size) * chain.supersample_x;
  const uint32_t h = SurfaceHeight(back.size) * chain.supersample_y;
  // Gives ceil(w / 16) - 1 in bits 24-31, the pitch field for w * 4 bytes rounded up to 64: w =
  // 640 gives 0x27, so the pitch is 40 * 64 = 2560 bytes.
  const uint32_t pitch_field = (((w << 20) + 0xF00000) & 0xFF000000) - 0x01000000;
  kernel::WriteGuestU32(copy_texture_object + 4, back.data);
  kernel::WriteGuestU32(copy_texture_object + 8, 0);
  kernel::WriteGuestU32(copy_texture_object + 12, back.format);
  kernel::WriteGuestU32(copy_texture_object + 16, (w - 1) | ((h - 1) << 12) | pitch_field);
  BindStageTexture(ctx, 0, copy_texture_object);
  // Stages 1 to 3 are emptied and their guest references released, so only the copy texture stays
  // bound.
  for (uint32_t stage = 1; stage < 4; ++stage) {
    const uint32_t slot = guest::kTextures + 4 * stage;
    if (const uint32_t texture = kernel::ReadGuestU32(slot); texture != 0) {
      kernel::WriteGuestU32(slot, 0);
      GuestRelease(ctx, texture);
    }
    state.textures[stage] = 0;
    DirtyTextures();
  }
  // Nanoseconds divided by 1e6 gives milliseconds.
  if (perf) PerfAddSwapPhase1((NowNs() - start) / 1e6);
}

uint32_t PresentPhase(X86Context& ctx) {
  // The first present fixes the title thread; later presents from other threads do not change it.
  if (TitleThreadId() == 0) {
    TitleThreadId() = platform::CurrentThreadId();
    PerfRegisterTitleThread();
  }
  CloseSplash();
  // A handover waits for at least two presents. The back end is flushed under the mutex, and the
  // handover is signalled only after the mutex is released.
  if (IsHandoverPending() && present_count.load() >= 2) {
    {
      std::lock_guard lock(DeviceMutex());
      if (ActiveBackend()) ActiveBackend()->Flush();
    }
    SignalHandover();
  }
  uint32_t swaps;
  {
    std::lock_guard lock(DeviceMutex());
    present_count.fetch_add(1);
    kernel::FocusGuestThread();
    runtime::SetKeptDisplaySurface(0);
    SwapChainState& chain = SwapChain();
    DeviceState& state = State();
    Backend* backend = ActiveBackend().get();
    if (backend != nullptr) {
      // The pending flag and its 768-byte ramp are picked by the parity of the swap count; a flag
      // of 1 is cleared before the ramp goes to the back end.
      const uint32_t i = kernel::ReadGuestU32(guest::kSwapCount) & 1;
      if (kernel::ReadGuestU32(guest::kGammaPending + 4 * i) == 1) {
        kernel::WriteGuestU32(guest::kGammaPending + 4 * i, 0);
        if (const uint8_t* ramp = kernel::GuestRange(guest::kGammaRampA + 768 * i, 768)) backend->SetGammaRamp(ramp);
      }
    }
    WalkPushBuffer(kernel::ReadGuestU32(guest::kPushPut));
    if (backend != nullptr) {
      // In copy mode the image to present is on the front surface, which CopyPhase filled;
      // otherwise it is on back 0.
      backend->Present(MakeSurfaceDesc(Surface(chain.copy_mode ? kSurfaceFront : kSurfaceBack0)));
    }
    // Rotates the data and lock words one slot forward: with two surfaces, front and back 0 swap;
    // with three, front takes back 1's memory, back 0 takes front's and back 1 takes back 0's.
    if (!chain.copy_mode) {
      const uint32_t n = chain.surface_count;
      const uint32_t last = Surface(n - 1);
      const uint32_t kept_data = kernel::ReadGuestU32(last + 4), kept_lock = kernel::ReadGuestU32(last + 8);
      for (uint32_t k = n - 1; k >= 1; --k) {
        kernel::WriteGuestU32(Surface(k) + 4, kernel::ReadGuestU32(Surface(k - 1) + 4));
        kernel::WriteGuestU32(Surface(k) + 8, kernel::ReadGuestU32(Surface(k - 1) + 8));
      }
      kernel::WriteGuestU32(Surface(0) + 4, kept_data);
      kernel::WriteGuestU32(Surface(0) + 8, kept_lock);
      // The current colour header now points at other memory, so its desc is read again.
      state.color_target = MakeSurfaceDesc(kernel::ReadGuestU32(guest::kCurrentColour));
    } else if (Saved().saved) {
      SavedTargetState& saved = Saved();
      SetRenderSurfaces(ctx, saved.colour, saved.depth);
      state.viewport = saved.viewport;
      state.scissor_count = saved.scissor_count;
      std::memcpy(state.scissor_rects, saved.scissors, sizeof saved.scissors);
      state.z_scale = DepthZScale(state);
      UpdateViewportConstants(state);
      kernel::WriteGuest(guest::kViewport, state.viewport);
      for (uint32_t stage = 0; stage < 4; ++stage) BindStageTexture(ctx, stage, saved.textures[stage]);
      ReleaseSavedSurfaces(ctx);
    }
    // The vertical-blank thread reads the count without the mutex.
    swaps = kernel::LoadGuestU32Relaxed(guest::kSwapCount) + 1;
    kernel::StoreGuestU32Relaxed(guest::kSwapCount, swaps);
  }
  // Frame pacing runs after the mutex is released, so other threads can use the device while it
  // waits.
  PaceFrame();
  return swaps;
}

uint32_t SwapCountLocked() {
  std::lock_guard lock(DeviceMutex());
  return kernel::ReadGuestU32(guest::kSwapCount);
}

// Adds a guest reference the way the game's getters do: straight into the
// count of the header.
uint32_t WithReference(uint32_t header) {
  // Bumps the low word of the header's common field in guest memory directly, without calling
  // GuestAddRef.
  if (header != 0) kernel::WriteGuestU32(header, kernel::ReadGuestU32(header) + 1);
  return header;
}

}  // namespace

void SetRenderSurfaces(X86Context& ctx, uint32_t colour, uint32_t depth) {
  // New references are taken before the old ones are released, so binding the same surface again
  // never brings its count to zero in between.
  if (colour != 0) GuestAddRef(ctx, colour);
  const uint32_t old_colour = kernel::ReadGuestU32(guest::kCurrentColour);
  const uint32_t old_depth = kernel::ReadGuestU32(guest::kCurrentDepth);
  kernel::WriteGuestU32(guest::kCurrentColour, colour);
  kernel::WriteGuestU32(guest::kCurrentDepth, depth);
  if (depth != 0) GuestAddRef(ctx, depth);
  if (old_colour != 0) GuestRelease(ctx, old_colour);
  if (old_depth != 0) GuestRelease(ctx, old_depth);
  // The descs are rebuilt from the guest headers on every call, even when the surfaces did not
  // change.
  State().color_target = MakeSurfaceDesc(colour);
  State().depth_target = MakeSurfaceDesc(depth);
}

void ReleaseSavedSurfaces(X86Context& ctx) {
  SavedTargetState& saved = Saved();
  if (!saved.saved) return;
  for (uint32_t r : {saved.colour, saved.depth, saved.textures[0], saved.textures[1], saved.textures[2],
                     saved.textures[3]}) {
    if (r != 0) GuestRelease(ctx, r);
  }
  // Resetting the struct clears saved, so the next copy phase takes a new snapshot.
  saved = SavedTargetState{};
}

uint32_t PresentCount() { return present_count.load(); }

}  // namespace gpu

using namespace gpu;

extern "C" {

void sub_0047C310(X86Context& ctx, unsigned char*) {
  uint32_t flags = StdcallArg(ctx, 1);
  // 0 means bits 0 and 2: in copy mode, copy back 0 to the front and then present.
  if (flags == 0) flags = 5;
  const bool copy_mode = SwapChain().copy_mode;
  uint32_t result;
  // Without copy mode and without bit 2, nothing is swapped; the call only returns the current
  // swap count.
  if (!copy_mode && !(flags & 4)) {
    result = SwapCountLocked();
  } else {
    // Bits 0 and 1 matter only in copy mode.
    if (copy_mode && (flags & 3)) CopyPhase(ctx, flags);
    result = (flags & 4) ? PresentPhase(ctx) : SwapCountLocked();
  }
  StdcallReturn(ctx, 1, result);
}

void sub_0047D920(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  uint32_t colour = StdcallArg(ctx, 1);
  // A colour of 0 keeps the current colour target and changes only depth.
  if (colour == 0) colour = kernel::ReadGuestU32(guest::kCurrentColour);
  SetRenderSurfaces(ctx, colour, StdcallArg(ctx, 2));
  FullSurfaceViewport();
  StdcallReturn(ctx, 2, 0);
}

void sub_0047DBA0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  SetRenderSurfaces(ctx, StdcallArg(ctx, 1), StdcallArg(ctx, 2));
  // Three arguments are popped although only two are read.
  StdcallReturn(ctx, 3, 0);
}

void sub_0047DCC0(X86Context& ctx, unsigned char*) {
  const int32_t index = static_cast<int32_t>(StdcallArg(ctx, 1));
  const SwapChainState& chain = SwapChain();
  // A negative index gives the front. Otherwise index + 1 is clamped to the last surface: with two
  // surfaces, indices 0 and 5 both give back 0.
  const uint32_t slot = index < 0 ? kSurfaceFront
                                  : std::min<uint32_t>(static_cast<uint32_t>(index) + 1, chain.surface_count - 1);
  StdcallReturn(ctx, 1, WithReference(chain.surfaces[slot]));
}

void sub_0047E3E0(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 0, WithReference(kernel::ReadGuestU32(guest::kCurrentColour)));
}

void sub_0047E400(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 0, WithReference(kernel::ReadGuestU32(guest::kCurrentDepth)));
}

void sub_0047FE50(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t count = StdcallArg(ctx, 1);
  const uint32_t rects = StdcallArg(ctx, 2);
  // Rects are 16 bytes each; a missing list, or one outside guest memory, is passed as count 0 and
  // null.
  const void* host_rects = count != 0 && rects != 0 ? kernel::GuestRange(rects, uint64_t{count} * 16) : nullptr;
  if (ActiveBackend()) {
    ActiveBackend()->Clear(GlobalDeviceState(), host_rects != nullptr ? count : 0, host_rects, StdcallArg(ctx, 3),
                           StdcallArg(ctx, 4), std::bit_cast<float>(StdcallArg(ctx, 5)), StdcallArg(ctx, 6));
  }
  StdcallReturn(ctx, 6, 0);
}

void sub_0047E0B0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t source = StdcallArg(ctx, 1);
  const SwapChainState& chain = SwapChain();
  float sx = 1.0f, sy = 1.0f;
  // Only a copy from front, back 0 or back 1 is scaled; supersample 2 with back-buffer scale 1
  // gives factors of 2. Any other source is 1:1.
  if (source != 0 && (source == chain.surfaces[0] || source == chain.surfaces[1] || source == chain.surfaces[2])) {
    sx = static_cast<float>(chain.supersample_x) * chain.back_buffer_scale_x;
    sy = static_cast<float>(chain.supersample_y) * chain.back_buffer_scale_y;
  }
  if (ActiveBackend()) {
    // The back end takes argument 3 before argument 2.
    ActiveBackend()->CopyRects(MakeSurfaceDesc(source), MakeSurfaceDesc(StdcallArg(ctx, 4)), StdcallArg(ctx, 3),
                               StdcallArg(ctx, 2), StdcallArg(ctx, 5), sx, sy);
  }
  StdcallReturn(ctx, 5, 0);
}

void sub_0047C400(X86Context& ctx, unsigned char*) {
  // Both floats arrive as raw argument bits; this call takes no mutex.
  SwapChain().back_buffer_scale_x = std::bit_cast<float>(StdcallArg(ctx, 1));
  SwapChain().back_buffer_scale_y = std::bit_cast<float>(StdcallArg(ctx, 2));
  StdcallReturn(ctx, 2, 0);
}

void sub_0047C8F0(X86Context& ctx, unsigned char*) {
  uint8_t ramp[768];
  // A ramp outside guest memory leaves both guest tables and the back end unchanged.
  if (kernel::CopyFromGuest(ramp, StdcallArg(ctx, 2), sizeof ramp)) {
    kernel::CopyToGuest(guest::kGammaRampA, ramp, sizeof ramp);
    kernel::CopyToGuest(guest::kGammaRampB, ramp, sizeof ramp);
    // The mutex is held only for the back-end call, after the guest tables are written.
    std::lock_guard lock(DeviceMutex());
    if (ActiveBackend()) ActiveBackend()->SetGammaRamp(ramp);
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_0047CFA0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t index = StdcallArg(ctx, 1);
  const uint32_t record = StdcallArg(ctx, 2);
  uint32_t words[6] = {};
  // Index 0 describes back 0 and index 1 the depth surface; any other index writes an all-zero
  // record.
  const uint32_t surface = index == 0 ? Surface(kSurfaceBack0) : index == 1 ? Surface(kSurfaceDepth) : 0;
  if (surface != 0) {
    const GuestResourceHeader header = kernel::ReadGuest<GuestResourceHeader>(surface);
    // Pitch from bits 24-31 of the size word: a field of 39 gives 2560 bytes, and 480 rows make
    // words[2] = 1228800.
    const uint32_t pitch = ((header.size >> 24) + 1) * 64;
    words[1] = kernel::PhysicalToVirtual(header.data);
    words[2] = SurfaceHeight(header.size) * pitch;
    words[3] = pitch;
  }
  // All six words are written, including the zero words 0, 4 and 5.
  kernel::CopyToGuest(record, words, sizeof words);
  StdcallReturn(ctx, 2, 0);
}

void sub_0047F8A0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  if (const uint32_t front = Surface(kSurfaceFront); front != 0) {
    const GuestResourceHeader header = kernel::ReadGuest<GuestResourceHeader>(front);
    const uint32_t pitch = ((header.size >> 24) + 1) * 64;
    const uint32_t bytes = SurfaceHeight(header.size) * pitch;
    const uint32_t address = kernel::PhysicalToVirtual(header.data);
    // The back-end read-back runs before guest memory is read below.
    if (ActiveBackend()) ActiveBackend()->ReadBack(address, bytes);
    // If the front's memory is outside guest memory, no file is written, but the size is still
    // logged.
    if (const uint8_t* pixels = kernel::GuestRange(address, bytes)) {
      runtime::WriteDisplayFile(header.common, header.format, header.size, pixels, bytes);
    }
    LogPrint(1, "d3d: PersistDisplay, %u bytes", bytes);
  }
  StdcallReturn(ctx, 0, 0);
}

}  // extern "C"
