/*
 * Finds or builds the graphics pipeline for a draw key and the matching skin-mask pipeline.
 * GetRuntimePso hashes the key, answers from pso_map when it can, and otherwise assembles a
 * description with BuildInputLayout and BuildPsoDesc, adding the point-sprite geometry shader for
 * topo 0, hands it to GetOrCreatePso and records new keys for the metadata file. BuildSkinMaskPso
 * works from a reduced key with its own map and names, tries the pipeline library before the
 * device and stores new pipelines back. Returned pointers are borrowed from the maps' references.
 */
#include "gpu/cache/pipeline_lookup.h"

#include "base/log.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {

const std::string& PointSpriteShaderText() {
  // A function-local static: generated on the first call only, with initialisation the language
  // makes thread-safe.
  static const std::string text = GeneratePointSpriteShader();
  return text;
}

const std::string& PatchedSpriteShaderText() {
  static const std::string text = [] {
    std::string out;
    PatchSpriteGeometryShader(out);
    return out;
  }();
  return text;
}

ID3DBlob* PointSpriteGeometryShader(D3D12Backend& renderer, uint32_t spr) {
  uint64_t key = 0;
  return CompileShader(renderer, spr == 0 ? PointSpriteShaderText() : PatchedSpriteShaderText(), "main", "gs_5_0",
                       key);
}

ID3D12PipelineState* GetRuntimePso(D3D12Backend& renderer, const PsoKey& key, ID3DBlob* vs, ID3DBlob* ps) {
  ShaderCacheState& cache = renderer.cache;
  const uint64_t h = HashPsoKey(key);
  // A stored null also returns here, so a key whose creation failed is not tried again.
  if (auto found = cache.pso_map.find(h); found != cache.pso_map.end()) return found->second.Get();

  D3D12_INPUT_ELEMENT_DESC elements[16];
  const uint32_t count = BuildInputLayout(key, elements);
  // Value-initialised because BuildPsoDesc leaves fields such as GS and unused render-target
  // formats untouched.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.InputLayout = {elements, count};
  BuildPsoDesc(renderer.root_signature.Get(), key, vs, ps, desc);
  if (key.topo == 0) {
    // Without its geometry shader the draw still gets a pipeline, drawn as points.
    if (ID3DBlob* gs = PointSpriteGeometryShader(renderer, key.spr)) ApplyGeometryShader(desc, gs);
  }

  ++renderer.perf.pso_misses;
  const std::wstring name = DrawPipelineName(h);
  const uint64_t psos_before = cache.runtime_psos;
  ComPtr<ID3D12PipelineState> pso;
  if (!GetOrCreatePso(renderer, name.c_str(), desc, pso)) LogPrint(kLogError, "d3d12: pipeline creation failed");
  // The miss is logged only when GetOrCreatePso raised runtime_psos during the runtime phase.
  if (cache.runtime_phase && cache.runtime_psos != psos_before) {
    LogPrint(1,
             "d3d12: runtime PSO miss #%zu (vs=%016llX ps=%016llX regs=0x%04X topo=%u rt=%u ds=%u "
             "blend=%u(%X,%X,%X) wm=0x%X z=(%u,%u,%X) sten=%u(%X,%X,%X,%X,%X,%X) cull=%u ccw=%u fill=%X spr=%u)",
             static_cast<size_t>(cache.runtime_psos), static_cast<unsigned long long>(key.vs),
             static_cast<unsigned long long>(key.ps), key.regs, key.topo, key.rt, key.ds, key.blend, key.blend_src,
             key.blend_dst, key.blend_op, key.wm, key.z_enable, key.z_write, key.z_func, key.sten, key.sten_func,
             key.sten_read_mask, key.sten_write_mask, key.sten_fail, key.sten_zfail, key.sten_pass, key.cull, key.ccw,
             key.fill, key.spr);
  }
  ID3D12PipelineState* result = pso.Get();
  // Stored even when null, which is what stops retries of a failed key.
  cache.pso_map[h] = pso;
  if (cache.cache_enabled && result != nullptr) {
    std::lock_guard lock(cache.cache_mutex);
    // insert reports whether the hash is new, so each key enters pso_keys once and only then marks
    // the metadata dirty.
    if (cache.recorded_psos.insert(h).second) {
      cache.pso_keys.push_back(key);
      cache.meta_dirty = true;
      cache.last_change_frame = renderer.frame_counter;
    }
  }
  return result;
}

ID3D12PipelineState* BuildSkinMaskPso(D3D12Backend& renderer, const PsoKey& key, ID3DBlob* vs) {
  if (vs == nullptr) return nullptr;
  ShaderCacheState& cache = renderer.cache;
  // The reduced key drops pixel shader, blend and stencil fields, so draws differing only in those
  // share one skin-mask pipeline.
  const uint64_t h = HashSkinMaskKey(MakeSkinMaskKey(key));
  if (auto found = cache.skin_mask_map.find(h); found != cache.skin_mask_map.end()) return found->second.Get();
  ID3DBlob* ps = CompileSkinMaskPixelShader(renderer);
  if (ps == nullptr) return nullptr;

  D3D12_INPUT_ELEMENT_DESC elements[16];
  const uint32_t count = BuildInputLayout(key, elements);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = renderer.root_signature.Get();
  desc.InputLayout = {elements, count};
  desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[0];
  target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
  target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
  target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  target.LogicOp = D3D12_LOGIC_OP_NOOP;
  target.RenderTargetWriteMask = 0xF;
  desc.SampleMask = 0xFFFFFFFF;
  // Rasteriser from the key, as BuildPsoDesc fills it.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC draw{};
  BuildPsoDesc(nullptr, key, nullptr, nullptr, draw);
  desc.RasterizerState = draw.RasterizerState;
  desc.PrimitiveTopologyType = draw.PrimitiveTopologyType;
  // EQUAL without depth writes: only pixels whose depth matches the stored value are shaded, and
  // the depth buffer stays unchanged.
  desc.DepthStencilState.DepthEnable = TRUE;
  desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ZERO;
  desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_EQUAL;
  desc.DepthStencilState.StencilEnable = FALSE;
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = kSkinMaskFormat;
  desc.DSVFormat = kDrawDepthFormat;
  desc.SampleDesc = {1, 0};

  const std::wstring name = SkinMaskPipelineName(h);
  ComPtr<ID3D12PipelineState> pso;
  if (cache.cache_enabled && cache.library) {
    std::lock_guard lock(cache.cache_mutex);
    // library is checked again under the lock, since other paths reset it while holding
    // cache_mutex.
    if (cache.library && SUCCEEDED(cache.library->LoadGraphicsPipeline(name.c_str(), &desc,
                                                                       IID_PPV_ARGS(pso.GetAddressOf()))) &&
        pso) {
      cache.skin_mask_map[h] = pso;
      return pso.Get();
    }
    pso.Reset();
  }
  // A failed creation returns null without storing, so unlike GetRuntimePso the next call tries
  // again.
  if (!renderer.device || FAILED(renderer.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(pso.GetAddressOf()))) ||
      !pso) {
    return nullptr;
  }
  if (cache.cache_enabled && cache.library) {
    std::lock_guard lock(cache.cache_mutex);
    // A stored pipeline marks the library dirty so the save trigger writes it later.
    if (cache.library && SUCCEEDED(cache.library->StorePipeline(name.c_str(), pso.Get()))) {
      cache.library_dirty = true;
      cache.last_change_frame = renderer.frame_counter;
    }
  }
  cache.skin_mask_map[h] = pso;
  return pso.Get();
}

}  // namespace gpu
