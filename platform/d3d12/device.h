#pragma once

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/vk_instance.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace d3d12 {

class Resource;

// A 1x1 zero image per view type, bound where a table holds a null or
// unwritten descriptor (Direct3D 12 reads zeros there).
struct NullImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// Calls `done` once a timeline semaphore reaches a value. Each semaphore with
// values pending has a thread of its own blocked in a wait on that semaphore
// alone (a wait for any of several spins on some drivers, lavapipe among
// them); callbacks run there, those of two semaphores possibly at once.
class CompletionWaiter {
 public:
  explicit CompletionWaiter(VkDevice device);
  ~CompletionWaiter();
  void Add(VkSemaphore semaphore, uint64_t value, std::function<void()> done);
  // Runs the pending callbacks of a semaphore about to be destroyed (its
  // work must have finished) and makes sure no thread waits on it any more.
  void Forget(VkSemaphore semaphore);

 private:
  struct Pending {
    VkSemaphore semaphore;
    uint64_t value;
    std::function<void()> done;
  };
  void Run();
  // The three below need pending_mutex_ held.
  bool Watched(VkSemaphore semaphore) const;
  const Pending* OldestUnwatched() const;
  size_t UnwatchedSemaphores() const;

  VkDevice device_;
  std::mutex pending_mutex_;
  std::condition_variable pending_changed_;  // an Add, or shut-down
  std::condition_variable watch_ended_;
  std::vector<Pending> pending_;
  std::vector<VkSemaphore> watched_;  // the semaphore of each thread now in a wait
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class Device final : public Object<ID3D12Device1> {
 public:
  // Creates the Vulkan device on `physical`; null (logged) on failure.
  static Device* Create(std::shared_ptr<Instance> instance, const PhysicalDeviceInfo& physical);

  // Vulkan state shared by every object of the device.
  VkDevice vk() const { return device_; }
  VkPhysicalDevice physical() const { return physical_.handle; }
  const PhysicalDeviceInfo& physical_info() const { return physical_; }
  const std::shared_ptr<Instance>& instance() const { return instance_; }
  const VkPhysicalDeviceLimits& limits() const { return physical_.properties.limits; }
  uint32_t queue_family() const { return queue_family_; }
  VkQueue queue() const { return queue_; }
  std::mutex& queue_mutex() { return queue_mutex_; }
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set() const { return push_descriptor_set_; }
  bool depth_clip_supported() const { return depth_clip_; }
  uint32_t push_descriptor_limit() const { return push_limit_; }
  uint64_t timestamp_frequency() const;
  CompletionWaiter& waiter() { return *waiter_; }
  // Every pipeline is built through this cache; pipeline libraries save it.
  VkPipelineCache pipeline_cache() const { return pipeline_cache_; }

  // Memory type index with all `required` flags, preferring `preferred`; -1 if none.
  int FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required,
                     VkMemoryPropertyFlags preferred) const;

  // Fake GPU virtual addresses for buffers: root CBVs, vertex and index
  // views and query resolves name buffers by address.
  uint64_t AssignAddress(Resource* buffer, uint64_t size);
  void ReleaseAddress(uint64_t address);
  // The buffer holding `address` and the offset into it; null if none.
  Resource* FindAddress(uint64_t address, uint64_t* offset);

  // Moves whenever what a descriptor stands for may have changed: a
  // descriptor written, an image's tracked layout changed, a resource
  // destroyed. Command lists read their descriptor tables again only when it
  // moved since they last read them.
  void TouchDescriptors() { descriptor_epoch_.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t descriptor_epoch() const { return descriptor_epoch_.load(std::memory_order_acquire); }

  // Shared VkSampler for a sampler description (the device dedupes them).
  VkSampler GetSampler(const D3D12_SAMPLER_DESC& desc);
  VkSampler GetStaticSampler(const D3D12_STATIC_SAMPLER_DESC& desc);
  const NullImage& null_image(VkImageViewType type) const;

  // Submits to the queue (the caller holds queue_mutex); a lost device
  // marks the device removed.
  VkResult Submit(const VkSubmitInfo2& submit, const char* what);
  void NoteResult(VkResult result);
  bool removed() const { return removed_reason_ != S_OK; }

  // Runs `record` on a one-off command buffer and waits for it.
  void SubmitAndWait(const std::function<void(VkCommandBuffer)>& record);

  // ID3D12Device
  UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                               void** queue) override;
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                   void** allocator) override;
  HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                        REFIID riid, void** state) override;
  HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                       REFIID riid, void** state) override;
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type,
                                              ID3D12CommandAllocator* allocator,
                                              ID3D12PipelineState* initial_state, REFIID riid,
                                              void** list) override;
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
  HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                                 void** heap) override;
  UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT node_mask, const void* blob, SIZE_T size,
                                                REFIID riid, void** signature) override;
  void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* resource,
                                                  const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                                   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                   D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* resource,
                                                const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource* resource,
                                                const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
  void STDMETHODCALLTYPE CopyDescriptors(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, UINT,
                                         const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*,
                                         D3D12_DESCRIPTOR_HEAP_TYPE) override;
  void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT, D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                               D3D12_DESCRIPTOR_HEAP_TYPE) override;
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(
      UINT visible_mask, UINT count, const D3D12_RESOURCE_DESC* descs) override;
  D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT node_mask,
                                                                 D3D12_HEAP_TYPE type) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap_properties,
                                                    D3D12_HEAP_FLAGS heap_flags,
                                                    const D3D12_RESOURCE_DESC* desc,
                                                    D3D12_RESOURCE_STATES initial_state,
                                                    const D3D12_CLEAR_VALUE* clear_value, REFIID riid,
                                                    void** resource) override;
  HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) override;
  HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                                 const D3D12_RESOURCE_DESC* desc,
                                                 D3D12_RESOURCE_STATES initial_state,
                                                 const D3D12_CLEAR_VALUE* clear_value, REFIID riid,
                                                 void** resource) override;
  HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                   const D3D12_CLEAR_VALUE*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD,
                                               LPCWSTR, HANDLE*) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR, DWORD, HANDLE*) override;
  HRESULT STDMETHODCALLTYPE MakeResident(UINT, ID3D12Pageable* const*) override;
  HRESULT STDMETHODCALLTYPE Evict(UINT, ID3D12Pageable* const*) override;
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial_value, D3D12_FENCE_FLAGS flags, REFIID riid,
                                        void** fence) override;
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removed_reason_; }
  void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count,
                                               UINT64 base_offset,
                                               D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                               UINT* row_counts, UINT64* row_sizes,
                                               UINT64* total_bytes) override;
  HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid,
                                            void** heap) override;
  HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL) override;
  HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*,
                                                   ID3D12RootSignature*, REFIID, void**) override;
  void STDMETHODCALLTYPE GetResourceTiling(ID3D12Resource*, UINT*, D3D12_PACKED_MIP_INFO*,
                                           D3D12_TILE_SHAPE*, UINT*, UINT,
                                           D3D12_SUBRESOURCE_TILING*) override;
  LUID STDMETHODCALLTYPE GetAdapterLuid() override;

  // ID3D12Device1
  HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void* blob, SIZE_T size, REFIID riid,
                                                  void** library) override;
  HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence* const*, const UINT64*, UINT,
                                                              D3D12_MULTIPLE_FENCE_WAIT_FLAGS,
                                                              HANDLE) override;
  HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT, ID3D12Pageable* const*,
                                                 const D3D12_RESIDENCY_PRIORITY*) override;

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12Device1, ID3D12Device, ID3D12Object>(riid);
  }

 private:
  Device(std::shared_ptr<Instance> instance, const PhysicalDeviceInfo& physical);
  ~Device() override;
  bool Initialise();
  bool CreateNullImages();

  std::shared_ptr<Instance> instance_;
  PhysicalDeviceInfo physical_;
  VkDevice device_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::mutex queue_mutex_;
  VkPhysicalDeviceMemoryProperties memory_{};
  PFN_vkCmdPushDescriptorSetKHR push_descriptor_set_ = nullptr;
  bool depth_clip_ = false;
  bool custom_border_color_ = false;
  uint32_t push_limit_ = 0;
  std::atomic<HRESULT> removed_reason_{S_OK};
  std::unique_ptr<CompletionWaiter> waiter_;
  VkCommandPool one_off_pool_ = VK_NULL_HANDLE;
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;

  std::atomic<uint64_t> descriptor_epoch_{1};

  std::mutex addresses_mutex_;
  std::map<uint64_t, std::pair<Resource*, uint64_t>> addresses_;  // start -> (buffer, size)
  uint64_t next_address_ = 0x100000000ull;

  std::mutex samplers_mutex_;
  std::unordered_map<std::string, VkSampler> samplers_;

  NullImage null_images_[7];  // by VkImageViewType
};

template <typename Interface>
DeviceChild<Interface>::DeviceChild(Device* device) : device_(device) {
  device_->AddRef();
}

template <typename Interface>
DeviceChild<Interface>::~DeviceChild() {
  device_->Release();
}

template <typename Interface>
HRESULT STDMETHODCALLTYPE DeviceChild<Interface>::GetDevice(REFIID riid, void** device) {
  return device_->QueryInterface(riid, device);
}

// Checks a Vulkan result, logging `what` on failure.
bool VkOk(VkResult result, const char* what);

}  // namespace d3d12
