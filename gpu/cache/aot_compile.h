#pragma once

// The ahead-of-time compile: before the first frame, compile every shader
// and build every pipeline the game is expected to need, unless the stamp of
// an earlier run says the caches already hold them.

#include "gpu/cache/aot_types.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <cstdint>
#include <string>

namespace gpu {

void RunAotCompile(D3D12Backend& renderer);
// Appends a job without source key unless its compile key is queued already.
void QueueAotShaderJob(AotScanResult& result, const std::string& text, const char* entry, const char* profile);

// One progress frame, through the renderer's progress_frame; nothing while
// it has none.
void DrawAotProgress(D3D12Backend& renderer, const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                     uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total);

// The pipeline key of a seed (all 184 bytes written).
PsoKey PsoKeyFromSeed(const PsoSeed& seed);

}  // namespace gpu
