/*
 * Builds Vulkan pipelines from Direct3D 12 pipeline descriptions. Each shader is a compiled
 * container holding SPIR-V and input/output signatures. ParseShader checks its stage. LinkInputs
 * patches consumer input locations in the SPIR-V, and CreateModule makes short-lived modules that
 * are destroyed after pipeline creation. Graphics state is translated field by field into
 * dynamic-rendering formats and a fixed set of dynamic states. Each PipelineState keeps a
 * reference to its root signature and uses that signature's layout. HashDesc computes the FNV-1a
 * value the pipeline library compares.
 */
#include "platform/d3d12/pipeline_state.h"

#include "platform/d3d12/format_table.h"
#include "platform/d3d12/root_signature.h"
#include "platform/d3dcompiler/shader_container.h"

#include "base/log.h"

#include <cstring>
#include <map>
#include <string>

namespace d3d12 {
namespace {

// 64-bit FNV-1a: each byte is XORed into the value, which is then multiplied by the prime.
struct Fnv {
  uint64_t value = 0xcbf29ce484222325ull;
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
  }
  // Hashes the object's bytes as laid out in memory, used here for enums, integers and whole
  // structures.
  template <typename T>
  void Add(const T& v) {
    Add(&v, sizeof(v));
  }
  // Hashes the bytecode by length and contents, not address, so the same shader in two buffers
  // hashes the same.
  void Add(const D3D12_SHADER_BYTECODE& code) {
    Add(code.BytecodeLength);
    if (code.pShaderBytecode) Add(code.pShaderBytecode, code.BytecodeLength);
  }
  // A root signature hashes by its blob bytes, so two signatures built from the same blob hash the
  // same; null adds nothing.
  void Add(ID3D12RootSignature* root) {
    if (!root) return;
    const auto& blob = static_cast<RootSignature*>(root)->blob();
    Add(blob.data(), blob.size());
  }
};

// Pairs a parsed container with its module; the module only lives until the pipeline is created.
struct Shader {
  d3dcompiler::ShaderContainer container;
  VkShaderModule module = VK_NULL_HANDLE;
};

bool ParseShader(const D3D12_SHADER_BYTECODE& code, d3dcompiler::ShaderStage stage, const char* what,
                 Shader* shader) {
  std::string error;
  if (!d3dcompiler::ParseShaderContainer(code.pShaderBytecode, code.BytecodeLength, &shader->container, &error)) {
    LogPrint(kLogError, "d3d12: %s shader is not a compiled container: %s", what, error.c_str());
    return false;
  }
  // A container compiled for another stage, such as a pixel shader in the vertex slot, is
  // rejected.
  if (shader->container.stage != stage) {
    LogPrint(kLogError, "d3d12: %s shader slot holds another stage", what);
    return false;
  }
  return true;
}

// Direct3D links stages by semantic; glslang numbers locations by
// declaration order. Renumber the consumer's inputs to the producer's.
void LinkInputs(const d3dcompiler::ShaderContainer& producer, d3dcompiler::ShaderContainer* consumer) {
  // Each consumer input takes the location of the producer output with the same semantic name and
  // index. An input is left as it is if no output matches, or if its location_word is 0 or past
  // the end of the SPIR-V.
  for (const d3dcompiler::SignatureElement& input : consumer->inputs) {
    const d3dcompiler::SignatureElement* output =
        d3dcompiler::FindSignatureElement(producer.outputs, input.semantic, input.semantic_index);
    if (output && input.location_word && input.location_word < consumer->spirv.size())
      consumer->spirv[input.location_word] = output->location;
  }
}

bool CreateModule(VkDevice device, Shader* shader) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // codeSize is in bytes: four per SPIR-V word.
  info.codeSize = shader->container.spirv.size() * 4;
  info.pCode = shader->container.spirv.data();
  return VkOk(vkCreateShaderModule(device, &info, nullptr, &shader->module), "create shader module");
}

VkPipelineShaderStageCreateInfo StageInfo(VkShaderStageFlagBits stage, const Shader& shader) {
  VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage = stage;
  info.module = shader.module;
  // pName points into the container's string, so the Shader must outlive pipeline creation.
  info.pName = shader.container.entry_point.c_str();
  return info;
}

