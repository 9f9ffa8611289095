// The gpu::Context operations of the renderer.

#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/shadergen/hash64.h"

#include <cstring>
#include <cwchar>

namespace gpu {

// The caller's tracked state is passed by reference: no barrier is recorded when it already
// matches, and it is updated so chained calls see the new state.
void D3D12Backend::Transition(ID3D12Resource* resource, uint32_t& current, uint32_t next) {
  if (current == next) return;
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(current);
  barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(next);
  command_list->ResourceBarrier(1, &barrier);
  current = next;
}

// The object is kept in the current frame slot's deferred list, so it lives until that slot is
// recycled; the caller's pointer is empty afterwards either way.
void D3D12Backend::DeferRelease(ComPtr<ID3D12Resource>& object) {
  if (object) CurrentSlot().deferred.push_back(std::move(object));
  object.Reset();
}

// Always indexes the RTV heap, so it is only meaningful for colour targets.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12Backend::CpuDescriptor(const RenderTarget& target) {
  return RtvCpu(target.descriptor_slot);
}

void D3D12Backend::ForgetBoundTargets() {
  bound_colour = nullptr;
  bound_depth = nullptr;
}

// The companion is created on first use with the target's description minus its render or depth
// flags. Every call copies the whole resource, leaving the target in COPY_SOURCE and the companion
// in PIXEL_SHADER_RESOURCE; later Transition calls read target.state and move it back before
// drawing.
ID3D12Resource* D3D12Backend::CopyToShaderResource(RenderTarget& target) {
  if (!target.resource) return nullptr;
  if (!target.companion) {
    D3D12_RESOURCE_DESC desc = target.resource->GetDesc();
    desc.Flags = D3D12_RESOURCE_FLAG_NONE;
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(target.companion.GetAddressOf()))))
      return nullptr;
    target.companion_state = D3D12_RESOURCE_STATE_COPY_DEST;
  }
  Transition(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  Transition(target.companion.Get(), target.companion_state, D3D12_RESOURCE_STATE_COPY_DEST);
  command_list->CopyResource(target.companion.Get(), target.resource.Get());
  Transition(target.companion.Get(), target.companion_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  return target.companion.Get();
}

// Thin wrapper that sets BlitParams with blending always off.
void D3D12Backend::Blit(ID3D12Resource* source, uint32_t source_format, const float uv_rect[4], bool gamma,
                        bool keep_alpha, uint32_t samples, float brightness, uint32_t target_format) {
  BlitParams params;
  params.apply_gamma = gamma;
  params.keep_alpha = keep_alpha;
  params.samples = samples;
  params.colour_scale = brightness;
  params.target_format = target_format;
  params.blend = false;
  BlitTexture(source, source_format, uv_rect, params);
}

// A negative blend disables blending; otherwise the constant factor gives output = source * blend
// + destination * (1 - blend), e.g. 0.25 keeps three quarters of what is there.
bool D3D12Backend::RunPass(const char* hlsl, const char* pixel_entry, uint32_t target_format,
                           D3D12_CPU_DESCRIPTOR_HANDLE target, uint32_t width, uint32_t height,
                           ID3D12Resource* const textures[3], const uint32_t formats[3], const void* constants32,
                           float blend) {
  const bool blending = blend >= 0.0f;
  // The pipeline cache key folds in the HLSL text, the entry name, the target format and the
  // blending flag, since each changes the pipeline: format 87 with blending gives seed 175.
  const uint64_t seed = static_cast<uint64_t>(target_format) * 2 + (blending ? 1 : 0);
  const uint64_t key = Hash64(pixel_entry, Hash64(std::string_view(hlsl), seed));
  ComPtr<ID3D12PipelineState>& pipeline = builtin_psos[key];
  if (!pipeline) {
    uint64_t vs_key = 0, ps_key = 0;
    ID3DBlob* vs = CompileShader(*this, hlsl, "vs", "vs_5_0", vs_key);
    ID3DBlob* ps = CompileShader(*this, hlsl, pixel_entry, "ps_5_0", ps_key);
    if (vs == nullptr || ps == nullptr) return false;
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = root_signature.Get();
    desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    D3D12_RENDER_TARGET_BLEND_DESC& rt = desc.BlendState.RenderTarget[0];
    rt.BlendEnable = blending;
    rt.SrcBlend = rt.SrcBlendAlpha = blending ? D3D12_BLEND_BLEND_FACTOR : D3D12_BLEND_ONE;
    rt.DestBlend = rt.DestBlendAlpha = blending ? D3D12_BLEND_INV_BLEND_FACTOR : D3D12_BLEND_ZERO;
    rt.BlendOp = rt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    rt.LogicOp = D3D12_LOGIC_OP_NOOP;
    rt.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    desc.SampleMask = 0xFFFFFFFF;
    desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    desc.RasterizerState.DepthClipEnable = TRUE;
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    desc.NumRenderTargets = 1;
    desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(target_format);
    desc.SampleDesc = {1, 0};
    wchar_t name[40];
    std::swprintf(name, 40, L"pass_%016llX", static_cast<unsigned long long>(key));
    if (!GetOrCreatePso(*this, name, desc, pipeline) || !pipeline) return false;
  }

  // Four SRVs are always written. The fourth, and any null texture, becomes a null view, which
  // still needs a valid format, so B8G8R8A8 is used.
  const uint32_t table = AllocDescriptors(4);
  for (uint32_t i = 0; i < 4; ++i) {
    D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
    view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    view.Texture2D.MipLevels = 1;
    ID3D12Resource* texture = i < 3 ? textures[i] : nullptr;
    view.Format = texture != nullptr ? static_cast<DXGI_FORMAT>(formats[i]) : DXGI_FORMAT_B8G8R8A8_UNORM;
    device->CreateShaderResourceView(texture, &view, SrvCpu(table + i));
  }
  UploadAllocation constants;
  // 256 bytes meets constant buffer alignment, but only 32 bytes are copied, so constants32 must
  // point at 32 readable bytes.
  AllocUpload(256, 256, constants);
  if (constants.cpu == nullptr) return false;
  std::memcpy(constants.cpu, constants32, 32);

  command_list->OMSetRenderTargets(1, &target, FALSE, nullptr);
  const D3D12_VIEWPORT viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  command_list->RSSetViewports(1, &viewport);
  command_list->RSSetScissorRects(1, &scissor);
  ClearBoundState();
  if (blending) {
    const float factor[4] = {blend, blend, blend, blend};
    command_list->OMSetBlendFactor(factor);
  }
  DrawFullscreenPass(pipeline.Get(), constants.gpu, table, 0);
  // The pass bound its own output, so cached target pointers are cleared and the next draw
  // rebinds.
  ForgetBoundTargets();
  return true;
}

}  // namespace gpu
