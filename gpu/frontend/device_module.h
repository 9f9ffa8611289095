#pragma once

// The front end's module state shared by every Direct3D replacement.

#include <cstdint>
#include <memory>
#include <mutex>

#include "gpu/frontend/backend.h"
#include "runtime/x86_abi.h"

namespace gpu {

// Held by every replacement that calls the back end, calls guest routines
// or touches the push buffer; held across blocking back-end calls.
std::recursive_mutex& DeviceMutex();

// Empty until the first device creation, then the recording back end.
std::unique_ptr<Backend>& ActiveBackend();

// The guest's push buffer as the front end hands it out.
struct PushBufferState {
  uint32_t push_base = 0;
  uint32_t push_size = 0;
  uint32_t walked_to = 0;
  uint32_t push_start = 0;
};
PushBufferState& PushBuffer();

}  // namespace gpu

namespace gpu {

// The swap chain the front end made for the guest, and the present
// parameters it was made from.
struct SwapChainState {
  uint32_t surfaces[4] = {};  // front, back 0, back 1, depth
  uint32_t surface_count = 2;
  uint32_t supersample_x = 1;
  uint32_t supersample_y = 1;
  bool copy_mode = false;
  float back_buffer_scale_x = 1.0f;
  float back_buffer_scale_y = 1.0f;
  bool have_last_parameters = false;
  uint32_t last_parameters[11] = {};
  bool have_surface_key = false;
  uint32_t surface_key[6] = {};
  bool vblank_started = false;
};
SwapChainState& SwapChain();

// Guest headers the front end makes for itself, each on first use.
struct HostMadeHeaders {
  uint32_t repoint[4] = {};           // per stage, for re-pointed textures
  uint32_t copy_texture = 0;          // back buffer 0 shown as a texture
};
HostMadeHeaders& HostHeaders();

// Test hook: forgets every guest allocation the front end holds (push
// buffer, vertex ring, host-made headers) after the guest memory was reset.
void ForgetGuestAllocationsForTest();

// Host thread id of the first present; 0 until then.
uint32_t& TitleThreadId();

inline constexpr uint32_t kSurfaceFront = 0;
inline constexpr uint32_t kSurfaceBack0 = 1;
inline constexpr uint32_t kSurfaceBack1 = 2;
inline constexpr uint32_t kSurfaceDepth = 3;

// Binds the game's colour and depth surfaces with the guest's references.
void SetRenderSurfaces(X86Context& ctx, uint32_t colour, uint32_t depth);
// Drops what a copy-mode swap saved.
void ReleaseSavedSurfaces(X86Context& ctx);

// Width and height of a linear surface from its size word.
inline uint32_t SurfaceWidth(uint32_t size) { return (size & 0xFFF) + 1; }
inline uint32_t SurfaceHeight(uint32_t size) { return ((size >> 12) & 0xFFF) + 1; }

// Applies guest present parameters: swap-chain surfaces, the renderer on
// first use, viewport and targets. `name` is for the log.
void ApplyPresentParameters(X86Context& ctx, const char* name, uint32_t parameters);

// Makes the renderer for device creation: the Direct3D 12 back end unless a
// test put in its own. Replaced for tests through SetRendererFactory.
using RendererFactory = std::unique_ptr<Backend> (*)();
void SetRendererFactory(RendererFactory factory);

}  // namespace gpu
