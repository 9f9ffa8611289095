// CPU cost of one presented frame of the renderer on lavapipe, with N
// full-screen clear passes and N textured copies (blits) recorded before
// Present. No game window: an off-screen swap chain of 640x480.
//
// lavapipe renders on the same processors, so the time per frame includes
// its rasterisation; the N = 0 row is the renderer's fixed cost per present.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/command_line.h"
#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

struct Fixture {
  Fixture() {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr)
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    SetRawCommandLine(u"Zemtar --no-shader-cache");
    renderer = std::make_unique<gpu::D3D12Backend>();
    ok = renderer->Init(640, 480);
    if (!ok) return;
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_B8G8R8A8_UNORM, 640, 480, 1, 1, 1, 0,
                                                                    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    for (ID3D12Resource** texture : {target.GetAddressOf(), source.GetAddressOf()}) {
      renderer->device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
                                                IID_PPV_ARGS(texture));
    }
    renderer->device->CreateRenderTargetView(target.Get(), nullptr, renderer->RtvCpu(0));
  }

  // n clear passes and n blits into the target, then Present.
  void Frame(int n) {
    gpu::D3D12Backend& r = *renderer;
    if (n > 0) {
      r.Transition(target.Get(), target_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
      const D3D12_CPU_DESCRIPTOR_HANDLE rtv = r.RtvCpu(0);
      const D3D12_VIEWPORT viewport = {0, 0, 640, 480, 0, 1};
      const D3D12_RECT scissor = {0, 0, 640, 480};
      ID3D12PipelineState* clear = gpu::CreateClearPipeline(r, DXGI_FORMAT_B8G8R8A8_UNORM, 15);
      const float whole[4] = {0, 0, 1, 1};
      for (int i = 0; i < n; ++i) {
        r.command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        r.command_list->RSSetViewports(1, &viewport);
        r.command_list->RSSetScissorRects(1, &scissor);
        gpu::UploadAllocation colour;
        r.AllocUpload(256, 256, colour);
        const float value[4] = {i / 64.0f, 0.5f, 0.25f, 1.0f};
        std::memcpy(colour.cpu, value, sizeof(value));
        r.DrawFullscreenPass(clear, colour.gpu, r.AllocDescriptors(1), 0);
        r.BlitTexture(source.Get(), DXGI_FORMAT_B8G8R8A8_UNORM, whole, gpu::D3D12Backend::BlitParams{});
      }
      r.Transition(target.Get(), target_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    }
    r.Present(gpu::SurfaceDesc{});
  }

  test_support::TempDir dir;
  test_support::ScopedEnv exe_dir{"XBE_EXE_DIR", dir.path().string()};
  // Declared before the renderer: its destructor still submits work that reads them.
  Microsoft::WRL::ComPtr<ID3D12Resource> target, source;
  std::unique_ptr<gpu::D3D12Backend> renderer;
  uint32_t target_state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
  bool ok = false;
};

void BM_PresentWithClearsAndCopies(benchmark::State& state) {
  Fixture fixture;
  if (!fixture.ok) {
    state.SkipWithError("no Direct3D 12 device");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < 4; ++i) fixture.Frame(n);  // warm pipelines and slots
  for (auto _ : state) fixture.Frame(n);
  state.counters["clears"] = n;
  state.counters["copies"] = n;
}
BENCHMARK(BM_PresentWithClearsAndCopies)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
