/*
 * Turns a version 1.0 root signature description into a private blob of 32-bit words and back
 * again. D3D12SerializeRootSignature writes the blob, and RootSignature::Create reads it with a
 * bounds-checked reader. Create gives each register a Vulkan binding equal to its type's base plus
 * the register number, then builds one push-descriptor set layout and a pipeline layout from all
 * of them. Root constants are packed one after another into a word store, and static samplers are
 * kept as binding and sampler pairs that are pushed at draw time. The writer and the reader must
 * agree word for word on the layout.
 */
#include "platform/d3d12/root_signature.h"

#include "platform/d3dcompiler/d3dcompiler.h"

#include "base/log.h"

#include <cstring>
#include <map>

namespace d3d12 {
namespace {

// Copies size bytes into a new blob, or returns null when the blob cannot be allocated; callers
// turn a null result into an error.
ID3DBlob* MakeBlob(const void* data, size_t size) {
  ID3DBlob* blob = nullptr;
  if (FAILED(D3DCreateBlob(size, &blob))) return nullptr;
  std::memcpy(blob->GetBufferPointer(), data, size);
  return blob;
}

// Serialised form: "ZRS1", then the version 1.0 description flattened into
// 32-bit words, then the static samplers as they are laid out in memory.
constexpr uint32_t kRootSignatureMagic = 0x3153525a;
// A range declared with UINT32_MAX descriptors (unbounded) gets this many bindings, because each
// descriptor needs its own binding in the set layout.
constexpr uint32_t kUnboundedClamp = 8;

// Appends raw bytes in host byte order, which is the same order Reader copies them back in.
struct Writer {
  std::vector<uint8_t> bytes;
  void Word(uint32_t value) { Raw(&value, 4); }
  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
};

// Cursor over a blob. A read past the end copies nothing and clears ok, so Word then returns 0;
// parsing can run on and check ok once.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool ok = true;
  uint32_t Word() {
    uint32_t value = 0;
    Raw(&value, 4);
    return value;
  }
  void Raw(void* out, size_t n) {
    if (at + n > size) {
      ok = false;
      return;
    }
    std::memcpy(out, data + at, n);
    at += n;
  }
};

// Each register type has its own base, so a binding number is the base plus the register; any type
// other than SRV, UAV or CBV falls into the sampler block.
uint32_t BindingBase(D3D12_DESCRIPTOR_RANGE_TYPE type) {
  switch (type) {
    case D3D12_DESCRIPTOR_RANGE_TYPE_SRV: return kSrvBindingBase;
    case D3D12_DESCRIPTOR_RANGE_TYPE_UAV: return kUavBindingBase;
    case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: return kCbvBindingBase;
    default: return kSamplerBindingBase;
  }
}

// SRV ranges become sampled images, UAV ranges storage images and CBV ranges uniform buffers.
VkDescriptorType DescriptorTypeOf(D3D12_DESCRIPTOR_RANGE_TYPE type) {
  switch (type) {
    case D3D12_DESCRIPTOR_RANGE_TYPE_SRV: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case D3D12_DESCRIPTOR_RANGE_TYPE_UAV: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    default: return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
}

}  // namespace

RootSignature::~RootSignature() {
  VkDevice vk = device()->vk();
  if (layout_) vkDestroyPipelineLayout(vk, layout_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(vk, set_layout_, nullptr);
}

HRESULT RootSignature::Create(Device* device, const void* blob, size_t size, RootSignature** out) {
  Reader reader{static_cast<const uint8_t*>(blob), size};
  // The magic word is checked before anything is allocated; because of the short-circuit, a null
  // blob fails here without being read.
  if (!blob || reader.Word() != kRootSignatureMagic) {
    LogPrint(kLogError, "d3d12: root signature blob is not one of ours");
    return E_INVALIDARG;
  }
  auto* signature = new RootSignature(device);
  // The whole blob is kept so that blob() can hand back exactly the bytes that were passed in.
  signature->blob_.assign(reader.data, reader.data + size);
  reader.Word();  // flags
  uint32_t parameter_count = reader.Word();
  uint32_t sampler_count = reader.Word();

  // Ordered by binding number, so the set layout lists its bindings in ascending order. A binding
  // that appears twice fails the whole signature instead of overwriting the first one.
  std::map<uint32_t, VkDescriptorSetLayoutBinding> bindings;
  bool ok = reader.ok;
  auto add_binding = [&](uint32_t binding, VkDescriptorType type, const VkSampler* sampler) {
    VkDescriptorSetLayoutBinding b{binding, type, 1, VK_SHADER_STAGE_ALL, sampler};
    if (!bindings.emplace(binding, b).second) {
      LogPrint(kLogError, "d3d12: root signature binds register slot %u twice", binding);
      ok = false;
    }
  };
  // The parameter and sampler loops stop at the first error, so once something goes wrong no later
  // words are interpreted.
  for (uint32_t p = 0; p < parameter_count && ok && reader.ok; ++p) {
    RootParameter parameter;
    parameter.type = static_cast<D3D12_ROOT_PARAMETER_TYPE>(reader.Word());
    reader.Word();  // visibility: every binding is visible to every stage
    if (parameter.type == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
      uint32_t range_count = reader.Word();
      uint32_t running = 0;
      for (uint32_t r = 0; r < range_count && reader.ok; ++r) {
        auto type = static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(reader.Word());
        uint32_t count = reader.Word();
        uint32_t base = reader.Word();
        uint32_t space = reader.Word();
        uint32_t offset = reader.Word();
        if (count == UINT32_MAX) count = kUnboundedClamp;
        // An appended range starts where the previous range of the same table ended. For example,
        // a range of 4 at offset 0 followed by an appended range of 2 gives offsets 0 and 4, and
        // running ends at 6.
        if (offset == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND) offset = running;
        running = offset + count;
        if (space != 0) {
          LogPrint(kLogError, "d3d12: register space %u is not supported", space);
          ok = false;
        }
        // One binding per register: a range of 3 SRVs starting at register 2 takes bindings
        // kSrvBindingBase+2 through kSrvBindingBase+4.
        TableRange range{type, BindingBase(type) + base, count, offset};
        for (uint32_t i = 0; i < count; ++i) add_binding(range.binding + i, DescriptorTypeOf(type), nullptr);
        parameter.ranges.push_back(range);
      }
    } else {
      // Root descriptors and root constants share this layout: register, then space, then the word
      // count for constants only.
      uint32_t reg = reader.Word();
      uint32_t space = reader.Word();
      if (space != 0) ok = false;
      if (parameter.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
        parameter.constant_count = reader.Word();
        // Constant offsets accumulate: parameters of 4 and then 2 constants get offsets 0 and 4,
        // and constant_words_ ends at 6.
        parameter.constant_offset = signature->constant_words_;
        signature->constant_words_ += parameter.constant_count;
      } else if (parameter.type != D3D12_ROOT_PARAMETER_TYPE_CBV) {
        NotImplemented("root SRV and UAV parameters");
        ok = false;
      }
      // Root constants and root CBVs both become a uniform buffer at the CBV base plus their
      // register.
      parameter.binding = kCbvBindingBase + reg;
      add_binding(parameter.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr);
    }
    signature->parameters_.push_back(std::move(parameter));
  }
  for (uint32_t s = 0; s < sampler_count && ok && reader.ok; ++s) {
    D3D12_STATIC_SAMPLER_DESC desc;
    reader.Raw(&desc, sizeof(desc));
    if (desc.RegisterSpace != 0) ok = false;
    // Pushed with every draw rather than made immutable: not every driver
    // applies immutable samplers to push-descriptor sets.
    signature->static_samplers_.push_back({kSamplerBindingBase + desc.ShaderRegister, device->GetStaticSampler(desc)});
    // The layout binding carries no immutable sampler; the sampler is pushed together with the
    // other descriptors.
    add_binding(kSamplerBindingBase + desc.ShaderRegister, VK_DESCRIPTOR_TYPE_SAMPLER, nullptr);
  }
  // All bindings live in one push-descriptor set, so their total must fit the device's push limit.
  if (ok && bindings.size() > device->push_descriptor_limit()) {
    LogPrint(kLogError, "d3d12: root signature needs %zu bindings, the device pushes at most %u",
             bindings.size(), device->push_descriptor_limit());
    ok = false;
  }
  // Any parsing or validation failure releases the half-built signature and reports E_INVALIDARG.
  if (!ok || !reader.ok) {
    signature->Release();
    return E_INVALIDARG;
  }

  std::vector<VkDescriptorSetLayoutBinding> list;
  for (auto& [binding, b] : bindings) list.push_back(b);
  VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // With this flag, descriptors are written into the command buffer while it is recorded instead
  // of being allocated as sets.
  set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  set.bindingCount = static_cast<uint32_t>(list.size());
  set.pBindings = list.data();
  VkDevice vk = device->vk();
  if (!VkOk(vkCreateDescriptorSetLayout(vk, &set, nullptr, &signature->set_layout_), "create set layout")) {
    signature->Release();
    return E_OUTOFMEMORY;
  }
  VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &signature->set_layout_;
  // The pipeline layout holds that one set and no push-constant ranges; root constants reach
  // shaders through a uniform buffer binding.
  if (!VkOk(vkCreatePipelineLayout(vk, &layout, nullptr, &signature->layout_), "create pipeline layout")) {
    signature->Release();
    return E_OUTOFMEMORY;
  }
  *out = signature;
  return S_OK;
}

HRESULT Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
  RootSignature* signature = nullptr;
  HRESULT result = RootSignature::Create(this, blob, size, &signature);
  if (FAILED(result)) return result;
  return HandOut(signature, riid, out);
}

}  // namespace d3d12

