#pragma once

// The draw's pipeline lookup and the skin-mask pipeline of a draw key.

#include "gpu/cache/pso_key.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <string>

namespace gpu {

// Borrowed pipeline, or null (also for a key whose creation failed before).
ID3D12PipelineState* GetRuntimePso(D3D12Backend& renderer, const PsoKey& key, ID3DBlob* vs, ID3DBlob* ps);
// Borrowed skin-mask pipeline, or null; null vertex blob gives null.
ID3D12PipelineState* BuildSkinMaskPso(D3D12Backend& renderer, const PsoKey& key, ID3DBlob* vs);

// The point-sprite geometry shader for `spr` (0: the generated one), compiled
// through CompileShader; null when it does not compile.
ID3DBlob* PointSpriteGeometryShader(D3D12Backend& renderer, uint32_t spr);
const std::string& PointSpriteShaderText();
const std::string& PatchedSpriteShaderText();

}  // namespace gpu
