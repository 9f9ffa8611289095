// Draws per second through the renderer's whole draw path on lavapipe:
// vertex assembly, target and texture binding, warm shader and pipeline
// lookups, constants, descriptor tables and the command list, with a
// Present every 100 draws. "host_share" is the part of the wall time spent
// recording draws (the renderer's code plus the runtime's command
// recording); the rest is Present, which submits and waits for the Vulkan
// driver (lavapipe executes the command lists on its own CPU threads).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/frontend/device_state.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace {

constexpr uint32_t kColourHeader = 0x80001000, kVertexHeader = 0x80001100, kTextureHeader = 0x80001200;
constexpr uint32_t kColourData = 0x100000, kVertexData = 0x300000, kTextureData = 0x400000;

void Header(uint32_t at, uint32_t type, uint32_t data, uint32_t format, uint32_t size) {
  const gpu::GuestResourceHeader header{(type << 16) | 1, data, 0, format, size};
  kernel::CopyToGuest(at, &header, sizeof header);
}

void DrawPath(benchmark::State& bench) {
  if (std::getenv("VK_ICD_FILENAMES") == nullptr)
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("XBE_PERF", "1", 1);  // Draw's own timer; read once per process
  SetRawCommandLine(u"Zemtar --no-shader-cache");
  kernel::ReserveGuestSpace();
  kernel::ResetGuestMemoryForTest();
  Header(kColourHeader, gpu::kResourceSurface, kColourData, 0x12u << 8, 639 | 479 << 12 | 39 << 24);
  Header(kVertexHeader, gpu::kResourceVertexBuffer, kVertexData, 0, 0);
  Header(kTextureHeader, gpu::kResourceTexture, kTextureData, 2u << 4 | 0x06u << 8 | 1u << 16 | 6u << 20 | 6u << 24,
         0);
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
  };
  const V quad[4] = {{0, 0, 0, 1, ~0u, 0, 0}, {64, 0, 0, 1, ~0u, 1, 0}, {0, 64, 0, 1, ~0u, 0, 1}, {64, 64, 0, 1, ~0u, 1, 1}};
  kernel::CopyToGuest(0x80000000 + kVertexData, quad, sizeof quad);

  auto state = std::make_unique<gpu::DeviceState>();
  gpu::MethodDirtyMask mask;
  gpu::ResetDeviceState(*state, mask);
  state->color_target = gpu::MakeSurfaceDesc(kColourHeader);
  state->render_states[139] = 0x1B02;
  state->method_shadow[0x358 / 4] = 0x01010101;
  state->streams[0] = {kVertexHeader, sizeof(V)};
  state->vertex_shader_handle = 0x144;
  state->textures[0] = kTextureHeader;
  uint32_t* tss = state->texture_stage_states[0];
  tss[12] = tss[16] = 4;
  tss[14] = tss[18] = 2;
  state->texture_stage_states[1][12] = state->texture_stage_states[1][16] = 1;

  gpu::D3D12Backend renderer;
  if (!renderer.Init(640, 480)) {
    bench.SkipWithError("renderer start-up failed");
    return;
  }
  renderer.Draw(*state, 6, 0, 4, nullptr);  // warm: shaders and pipeline made here
  renderer.Present(gpu::SurfaceDesc{});
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Clock::duration host{};
  uint64_t draws = 0;
  for (auto _ : bench) {
    const auto recording = Clock::now();
    for (int i = 0; i < 100; ++i) {
      // A changing constant keeps the DC upload and its comparison in the path.
      state->method_shadow[0xA60 / 4] = static_cast<uint32_t>(draws + i);
      renderer.Draw(*state, 6, 0, 4, nullptr);
    }
    host += Clock::now() - recording;
    renderer.Present(state->color_target);
    draws += 100;
  }
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double host_ms = std::chrono::duration<double, std::milli>(host).count();
  bench.counters["draws_per_s"] = benchmark::Counter(static_cast<double>(draws), benchmark::Counter::kIsRate);
  bench.counters["host_share"] = wall_ms > 0 ? host_ms / wall_ms : 0.0;
  bench.counters["driver_share"] = wall_ms > 0 ? 1.0 - host_ms / wall_ms : 0.0;
}
BENCHMARK(DrawPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
