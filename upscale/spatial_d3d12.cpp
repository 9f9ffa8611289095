/*
 * Runs spatial upscaling and temporal-preparation passes on D3D12 through renderer callbacks in
 * gpu::UpscalerServices. InitSpatialSuite creates a shader-visible heap split into kSlotCount
 * slots of kSlotSize descriptors, a two-entry RTV heap, and graphics and compute root signatures.
 * It then compiles a fullscreen vertex shader and a pixel pipeline per kPixelPipelines row, plus a
 * gamma-ramp variant where the row names one, and the compute preparation pipeline. Each pass
 * transitions its resources, picks a descriptor slot from pass_counter, writes constants into
 * upload memory and records one draw or dispatch. InitSpatialSuite must succeed before any pass;
 * ReleaseSpatialSuite or DestroySpatialSuite frees what it created.
 */
#include "upscale/spatial_d3d12.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/log.h"
#include "upscale/spatial_shaders.h"

namespace upscale {
namespace {

// The heap holds kSlotCount * kSlotSize descriptors. A descriptor lives at slot * kSlotSize +
// index; for example, slot 2, index 1 is entry 33.
constexpr uint32_t kSlotCount = 4;
constexpr uint32_t kSlotSize = 16;
// Within a slot, draws use indices 0 and 1, preparation SRVs use 4 to 7, and UAVs use 8 to 10. The
// ranges never overlap, so a draw and a preparation pass can share a slot.
constexpr uint32_t kPrepSrvBase = 4;
constexpr uint32_t kPrepUavBase = 8;

// One row of the pixel-pipeline table: which pipeline slot it fills, the shader entry point, its
// cache names and its render-target format.
struct PixelPipelineRow {
  SpatialPipeline slot;
  const char* entry;
  const wchar_t* cache_name;
  const wchar_t* gamma_cache_name;  // null: the pass never applies the ramp
  DXGI_FORMAT format;
};

// The EASU row has no gamma variant and renders to R8G8B8A8_UNORM, the intermediate target's
// format. Every other row targets B8G8R8A8_UNORM.
constexpr PixelPipelineRow kPixelPipelines[] = {
    {kPipeBilinear, "ps_bilinear", L"upscale_bilinear", L"upscale_bilinear_gamma",
     DXGI_FORMAT_B8G8R8A8_UNORM},
    {kPipeInteger, "ps_integer", L"upscale_integer", L"upscale_integer_gamma",
     DXGI_FORMAT_B8G8R8A8_UNORM},
    {kPipeBicubic, "ps_bicubic", L"upscale_bicubic", L"upscale_bicubic_gamma",
     DXGI_FORMAT_B8G8R8A8_UNORM},
    {kPipeCas, "ps_cas", L"upscale_cas", L"upscale_cas_gamma", DXGI_FORMAT_B8G8R8A8_UNORM},
    {kPipeEasu, "ps_fsr1_easu", L"upscale_fsr1_easu", nullptr, DXGI_FORMAT_R8G8B8A8_UNORM},
    {kPipeRcas, "ps_fsr1_rcas", L"upscale_fsr1_rcas", L"upscale_fsr1_rcas_gamma",
     DXGI_FORMAT_B8G8R8A8_UNORM},
    {kPipeNis, "ps_nis", L"upscale_nis", L"upscale_nis_gamma", DXGI_FORMAT_B8G8R8A8_UNORM},
};

// Nulls the pointer after releasing it, so a second call on the same field releases nothing.
template <typename T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Does nothing when either the resource or its state pointer is null. Otherwise it hands the state
// pointer to services.transition together with the new state.
void Transition(SpatialD3D12* suite, ID3D12Resource* resource, uint32_t* state,
                D3D12_RESOURCE_STATES new_state) {
  if (resource && state) {
    suite->services.transition(suite->services.renderer, resource, state, new_state);
  }
}

// CPU address of a slot entry. With slot 1, index 0 and a 32-byte increment, the offset from the
// heap start is 16 * 32 = 512 bytes.
D3D12_CPU_DESCRIPTOR_HANDLE SrvCpu(SpatialD3D12* suite, uint32_t slot, uint32_t index) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = suite->srv_heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<SIZE_T>(slot * kSlotSize + index) * suite->srv_increment;
  return handle;
}

// GPU-side twin of SrvCpu with the same offset, so a table bound here sees what SrvCpu wrote.
D3D12_GPU_DESCRIPTOR_HANDLE SrvGpu(SpatialD3D12* suite, uint32_t slot, uint32_t index) {
  D3D12_GPU_DESCRIPTOR_HANDLE handle = suite->srv_heap->GetGPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<UINT64>(slot * kSlotSize + index) * suite->srv_increment;
  return handle;
}

// Writes a 2D view of mip 0 only, in the format given, not the resource's own format.
void WriteSrv(SpatialD3D12* suite, ID3D12Resource* resource, DXGI_FORMAT format,
              D3D12_CPU_DESCRIPTOR_HANDLE at) {
  D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
  desc.Format = format;
  desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  desc.Texture2D.MipLevels = 1;
  suite->device->CreateShaderResourceView(resource, &desc, at);
}

// Writes a 2D UAV without a counter resource.
void WriteUav(SpatialD3D12* suite, ID3D12Resource* resource, DXGI_FORMAT format,
              D3D12_CPU_DESCRIPTOR_HANDLE at) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
  desc.Format = format;
  desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  suite->device->CreateUnorderedAccessView(resource, nullptr, &desc, at);
}

