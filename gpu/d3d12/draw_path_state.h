#pragma once

// The renderer's draw-path members: the vertex input refilled per draw, the
// texture cache, visibility queries, the scene-colour copy, the constant
// copies that let unchanged draws share uploads, the frame capture and the
// skin mask. Part of gpu::D3D12Backend; render thread only.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gpu/d3d12/draw_constants.h"
#include "gpu/d3d12/frame_capture.h"
#include "gpu/d3d12/skin_mask.h"
#include "gpu/d3d12/texture_cache.h"
#include "gpu/d3d12/vertex_assembly.h"

namespace gpu {

inline constexpr uint32_t kVisibilityQueries = 8192;

struct DrawPathState {
  DrawVertexInput vertex_input;
  TextureCache textures;

  Microsoft::WRL::ComPtr<ID3D12QueryHeap> query_heap;
  Microsoft::WRL::ComPtr<ID3D12Resource> query_readback;  // 8 bytes per query, mapped for life
  const uint64_t* query_results = nullptr;  // also handed to the visibility tests
  uint32_t query_counter = 0;

  // The 3D scene kept before the first 2D draw of a frame, for the upscaler.
  Microsoft::WRL::ComPtr<ID3D12Resource> scene_copy;
  uint32_t scene_copy_state = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t scene_copy_width = 0;
  uint32_t scene_copy_height = 0;
  uint32_t scene_copy_format = 0;
  bool scene_copy_armed = false;
  bool scene_copy_taken = false;

  // What the frame's VC and DC uploads hold (their addresses are the
  // renderer's constant uploads, forgotten at each submission).
  float vc_copy[192][4] = {};
  DrawConstantImage dc_copy = {};

  // Frame-slot counter when the SRV-table cache was last emptied.
  uint64_t srv_tables_slot = ~0ull;
  // Texture-coordinate source value of each vertex program, by program hash.
  std::unordered_map<uint64_t, uint16_t> texcoord_sources;

  FrameCapture capture;
  SkinMaskState skin;
};

}  // namespace gpu
