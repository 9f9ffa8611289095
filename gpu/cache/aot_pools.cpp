/*
 * Runs the ahead-of-time compile's two worker pools: one compiles shaders with D3DCompile and the
 * other builds pipelines. In both, every worker claims the next index from a shared atomic cursor
 * and writes only that index's slot. It also bumps the shared progress counter whether or not its
 * item succeeded. Coordinate owns the heap argument record, hands copies of it to the extra
 * threads, joins them and then raises done.
 */
#include "gpu/cache/aot_pools.h"

#include "gpu/cache/pso_key.h"
#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/thread/thread.h"

#include <memory>
#include <thread>

namespace gpu {

namespace {

void CompileWorker(CompilePoolArgs args) {
  for (;;) {
    const uint64_t i = args.next->fetch_add(1);
    if (i >= args.order->size()) return;
    const ShaderJob& job = args.scan->jobs[(*args.order)[i]];
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    const HRESULT result = D3DCompile(job.text.data(), job.text.size(), nullptr, nullptr, nullptr, job.entry.c_str(),
                                      job.profile.c_str(), 0, 0, code.GetAddressOf(), errors.GetAddressOf());
    // Slots follow positions in the order vector, not job indices. A failed or empty compile
    // leaves its slot null but still counts as progress.
    if (SUCCEEDED(result) && code && code->GetBufferSize() > 0) (*args.slots)[i] = code;
    args.progress->fetch_add(1);
  }
}

void PsoWorker(PsoPoolArgs args) {
  D3D12Backend& renderer = *args.renderer;
  for (;;) {
    const uint64_t i = args.next->fetch_add(1);
    if (i >= args.items->size()) return;
    const PsoBuildItem& item = (*args.items)[i];
    D3D12_INPUT_ELEMENT_DESC elements[16];
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
    // DescribeBuildItem fills both the element array and desc. The array lives in this frame for
    // the whole iteration.
    DescribeBuildItem(renderer, item, elements, desc);
    const std::wstring name = DrawPipelineName(item.pso_key);
    ComPtr<ID3D12PipelineState> pso;
    bool loaded = false;
    // A pipeline already stored in the library under this draw name is loaded first; it is created
    // on the device only when that fails.
    if (ID3D12PipelineLibrary* library = renderer.cache.library.Get()) {
      loaded = SUCCEEDED(library->LoadGraphicsPipeline(name.c_str(), &desc, IID_PPV_ARGS(pso.GetAddressOf()))) && pso;
      if (!loaded) pso.Reset();
    }
    if (!loaded && renderer.device &&
        FAILED(renderer.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(pso.GetAddressOf())))) {
      pso.Reset();
    }
    if (pso) (*args.slots)[i] = pso;
    args.progress->fetch_add(1);
  }
}

template <typename Args, typename Worker>
void Coordinate(Args* args, Worker worker) {
  platform::UnpinCurrentThread();  // the pool's workers inherit this
  std::unique_ptr<Args> owned(args);
  const Args copy = *owned;
  const uint32_t count = *copy.workers;
  std::vector<std::thread> threads;
  // The coordinator is itself the first worker, so count is the total thread number; a count of 0
  // or 1 starts no extra threads.
  for (uint32_t t = 1; t < count; ++t) threads.emplace_back(worker, copy);
  worker(copy);
  for (std::thread& thread : threads) thread.join();
  // Raised only after every worker has joined, so all slots and the progress count are final by
  // then.
  copy.done->store(true, std::memory_order_release);
}

}  // namespace

uint32_t PoolThreadCount(uint32_t hardware_threads) {
  // Example: 1 or 2 hardware threads give 2, 8 give 8, 32 give 16.
  if (hardware_threads < 3) return 2;
  return hardware_threads > 16 ? 16 : hardware_threads;
}

void ParallelCompile(CompilePoolArgs* args) { Coordinate(args, CompileWorker); }
void ParallelBuildPsos(PsoPoolArgs* args) { Coordinate(args, PsoWorker); }

}  // namespace gpu
