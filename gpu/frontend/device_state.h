#pragma once

// The guest GPU state block: the NV2A register file the guest's Direct3D
// library writes, followed by the host-side draw state. The replacements
// write the one global instance on game threads; the recording back end
// copies what changed into its batches.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "gpu/frontend/shader_objects.h"

namespace gpu {

inline constexpr uint32_t kMethodAlphaTestEnable = 0x300;
inline constexpr uint32_t kMethodShadeMode = 0x37C;
inline constexpr uint32_t kShadeModeFlat = 0x1D00;

// Element i holds the last value written to NV2A method offset 4 * i.
using MethodShadow = std::array<uint32_t, 2048>;

// A guest surface as its resource header gave it when bound.
struct SurfaceDesc {
  uint32_t surface = 0;  // header address; 0 = none (then all words are 0)
  uint32_t data = 0;
  uint32_t format = 0;
  uint32_t size = 0;
  bool operator==(const SurfaceDesc&) const = default;
};
static_assert(sizeof(SurfaceDesc) == 16);

// The guest's Direct3D resource header, as laid out in guest memory.
struct GuestResourceHeader {
  uint32_t common;  // bits 0-15 refcount, 16-18 type, 19-22 guest use count
  uint32_t data;
  uint32_t lock;
  uint32_t format;  // bits 8-15 format code
  uint32_t size;    // linear surfaces: width-1, height-1 << 12, pitch/64-1 << 24
  uint32_t parent;
};
static_assert(sizeof(GuestResourceHeader) == 24);

inline constexpr uint32_t kResourceVertexBuffer = 0;
inline constexpr uint32_t kResourceIndexBuffer = 1;
inline constexpr uint32_t kResourcePalette = 3;
inline constexpr uint32_t kResourceTexture = 4;
inline constexpr uint32_t kResourceSurface = 5;
inline uint32_t ResourceType(uint32_t common) { return (common >> 16) & 7; }

struct StreamBinding {
  uint32_t buffer = 0;  // vertex-buffer header address
  uint32_t stride = 0;
};

struct Viewport {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float min_z = 0.0f;
  float max_z = 0.0f;
};

struct ScissorRect {
  int32_t x1, y1, x2, y2;
};

struct Material {
  float colours[4][4];
  float power;
};

// A fixed-function light exactly as the game passed it (104 bytes).
struct LightRecord {
  uint32_t type = 0;  // 1 point, 2 spot, 3 directional
  float values[25] = {};
};
static_assert(sizeof(LightRecord) == 104);

// Vertex data the render side installs for the length of one replayed draw.
struct StreamOverride {
  uint64_t data = 0;  // host pointer
  uint32_t first_vertex = 0;
  uint32_t vertex_count = 0;
};

struct DeviceState {
  MethodShadow method_shadow{};
  // By render-state number; 0 to 91 live in method_shadow instead.
  std::array<uint32_t, 166> render_states{};
  uint32_t texture_stage_states[4][32] = {};
  uint32_t textures[4] = {};
  uint32_t palettes[4] = {};
  StreamBinding streams[16];
  uint32_t index_buffer = 0;
  uint32_t index_data = 0;
  uint32_t base_vertex = 0;
  // Bit 0 set: a shader object; otherwise an FVF code.
  uint32_t vertex_shader_handle = 0;
  std::shared_ptr<VertexShader> vertex_shader;
  std::shared_ptr<PixelShader> pixel_shader;
  float vertex_constants[192][4] = {};
  float pixel_constants[16][4] = {};
  Viewport viewport;
  SurfaceDesc color_target;
  SurfaceDesc depth_target;
  uint32_t scissor_count = 0;
  ScissorRect scissor_rects[8] = {};
  float transforms[512][16] = {};
  Material material = {};
  LightRecord lights[8];
  uint32_t light_enable = 0;  // bit i: light i enabled
  float screen_offset[2] = {};
  float z_scale = 0.0f;
  StreamOverride stream_overrides[16];

  uint32_t Method(uint32_t offset) const { return method_shadow[offset / 4]; }
};

static_assert(offsetof(DeviceState, method_shadow) == 0);
static_assert(offsetof(DeviceState, render_states) == 8192);
static_assert(offsetof(DeviceState, vertex_shader) == 9544);
static_assert(offsetof(DeviceState, vertex_constants) == 9576);
static_assert(offsetof(DeviceState, transforms) == 13092);
static_assert(offsetof(DeviceState, stream_overrides) == 46776);
static_assert(sizeof(DeviceState) == 47032);

// One bit per 64-byte chunk of method_shadow. Writers set bits from any game
// thread; the recorder takes each word with an exchange, so a bit set while
// it visits is kept for the next recording.
struct MethodDirtyMask {
  std::atomic<uint64_t> words[2] = {};
  std::atomic<bool> valid = false;
};

DeviceState& GlobalDeviceState();
MethodDirtyMask& GlobalDirtyMask();

inline void MarkMethodDirty(MethodDirtyMask& mask, uint32_t offset) {
  mask.words[(offset >> 12) & 1].fetch_or(uint64_t{1} << ((offset >> 6) & 63), std::memory_order_relaxed);
}

// Stores a method value and marks its chunk. Offsets past the register file
// are ignored.
void WriteShadow(DeviceState& state, MethodDirtyMask& mask, uint32_t offset, uint32_t value);

// The reset values: all zero but a 640 x 480 viewport with depth 0 to 1 and
// the 24-bit depth scale; every dirty bit set and the mask in force.
void ResetDeviceState(DeviceState& state, MethodDirtyMask& mask);

// {address, data, format, size} from the guest header; all zero for 0 or a
// header outside guest memory.
SurfaceDesc MakeSurfaceDesc(uint32_t surface);

// 65535 for a bound 16-bit depth format (codes 0x2C, 0x30), else 16777215.
float DepthZScale(const DeviceState& state);

// c[58] = viewport scale, c[59] = viewport offset, unless the game turned
// the reserved constants off.
void UpdateViewportConstants(DeviceState& state);
bool& ViewportConstantsOff();

}  // namespace gpu
