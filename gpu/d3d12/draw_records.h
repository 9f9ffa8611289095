#pragma once

// The per-draw records Draw builds on its stack and hands to the shader
// choice, the texture binding, the constants and the descriptor tables.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <cstdint>

#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/stage_texture_info.h"

namespace gpu {

struct DrawShaderVariant {
  bool programmable = false;
  bool unstretch = false;
  bool needs_transform = false;  // fixed-function draws with untransformed positions
  bool sprite = false;
  FixedVertexKey fixed_key{};
  uint64_t vs_source_key = 0;
  uint64_t vs_compile_key = 0;
  uint64_t ps_source_key = 0;
  uint64_t ps_compile_key = 0;
  uint64_t ps_key_hash = 0;  // the pixel key's hash before the source-key XOR; names dumps
  ID3DBlob* vs_blob = nullptr;
  ID3DBlob* ps_blob = nullptr;
};

struct DrawTextureSet {
  StageTextureInfo classes[4]{};  // goes into the PixelKey as is
  D3D12_SHADER_RESOURCE_VIEW_DESC views[4]{};
  ID3D12Resource* resources[4]{};
  uint8_t from_target[4]{};
  float target_scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float spread_radius[4]{};
};

}  // namespace gpu
