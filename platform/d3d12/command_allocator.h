#pragma once

#include "platform/d3d12/device.h"

#include <vector>

namespace d3d12 {

// Space in a host-visible buffer for data a command list hands the GPU
// by value (root constants), valid until the allocator is reset.
struct UploadSpan {
  VkBuffer buffer = VK_NULL_HANDLE;
  uint64_t offset = 0;
  uint8_t* data = nullptr;
};

class CommandAllocator final : public DeviceChild<ID3D12CommandAllocator> {
 public:
  static HRESULT Create(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator** out);

  HRESULT STDMETHODCALLTYPE Reset() override;

  // A command buffer in the initial state for one recording. Buffers are
  // reused after Reset, which D3D12 allows only once the GPU is done with
  // every list recorded from this allocator.
  VkCommandBuffer NewCommandBuffer();
  UploadSpan Upload(uint64_t size);
  size_t CommandBufferCount() const { return buffers_.size(); }

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12CommandAllocator, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  struct Chunk {
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint8_t* data;
    uint64_t size;
  };
  explicit CommandAllocator(Device* device) : DeviceChild(device) {}
  ~CommandAllocator() override;

  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> buffers_;  // every buffer of the pool
  size_t next_buffer_ = 0;                // first one not handed out since Reset
  std::vector<Chunk> chunks_;
  size_t chunk_ = 0;     // chunk being filled
  uint64_t used_ = 0;    // bytes used in it
};

}  // namespace d3d12
