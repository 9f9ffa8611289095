// CPU cost of one presented frame of the renderer on lavapipe, with N guest
// clears (each over a rectangle) and N rectangle copies between drawn
// targets before the present. Guest surfaces live in guest memory as the
// game's would; the render thread is this thread. On lavapipe the GPU's own
// work runs on the CPU too and is part of the figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/command_line.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/frontend/device_state.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace {

// A linear X8R8G8B8 surface of w x h over fresh guest memory.
gpu::SurfaceDesc Surface(uint32_t width, uint32_t height) {
  const uint32_t pitch = (width * 4 + 63) & ~63u;
  const uint32_t header = kernel::AllocateSystemMemory(64, 64);
  const uint32_t data = kernel::AllocateSystemMemory(pitch * height, 4096);
  const uint32_t size = (width - 1) | ((height - 1) << 12) | ((pitch / 64 - 1) << 24);
  kernel::WriteGuest(header, gpu::GuestResourceHeader{0x00050001, data, 0, 0x1E00, size, 0});
  return {header, data, 0x1E00, size};
}

void BM_RendererFrame(benchmark::State& state) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zemtar-renderer-frame-bench";
  std::filesystem::create_directories(folder);
  setenv("XBE_EXE_DIR", folder.c_str(), 1);
  SetRawCommandLine(u"Zemtar --no-shader-cache");
  if (!kernel::ReserveGuestSpace()) {
    state.SkipWithError("no guest space");
    return;
  }
  kernel::ResetGuestMemoryForTest();

  auto renderer = std::make_unique<gpu::D3D12Backend>();
  if (!renderer->Init(640, 480)) {
    state.SkipWithError("no renderer");
    return;
  }
  auto device_state = std::make_unique<gpu::DeviceState>();
  gpu::MethodDirtyMask mask;
  gpu::ResetDeviceState(*device_state, mask);
  const gpu::SurfaceDesc back = Surface(640, 480);
  const gpu::SurfaceDesc source = Surface(256, 256);
  device_state->color_target = back;
  device_state->viewport = {0, 0, 640, 480, 0.0f, 1.0f};
  gpu::DeviceState source_state = *device_state;
  source_state.color_target = source;
  source_state.viewport = {0, 0, 256, 256, 0.0f, 1.0f};
  renderer->Clear(source_state, 0, nullptr, 0xF0, 0xFF336699, 1.0f, 0);

  const uint32_t lists = kernel::AllocateSystemMemory(64, 64);
  const uint32_t rect[4] = {0, 0, 64, 64};
  kernel::CopyToGuest(lists, rect, sizeof rect);
  const int32_t n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t clear_rect[4] = {i % 600, i % 440, i % 600 + 40, i % 440 + 40};
      renderer->Clear(*device_state, 1, clear_rect, 0xF0, 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8),
                      1.0f, 0);
      const uint32_t point[2] = {static_cast<uint32_t>(i % 576), static_cast<uint32_t>(i % 416)};
      kernel::CopyToGuest(lists + 16, point, sizeof point);
      renderer->CopyRects(source, back, 1, lists, lists + 16, 1.0f, 1.0f);
    }
    renderer->Present(back);
  }
  state.SetItemsProcessed(state.iterations());
  renderer.reset();
  SetRawCommandLine(u"");
}

BENCHMARK(BM_RendererFrame)->Arg(0)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