VkBlendFactor BlendFactor(D3D12_BLEND blend) {
  switch (blend) {
    case D3D12_BLEND_ZERO: return VK_BLEND_FACTOR_ZERO;
    case D3D12_BLEND_ONE: return VK_BLEND_FACTOR_ONE;
    case D3D12_BLEND_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case D3D12_BLEND_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case D3D12_BLEND_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case D3D12_BLEND_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case D3D12_BLEND_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case D3D12_BLEND_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case D3D12_BLEND_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case D3D12_BLEND_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case D3D12_BLEND_SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case D3D12_BLEND_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case D3D12_BLEND_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case D3D12_BLEND_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case D3D12_BLEND_INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case D3D12_BLEND_SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case D3D12_BLEND_INV_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    // Any factor not listed maps to ONE.
    default: return VK_BLEND_FACTOR_ONE;
  }
}

// These Direct3D 12 enums are their Vulkan counterparts plus one.
template <typename Vk, typename D3D>
Vk MinusOne(D3D value) {
  // For example D3D12_COMPARISON_FUNC_LESS (2) becomes VK_COMPARE_OP_LESS (1) and
  // D3D12_STENCIL_OP_KEEP (1) becomes VK_STENCIL_OP_KEEP (0); 0 or below gives 0.
  return static_cast<Vk>(static_cast<int>(value) > 0 ? static_cast<int>(value) - 1 : 0);
}

VkStencilOpState StencilFace(const D3D12_DEPTH_STENCILOP_DESC& face, const D3D12_DEPTH_STENCIL_DESC& desc) {
  VkStencilOpState state{};
  state.failOp = MinusOne<VkStencilOp>(face.StencilFailOp);
  state.passOp = MinusOne<VkStencilOp>(face.StencilPassOp);
  state.depthFailOp = MinusOne<VkStencilOp>(face.StencilDepthFailOp);
  state.compareOp = MinusOne<VkCompareOp>(face.StencilFunc);
  // Direct3D 12 has a single read mask and a single write mask, so both faces get the same masks.
  state.compareMask = desc.StencilReadMask;
  state.writeMask = desc.StencilWriteMask;
  return state;
}

}  // namespace

// Fields left out here, such as StreamOutput, NodeMask and CachedPSO, do not affect library
// matching.
uint64_t HashDesc(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d) {
  Fnv h;
  h.Add(d.pRootSignature);
  h.Add(d.VS);
  h.Add(d.PS);
  h.Add(d.DS);
  h.Add(d.HS);
  h.Add(d.GS);
  h.Add(d.BlendState);
  h.Add(d.SampleMask);
  h.Add(d.RasterizerState);
  const D3D12_DEPTH_STENCIL_DESC& ds = d.DepthStencilState;
  h.Add(ds.DepthEnable);
  h.Add(ds.DepthWriteMask);
  h.Add(ds.DepthFunc);
  h.Add(ds.StencilEnable);
  h.Add(ds.StencilReadMask);
  h.Add(ds.StencilWriteMask);
  // Each face is hashed as its raw structure.
  h.Add(ds.FrontFace);
  h.Add(ds.BackFace);
  for (UINT i = 0; i < d.InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = d.InputLayout.pInputElementDescs[i];
    // Semantic names are hashed by their characters, so equal names at different addresses hash
    // equally.
    h.Add(e.SemanticName, std::strlen(e.SemanticName));
    h.Add(e.SemanticIndex);
    h.Add(e.Format);
    h.Add(e.InputSlot);
    h.Add(e.AlignedByteOffset);
    h.Add(e.InputSlotClass);
    h.Add(e.InstanceDataStepRate);
  }
  h.Add(d.IBStripCutValue);
  h.Add(d.PrimitiveTopologyType);
  h.Add(d.NumRenderTargets);
  // All eight RTV format slots are hashed, including those past NumRenderTargets.
  h.Add(d.RTVFormats);
  h.Add(d.DSVFormat);
  h.Add(d.SampleDesc);
  h.Add(d.Flags);
  return h.value;
}

uint64_t HashDesc(const D3D12_COMPUTE_PIPELINE_STATE_DESC& d) {
  Fnv h;
  h.Add(d.pRootSignature);
  h.Add(d.CS);
  h.Add(d.Flags);
  return h.value;
}

PipelineState::~PipelineState() {
  // The failure paths clear pipeline_ first, so this only destroys a created pipeline; the root
  // signature reference from creation is dropped.
  if (pipeline_) vkDestroyPipeline(device()->vk(), pipeline_, nullptr);
  if (root_signature_) root_signature_->Release();
}

HRESULT PipelineState::GetCachedBlob(ID3DBlob**) {
  NotImplemented("ID3D12PipelineState::GetCachedBlob");
  return E_NOTIMPL;
}