// Serializes a version 1.0 root signature and discards the error text. It returns null if either
// serialization or creation fails.
ID3D12RootSignature* CreateRoot(ID3D12Device* device, const D3D12_ROOT_SIGNATURE_DESC& desc) {
  ID3DBlob* blob = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors);
  if (errors) errors->Release();
  if (FAILED(hr) || !blob) return nullptr;
  ID3D12RootSignature* root = nullptr;
  hr = device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                   IID_PPV_ARGS(&root));
  blob->Release();
  return SUCCEEDED(hr) ? root : nullptr;
}

// The graphics root has a pixel-stage CBV at b0 and a table of t0 and t1, plus static samplers: s0
// linear and s1 point, both clamped with MaxLOD 0 so only mip 0 is read. The compute root has a
// CBV at b0, an SRV table t0 to t3 and a UAV table u0 to u2. These counts match what
// TemporalPrepPass writes at kPrepSrvBase and kPrepUavBase.
bool CreateRootSignatures(SpatialD3D12* suite) {
  D3D12_DESCRIPTOR_RANGE srv_range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, 0, 0,
                                      D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  D3D12_ROOT_PARAMETER graphics_params[2] = {};
  graphics_params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  graphics_params[0].Descriptor = {0, 0};
  graphics_params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  graphics_params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  graphics_params[1].DescriptorTable = {1, &srv_range};
  graphics_params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_STATIC_SAMPLER_DESC samplers[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    samplers[i].Filter =
        i == 0 ? D3D12_FILTER_MIN_MAG_MIP_LINEAR : D3D12_FILTER_MIN_MAG_MIP_POINT;
    samplers[i].AddressU = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    samplers[i].AddressV = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    samplers[i].AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    samplers[i].MinLOD = 0.0f;
    samplers[i].MaxLOD = 0.0f;
    samplers[i].ShaderRegister = i;
    samplers[i].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  }
  D3D12_ROOT_SIGNATURE_DESC graphics = {2, graphics_params, 2, samplers,
                                        D3D12_ROOT_SIGNATURE_FLAG_NONE};
  suite->graphics_root = CreateRoot(suite->device, graphics);

  D3D12_DESCRIPTOR_RANGE prep_srvs = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0,
                                      D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  D3D12_DESCRIPTOR_RANGE prep_uavs = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 3, 0, 0,
                                      D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  D3D12_ROOT_PARAMETER compute_params[3] = {};
  compute_params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  compute_params[0].Descriptor = {0, 0};
  compute_params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  compute_params[1].DescriptorTable = {1, &prep_srvs};
  compute_params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  compute_params[2].DescriptorTable = {1, &prep_uavs};
  for (auto& param : compute_params) param.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  D3D12_ROOT_SIGNATURE_DESC compute = {3, compute_params, 0, nullptr,
                                       D3D12_ROOT_SIGNATURE_FLAG_NONE};
  suite->compute_root = CreateRoot(suite->device, compute);
  // Either signature may be null on failure; it is left for ReleaseSpatialSuite to clear.
  return suite->graphics_root && suite->compute_root;
}

