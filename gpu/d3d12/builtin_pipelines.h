#pragma once

// Stand-in until the Direct3D 12 renderer lands: its built-in shader texts
// and pipeline makers, as small as the shader caches need them. They compile
// and create through CompileShader and GetOrCreatePso, as the renderer's do.

#include "gpu/d3d12/d3d12_backend.h"

#include <string>

namespace gpu {

const std::string& BlitShaderText();       // entries "vs" and "psmain"
const std::string& ClearShaderText();      // entries "vs" and "psmain"
const std::string& DepthCopyShaderText();  // entries "vs" and "psmain"
const std::string& PixelPassShaderText();  // entry "psmain"
const std::string& SkinMaskShaderText();   // entry "psmain"

// The point-sprite geometry shader with the renderer's sprite body.
void PatchSpriteGeometryShader(std::string& out);

ID3D12PipelineState* CreateBlitPipeline(D3D12Backend& renderer, DXGI_FORMAT format, bool gamma);
ID3D12PipelineState* CreateClearPipeline(D3D12Backend& renderer, DXGI_FORMAT format, uint8_t write_mask);
ID3D12PipelineState* CreateDepthCopyPipeline(D3D12Backend& renderer);
ID3DBlob* CompileSkinMaskPixelShader(D3D12Backend& renderer);

}  // namespace gpu