HRESULT PipelineState::CreateGraphics(Device* device, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                                      VkPipelineCache cache, PipelineState** out) {
  using d3dcompiler::ShaderStage;
  // A root signature and a vertex shader are required; each other stage is optional.
  if (!desc.pRootSignature || !desc.VS.pShaderBytecode) {
    LogPrint(kLogError, "d3d12: graphics pipeline without root signature or vertex shader");
    return E_INVALIDARG;
  }
  // Hull or domain shaders are refused with E_NOTIMPL before any parsing.
  if (desc.HS.pShaderBytecode || desc.DS.pShaderBytecode) {
    NotImplemented("tessellation shaders");
    return E_NOTIMPL;
  }
  VkDevice vk = device->vk();
  Shader vs, ps, gs;
  // A stage counts as present only with both a pointer and a nonzero length.
  bool has_ps = desc.PS.pShaderBytecode && desc.PS.BytecodeLength;
  bool has_gs = desc.GS.pShaderBytecode && desc.GS.BytecodeLength;
  if (!ParseShader(desc.VS, ShaderStage::kVertex, "vertex", &vs) ||
      (has_ps && !ParseShader(desc.PS, ShaderStage::kPixel, "pixel", &ps)) ||
      (has_gs && !ParseShader(desc.GS, ShaderStage::kGeometry, "geometry", &gs)))
    return E_INVALIDARG;
  // Geometry inputs link to vertex outputs, and pixel inputs to geometry outputs or else vertex
  // outputs. This patches SPIR-V, so it must come before CreateModule.
  if (has_gs) LinkInputs(vs.container, &gs.container);
  if (has_ps) LinkInputs(has_gs ? gs.container : vs.container, &ps.container);

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // Destroys whichever modules exist; every exit after module creation calls it, including
  // success.
  auto cleanup = [&] {
    for (Shader* s : {&vs, &ps, &gs})
      if (s->module) vkDestroyShaderModule(vk, s->module, nullptr);
  };
  // Creation stops at the first failure; cleanup then frees the modules already made.
  if (!CreateModule(vk, &vs) || (has_ps && !CreateModule(vk, &ps)) || (has_gs && !CreateModule(vk, &gs))) {
    cleanup();
    return E_INVALIDARG;
  }
  // Stages are listed vertex, geometry, fragment.
  stages.push_back(StageInfo(VK_SHADER_STAGE_VERTEX_BIT, vs));
  if (has_gs) stages.push_back(StageInfo(VK_SHADER_STAGE_GEOMETRY_BIT, gs));
  if (has_ps) stages.push_back(StageInfo(VK_SHADER_STAGE_FRAGMENT_BIT, ps));

  // Vertex input: semantics find their locations through the shader's signature.
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::map<uint32_t, VkVertexInputBindingDescription> bindings;
  std::map<uint32_t, uint32_t> slot_end;
  for (UINT i = 0; i < desc.InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = desc.InputLayout.pInputElementDescs[i];
    const FormatInfo* format = FindFormat(e.Format);
    if (!format) {
      LogPrint(kLogError, "d3d12: vertex format %d is not supported", e.Format);
      cleanup();
      return E_INVALIDARG;
    }
    // An appended element starts where the slot's previous element ended: a 12-byte
    // R32G32B32_FLOAT at 0 puts the next one at 12. An unseen slot starts at 0.
    uint32_t offset = e.AlignedByteOffset == D3D12_APPEND_ALIGNED_ELEMENT ? slot_end[e.InputSlot] : e.AlignedByteOffset;
    slot_end[e.InputSlot] = offset + format->block_bytes;
    VkVertexInputRate rate = e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                 ? VK_VERTEX_INPUT_RATE_INSTANCE
                                 : VK_VERTEX_INPUT_RATE_VERTEX;
    if (rate == VK_VERTEX_INPUT_RATE_INSTANCE && e.InstanceDataStepRate > 1)
      NotImplemented("instance data step rates above 1");
    // Stride is left 0 here and supplied at bind time through the dynamic
    // VERTEX_INPUT_BINDING_STRIDE state. The slot's last element decides the input rate.
    bindings[e.InputSlot] = {e.InputSlot, 0, rate};
    // The attribute location comes from the vertex shader's own input signature, not from element
    // order.
    const d3dcompiler::SignatureElement* input =
        d3dcompiler::FindSignatureElement(vs.container.inputs, e.SemanticName, e.SemanticIndex);
    if (!input) continue;  // the shader does not read it
    attributes.push_back({input->location, e.InputSlot, format->vk, offset});
  }
  std::vector<VkVertexInputBindingDescription> binding_list;
  // Bindings come out in ascending slot order, one per slot.
  for (auto& [slot, b] : bindings) binding_list.push_back(b);
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertex_input.vertexBindingDescriptionCount = static_cast<uint32_t>(binding_list.size());
  vertex_input.pVertexBindingDescriptions = binding_list.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  // Only the topology class is fixed here; the exact list or strip topology is set dynamically.
  // Patch and undefined types return E_INVALIDARG.
  switch (desc.PrimitiveTopologyType) {
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT: assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE: assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE: assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
    default:
      NotImplemented("patch topologies");
      cleanup();
      return E_INVALIDARG;
  }

  // Left empty because viewport and scissor counts and values are both dynamic.
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};

  const D3D12_RASTERIZER_DESC& r = desc.RasterizerState;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineRasterizationDepthClipStateCreateInfoEXT clip{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT};
  // The depth-clip structure is chained only when the device supports it; otherwise only the depth
  // clamp below applies.
  if (device->depth_clip_supported()) {
    clip.depthClipEnable = r.DepthClipEnable;
    raster.pNext = &clip;
  }
  // Turning clipping off turns clamping on instead.
  raster.depthClampEnable = !r.DepthClipEnable;
  raster.polygonMode = r.FillMode == D3D12_FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  raster.cullMode = r.CullMode == D3D12_CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
                    : r.CullMode == D3D12_CULL_MODE_BACK ? VK_CULL_MODE_BACK_BIT
                                                         : VK_CULL_MODE_NONE;
  // The viewport is flipped (negative height), which keeps Direct3D's winding.
  raster.frontFace = r.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // Bias is enabled only by a nonzero constant or slope; a clamp alone does not enable it.
  raster.depthBiasEnable = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f;
  raster.depthBiasConstantFactor = static_cast<float>(r.DepthBias);
  raster.depthBiasClamp = r.DepthBiasClamp;
  raster.depthBiasSlopeFactor = r.SlopeScaledDepthBias;
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // A Count of 0 is treated as 1; counts 1, 2, 4 and 8 equal the matching VkSampleCountFlagBits
  // values.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(std::max(1u, desc.SampleDesc.Count));
  VkSampleMask sample_mask = desc.SampleMask;
  multisample.pSampleMask = &sample_mask;
  multisample.alphaToCoverageEnable = desc.BlendState.AlphaToCoverageEnable;

  const D3D12_DEPTH_STENCIL_DESC& ds = desc.DepthStencilState;
  // Without a DSV format, the depth and stencil tests stay off whatever the description asks.
  bool has_depth = desc.DSVFormat != DXGI_FORMAT_UNKNOWN;
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depth.depthTestEnable = has_depth && ds.DepthEnable;
  depth.depthWriteEnable = has_depth && ds.DepthEnable && ds.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
  depth.depthCompareOp = MinusOne<VkCompareOp>(ds.DepthFunc);
  depth.stencilTestEnable = has_depth && ds.StencilEnable;
  depth.front = StencilFace(ds.FrontFace, ds);
  depth.back = StencilFace(ds.BackFace, ds);
  // The depth bounds test is off; this just gives the range 0 to 1.
  depth.maxDepthBounds = 1.0f;

  std::array<VkPipelineColorBlendAttachmentState, 8> blend_states{};
  // At most eight targets are used.
  UINT targets = std::min<UINT>(desc.NumRenderTargets, 8);
  for (UINT i = 0; i < targets; ++i) {
    const D3D12_RENDER_TARGET_BLEND_DESC& b =
        desc.BlendState.RenderTarget[desc.BlendState.IndependentBlendEnable ? i : 0];
    VkPipelineColorBlendAttachmentState& s = blend_states[i];
    s.blendEnable = b.BlendEnable;
    s.srcColorBlendFactor = BlendFactor(b.SrcBlend);
    s.dstColorBlendFactor = BlendFactor(b.DestBlend);
    s.colorBlendOp = MinusOne<VkBlendOp>(b.BlendOp);
    s.srcAlphaBlendFactor = BlendFactor(b.SrcBlendAlpha);
    s.dstAlphaBlendFactor = BlendFactor(b.DestBlendAlpha);
    s.alphaBlendOp = MinusOne<VkBlendOp>(b.BlendOpAlpha);
    // Direct3D's red, green, blue and alpha write bits (1, 2, 4, 8) match Vulkan's, so the low
    // four bits carry over.
    s.colorWriteMask = b.RenderTargetWriteMask & 0xF;
    if (b.LogicOpEnable) NotImplemented("blend logic operations");
  }
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = targets;
  blend.pAttachments = blend_states.data();

  // These states are set at command-recording time, not baked into the pipeline.
  const VkDynamicState dynamic_states[] = {
      VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
      VK_DYNAMIC_STATE_BLEND_CONSTANTS,     VK_DYNAMIC_STATE_STENCIL_REFERENCE,
      VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,  VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE,
      VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
  };
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = static_cast<uint32_t>(std::size(dynamic_states));
  dynamic.pDynamicStates = dynamic_states;

  auto* state = new PipelineState(device);
  // Formats are kept in the state, since pColorAttachmentFormats points into that array.
  for (UINT i = 0; i < targets; ++i) state->color_formats_[i] = ToVkFormat(desc.RTVFormats[i]);
  // Passing true makes typeless depth-family formats resolve to their depth format.
  state->depth_format_ = has_depth ? ResourceVkFormat(desc.DSVFormat, true) : VK_FORMAT_UNDEFINED;
  const FormatInfo* depth_info = FindFormat(desc.DSVFormat);
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = targets;
  rendering.pColorAttachmentFormats = state->color_formats_.data();
  rendering.depthAttachmentFormat = state->depth_format_;
  // The stencil attachment format is set only when the DSV format has stencil.
  rendering.stencilAttachmentFormat =
      depth_info && depth_info->stencil ? state->depth_format_ : VK_FORMAT_UNDEFINED;

  // The state holds a reference to the root signature, and the destructor releases it.
  state->root_signature_ = static_cast<RootSignature*>(desc.pRootSignature);
  state->root_signature_->AddRef();
  state->desc_hash_ = HashDesc(desc);

  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = state->root_signature_->layout();
  bool ok = VkOk(vkCreateGraphicsPipelines(vk, cache, 1, &info, nullptr, &state->pipeline_),
                 "create graphics pipeline");
  // Modules are no longer needed once creation returns, whether or not it succeeded.
  cleanup();
  if (!ok) {
    // Cleared so the destructor, run by Release, does not destroy a handle the failed call left.
    state->pipeline_ = VK_NULL_HANDLE;
    state->Release();
    return E_INVALIDARG;
  }
  *out = state;
  return S_OK;
}

