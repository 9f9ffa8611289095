#pragma once

// Renderer start-up: decide whether the disk caches are used, honour a
// scheduled rebuild, load the files, restore the metadata and prewarm the
// pipelines it names on several threads.

#include "gpu/cache/cache_files.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace gpu {

// One pipeline to build; the blobs are the shader cache's own.
struct PsoBuildItem {
  uint64_t pso_key = 0;
  PsoKey key{};
  ID3DBlob* vs = nullptr;
  ID3DBlob* ps = nullptr;
  ID3DBlob* gs = nullptr;
};

struct PrewarmResult {
  ComPtr<ID3D12PipelineState> pipeline;
  uint8_t hit = 0;
  uint8_t miss = 0;
};

struct PrewarmContext {
  std::atomic<uint64_t>* next;
  const std::vector<PsoBuildItem>* items;
  D3D12Backend* renderer;
  std::vector<PrewarmResult>* results;
};

void InitShaderCache(D3D12Backend& renderer);
void PrewarmWorker(PrewarmContext context);

// XBE_NO_SHADER_CACHE as a non-zero integer, or "--no-shader-cache"
// anywhere in the command line.
bool ShaderCacheDisabledByUser();

// The readers of the three files (no renderer state but what they fill).
size_t LoadShadersFile(D3D12Backend& renderer);
void LoadPipelineLibrary(D3D12Backend& renderer);
std::optional<PipelineMeta> ReadPipelineMetaFile(const D3D12Backend& renderer);

// The pipeline description of a build item, with the point-sprite geometry
// shader applied. `elements` must outlive the description.
void DescribeBuildItem(const D3D12Backend& renderer, const PsoBuildItem& item,
                       D3D12_INPUT_ELEMENT_DESC (&elements)[16], D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

// Warms the renderer's built-in pipelines and the skin-mask pixel shader.
void WarmBuiltinPipelines(D3D12Backend& renderer);

}  // namespace gpu
