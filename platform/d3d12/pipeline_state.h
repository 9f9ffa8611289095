/*
 * Declares a reference-counted wrapper that pairs a Vulkan pipeline with the facts command
 * recording needs beside it: whether it is compute, its root signature, the attachment formats it
 * renders to, and a hash of its description. The constructor and destructor are private, so
 * objects come only from the two static creators. Interface queries are answered through Supports.
 */
#pragma once

#include "platform/d3d12/device.h"

#include <array>

namespace d3d12 {

class RootSignature;

class PipelineState final : public DeviceChild<ID3D12PipelineState> {
 public:
  // `cache` may be null (no pipeline library).
  static HRESULT CreateGraphics(Device* device, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                                VkPipelineCache cache, PipelineState** out);
  static HRESULT CreateCompute(Device* device, const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc,
                               VkPipelineCache cache, PipelineState** out);

  HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** blob) override;

  bool compute() const { return compute_; }
  VkPipeline pipeline() const { return pipeline_; }
  RootSignature* root_signature() const { return root_signature_; }
  // Attachment formats the pipeline renders to (UNDEFINED where none).
  const std::array<VkFormat, 8>& color_formats() const { return color_formats_; }
  VkFormat depth_format() const { return depth_format_; }
  // Identifies the description, for pipeline libraries.
  uint64_t desc_hash() const { return desc_hash_; }

 protected:
  // Accepts the pipeline-state interface and each interface it derives from, down to ID3D12Object.
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12PipelineState, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit PipelineState(Device* device) : DeviceChild(device) {}
  ~PipelineState() override;

  bool compute_ = false;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  RootSignature* root_signature_ = nullptr;
  std::array<VkFormat, 8> color_formats_{};
  VkFormat depth_format_ = VK_FORMAT_UNDEFINED;
  // Stays 0 until a creator sets it; HashDesc has one overload per description kind, so each
  // creator can hash its own description.
  uint64_t desc_hash_ = 0;
};

uint64_t HashDesc(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);
uint64_t HashDesc(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc);

}  // namespace d3d12