// Only version 1.0 is written. Other versions and null arguments fail, with a message blob when
// the caller asked for one. Visibility is stored in the blob but Create ignores it.
HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                           ID3DBlob** blob, ID3DBlob** error_blob) {
  using namespace d3d12;
  if (error_blob) *error_blob = nullptr;
  if (!desc || !blob || version != D3D_ROOT_SIGNATURE_VERSION_1_0) {
    if (error_blob) {
      const char message[] = "only version 1.0 root signatures are supported";
      *error_blob = MakeBlob(message, sizeof(message));
    }
    return E_INVALIDARG;
  }
  Writer w;
  w.Word(kRootSignatureMagic);
  w.Word(desc->Flags);
  w.Word(desc->NumParameters);
  w.Word(desc->NumStaticSamplers);
  // The words for each parameter must come in the order Create reads them: type, visibility, then
  // either the table ranges or the register fields.
  for (UINT p = 0; p < desc->NumParameters; ++p) {
    const D3D12_ROOT_PARAMETER& parameter = desc->pParameters[p];
    w.Word(parameter.ParameterType);
    w.Word(parameter.ShaderVisibility);
    switch (parameter.ParameterType) {
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        w.Word(parameter.DescriptorTable.NumDescriptorRanges);
        for (UINT r = 0; r < parameter.DescriptorTable.NumDescriptorRanges; ++r) {
          const D3D12_DESCRIPTOR_RANGE& range = parameter.DescriptorTable.pDescriptorRanges[r];
          w.Word(range.RangeType);
          w.Word(range.NumDescriptors);
          w.Word(range.BaseShaderRegister);
          w.Word(range.RegisterSpace);
          w.Word(range.OffsetInDescriptorsFromTableStart);
        }
        break;
      // Written as register, space, count, which is the order Create reads them in.
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
        w.Word(parameter.Constants.ShaderRegister);
        w.Word(parameter.Constants.RegisterSpace);
        w.Word(parameter.Constants.Num32BitValues);
        break;
      default:
        w.Word(parameter.Descriptor.ShaderRegister);
        w.Word(parameter.Descriptor.RegisterSpace);
        break;
    }
  }
  // Static samplers are copied as raw structs after all the parameters, and Create reads them back
  // whole.
  for (UINT s = 0; s < desc->NumStaticSamplers; ++s) w.Raw(&desc->pStaticSamplers[s], sizeof(D3D12_STATIC_SAMPLER_DESC));
  *blob = MakeBlob(w.bytes.data(), w.bytes.size());
  return *blob ? S_OK : E_OUTOFMEMORY;
}
