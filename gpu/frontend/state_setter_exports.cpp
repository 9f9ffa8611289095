/*
 * Handle the game's device state-setting calls. Each handler reads stdcall arguments from the
 * guest stack, updates the host DeviceState and, for many states, the guest's own copy at fixed
 * guest addresses, then pops its arguments. Render states 0–91 become NV2A method writes through
 * WriteShadow, with offsets taken from a guest encoding table, while higher and deferred states
 * are kept only as values. Texture, palette, stream and index-buffer binds add a guest reference
 * to the new object before releasing the old one. The light calls record the light and then run
 * the game's own routine.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/state_setters.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;
using namespace gpu;

namespace {

DeviceState& State() { return GlobalDeviceState(); }

void WriteGuestViewport() { kernel::CopyToGuest(guest::kViewport, &State().viewport, sizeof(Viewport)); }

// Recomputes the depth scale and viewport constants and refreshes the guest copy after any
// viewport or screen-offset change.
void RefreshViewport() {
  State().z_scale = DepthZScale(State());
  UpdateViewportConstants(State());
  WriteGuestViewport();
}

void SetRenderState(uint32_t n, uint32_t value) {
  DeviceState& state = State();
  // States above 165 are ignored. For 0–91, the guest table word for n is masked with 0x1FFC to a
  // word-aligned method offset and written through WriteShadow. The guest render-state array is
  // updated in both cases.
  if (n > 165) return;
  if (n <= 91) {
    const uint32_t method = kernel::ReadGuestU32(guest::kRenderStateEncode + 4 * n) & 0x1FFC;
    WriteShadow(state, GlobalDirtyMask(), method, value);
  } else {
    state.render_states[n] = value;
  }
  kernel::WriteGuestU32(guest::kRenderStates + 4 * n, value);
}

// Deferred states are stored in the host and guest arrays only, with no method write.
void SetDeferredState(X86Context& ctx, uint32_t n) {
  const uint32_t value = StdcallArg(ctx, 1);
  State().render_states[n] = value;
  kernel::WriteGuestU32(guest::kRenderStates + 4 * n, value);
  StdcallReturn(ctx, 1, 0);
}

void SetStageState(uint32_t stage, uint32_t n, uint32_t value, bool guest_copy) {
  // The stage is masked to 0–3, so stage 5 writes stage 1. Each guest stage holds 32 words (128
  // bytes), which matches the n ≤ 31 check in sub_0047A8B0.
  stage &= 3;
  State().texture_stage_states[stage][n] = value;
  if (guest_copy) kernel::WriteGuestU32(guest::kTextureStageStates + 128 * stage + 4 * n, value);
}

// Logs, then traps at the call's return address; it never returns.
[[noreturn]] void MissingGameRoutine(X86Context& ctx, const char* name) {
  LogPrint(kLogError, "d3d: the game code has no %s", name);
  x86_trap(ctx, runtime::StdcallReturnAddress(ctx), "missing game routine");
}

// Runs the game's own routine found by export name and traps if no such export exists.
void RunGameRoutine(X86Context& ctx, unsigned char* mem, const char* name) {
  const TranslatedFunction game = runtime::FindGameCodeExport(name);
  if (game == nullptr) MissingGameRoutine(ctx, name);
  game(ctx, mem);
}

}  // namespace

extern "C" {

void sub_0047E420(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t address = StdcallArg(ctx, 1);
  // A null address keeps the current viewport but still clears the scissors and refreshes.
  if (address != 0) kernel::CopyFromGuest(&State().viewport, address, sizeof(Viewport));
  State().scissor_count = 0;
  RefreshViewport();
  StdcallReturn(ctx, 1, 0);
}

void sub_0047F520(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // The count is clamped to 8 rects of 16 bytes each; a failed copy sets the count back to 0.
  const uint32_t n = std::min<uint32_t>(StdcallArg(ctx, 1), 8);
  const uint32_t rects = StdcallArg(ctx, 3);
  State().scissor_count = n;
  if (n != 0 && !kernel::CopyFromGuest(State().scissor_rects, rects, 16ull * n)) State().scissor_count = 0;
  StdcallReturn(ctx, 3, 0);
}

void sub_0047F9D0(X86Context& ctx, unsigned char*) {
  // Both arguments are float bit patterns.
  State().screen_offset[0] = std::bit_cast<float>(StdcallArg(ctx, 1));
  State().screen_offset[1] = std::bit_cast<float>(StdcallArg(ctx, 2));
  RefreshViewport();
  StdcallReturn(ctx, 2, 0);
}

void sub_004798B0(X86Context& ctx, unsigned char*) {
  // A register call: the method comes in ecx and the value in edx. The handler returns 0 in eax
  // and pops one stack word itself.
  WriteShadow(State(), GlobalDirtyMask(), ctx.ecx & 0x1FFC, ctx.edx);
  ctx.eax = 0;
  ctx.esp += 4;
}

void sub_004798E0(X86Context& ctx, unsigned char*) {
  SetRenderState(StdcallArg(ctx, 1), StdcallArg(ctx, 2));
  StdcallReturn(ctx, 2, 0);
}

void sub_0047A6A0(X86Context& ctx, unsigned char*) {
  SetStageState(StdcallArg(ctx, 1), 28, StdcallArg(ctx, 2), true);
  StdcallReturn(ctx, 2, 0);
}

void sub_0047A7B0(X86Context& ctx, unsigned char*) {
  const uint32_t n = StdcallArg(ctx, 2);
  // Only states 22–27 are accepted, and they are kept on the host only.
  if (n >= 22 && n <= 27) SetStageState(StdcallArg(ctx, 1), n, StdcallArg(ctx, 3), false);
  StdcallReturn(ctx, 3, 0);
}

void sub_0047A820(X86Context& ctx, unsigned char*) {
  SetStageState(StdcallArg(ctx, 1), 29, StdcallArg(ctx, 2), false);
  StdcallReturn(ctx, 2, 0);
}

void sub_0047A860(X86Context& ctx, unsigned char*) {
  SetStageState(StdcallArg(ctx, 1), 30, StdcallArg(ctx, 2), false);
  StdcallReturn(ctx, 2, 0);
}

void sub_0047A8B0(X86Context& ctx, unsigned char*) {
  const uint32_t n = StdcallArg(ctx, 2);
  if (n <= 31) SetStageState(StdcallArg(ctx, 1), n, StdcallArg(ctx, 3), true);
  StdcallReturn(ctx, 3, 0);
}

void sub_0047CA10(X86Context& ctx, unsigned char*) {
  const uint32_t n = StdcallArg(ctx, 1);
  float matrix[16];
  // Indices 0–9 are accepted. The guest copy uses 64-byte matrices at index n, while the host slot
  // comes from TransformSlot.
  if (n <= 9 && kernel::CopyFromGuest(matrix, StdcallArg(ctx, 2), sizeof matrix)) {
    kernel::CopyToGuest(guest::kTransforms + 64 * n, matrix, sizeof matrix);
    std::memcpy(State().transforms[TransformSlot(n)], matrix, sizeof matrix);
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_0047CC00(X86Context& ctx, unsigned char*) {
  Material material;
  // The material changes only when the guest copy succeeds.
  if (kernel::CopyFromGuest(&material, StdcallArg(ctx, 1), sizeof material)) State().material = material;
  StdcallReturn(ctx, 1, 0);
}

void sub_0047E650(X86Context& ctx, unsigned char* mem) {
  {
    // The lock scope ends before the game routine runs, so the game code runs without DeviceMutex
    // held.
    std::lock_guard lock(DeviceMutex());
    const uint32_t index = StdcallArg(ctx, 1);
    const uint32_t address = StdcallArg(ctx, 2);
    LightRecord light;
    if (index <= 7 && address != 0 && kernel::CopyFromGuest(&light, address, sizeof light)) {
      State().lights[index] = light;
    }
  }
  RunGameRoutine(ctx, mem, "sub_0047E650");
}

void sub_0047E910(X86Context& ctx, unsigned char* mem) {
  {
    std::lock_guard lock(DeviceMutex());
    const uint32_t index = StdcallArg(ctx, 1);
    // Indices 0–7 map to bits of light_enable; any other index only runs the game routine.
    if (index <= 7) {
      if (StdcallArg(ctx, 2) != 0) {
        State().light_enable |= 1u << index;
      } else {
        State().light_enable &= ~(1u << index);
      }
    }
  }
  RunGameRoutine(ctx, mem, "sub_0047E910");
}

void sub_0047EAA0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t stage = StdcallArg(ctx, 1) & 3;
  const uint32_t texture = StdcallArg(ctx, 2);
  const uint32_t slot = guest::kTextures + 4 * stage;
  const uint32_t old = kernel::ReadGuestU32(slot);
  // Rebinding the same texture rewrites the slot without touching reference counts. A new texture
  // is referenced before the old one is released.
  if (texture != old) {
    if (texture != 0) GuestAddRef(ctx, texture);
    kernel::WriteGuestU32(slot, texture);
    if (old != 0) GuestRelease(ctx, old);
  } else {
    kernel::WriteGuestU32(slot, texture);
  }
  State().textures[stage] = texture;
  // Sets the 0x4800 bits in the guest dirty flags on every call.
  kernel::WriteGuestU32(guest::kDirtyFlags, kernel::ReadGuestU32(guest::kDirtyFlags) | 0x4800);
  StdcallReturn(ctx, 2, 0);
}

void sub_0047EC80(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t stage = StdcallArg(ctx, 1) & 3;
  const uint32_t palette = StdcallArg(ctx, 2);
  const uint32_t slot = guest::kPalettes + 4 * stage;
  const uint32_t old = kernel::ReadGuestU32(slot);
  // The reference is added before the release, so rebinding the same palette never drops its count
  // to zero in between.
  if (palette != 0) GuestAddRef(ctx, palette);
  kernel::WriteGuestU32(slot, palette);
  if (old != 0) GuestRelease(ctx, old);
  State().palettes[stage] = palette;
  StdcallReturn(ctx, 2, 0);
}

void sub_0047CD30(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // The stage comes from bits 6–7 of ecx. One 20-byte header per stage is allocated and zeroed on
  // first use, then reused.
  const uint32_t stage = (ctx.ecx >> 6) & 3;
  uint32_t& header = HostHeaders().repoint[stage];
  if (header == 0) {
    header = kernel::AllocateSystemMemory(20, 16);
    kernel::ZeroGuest(header, 20);
  }
  const uint32_t current = State().textures[stage];
  // Copies the bound texture's 20 bytes into the header unless the header is already bound. The
  // word at +4 is then set from edx and the word at +12 from the first stack argument. The guest
  // texture slot and reference counts are left unchanged.
  if (current != 0 && current != header) {
    uint8_t bytes[20];
    if (kernel::CopyFromGuest(bytes, current, sizeof bytes)) kernel::CopyToGuest(header, bytes, sizeof bytes);
  }
  kernel::WriteGuestU32(header + 4, ctx.edx);
  kernel::WriteGuestU32(header + 12, StdcallArg(ctx, 1));
  State().textures[stage] = header;
  StdcallReturn(ctx, 1, 0);
}

void sub_00480D90(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // The stream index is masked to 0–15. Guest entries are 12 bytes, with the stride at +0 and the
  // buffer at +8, and references are handled as for textures.
  const uint32_t stream = StdcallArg(ctx, 1) & 15;
  const uint32_t buffer = StdcallArg(ctx, 2);
  const uint32_t stride = StdcallArg(ctx, 3);
  const uint32_t entry = guest::kStreams + 12 * stream;
  const uint32_t old = kernel::ReadGuestU32(entry + 8);
  if (buffer != old && buffer != 0) GuestAddRef(ctx, buffer);
  kernel::WriteGuestU32(entry, stride);
  kernel::WriteGuestU32(entry + 8, buffer);
  if (buffer != old && old != 0) GuestRelease(ctx, old);
  State().streams[stream] = {buffer, stride};
  StdcallReturn(ctx, 3, 0);
}

void sub_0047ED10(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t buffer = StdcallArg(ctx, 1);
  const uint32_t base_vertex = StdcallArg(ctx, 2);
  const uint32_t old = kernel::ReadGuestU32(guest::kIndexBuffer);
  // The index data is the word at offset 4 of the buffer object; a null buffer gives 0.
  const uint32_t data = buffer != 0 ? kernel::ReadGuestU32(buffer + 4) : 0;
  if (buffer != old && buffer != 0) GuestAddRef(ctx, buffer);
  kernel::WriteGuestU32(guest::kIndexData, data);
  kernel::WriteGuestU32(guest::kIndexBuffer, buffer);
  kernel::WriteGuestU32(guest::kBaseVertexIndex, base_vertex);
  if (buffer != old && old != 0) GuestRelease(ctx, old);
  State().index_buffer = buffer;
  State().index_data = data;
  State().base_vertex = base_vertex;
  StdcallReturn(ctx, 2, 0);
}

// Each generated handler stores one deferred render state, the second macro argument, from the
// call's single stack argument.
#define DEFERRED_STATE(name, n) \
  void name(X86Context& ctx, unsigned char*) { SetDeferredState(ctx, n); }
DEFERRED_STATE(sub_00479880, 136)
DEFERRED_STATE(sub_0047A650, 137)
DEFERRED_STATE(sub_0047A1B0, 138)
DEFERRED_STATE(sub_0047A520, 139)
DEFERRED_STATE(sub_0047A570, 140)
DEFERRED_STATE(sub_0047A5D0, 141)
DEFERRED_STATE(sub_0047A2B0, 142)
DEFERRED_STATE(sub_0047B1D0, 143)
DEFERRED_STATE(sub_0047B260, 144)
DEFERRED_STATE(sub_0047B300, 145)
DEFERRED_STATE(sub_0047A270, 146)
DEFERRED_STATE(sub_0047A200, 147)
DEFERRED_STATE(sub_0047A2F0, 148)
DEFERRED_STATE(sub_0047A4C0, 150)
DEFERRED_STATE(sub_0047A130, 151)
DEFERRED_STATE(sub_0047B540, 152)
DEFERRED_STATE(sub_0047B5C0, 153)
DEFERRED_STATE(sub_0047B4E0, 154)
DEFERRED_STATE(sub_0047B510, 155)
DEFERRED_STATE(sub_0047A170, 156)
DEFERRED_STATE(sub_0047A350, 157)
DEFERRED_STATE(sub_0047B610, 158)
DEFERRED_STATE(sub_0047A3C0, 159)
DEFERRED_STATE(sub_0047B370, 160)
DEFERRED_STATE(sub_0047B3A0, 161)
DEFERRED_STATE(sub_0047B410, 162)
DEFERRED_STATE(sub_0047B480, 163)
DEFERRED_STATE(sub_0047B4A0, 164)
DEFERRED_STATE(sub_0047B4C0, 165)
#undef DEFERRED_STATE

}  // extern "C"
