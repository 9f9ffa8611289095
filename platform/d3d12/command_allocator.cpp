/*
 * Wraps a Vulkan command pool for a D3D12 allocator of direct, compute or copy lists, and also
 * sub-allocates host-visible upload memory that recorded commands read, such as root constants.
 * NewCommandBuffer and Upload each advance a cursor (next_buffer_, and chunk_ with used_) over
 * vectors that only grow. Reset rewinds both cursors without freeing anything, so later recordings
 * reuse the same command buffers and memory chunks in the same order. Everything is freed only by
 * the destructor.
 */
#include "platform/d3d12/command_allocator.h"

#include "platform/d3d12/resource.h"

#include <algorithm>

namespace d3d12 {

namespace {
// Smallest upload chunk: 256 KiB. An upload larger than this gets a chunk of exactly its own size.
constexpr uint64_t kChunkSize = 256 * 1024;
}

HRESULT CommandAllocator::Create(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator** out) {
  // Bundle allocators and any other list type are refused with E_NOTIMPL before any Vulkan object
  // is made.
  if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
      type != D3D12_COMMAND_LIST_TYPE_COPY) {
    NotImplemented("ID3D12Device::CreateCommandAllocator (bundle)");
    return E_NOTIMPL;
  }
  auto* allocator = new CommandAllocator(device);
  VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  info.queueFamilyIndex = device->queue_family();
  // On failure Release drops the only reference, and the destructor skips the pool because pool_
  // is still null.
  if (!VkOk(vkCreateCommandPool(device->vk(), &info, nullptr, &allocator->pool_), "create command pool")) {
    allocator->Release();
    return E_OUTOFMEMORY;
  }
  *out = allocator;
  return S_OK;
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
  CommandAllocator* allocator = nullptr;
  HRESULT result = CommandAllocator::Create(this, type, &allocator);
  if (FAILED(result)) return result;
  return HandOut(allocator, riid, out);
}

CommandAllocator::~CommandAllocator() {
  VkDevice vk = device()->vk();
  for (Chunk& chunk : chunks_) {
    vkDestroyBuffer(vk, chunk.buffer, nullptr);
    vkFreeMemory(vk, chunk.memory, nullptr);
  }
  if (pool_) vkDestroyCommandPool(vk, pool_, nullptr);
}

HRESULT CommandAllocator::Reset() {
  // Resetting the pool puts every command buffer back in the initial state, so the buffers can be
  // handed out again from index 0 instead of being allocated anew.
  vkResetCommandPool(device()->vk(), pool_, 0);
  next_buffer_ = 0;
  chunk_ = 0;
  used_ = 0;
  return S_OK;
}

VkCommandBuffer CommandAllocator::NewCommandBuffer() {
  // After a Reset, existing buffers are reused in the order they were first allocated.
  if (next_buffer_ < buffers_.size()) return buffers_[next_buffer_++];
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = pool_;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (!VkOk(vkAllocateCommandBuffers(device()->vk(), &allocate, &commands), "allocate command buffer"))
    return VK_NULL_HANDLE;
  buffers_.push_back(commands);
  // The new buffer sits at the end of buffers_, so the cursor moves past every buffer.
  next_buffer_ = buffers_.size();
  return commands;
}

UploadSpan CommandAllocator::Upload(uint64_t size) {
  // Spans are bound as uniform buffers, so each start is aligned to the device's uniform offset
  // alignment, and to at least 16. For example, with used_ = 20 and alignment 64, start = (20 +
  // 63) / 64 * 64 = 64.
  uint64_t alignment = std::max<uint64_t>(device()->limits().minUniformBufferOffsetAlignment, 16);
  uint64_t start = (used_ + alignment - 1) / alignment * alignment;
  // If the request does not fit after start, move on to the next chunk (one kept from before a
  // Reset, if any) and start at its beginning.
  if (chunk_ < chunks_.size() && start + size > chunks_[chunk_].size) {
    ++chunk_;
    start = 0;
  }
  if (chunk_ >= chunks_.size()) {
    VkDevice vk = device()->vk();
    Chunk chunk{};
    // An upload of 1 MiB gets a 1 MiB chunk, so any size fits in a fresh chunk.
    chunk.size = std::max(kChunkSize, size);
    VkBufferCreateInfo info = DescribeBuffer(chunk.size);
    vkCreateBuffer(vk, &info, nullptr, &chunk.buffer);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(vk, chunk.buffer, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(device()->FindMemoryType(
        requirements.memoryTypeBits, RequiredMemoryFlags(D3D12_HEAP_TYPE_UPLOAD), 0));
    if (!VkOk(vkAllocateMemory(vk, &allocate, nullptr, &chunk.memory), "allocate upload memory")) {
      vkDestroyBuffer(vk, chunk.buffer, nullptr);
      // An empty span has null data. ReadParameter checks span.data and keeps its previous buffer
      // when it is null.
      return {};
    }
    vkBindBufferMemory(vk, chunk.buffer, chunk.memory, 0);
    void* data = nullptr;
    // The whole chunk stays mapped until the destructor frees the memory. Callers write through
    // data without mapping again.
    vkMapMemory(vk, chunk.memory, 0, VK_WHOLE_SIZE, 0, &data);
    chunk.data = static_cast<uint8_t*>(data);
    chunks_.push_back(chunk);
    // The new chunk is the last one and becomes the chunk being filled.
    chunk_ = chunks_.size() - 1;
    start = 0;
  }
  // Bytes before start that were skipped for alignment are never handed out.
  used_ = start + size;
  return {chunks_[chunk_].buffer, start, chunks_[chunk_].data + start};
}

}  // namespace d3d12
