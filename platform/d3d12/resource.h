#pragma once

#include "platform/d3d12/device.h"
#include "platform/d3d12/format_table.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace d3d12 {

class Heap final : public DeviceChild<ID3D12Heap> {
 public:
  static HRESULT Create(Device* device, const D3D12_HEAP_DESC& desc, Heap** out);

  D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

  VkDeviceMemory memory() const { return memory_; }
  uint8_t* mapped() const { return mapped_; }
  uint32_t memory_type() const { return memory_type_; }

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12Heap, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit Heap(Device* device) : DeviceChild(device) {}
  ~Heap() override;

  D3D12_HEAP_DESC desc_{};
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  uint8_t* mapped_ = nullptr;
  uint32_t memory_type_ = 0;
};

// The tracked layout of an image, shared with the descriptors that name it:
// a shader-visible table may hold descriptors of released resources that no
// shader reads, and those must be skipped rather than followed.
struct ImageTracking {
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  std::atomic<bool> alive{true};
};

// Memory property flags for a Direct3D 12 heap type.
VkMemoryPropertyFlags RequiredMemoryFlags(D3D12_HEAP_TYPE type);
VkMemoryPropertyFlags PreferredMemoryFlags(D3D12_HEAP_TYPE type);

// A buffer or a texture. The image layout is tracked as commands are
// recorded: Direct3D 12 states name layouts, and command lists run in the
// order they are recorded in this program.
class Resource final : public DeviceChild<ID3D12Resource> {
 public:
  // Committed when `heap` is null.
  static HRESULT Create(Device* device, const D3D12_HEAP_PROPERTIES& heap_properties,
                        D3D12_HEAP_FLAGS heap_flags, Heap* heap, uint64_t heap_offset,
                        const D3D12_RESOURCE_DESC& desc, Resource** out);
  // Wraps an image owned elsewhere (swap-chain buffers); not destroyed here.
  static Resource* CreateForImage(Device* device, const D3D12_RESOURCE_DESC& desc, VkImage image);

  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* read_range, void** data) override;
  void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* written_range) override;
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return address_; }
  HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override;
  HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override;
  HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties,
                                              D3D12_HEAP_FLAGS* flags) override;

  bool is_buffer() const { return desc_.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  const D3D12_RESOURCE_DESC& desc() const { return desc_; }
  VkBuffer buffer() const { return buffer_; }
  VkImage image() const { return image_; }
  VkFormat vk_format() const { return vk_format_; }
  VkImageAspectFlags aspects() const { return aspects_; }
  uint32_t mip_levels() const { return desc_.MipLevels; }
  uint32_t array_layers() const;  // 1 for 3D textures
  VkExtent3D MipExtent(uint32_t mip) const;

  VkImageLayout& layout() { return tracking_->layout; }
  const std::shared_ptr<ImageTracking>& tracking() const { return tracking_; }

  // A view of the image, created once and kept until the resource dies.
  VkImageView GetView(VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
                      uint32_t first_mip, uint32_t mip_count, uint32_t first_layer,
                      uint32_t layer_count);

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12Resource, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit Resource(Device* device) : DeviceChild(device) {}
  ~Resource() override;
  HRESULT Bind(const D3D12_HEAP_PROPERTIES& heap_properties, Heap* heap, uint64_t heap_offset);

  D3D12_RESOURCE_DESC desc_{};
  D3D12_HEAP_PROPERTIES heap_properties_{};
  D3D12_HEAP_FLAGS heap_flags_ = D3D12_HEAP_FLAG_NONE;
  Heap* heap_ = nullptr;  // referenced when placed
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  bool owns_image_ = true;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;  // committed only
  uint8_t* mapped_ = nullptr;
  uint64_t address_ = 0;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspects_ = 0;
  std::shared_ptr<ImageTracking> tracking_ = std::make_shared<ImageTracking>();

  std::mutex views_mutex_;
  std::unordered_map<std::string, VkImageView> views_;
};

// Vulkan image creation parameters for a texture description.
bool DescribeImage(const D3D12_RESOURCE_DESC& desc, VkImageCreateInfo* info);
VkBufferCreateInfo DescribeBuffer(uint64_t size);

inline Resource* AsResource(ID3D12Resource* resource) { return static_cast<Resource*>(resource); }

}  // namespace d3d12
