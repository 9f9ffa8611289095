#pragma once

// The renderer's fixed pipelines: a textured blit with box-filtered
// supersampling, brightness and gamma lookup; a solid clear under a write
// mask; a depth copy writing SV_Depth; the skin-mask pixel shader; and the
// point-sprite geometry shader. They are compiled and created through the
// shader and pipeline caches under fixed names, so they persist like any
// other pipeline. The table of made pipelines lives in the renderer.

#include "gpu/d3d12/d3d12_backend.h"

#include <string>

namespace gpu {

const std::string& BlitShaderText();       // entries "vs" and "psmain"
const std::string& ClearShaderText();      // entries "vs" and "psmain"
const std::string& DepthCopyShaderText();  // entries "vs" and "psmain"
const std::string& PixelPassShaderText();  // the skin-mask pixel shader, entry "psmain"

// The point-sprite geometry shader with the renderer's sprite body.
void PatchSpriteGeometryShader(std::string& out);

// Table keys.
uint64_t BlitPipelineKey(int32_t format, bool blend);
uint64_t ClearPipelineKey(int32_t format, uint8_t write_mask);
inline constexpr uint64_t kDepthCopyPipelineKey = 0xFFFFFFFFFFFFFFFFull;

// The pipeline, owned by the renderer's table, or null (retried next time).
ID3D12PipelineState* CreateBlitPipeline(D3D12Backend& renderer, int32_t format, bool blend);
ID3D12PipelineState* CreateClearPipeline(D3D12Backend& renderer, int32_t format, uint8_t write_mask);
ID3D12PipelineState* CreateDepthCopyPipeline(D3D12Backend& renderer);
// The compiled skin-mask pixel shader (owned by the shader cache), or null.
ID3DBlob* CreatePixelPassPipeline(D3D12Backend& renderer);
inline ID3DBlob* CompileSkinMaskPixelShader(D3D12Backend& renderer) { return CreatePixelPassPipeline(renderer); }

}  // namespace gpu