// Only the CBV/SRV/UAV heap is shader-visible. The RTV heap's first entry holds the intermediate
// target's view.
bool CreateHeaps(SpatialD3D12* suite) {
  D3D12_DESCRIPTOR_HEAP_DESC srv = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kSlotCount * kSlotSize,
                                    D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  D3D12_DESCRIPTOR_HEAP_DESC rtv = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2,
                                    D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  if (FAILED(suite->device->CreateDescriptorHeap(&srv, IID_PPV_ARGS(&suite->srv_heap))) ||
      FAILED(suite->device->CreateDescriptorHeap(&rtv, IID_PPV_ARGS(&suite->rtv_heap)))) {
    return false;
  }
  suite->srv_increment =
      suite->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  suite->rtv_increment =
      suite->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  return true;
}

// Delegates compilation to the renderer's callback and passes no extra argument.
ID3DBlob* Compile(SpatialD3D12* suite, const char* source, const char* entry,
                  const char* profile) {
  return suite->services.compile_shader(suite->services.renderer, source, entry, profile,
                                        nullptr);
}

// Builds an opaque pipeline: blending ONE/ZERO overwrites the target, there is no culling, and
// there is one render target in the row's format. The renderer's cache callback is tried first,
// and the device creates the pipeline directly when that callback is absent or fails. The pixel
// blob is released here, but the vertex blob belongs to the caller.
ID3D12PipelineState* CreateSuitePixelPso(SpatialD3D12* suite, ID3DBlob* vs, const char* source,
                                         const PixelPipelineRow& row, const wchar_t* cache_name) {
  ID3DBlob* ps = Compile(suite, source, row.entry, "ps_5_0");
  if (!ps) return nullptr;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = suite->graphics_root;
  desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  desc.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_ONE;
  desc.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ZERO;
  desc.BlendState.RenderTarget[0].BlendOp = D3D12_BLEND_OP_ADD;
  desc.BlendState.RenderTarget[0].SrcBlendAlpha = D3D12_BLEND_ONE;
  desc.BlendState.RenderTarget[0].DestBlendAlpha = D3D12_BLEND_ZERO;
  desc.BlendState.RenderTarget[0].BlendOpAlpha = D3D12_BLEND_OP_ADD;
  desc.BlendState.RenderTarget[0].LogicOp = D3D12_LOGIC_OP_NOOP;
  desc.SampleMask = UINT_MAX;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = row.format;
  desc.SampleDesc.Count = 1;

  ID3D12PipelineState* pipeline = nullptr;
  if (suite->services.get_or_create_pso &&
      !suite->services.get_or_create_pso(suite->services.renderer, cache_name, &desc,
                                         &pipeline)) {
    pipeline = nullptr;
  }
  // Reached when there is no cache callback or it returned nothing. A failure here leaves pipeline
  // null, which the caller reports.
  if (!pipeline) suite->device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline));
  ps->Release();
  return pipeline;
}

// The plain pipeline and, for a pass that writes the back buffer, the one
// with the gamma ramp compiled in.
bool CreateSuitePixelPsos(SpatialD3D12* suite, ID3DBlob* vs, const std::string& gamma_source,
                          const PixelPipelineRow& row) {
  // The plain pipeline is required. A row with a gamma cache name must also build its gamma
  // variant, or the whole row fails.
  suite->pipelines[row.slot] =
      CreateSuitePixelPso(suite, vs, kSpatialGraphicsSource, row, row.cache_name);
  if (!suite->pipelines[row.slot]) return false;
  if (!row.gamma_cache_name) return true;
  suite->gamma_pipelines[row.slot] =
      CreateSuitePixelPso(suite, vs, gamma_source.c_str(), row, row.gamma_cache_name);
  return suite->gamma_pipelines[row.slot] != nullptr;
}

