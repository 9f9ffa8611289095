#pragma once

// A renderer on lavapipe with guest memory: a 640 x 480 linear colour
// surface, one vertex buffer and room for textures, and helpers that lay out
// guest headers, draw through the renderer and read the target's pixels.

#include <cstring>
#include <memory>
#include <vector>

#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/frontend/device_state.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "tests/gpu/d3d12/renderer_fixture.h"

namespace draw_test {

constexpr uint32_t kColourHeader = 0x80001000;
constexpr uint32_t kVertexHeader = 0x80001100;
constexpr uint32_t kTextureHeader = 0x80001200;  // + 0x40 per texture
constexpr uint32_t kPaletteHeader = 0x80001400;
constexpr uint32_t kColourData = 0x00100000;  // physical
constexpr uint32_t kVertexData = 0x00300000;
constexpr uint32_t kTextureData = 0x00400000;  // + 0x10000 per texture
constexpr uint32_t kPaletteData = 0x00500000;
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

inline uint32_t Virtual(uint32_t physical) { return 0x80000000 + physical; }

inline void WriteHeader(uint32_t at, uint32_t type, uint32_t data, uint32_t format, uint32_t size) {
  const gpu::GuestResourceHeader header{(type << 16) | 1, data, 0, format, size};
  kernel::CopyToGuest(at, &header, sizeof header);
}

// Format word of a swizzled texture: code, levels, log2 sizes, 2D/3D, cube.
inline uint32_t TextureFormat(uint32_t code, uint32_t log_w, uint32_t log_h, uint32_t levels = 1, bool cube = false,
                              uint32_t log_d = 0) {
  return (cube ? 4u : 0u) | (log_d ? 3u : 2u) << 4 | code << 8 | levels << 16 | log_w << 20 | log_h << 24 |
         log_d << 28;
}

// Address bits of a swizzled level: x and y bits interleaved from bit 0.
inline uint32_t Swizzle(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  uint32_t out = 0, bit = 0;
  for (uint32_t m = 1; m < w || m < h; m <<= 1) {
    if (m < w) out |= ((x & m) ? 1u : 0u) << bit++;
    if (m < h) out |= ((y & m) ? 1u : 0u) << bit++;
  }
  return out;
}

class DrawTest : public test_support::RendererTest {
 public:
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_TRUE(kernel::ReserveGuestSpace());
    kernel::ResetGuestMemoryForTest();
    WriteHeader(kColourHeader, gpu::kResourceSurface, kColourData, 0x12u << 8,
                (kWidth - 1) | (kHeight - 1) << 12 | (kWidth * 4 / 64 - 1) << 24);
    WriteHeader(kVertexHeader, gpu::kResourceVertexBuffer, kVertexData, 0, 0);
    gpu::MethodDirtyMask mask;
    gpu::ResetDeviceState(state, mask);
    state.color_target = gpu::MakeSurfaceDesc(kColourHeader);
    state.render_states[139] = 0x1B02;  // solid
    state.method_shadow[0x358 / 4] = 0x01010101;
    for (auto& stage : state.texture_stage_states) {
      stage[12] = stage[16] = 1;  // disabled
      stage[3] = stage[4] = stage[5] = 1;
      stage[0] = stage[1] = stage[2] = 3;
    }
    // Stage 0 passes the diffuse colour.
    state.texture_stage_states[0][12] = state.texture_stage_states[0][16] = 2;
    state.texture_stage_states[0][14] = state.texture_stage_states[0][18] = 0;
  }

  // Stage 0 = texture x diffuse.
  void ModulateTexture(uint32_t index, uint32_t header) {
    state.textures[index] = header;
    uint32_t* tss = state.texture_stage_states[index];
    tss[12] = tss[16] = 4;
    tss[14] = tss[18] = 2;
    tss[15] = tss[19] = 0;
  }

  // Guest bytes of vertices.
  template <typename T>
  void WriteVertices(const std::vector<T>& vertices, uint32_t stride) {
    kernel::CopyToGuest(Virtual(kVertexData), vertices.data(), vertices.size() * sizeof(T));
    state.streams[0] = {kVertexHeader, stride};
  }

  // A vertex program's input: a screen-space position and a colour.
  struct ProgramVertex {
    float x, y, z, w;
    uint32_t colour;
  };
  // The vertices drawn by a program of two moves: oD0 = v3, oPos = v0
  // (already in screen space).
  void UsePassThroughProgram(const std::vector<ProgramVertex>& vertices) {
    WriteVertices(vertices, sizeof(ProgramVertex));
    auto shader = std::make_shared<gpu::VertexShader>();
    shader->handle = 0x1001;
    shader->program = {0, 0x0020061B, 0x08000000, 0x0000F818, 0, 0x0020001B, 0x08000000, 0x0000F801};
    shader->attributes[0] = {0, 0, 0x42};
    shader->attributes[3] = {0, 16, 0x40};
    shader->strides[0] = sizeof(ProgramVertex);
    state.vertex_shader = shader;
    state.vertex_shader_handle = shader->handle;
  }

  // A screen-space quad (x, y, z, rhw, diffuse, u, v) over [x0, x1) x [y0, y1).
  void Quad(float x0, float y0, float x1, float y1, uint32_t diffuse = 0xFFFFFFFF) {
    struct V {
      float x, y, z, rhw;
      uint32_t diffuse;
      float u, v;
    };
    WriteVertices(std::vector<V>{{x0, y0, 0, 1, diffuse, 0, 0},
                                 {x1, y0, 0, 1, diffuse, 1, 0},
                                 {x0, y1, 0, 1, diffuse, 0, 1},
                                 {x1, y1, 0, 1, diffuse, 1, 1}},
                  sizeof(V));
    state.vertex_shader_handle = 0x144;  // XYZRHW | DIFFUSE | TEX1
  }

  // The colour target's pixels at guest size (the target is read at host
  // size and sampled at the guest pixel centres).
  std::vector<uint32_t> ReadColour() {
    gpu::D3D12Backend& r = *renderer_;
    auto found = r.render_targets.find(uint64_t{Virtual(kColourData)} * 2);
    if (found == r.render_targets.end()) return {};
    gpu::RenderTarget& target = found->second;
    r.Transition(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    std::vector<uint8_t> bytes;
    if (!r.CopyToReadback(target.resource.Get(), target.host_width, target.host_height, bytes)) return {};
    std::vector<uint32_t> out(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t hx = (2 * x + 1) * target.host_width / (2 * kWidth);
        const uint32_t hy = (2 * y + 1) * target.host_height / (2 * kHeight);
        std::memcpy(&out[y * kWidth + x], bytes.data() + (uint64_t{hy} * target.host_width + hx) * 4, 4);
      }
    return out;
  }

  gpu::DeviceState state;
};

}  // namespace draw_test
