#pragma once

// The renderer's service surface for code that holds it as a gpu::Context:
// device and list access, state transitions, deferred release, copies, blits
// and full-screen passes, sizes and counters. Operations run on the
// renderer's thread.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>

#include "gpu/d3d12/render_target.h"

namespace gpu {

class Context {
 public:
  virtual ID3D12Device* Device() = 0;
  virtual ID3D12GraphicsCommandList* CommandList() = 0;
  // One barrier over all subresources when the states differ; `current` follows.
  virtual void Transition(ID3D12Resource* resource, uint32_t& current, uint32_t next) = 0;
  // Released when the current frame slot comes round again; `object` is emptied.
  virtual void DeferRelease(Microsoft::WRL::ComPtr<ID3D12Resource>& object) = 0;
  virtual D3D12_CPU_DESCRIPTOR_HANDLE CpuDescriptor(const RenderTarget& target) = 0;
  virtual void ForgetBoundTargets() = 0;
  // The target copied into its companion texture, left in the pixel-shader-
  // resource state; null when the companion cannot be made.
  virtual ID3D12Resource* CopyToShaderResource(RenderTarget& target) = 0;
  // uv_rect: x, y, width, height in texture coordinates. The caller has bound the target.
  virtual void Blit(ID3D12Resource* source, uint32_t source_format, const float uv_rect[4], bool gamma,
                    bool keep_alpha, uint32_t samples, float brightness, uint32_t target_format) = 0;
  // One full-screen pass of `hlsl` (vertex entry "vs") into `target`. A blend of
  // 0 or more mixes with the target by that factor; below 0 overwrites.
  virtual bool RunPass(const char* hlsl, const char* pixel_entry, uint32_t target_format,
                       D3D12_CPU_DESCRIPTOR_HANDLE target, uint32_t width, uint32_t height,
                       ID3D12Resource* const textures[3], const uint32_t formats[3], const void* constants32,
                       float blend) = 0;
  virtual void DumpTexture(RenderTarget& target, const char* name, float scale) = 0;
  virtual float RenderScale() = 0;
  virtual void GuestSize(uint32_t& width, uint32_t& height) = 0;
  virtual uint64_t FrameCount() = 0;

 protected:
  ~Context() = default;
};

}  // namespace gpu