// Preparation pipeline stored in the kPipeTemporalPrep slot. If creation fails the slot stays null
// and TemporalPrepPass returns false.
void CreatePrepPipeline(SpatialD3D12* suite) {
  ID3DBlob* cs = Compile(suite, kSpatialComputeSource, "cs_temporal_prep", "cs_5_0");
  if (!cs) return;  // the preparation pass then fails and the manager uses FSR 1.0
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = suite->compute_root;
  desc.CS = {cs->GetBufferPointer(), cs->GetBufferSize()};
  ID3D12PipelineState* pipeline = nullptr;
  if (suite->services.get_or_create_compute_pso &&
      !suite->services.get_or_create_compute_pso(suite->services.renderer,
                                                 L"upscale_temporal_prep_v2", &desc, &pipeline)) {
    pipeline = nullptr;
  }
  if (!pipeline) suite->device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&pipeline));
  cs->Release();
  suite->pipelines[kPipeTemporalPrep] = pipeline;
}

// A pixel rectangle on the target, used as both the viewport and the scissor.
struct PassRect {
  uint32_t x, y, width, height;
};

// Records one fullscreen-triangle draw from source into target. The ramp is applied only when a
// ramp resource exists and gamma is requested. The constants hold the source size and its
// reciprocal, the destination size and its reciprocal, sharpness clamped to 0..1, and a 1/0 ramp
// flag.
bool DrawSuitePass(SpatialD3D12* suite, ID3D12GraphicsCommandList* list, SpatialPipeline pipe,
                   ID3D12Resource* source, DXGI_FORMAT source_format, ID3D12Resource* gamma_ramp,
                   D3D12_CPU_DESCRIPTOR_HANDLE target, uint32_t source_width,
                   uint32_t source_height, PassRect dest, float sharpness, bool gamma) {
  const bool ramp = gamma_ramp && gamma;
  ID3D12PipelineState* pipeline = ramp ? suite->gamma_pipelines[pipe] : suite->pipelines[pipe];
  if (!pipeline || !source) return false;
  // Draws rotate through the slots by pass_counter, so views written for an earlier pass in the
  // same list are not overwritten by the next pass.
  const uint32_t slot = suite->pass_counter % kSlotCount;
  WriteSrv(suite, source, ReadableFormat(source_format), SrvCpu(suite, slot, 0));
  // t1 always gets a valid view: the ramp when present, otherwise a second view of the source.
  if (gamma_ramp) {
    WriteSrv(suite, gamma_ramp, DXGI_FORMAT_B8G8R8A8_UNORM, SrvCpu(suite, slot, 1));
  } else {
    WriteSrv(suite, source, ReadableFormat(source_format), SrvCpu(suite, slot, 1));
  }

  ID3D12Resource* upload = nullptr;
  uint64_t offset = 0;
  void* cpu = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS gpu = 0;
  // Constant-buffer views need 256-byte alignment, hence the alignment argument. A missing CPU
  // mapping is treated as a failed allocation.
  if (!suite->services.alloc_upload(suite->services.renderer, sizeof(SpatialCB), 256, &upload,
                                    &offset, &cpu, &gpu) ||
      !cpu) {
    return false;
  }
  // Sizes are clamped to at least 1 so the reciprocals stay finite. A render width of 0 gives sw =
  // 1 and 1/sw = 1.
  const float sw = static_cast<float>(std::max(source_width, 1u));
  const float sh = static_cast<float>(std::max(source_height, 1u));
  const float dw = static_cast<float>(std::max(dest.width, 1u));
  const float dh = static_cast<float>(std::max(dest.height, 1u));
  const SpatialCB constants = {
      {sw, sh, 1.0f / sw, 1.0f / sh},
      {dw, dh, 1.0f / dw, 1.0f / dh},
      {std::clamp(sharpness, 0.0f, 1.0f), ramp ? 1.0f : 0.0f, 0.0f, 0.0f}};
  std::memcpy(cpu, &constants, sizeof(constants));

  // The heap must be bound before the descriptor table that points into it.
  ID3D12DescriptorHeap* heaps[] = {suite->srv_heap};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootSignature(suite->graphics_root);
  list->SetPipelineState(pipeline);
  list->SetGraphicsRootConstantBufferView(0, gpu);
  list->SetGraphicsRootDescriptorTable(1, SrvGpu(suite, slot, 0));
  list->OMSetRenderTargets(1, &target, FALSE, nullptr);
  const D3D12_VIEWPORT viewport = {static_cast<float>(dest.x), static_cast<float>(dest.y),
                                   static_cast<float>(dest.width),
                                   static_cast<float>(dest.height), 0.0f, 1.0f};
  const D3D12_RECT scissor = {static_cast<LONG>(dest.x), static_cast<LONG>(dest.y),
                              static_cast<LONG>(dest.x + dest.width),
                              static_cast<LONG>(dest.y + dest.height)};
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Three vertices with no vertex buffer: vs_fullscreen builds the triangle from the vertex index
  // alone.
  list->DrawInstanced(3, 1, 0, 0);
  return true;
}

