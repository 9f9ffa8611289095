#pragma once

#include "platform/d3d12/device.h"

#include <memory>

namespace d3d12 {

class Resource;

enum class DescriptorKind : uint32_t {
  kEmpty = 0,
  kConstantBuffer,
  kSampledImage,
  kStorageImage,
  kSampler,
  kRenderTarget,
  kDepthStencil,
};

// What a descriptor handle points at. Views are owned by their resource,
// samplers by the device, so a descriptor is plain data that can be copied
// and compared.
struct ImageTracking;

struct Descriptor {
  DescriptorKind kind = DescriptorKind::kEmpty;
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;  // also for null views
  Resource* resource = nullptr;  // null for a null view
  std::shared_ptr<ImageTracking> tracking;  // shader resource and unordered access views
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  uint64_t range = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = 0;
  uint32_t mip = 0;
  uint32_t first_layer = 0;
  uint32_t layer_count = 1;
};

inline Descriptor* DescriptorAt(D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  return reinterpret_cast<Descriptor*>(handle.ptr);
}
inline const Descriptor* DescriptorAt(D3D12_GPU_DESCRIPTOR_HANDLE handle) {
  return reinterpret_cast<const Descriptor*>(handle.ptr);
}

// CPU and GPU handles are both the address of the descriptor record.
class DescriptorHeap final : public DeviceChild<ID3D12DescriptorHeap> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);

  D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override {
    return {reinterpret_cast<SIZE_T>(descriptors_.get())};
  }
  D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override {
    return {reinterpret_cast<UINT64>(descriptors_.get())};
  }

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12DescriptorHeap, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  std::unique_ptr<Descriptor[]> descriptors_;
};

}  // namespace d3d12