HRESULT PipelineState::CreateCompute(Device* device, const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc,
                                     VkPipelineCache cache, PipelineState** out) {
  // A root signature and a compute shader are both required.
  if (!desc.pRootSignature || !desc.CS.pShaderBytecode) return E_INVALIDARG;
  Shader cs;
  if (!ParseShader(desc.CS, d3dcompiler::ShaderStage::kCompute, "compute", &cs)) return E_INVALIDARG;
  VkDevice vk = device->vk();
  if (!CreateModule(vk, &cs)) return E_INVALIDARG;
  auto* state = new PipelineState(device);
  state->compute_ = true;
  state->root_signature_ = static_cast<RootSignature*>(desc.pRootSignature);
  state->root_signature_->AddRef();
  state->desc_hash_ = HashDesc(desc);
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = StageInfo(VK_SHADER_STAGE_COMPUTE_BIT, cs);
  info.layout = state->root_signature_->layout();
  bool ok = VkOk(vkCreateComputePipelines(vk, cache, 1, &info, nullptr, &state->pipeline_),
                 "create compute pipeline");
  // The module is destroyed whether or not the pipeline was created.
  vkDestroyShaderModule(vk, cs.module, nullptr);
  if (!ok) {
    state->pipeline_ = VK_NULL_HANDLE;
    state->Release();
    return E_INVALIDARG;
  }
  *out = state;
  return S_OK;
}

HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid,
                                            void** out) {
  // A null description is refused before anything is built.
  if (!desc) return E_INVALIDARG;
  PipelineState* state = nullptr;
  HRESULT result = PipelineState::CreateGraphics(this, *desc, pipeline_cache(), &state);
  if (FAILED(result)) return result;
  return HandOut(state, riid, out);
}

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                           void** out) {
  if (!desc) return E_INVALIDARG;
  PipelineState* state = nullptr;
  HRESULT result = PipelineState::CreateCompute(this, *desc, pipeline_cache(), &state);
  if (FAILED(result)) return result;
  return HandOut(state, riid, out);
}

}  // namespace d3d12