// The full output viewport of the frame.
PassRect Viewport(const gpu::UpscaleFrameInput& input) {
  return {input.viewport_x, input.viewport_y, input.viewport_width, input.viewport_height};
}

// Largest whole multiple of the render size that fits, centred; the whole
// viewport when the frame does not fit.
PassRect IntegerRect(const gpu::UpscaleFrameInput& input) {
  // Worked example: a 640x480 render in a 1920x1080 viewport gives k = min(3, 2) = 2. The result
  // is 1280x960 at an offset of (320, 60) from the viewport origin.
  const uint32_t rw = input.render_width, rh = input.render_height;
  const uint32_t vw = input.viewport_width, vh = input.viewport_height;
  if (rw == 0 || rh == 0 || rw > vw || rh > vh) return Viewport(input);
  const uint32_t k = std::max(1u, std::min(vw / rw, vh / rh));
  const uint32_t w = rw * k, h = rh * k;
  return {input.viewport_x + (vw - w) / 2, input.viewport_y + (vh - h) / 2, w, h};
}

}  // namespace

// Maps typeless and depth-stencil formats to a format a shader view can read. UNKNOWN and
// B8G8R8A8_TYPELESS become B8G8R8A8_UNORM, and every format not listed is returned unchanged.
DXGI_FORMAT ReadableFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
      return DXGI_FORMAT_R32_FLOAT;
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
      return DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_UNKNOWN:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    default:
      return format;
  }
}

// Allocated with new; pair it with DestroySpatialSuite, which releases the GPU objects first.
SpatialD3D12* CreateSpatialSuite() { return new SpatialD3D12(); }

void DestroySpatialSuite(SpatialD3D12* suite) {
  if (!suite) return;
  ReleaseSpatialSuite(suite);
  delete suite;
}

// Releases every object the suite created and resets the intermediate size, so InitSpatialSuite
// can run again. The device is only cleared, not released.
void ReleaseSpatialSuite(SpatialD3D12* suite) {
  SafeRelease(suite->intermediate);
  suite->intermediate_width = suite->intermediate_height = 0;
  for (auto& pipeline : suite->pipelines) SafeRelease(pipeline);
  for (auto& pipeline : suite->gamma_pipelines) SafeRelease(pipeline);
  SafeRelease(suite->srv_heap);
  SafeRelease(suite->rtv_heap);
  SafeRelease(suite->graphics_root);
  SafeRelease(suite->compute_root);
  suite->device = nullptr;
}

// Starts by releasing any earlier state. If a required callback or the device is missing, it stops
// with device cleared. Later failures return false and leave partly built objects until the next
// release.
bool InitSpatialSuite(SpatialD3D12* suite, ID3D12Device* device,
                      const gpu::UpscalerServices& services) {
  ReleaseSpatialSuite(suite);
  suite->device = device;
  suite->services = services;
  if (!device || !services.compile_shader || !services.alloc_upload || !services.transition) {
    suite->device = nullptr;
    return false;
  }
  if (!CreateHeaps(suite) || !CreateRootSignatures(suite)) return false;
  ID3DBlob* vs = Compile(suite, kSpatialGraphicsSource, "vs_fullscreen", "vs_5_0");
  if (!vs) return false;
  // The gamma variant is the same source compiled with GAMMA_RAMP defined at the top.
  const std::string gamma_source = std::string("#define GAMMA_RAMP 1\n") + kSpatialGraphicsSource;
  for (const PixelPipelineRow& row : kPixelPipelines) {
    if (!CreateSuitePixelPsos(suite, vs, gamma_source, row)) {
      vs->Release();
      LogPrint(kLogError, "upscale: failed creating D3D12 spatial upscaler PSOs");
      return false;
    }
  }
  vs->Release();
  // This pipeline is optional: its failure does not fail initialization.
  CreatePrepPipeline(suite);
  LogPrint(kLogInfo,
           "upscale: D3D12 spatial suite ready (FSR 1.0, NIS v1.0.3, CAS, Bicubic 5-Tap, "
           "Integer, Bilinear)");
  return true;
}

