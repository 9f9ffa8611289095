#pragma once

#include "platform/d3d12/device.h"
#include "platform/d3dcompiler/shader_container.h"

#include <vector>

namespace d3d12 {

// Vulkan bindings of Direct3D registers in space 0 (descriptor set 0): the
// shader compiler assigns the same numbers.
constexpr uint32_t kCbvBindingBase = d3dcompiler::kBindingBaseCbv;
constexpr uint32_t kSamplerBindingBase = d3dcompiler::kBindingBaseSampler;
constexpr uint32_t kSrvBindingBase = d3dcompiler::kBindingBaseSrv;
constexpr uint32_t kUavBindingBase = d3dcompiler::kBindingBaseUav;

struct TableRange {
  D3D12_DESCRIPTOR_RANGE_TYPE type;
  uint32_t binding;       // of the first descriptor; one binding per register
  uint32_t count;
  uint32_t table_offset;  // descriptors from the table start
};

struct RootParameter {
  D3D12_ROOT_PARAMETER_TYPE type;
  uint32_t binding = 0;           // root descriptors and constants
  uint32_t constant_offset = 0;   // 32-bit words into the list's constant store
  uint32_t constant_count = 0;
  std::vector<TableRange> ranges;
};

// Every root parameter becomes push descriptors in set 0; root constants
// become a small uniform buffer written at draw time.
class RootSignature final : public DeviceChild<ID3D12RootSignature> {
 public:
  static HRESULT Create(Device* device, const void* blob, size_t size, RootSignature** out);

  const std::vector<RootParameter>& parameters() const { return parameters_; }
  uint32_t constant_words() const { return constant_words_; }
  struct StaticSampler {
    uint32_t binding;
    VkSampler sampler;
  };
  const std::vector<StaticSampler>& static_samplers() const { return static_samplers_; }
  VkPipelineLayout layout() const { return layout_; }
  const std::vector<uint8_t>& blob() const { return blob_; }

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12RootSignature, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit RootSignature(Device* device) : DeviceChild(device) {}
  ~RootSignature() override;

  std::vector<RootParameter> parameters_;
  uint32_t constant_words_ = 0;
  std::vector<StaticSampler> static_samplers_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::vector<uint8_t> blob_;
};

}  // namespace d3d12