// Reuses the target when its size already matches. A resize waits for the GPU through
// submit_and_wait when that callback exists, then recreates the target. The new target starts in
// the render-target state, that state is recorded, and its view goes into the first RTV entry.
bool EnsureIntermediateTarget(SpatialD3D12* suite, uint32_t width, uint32_t height) {
  if (suite->intermediate && suite->intermediate_width == width &&
      suite->intermediate_height == height) {
    return true;
  }
  if (suite->intermediate) {
    // The GPU may still read the old target.
    if (suite->services.submit_and_wait) suite->services.submit_and_wait(suite->services.renderer);
    SafeRelease(suite->intermediate);
    suite->intermediate_width = suite->intermediate_height = 0;
  }
  D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  D3D12_CLEAR_VALUE clear = {};
  clear.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (FAILED(suite->device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                    D3D12_RESOURCE_STATE_RENDER_TARGET, &clear,
                                                    IID_PPV_ARGS(&suite->intermediate)))) {
    suite->intermediate = nullptr;
    return false;
  }
  suite->intermediate_state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  suite->intermediate_width = width;
  suite->intermediate_height = height;
  suite->device->CreateRenderTargetView(suite->intermediate, nullptr,
                                        suite->rtv_heap->GetCPUDescriptorHandleForHeapStart());
  return true;
}

// Creates the intermediate target at viewport size ahead of time, so the first kSpatialFsr1 pass
// needs no resize. A zero size or an uninitialized suite does nothing.
void PreallocateIntermediate(SpatialD3D12* suite, uint32_t viewport_width,
                             uint32_t viewport_height, DXGI_FORMAT format) {
  if (suite->device && viewport_width != 0 && viewport_height != 0) {
    EnsureIntermediateTarget(suite, viewport_width, viewport_height);
  }
}

// Upscales front_color onto the back buffer with the chosen mode; an unknown mode falls back to
// bilinear. kSpatialFsr1 runs EASU into the intermediate target at viewport size, then RCAS onto
// the back buffer. When render and viewport sizes match, or the intermediate target cannot be
// made, only RCAS runs, straight from the front color.
bool SpatialPass(SpatialD3D12* suite, uint32_t mode, float sharpness,
                 const gpu::UpscaleFrameInput& input) {
  if (!suite->device || !input.command_list || !input.front_color || !input.back_buffer) {
    return false;
  }
  ID3D12GraphicsCommandList* list = input.command_list;
  Transition(suite, input.front_color, input.front_color_state,
             D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  Transition(suite, input.back_buffer, input.back_buffer_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  Transition(suite, input.gamma_ramp, input.gamma_ramp_state,
             D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Advanced before drawing, so this pass takes a different slot from the previous one.
  ++suite->pass_counter;
  const bool gamma = input.gamma_enabled != 0;
  const uint32_t rw = input.render_width, rh = input.render_height;

  auto draw = [&](SpatialPipeline pipe, float sharp, PassRect dest) {
    return DrawSuitePass(suite, list, pipe, input.front_color,
                         input.front_color_format, input.gamma_ramp, input.back_buffer_rtv, rw,
                         rh, dest, sharp, gamma);
  };
  switch (mode) {
    case kSpatialNis:
      return draw(kPipeNis, sharpness, Viewport(input));
    case kSpatialCas:
      return draw(kPipeCas, sharpness, Viewport(input));
    case kSpatialBicubic:
      return draw(kPipeBicubic, sharpness, Viewport(input));
    case kSpatialInteger:
      return draw(kPipeInteger, 0.0f, IntegerRect(input));
    case kSpatialFsr1:
      break;
    default:
      return draw(kPipeBilinear, sharpness, Viewport(input));
  }

  const uint32_t vw = input.viewport_width, vh = input.viewport_height;
  // Equal sizes leave nothing to upscale, so EASU is skipped and RCAS only sharpens.
  if ((rw == vw && rh == vh) || !EnsureIntermediateTarget(suite, vw, vh)) {
    return draw(kPipeRcas, sharpness, Viewport(input));
  }
  Transition(suite, suite->intermediate, &suite->intermediate_state,
             D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE intermediate_rtv =
      suite->rtv_heap->GetCPUDescriptorHandleForHeapStart();
  // EASU writes the whole intermediate from its origin, without the viewport offset, and never
  // applies the ramp.
  if (!DrawSuitePass(suite, list, kPipeEasu, input.front_color,
                     input.front_color_format, nullptr, intermediate_rtv, rw, rh, {0, 0, vw, vh},
                     sharpness, false)) {
    return false;
  }
  // RCAS gets the next slot, so EASU's views stay intact until the GPU runs the list.
  ++suite->pass_counter;
  Transition(suite, suite->intermediate, &suite->intermediate_state,
             D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // The source size is now the viewport size, because the intermediate already holds the upscaled
  // image.
  return DrawSuitePass(suite, list, kPipeRcas, suite->intermediate,
                       DXGI_FORMAT_R8G8B8A8_UNORM, input.gamma_ramp, input.back_buffer_rtv, vw,
                       vh, Viewport(input), sharpness, gamma);
}

// Draws an already upscaled output onto the back buffer. RCAS is used when sharpness is above
// 0.01, otherwise bilinear. The source size is the viewport size.
bool CompositePass(SpatialD3D12* suite, ID3D12Resource* output, uint32_t* output_state,
                   DXGI_FORMAT output_format, float sharpness,
                   const gpu::UpscaleFrameInput& input) {
  if (!suite->device || !input.command_list || !output || !input.back_buffer) return false;
  Transition(suite, output, output_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  Transition(suite, input.back_buffer, input.back_buffer_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  Transition(suite, input.gamma_ramp, input.gamma_ramp_state,
             D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  ++suite->pass_counter;
  const SpatialPipeline pipe = sharpness > 0.01f ? kPipeRcas : kPipeBilinear;
  return DrawSuitePass(suite, input.command_list, pipe, output, output_format,
                       input.gamma_ramp, input.back_buffer_rtv, input.viewport_width,
                       input.viewport_height, Viewport(input), sharpness,
                       input.gamma_enabled != 0);
}

// Fills the motion, reactive and depth targets from the frame with one compute dispatch. It needs
// the render size, every target, the depth and front color, both matrices and the preparation
// pipeline. Scene color and the skin mask are optional.
bool TemporalPrepPass(SpatialD3D12* suite, const TemporalPrepInput& in) {
  if (!suite->device || in.render_width == 0 || in.render_height == 0 || !in.depth_target ||
      !in.reactive_target || !in.motion_target || !in.depth || !in.front_color ||
      !in.command_list || !suite->pipelines[kPipeTemporalPrep] || !in.cur_vp_inv ||
      !in.prev_vp) {
    return false;
  }
  constexpr auto kRead = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  constexpr auto kWrite = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  // Scene color counts only when it differs from front_color and has a state to transition.
  const bool has_scene =
      in.scene_color && in.scene_color != in.front_color && in.scene_color_state;
  const bool has_skin = in.skin_mask && in.skin_mask_state;
  Transition(suite, in.front_color, in.front_color_state, kRead);
  if (has_scene) Transition(suite, in.scene_color, in.scene_color_state, kRead);
  Transition(suite, in.depth, in.depth_state, kRead);
  if (has_skin) Transition(suite, in.skin_mask, in.skin_mask_state, kRead);
  Transition(suite, in.motion_target, in.motion_state, kWrite);
  Transition(suite, in.reactive_target, in.reactive_state, kWrite);
  Transition(suite, in.depth_target, in.depth_target_state, kWrite);

  // pass_counter is not advanced here. The preparation views sit at indices 4 to 10, apart from
  // the draws' 0 and 1.
  const uint32_t slot = suite->pass_counter % kSlotCount;
  const DXGI_FORMAT front = ReadableFormat(in.front_color_format);
  WriteSrv(suite, in.front_color, front, SrvCpu(suite, slot, kPrepSrvBase + 0));
  // Each missing optional input is bound as a second view of the front color, so every table entry
  // is valid. The has_scene_color and has_skin_mask flags tell the shader which inputs are real.
  if (has_scene) {
    WriteSrv(suite, in.scene_color, ReadableFormat(in.scene_color_format),
             SrvCpu(suite, slot, kPrepSrvBase + 1));
  } else {
    WriteSrv(suite, in.front_color, front, SrvCpu(suite, slot, kPrepSrvBase + 1));
  }
  // The depth view's format comes from the depth resource's own description.
  D3D12_RESOURCE_DESC depth_desc = in.depth->GetDesc();
  WriteSrv(suite, in.depth, ReadableFormat(depth_desc.Format), SrvCpu(suite, slot, kPrepSrvBase + 2));
  if (has_skin) {
    WriteSrv(suite, in.skin_mask, DXGI_FORMAT_R32G32B32A32_FLOAT,
             SrvCpu(suite, slot, kPrepSrvBase + 3));
  } else {
    WriteSrv(suite, in.front_color, front, SrvCpu(suite, slot, kPrepSrvBase + 3));
  }
  WriteUav(suite, in.motion_target, DXGI_FORMAT_R16G16_FLOAT, SrvCpu(suite, slot, kPrepUavBase));
  WriteUav(suite, in.reactive_target, DXGI_FORMAT_R8_UNORM, SrvCpu(suite, slot, kPrepUavBase + 1));
  WriteUav(suite, in.depth_target, DXGI_FORMAT_R32_FLOAT, SrvCpu(suite, slot, kPrepUavBase + 2));

  ID3D12Resource* upload = nullptr;
  uint64_t offset = 0;
  void* cpu = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS gpu = 0;
  if (!suite->services.alloc_upload(suite->services.renderer, sizeof(PrepCB), 256, &upload,
                                    &offset, &cpu, &gpu) ||
      !cpu) {
    return false;
  }
  PrepCB constants = {};
  std::memcpy(constants.cur_vp_inv, in.cur_vp_inv, sizeof(constants.cur_vp_inv));
  std::memcpy(constants.prev_vp, in.prev_vp, sizeof(constants.prev_vp));
  constants.width = in.render_width;
  constants.height = in.render_height;
  constants.has_prev_vp = in.has_prev_vp ? 1 : 0;
  constants.has_scene_color = has_scene ? 1 : 0;
  constants.jitter_x = in.jitter_x;
  constants.jitter_y = in.jitter_y;
  constants.has_skin_mask = has_skin ? 1 : 0;
  std::memcpy(cpu, &constants, sizeof(constants));

  ID3D12GraphicsCommandList* list = in.command_list;
  ID3D12DescriptorHeap* heaps[] = {suite->srv_heap};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootSignature(suite->compute_root);
  list->SetPipelineState(suite->pipelines[kPipeTemporalPrep]);
  list->SetComputeRootConstantBufferView(0, gpu);
  list->SetComputeRootDescriptorTable(1, SrvGpu(suite, slot, kPrepSrvBase));
  list->SetComputeRootDescriptorTable(2, SrvGpu(suite, slot, kPrepUavBase));
  // Uses 8x8 thread groups rounded up: 1366x768 gives 171 x 96 groups.
  list->Dispatch((in.render_width + 7) / 8, (in.render_height + 7) / 8, 1);
  // UAV barriers on all three targets make the writes visible to later work that reads them.
  D3D12_RESOURCE_BARRIER barriers[3] = {};
  ID3D12Resource* targets[3] = {in.motion_target, in.reactive_target, in.depth_target};
  for (int i = 0; i < 3; ++i) {
    barriers[i].Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barriers[i].UAV.pResource = targets[i];
  }
  list->ResourceBarrier(3, barriers);
  return true;
}

}  // namespace upscale
