/*
 * Creates and owns the Vulkan device behind the Direct3D 12 device, and provides the services
 * other objects share: the single queue and its mutex, one-off submissions, memory-type choice, a
 * made-up GPU virtual address space for buffers, and a CompletionWaiter that runs callbacks when
 * timeline semaphores reach values. Device::Create builds the object and calls Initialise, which
 * picks a queue family, checks the required extensions and features, creates the Vulkan device,
 * and then creates the command pool, the pipeline cache and the zero-filled null images. Any
 * failure releases the object. The remaining ID3D12Device methods answer feature and allocation
 * queries, create resources and heaps through their own classes, or only report that they are not
 * implemented.
 */
#include "platform/d3d12/device.h"

#include "platform/d3d12/resource.h"

#include "base/log.h"
#include "platform/thread/thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace d3d12 {

// Logs a failure with the caller's label and the raw VkResult code; the caller decides what to do
// next.
bool VkOk(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return true;
  LogPrint(kLogError, "d3d12: %s failed (VkResult %d)", what, result);
  return false;
}

CompletionWaiter::CompletionWaiter(VkDevice device) : device_(device) {}

// stopping_ is set under the lock, so a waiter checking its predicate cannot miss it. Each thread
// returns after at most one bounded wait and is joined. Callbacks still pending are dropped
// without being run.
CompletionWaiter::~CompletionWaiter() {
  {
    std::lock_guard lock(pending_mutex_);
    stopping_ = true;
  }
  pending_changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Linear search over the semaphores that threads are currently inside vkWaitSemaphores for.
bool CompletionWaiter::Watched(VkSemaphore semaphore) const {
  return std::find(watched_.begin(), watched_.end(), semaphore) != watched_.end();
}

// The first pending entry, in insertion order, whose semaphore no thread is waiting on.
const CompletionWaiter::Pending* CompletionWaiter::OldestUnwatched() const {
  for (const Pending& p : pending_)
    if (!Watched(p.semaphore)) return &p;
  return nullptr;
}

// Counts distinct semaphores, so several values pending on one semaphore count once.
size_t CompletionWaiter::UnwatchedSemaphores() const {
  std::vector<VkSemaphore> unwatched;
  for (const Pending& p : pending_)
    if (!Watched(p.semaphore) && std::find(unwatched.begin(), unwatched.end(), p.semaphore) == unwatched.end())
      unwatched.push_back(p.semaphore);
  return unwatched.size();
}

void CompletionWaiter::Add(VkSemaphore semaphore, uint64_t value, std::function<void()> done) {
  uint64_t current = 0;
  // If the value is already reached, done runs at once on the calling thread and the lock is never
  // taken.
  vkGetSemaphoreCounterValue(device_, semaphore, &current);
  if (current >= value) {
    done();
    return;
  }
  {
    std::lock_guard lock(pending_mutex_);
    pending_.push_back({semaphore, value, std::move(done)});
    // Threads not in a wait take the unwatched semaphores; start another
    // when there are fewer of them.
    if (UnwatchedSemaphores() > threads_.size() - watched_.size()) threads_.emplace_back([this] { Run(); });
  }
  pending_changed_.notify_all();
}

// Drops every pending entry for the semaphore, waits until no thread is waiting on it, and then
// runs the dropped callbacks on the calling thread even though their values were not reached.
// Afterwards no waiter touches the semaphore unless Add is called for it again.
void CompletionWaiter::Forget(VkSemaphore semaphore) {
  std::vector<std::function<void()>> finished;
  {
    std::unique_lock lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->semaphore == semaphore) {
        finished.push_back(std::move(it->done));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    // Woken by watch_ended_ after each wait; a wait in progress lasts at most 100 ms.
    watch_ended_.wait(lock, [&] { return !Watched(semaphore); });
  }
  // The callbacks run with the lock released, so they may call Add or Forget.
  for (auto& done : finished) done();
}

void CompletionWaiter::Run() {
  // Add may run on a pinned thread; a waiter must not share its processor.
  platform::UnpinCurrentThread();
  platform::SetCurrentThreadName("fence waiter");
  // Only bounds how long Forget and shut-down wait for a value never reached.
  constexpr uint64_t kWaitLimitNs = 100'000'000;
  std::unique_lock lock(pending_mutex_, std::defer_lock);
  for (;;) {
    lock.lock();
    const Pending* next = nullptr;
    // next is set inside the predicate, so it points at the oldest unwatched entry when the wait
    // ends.
    pending_changed_.wait(lock, [&] { return stopping_ || (next = OldestUnwatched()) != nullptr; });
    if (stopping_) return;
    const VkSemaphore semaphore = next->semaphore;
    // Waiting for the next value, not the lowest pending one, also wakes in
    // time for a lower value added during the wait.
    uint64_t value = 0;
    vkGetSemaphoreCounterValue(device_, semaphore, &value);
    // For example, with the counter at 5 and values 9 and 12 pending, the thread waits for 6; on
    // waking, nothing completes, and the loop picks the semaphore up again.
    ++value;
    for (const Pending& p : pending_)
      if (p.semaphore == semaphore) value = std::min(value, p.value);
    // Recording the semaphore before unlocking keeps other threads off it and makes Forget wait
    // for this thread.
    watched_.push_back(semaphore);
    lock.unlock();

    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &semaphore;
    wait.pValues = &value;
    // The result is not checked: the counter is read again below, so a timeout or early return
    // just goes round the loop.
    vkWaitSemaphores(device_, &wait, kWaitLimitNs);

    // Only the thread that waited on a semaphore runs its callbacks: one of
    // them may destroy it, which must not happen during a wait on it.
    std::vector<std::function<void()>> finished;
    lock.lock();
    // Removes the entry this thread added; OldestUnwatched keeps any other thread from watching
    // the same semaphore meanwhile.
    watched_.erase(std::find(watched_.begin(), watched_.end(), semaphore));
    uint64_t current = 0;
    vkGetSemaphoreCounterValue(device_, semaphore, &current);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Every pending entry at or below the counter completes, not just the value that was waited
      // for.
      if (it->semaphore == semaphore && it->value <= current) {
        finished.push_back(std::move(it->done));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    // Wakes Forget callers waiting for this semaphore to stop being watched.
    watch_ended_.notify_all();
    for (auto& done : finished) done();
  }
}

Device::Device(std::shared_ptr<Instance> instance, const PhysicalDeviceInfo& physical)
    : instance_(std::move(instance)), physical_(physical) {}

Device* Device::Create(std::shared_ptr<Instance> instance, const PhysicalDeviceInfo& physical) {
  auto* device = new Device(std::move(instance), physical);
  // On failure, Release drops the only reference, and the destructor tears down whatever
  // Initialise managed to create.
  if (!device->Initialise()) {
    device->Release();
    return nullptr;
  }
  return device;
}

bool Device::Initialise() {
  VkPhysicalDevice gpu = physical_.handle;
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, families.data());
  bool found = false;
  // The first family with both graphics and compute and nonzero timestampValidBits is chosen; only
  // queue 0 of it is ever used.
  for (uint32_t i = 0; i < count && !found; ++i) {
    VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    if ((families[i].queueFlags & needed) == needed && families[i].timestampValidBits > 0) {
      queue_family_ = i;
      found = true;
    }
  }
  if (!found) {
    LogPrint(kLogError, "d3d12: %s has no graphics queue with timestamps", physical_.properties.deviceName);
    return false;
  }

  vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, available.data());
  auto has = [&](const char* name) {
    return std::any_of(available.begin(), available.end(),
                       [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
  };
  // Push descriptors are mandatory; the swapchain extension is added only when the instance
  // supports surfaces and the GPU offers it.
  if (!has(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) {
    LogPrint(kLogError, "d3d12: %s lacks %s", physical_.properties.deviceName,
             VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
    return false;
  }
  std::vector<const char*> extensions = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
  if (instance_->has_surface && has(VK_KHR_SWAPCHAIN_EXTENSION_NAME))
    extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

  VkPhysicalDeviceRobustness2FeaturesEXT robust{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  VkPhysicalDeviceDepthClipEnableFeaturesEXT clip{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT};
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13};
  VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
  // Optional structs are chained only when their extension exists, so the query never names an
  // unsupported structure; unchained ones stay zero.
  void** tail = &v13.pNext;
  if (has(VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME)) {
    *tail = &clip;
    tail = &clip.pNext;
  }
  if (has(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME)) {
    *tail = &border;
    tail = &border.pNext;
  }
  if (has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
    *tail = &robust;
    tail = &robust.pNext;
  }
  vkGetPhysicalDeviceFeatures2(gpu, &supported);
  // These three features are mandatory; without them device creation is refused.
  if (!v12.timelineSemaphore || !v13.dynamicRendering || !v13.synchronization2) {
    LogPrint(kLogError, "d3d12: %s lacks timeline semaphores, dynamic rendering or synchronization2",
             physical_.properties.deviceName);
    return false;
  }

  // Enable what Direct3D 12 feature level 11 code expects, where present.
  const VkPhysicalDeviceFeatures& s = supported.features;
  // Each feature is enabled exactly when it is supported, so unsupported ones stay VK_FALSE.
  VkPhysicalDeviceFeatures2 enabled{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceFeatures& e = enabled.features;
  e.geometryShader = s.geometryShader;
  e.samplerAnisotropy = s.samplerAnisotropy;
  e.textureCompressionBC = s.textureCompressionBC;
  e.depthClamp = s.depthClamp;
  e.depthBiasClamp = s.depthBiasClamp;
  e.fillModeNonSolid = s.fillModeNonSolid;
  e.independentBlend = s.independentBlend;
  e.dualSrcBlend = s.dualSrcBlend;
  e.occlusionQueryPrecise = s.occlusionQueryPrecise;
  e.imageCubeArray = s.imageCubeArray;
  e.shaderStorageImageWriteWithoutFormat = s.shaderStorageImageWriteWithoutFormat;
  e.shaderStorageImageReadWithoutFormat = s.shaderStorageImageReadWithoutFormat;
  e.fragmentStoresAndAtomics = s.fragmentStoresAndAtomics;
  e.robustBufferAccess = s.robustBufferAccess;
  e.shaderImageGatherExtended = s.shaderImageGatherExtended;
  e.multiViewport = s.multiViewport;
  VkPhysicalDeviceVulkan12Features e12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  e12.timelineSemaphore = VK_TRUE;
  e12.scalarBlockLayout = v12.scalarBlockLayout;
  e12.uniformBufferStandardLayout = v12.uniformBufferStandardLayout;
  e12.hostQueryReset = v12.hostQueryReset;
  VkPhysicalDeviceVulkan13Features e13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  e13.dynamicRendering = VK_TRUE;
  e13.synchronization2 = VK_TRUE;
  enabled.pNext = &e12;
  e12.pNext = &e13;
  tail = &e13.pNext;
  VkPhysicalDeviceDepthClipEnableFeaturesEXT clip_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT};
  // clip was zero-initialised and filled only if chained, so a missing extension leaves depth clip
  // disabled and depth_clip_ false.
  if (clip.depthClipEnable) {
    extensions.push_back(VK_EXT_DEPTH_CLIP_ENABLE_EXTENSION_NAME);
    clip_on.depthClipEnable = VK_TRUE;
    *tail = &clip_on;
    tail = &clip_on.pNext;
    depth_clip_ = true;
  }
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  // Both bits are required because GetSampler supplies a float colour without a format.
  if (border.customBorderColors && border.customBorderColorWithoutFormat) {
    extensions.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    border_on.customBorderColors = VK_TRUE;
    border_on.customBorderColorWithoutFormat = VK_TRUE;
    *tail = &border_on;
    tail = &border_on.pNext;
    custom_border_color_ = true;
  }

  // Direct3D 12 returns zero for reads past a vertex or constant buffer
  // view; the renderer's three-component attributes rely on it.
  VkPhysicalDeviceRobustness2FeaturesEXT robust_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  // robustBufferAccess2 is enabled only together with robustBufferAccess, which was copied from
  // the supported features above.
  if (robust.robustBufferAccess2 && s.robustBufferAccess) {
    extensions.push_back(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    robust_on.robustBufferAccess2 = VK_TRUE;
    *tail = &robust_on;
    tail = &robust_on.pNext;
  }

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo create{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enabled};
  create.queueCreateInfoCount = 1;
  create.pQueueCreateInfos = &queue;
  create.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  create.ppEnabledExtensionNames = extensions.data();
  VkResult created;
  {
    platform::ScopedThreadName driver_name(kDriverThreadName);
    created = vkCreateDevice(gpu, &create, nullptr, &device_);
  }
  if (!VkOk(created, "vkCreateDevice")) {
    // Clearing the handle makes the destructor return before touching any Vulkan object.
    device_ = VK_NULL_HANDLE;
    return false;
  }
  // The single queue that every CommandQueue submits to under queue_mutex_.
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  vkGetPhysicalDeviceMemoryProperties(gpu, &memory_);
  // An extension entry point, so it is loaded through the device.
  push_descriptor_set_ = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
      vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
  // Created as soon as the device exists, so it is ready before anything can call Add on it.
  waiter_ = std::make_unique<CompletionWaiter>(device_);
  VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &push};
  vkGetPhysicalDeviceProperties2(gpu, &properties);
  // The number of descriptors one push may carry, as reported by the driver.
  push_limit_ = push.maxPushDescriptors;

  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Transient, since it serves only the short-lived buffers of SubmitAndWait.
  pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool.queueFamilyIndex = queue_family_;
  if (!VkOk(vkCreateCommandPool(device_, &pool, nullptr, &one_off_pool_), "create command pool")) return false;
  VkPipelineCacheCreateInfo cache{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  if (!VkOk(vkCreatePipelineCache(device_, &cache, nullptr, &pipeline_cache_), "create pipeline cache")) return false;
  // A failure from here on leaves device_ set, so the destructor destroys the handles that were
  // created and skips the null ones.
  if (!CreateNullImages()) return false;
  LogPrint(kLogInfo, "d3d12: device on %s", physical_.properties.deviceName);
  return true;
}

bool Device::CreateNullImages() {
  struct Shape {
    VkImageViewType view;
    VkImageType type;
    uint32_t layers;
  };
  // Cube shapes need 6 layers and the cube-compatible flag; the array shapes use a single layer.
  const Shape shapes[] = {
      {VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_TYPE_1D, 1},       {VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_TYPE_2D, 1},
      {VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_TYPE_3D, 1},       {VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_TYPE_2D, 6},
      {VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_TYPE_1D, 1}, {VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_TYPE_2D, 1},
      {VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_TYPE_2D, 6},
  };
  for (const Shape& shape : shapes) {
    // Without imageCubeArray the cube-array slot stays empty, and null_image falls back to 2D for
    // it.
    if (shape.view == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) {
      VkPhysicalDeviceFeatures features;
      vkGetPhysicalDeviceFeatures(physical_.handle, &features);
      if (!features.imageCubeArray) continue;
    }
    // The array is indexed by view type, which runs from 1D (0) to CUBE_ARRAY (6).
    NullImage& null = null_images_[shape.view];
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.flags = shape.layers == 6 ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.imageType = shape.type;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {1, 1, 1};
    info.mipLevels = 1;
    info.arrayLayers = shape.layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (!VkOk(vkCreateImage(device_, &info, nullptr, &null.image), "create null image")) return false;
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, null.image, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    // With no required or preferred flags, this picks the first memory type the image allows.
    allocate.memoryTypeIndex = static_cast<uint32_t>(FindMemoryType(requirements.memoryTypeBits, 0, 0));
    if (!VkOk(vkAllocateMemory(device_, &allocate, nullptr, &null.memory), "allocate null image")) return false;
    vkBindImageMemory(device_, null.image, null.memory, 0);
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = null.image;
    view.viewType = shape.view;
    view.format = info.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, shape.layers};
    if (!VkOk(vkCreateImageView(device_, &view, nullptr, &null.view), "create null view")) return false;
  }
  // One batch moves every null image from UNDEFINED to GENERAL and clears it to zero, and the call
  // waits for it, so null views read zeros in GENERAL layout from their first use.
  SubmitAndWait([&](VkCommandBuffer commands) {
    for (const NullImage& null : null_images_) {
      if (!null.image) continue;
      VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      barrier.srcAccessMask = barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = null.image;
      barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
      VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
      dependency.imageMemoryBarrierCount = 1;
      dependency.pImageMemoryBarriers = &barrier;
      vkCmdPipelineBarrier2(commands, &dependency);
      VkClearColorValue zero{};
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
      vkCmdClearColorImage(commands, null.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
  });
  return true;
}

const NullImage& Device::null_image(VkImageViewType type) const {
  // Types past CUBE_ARRAY, and a slot left empty because cube arrays are unsupported, both resolve
  // to the 2D null image.
  const NullImage& null = null_images_[type <= VK_IMAGE_VIEW_TYPE_CUBE_ARRAY ? type : VK_IMAGE_VIEW_TYPE_2D];
  return null.view ? null : null_images_[VK_IMAGE_VIEW_TYPE_2D];
}

Device::~Device() {
  if (!device_) return;
  // The queue is drained before teardown, and the waiter's threads are joined before any Vulkan
  // object they could wait on is destroyed.
  vkDeviceWaitIdle(device_);
  waiter_.reset();
  for (auto& [key, sampler] : samplers_) vkDestroySampler(device_, sampler, nullptr);
  for (NullImage& null : null_images_) {
    if (null.view) vkDestroyImageView(device_, null.view, nullptr);
    if (null.image) vkDestroyImage(device_, null.image, nullptr);
    if (null.memory) vkFreeMemory(device_, null.memory, nullptr);
  }
  if (one_off_pool_) vkDestroyCommandPool(device_, one_off_pool_, nullptr);
  if (pipeline_cache_) vkDestroyPipelineCache(device_, pipeline_cache_, nullptr);
  vkDestroyDevice(device_, nullptr);
}

// Holds queue_mutex_ from allocation to free, which serialises this with every Submit and guards
// the one-off pool. vkQueueWaitIdle waits for all work on the queue, not just this buffer. If
// allocation fails, record is never called.
void Device::SubmitAndWait(const std::function<void(VkCommandBuffer)>& record) {
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = one_off_pool_;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer commands;
  std::lock_guard lock(queue_mutex_);
  if (!VkOk(vkAllocateCommandBuffers(device_, &allocate, &commands), "allocate command buffer")) return;
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  record(commands);
  vkEndCommandBuffer(commands);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  VkOk(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE), "submit");
  vkQueueWaitIdle(queue_);
  vkFreeCommandBuffers(device_, one_off_pool_, 1, &commands);
}

// The caller must already hold queue_mutex_. No fence is passed, so completion is observed only
// through semaphores.
VkResult Device::Submit(const VkSubmitInfo2& submit, const char* what) {
  VkResult result = vkQueueSubmit2(queue_, 1, &submit, VK_NULL_HANDLE);
  VkOk(result, what);
  NoteResult(result);
  return result;
}

void Device::NoteResult(VkResult result) {
  // exchange returns the previous reason, so only the first lost device logs; the removed reason
  // then stays set.
  if (result == VK_ERROR_DEVICE_LOST && removed_reason_.exchange(DXGI_ERROR_DEVICE_REMOVED) == S_OK)
    LogPrint(kLogError, "d3d12: the Vulkan device was lost");
}

// For example, with type_bits 0b0110, required HOST_VISIBLE and preferred DEVICE_LOCAL, where type
// 1 is host-visible and type 2 is host-visible and device-local, the result is 2. Without type 2
// it is 1, and with no qualifying type it is -1.
int Device::FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required,
                           VkMemoryPropertyFlags preferred) const {
  int fallback = -1;
  for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
    VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
    if (!(type_bits & (1u << i)) || (flags & required) != required) continue;
    if ((flags & preferred) == preferred) return static_cast<int>(i);
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  return fallback;
}

uint64_t Device::AssignAddress(Resource* buffer, uint64_t size) {
  std::lock_guard lock(addresses_mutex_);
  uint64_t address = next_address_;
  // 64 KiB apart, like placement alignment, so addresses never touch.
  next_address_ += (std::max<uint64_t>(size, 1) + 0xFFFF) & ~uint64_t{0xFFFF};
  // Each entry maps a start address to its buffer and its true size, which FindAddress checks
  // against.
  addresses_.emplace(address, std::make_pair(buffer, size));
  return address;
}

void Device::ReleaseAddress(uint64_t address) {
  std::lock_guard lock(addresses_mutex_);
  addresses_.erase(address);
}

Resource* Device::FindAddress(uint64_t address, uint64_t* offset) {
  std::lock_guard lock(addresses_mutex_);
  // upper_bound followed by one step back finds the greatest start at or below the address. For a
  // buffer of 256 bytes at A, A+255 gives offset 255, and A+256 falls in the padding and returns
  // null.
  auto it = addresses_.upper_bound(address);
  if (it == addresses_.begin()) return nullptr;
  --it;
  uint64_t delta = address - it->first;
  if (delta >= std::max<uint64_t>(it->second.second, 1)) return nullptr;
  if (offset) *offset = delta;
  return it->second.first;
}

uint64_t Device::timestamp_frequency() const {
  double period = physical_.properties.limits.timestampPeriod;
  // timestampPeriod is nanoseconds per tick, so a period of 40 gives 25,000,000 ticks per second;
  // a period of zero or less is treated as 1, giving 1,000,000,000.
  return static_cast<uint64_t>(1e9 / (period > 0 ? period : 1.0) + 0.5);
}

LUID Device::GetAdapterLuid() {
  LUID luid;
  // The LUID is copied byte for byte from the physical-device record.
  std::memcpy(&luid, physical_.luid, sizeof(luid));
  return luid;
}

HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (!data) return E_INVALIDARG;
  // Every device that is not discrete, such as an integrated or CPU device, is reported as UMA and
  // cache-coherent.
  bool uma = physical_.properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  switch (feature) {
    case D3D12_FEATURE_ARCHITECTURE1: {
      // Each case requires the exact struct size, or the call returns E_INVALIDARG.
      if (size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE1)) return E_INVALIDARG;
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
      a->TileBasedRenderer = FALSE;
      a->UMA = uma;
      a->CacheCoherentUMA = uma;
      a->IsolatedMMU = FALSE;
      return S_OK;
    }
    case D3D12_FEATURE_ARCHITECTURE: {
      if (size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE)) return E_INVALIDARG;
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE*>(data);
      a->TileBasedRenderer = FALSE;
      a->UMA = uma;
      a->CacheCoherentUMA = uma;
      return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS: {
      if (size != sizeof(D3D12_FEATURE_DATA_FEATURE_LEVELS)) return E_INVALIDARG;
      auto* levels = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
      levels->MaxSupportedFeatureLevel = static_cast<D3D_FEATURE_LEVEL>(0);
      for (UINT i = 0; i < levels->NumFeatureLevels; ++i) {
        D3D_FEATURE_LEVEL level = levels->pFeatureLevelsRequested[i];
        // For example, requests for 11_0, 12_1 and 12_0 give 12_0; if no request is at or below
        // 12_0, the answer stays 0.
        if (level <= D3D_FEATURE_LEVEL_12_0 && level > levels->MaxSupportedFeatureLevel)
          levels->MaxSupportedFeatureLevel = level;
      }
      return S_OK;
    }
    case D3D12_FEATURE_SHADER_MODEL: {
      if (size != sizeof(D3D12_FEATURE_DATA_SHADER_MODEL)) return E_INVALIDARG;
      auto* model = static_cast<D3D12_FEATURE_DATA_SHADER_MODEL*>(data);
      // Shaders arrive as HLSL 5.x compiled to SPIR-V.
      if (model->HighestShaderModel > D3D_SHADER_MODEL_5_1) return E_INVALIDARG;
      return S_OK;
    }
    case D3D12_FEATURE_D3D12_OPTIONS: {
      if (size != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS)) return E_INVALIDARG;
      auto* options = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS*>(data);
      *options = {};
      options->ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_1;
      options->ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_1;
      options->TiledResourcesTier = D3D12_TILED_RESOURCES_TIER_NOT_SUPPORTED;
      return S_OK;
    }
    default:
      // Features not listed are reported and answered with E_INVALIDARG.
      NotImplemented("ID3D12Device::CheckFeatureSupport (this feature)");
      return E_INVALIDARG;
  }
}

D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count,
                                                                 const D3D12_RESOURCE_DESC* descs) {
  // The first argument (the node mask) is not read, and the alignment starts at the 64 KiB
  // default.
  D3D12_RESOURCE_ALLOCATION_INFO total{0, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
  for (UINT i = 0; i < count; ++i) {
    D3D12_RESOURCE_DESC desc = descs[i];
    VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
      VkBufferCreateInfo info = DescribeBuffer(desc.Width);
      VkDeviceBufferMemoryRequirements query{VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS};
      query.pCreateInfo = &info;
      vkGetDeviceBufferMemoryRequirements(device_, &query, &requirements);
    } else {
      // A MipLevels of 0 means a full chain from the larger of width and height: 256 by 64 gives 9
      // levels.
      if (desc.MipLevels == 0) {
        uint64_t largest = std::max<uint64_t>(desc.Width, desc.Height);
        desc.MipLevels = 1;
        while (largest > 1) largest >>= 1, ++desc.MipLevels;
      }
      if (desc.SampleDesc.Count == 0) desc.SampleDesc.Count = 1;
      VkImageCreateInfo info;
      // If DescribeImage rejects any description, the whole query returns size UINT64_MAX and
      // alignment 0.
      if (!DescribeImage(desc, &info)) return {UINT64_MAX, 0};
      VkDeviceImageMemoryRequirements query{VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS};
      query.pCreateInfo = &info;
      vkGetDeviceImageMemoryRequirements(device_, &query, &requirements);
    }
    uint64_t alignment = std::max<uint64_t>(requirements.memoryRequirements.alignment,
                                            D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
    // Each resource starts on a boundary and is rounded up to one. For example, 1000 and 70000
    // bytes at a 64 KiB alignment total 65536 + 131072 = 196608.
    total.SizeInBytes = (total.SizeInBytes + alignment - 1) / alignment * alignment;
    total.SizeInBytes += (requirements.memoryRequirements.size + alignment - 1) / alignment * alignment;
    total.Alignment = std::max<uint64_t>(total.Alignment, alignment);
  }
  return total;
}

D3D12_HEAP_PROPERTIES Device::GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE type) {
  NotImplemented("ID3D12Device::GetCustomHeapProperties");
  // Every field is zero apart from Type.
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = D3D12_HEAP_TYPE_CUSTOM;
  return properties;
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap_properties, D3D12_HEAP_FLAGS heap_flags,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                        const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (!heap_properties || !desc) return E_INVALIDARG;
  Resource* resource = nullptr;
  // A committed resource has no heap and offset 0; the initial state and the clear value are not
  // used.
  HRESULT result = Resource::Create(this, *heap_properties, heap_flags, nullptr, 0, *desc, &resource);
  if (FAILED(result)) return result;
  return HandOut(resource, riid, out);
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) {
  if (!desc) return E_INVALIDARG;
  Heap* heap = nullptr;
  HRESULT result = Heap::Create(this, *desc, &heap);
  if (FAILED(result)) return result;
  return HandOut(heap, riid, out);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* d3d_heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                     D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (!d3d_heap || !desc) return E_INVALIDARG;
  auto* heap = static_cast<Heap*>(d3d_heap);
  D3D12_HEAP_DESC heap_desc = heap->GetDesc();
  Resource* resource = nullptr;
  // A placed resource takes the heap's properties and flags, at the caller's offset within that
  // heap.
  HRESULT result = Resource::Create(this, heap_desc.Properties, heap_desc.Flags, heap, offset, *desc, &resource);
  if (FAILED(result)) return result;
  return HandOut(resource, riid, out);
}

HRESULT Device::CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*,
                                       REFIID, void**) {
  NotImplemented("ID3D12Device::CreateReservedResource");
  return E_NOTIMPL;
}

HRESULT Device::CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD, LPCWSTR, HANDLE*) {
  NotImplemented("ID3D12Device::CreateSharedHandle");
  return E_NOTIMPL;
}

HRESULT Device::OpenSharedHandle(HANDLE, REFIID, void**) {
  NotImplemented("ID3D12Device::OpenSharedHandle");
  return E_NOTIMPL;
}

HRESULT Device::OpenSharedHandleByName(LPCWSTR, DWORD, HANDLE*) {
  NotImplemented("ID3D12Device::OpenSharedHandleByName");
  return E_NOTIMPL;
}

HRESULT Device::MakeResident(UINT, ID3D12Pageable* const*) {
  NotImplemented("ID3D12Device::MakeResident");
  return E_NOTIMPL;
}

HRESULT Device::Evict(UINT, ID3D12Pageable* const*) {
  NotImplemented("ID3D12Device::Evict");
  return E_NOTIMPL;
}

HRESULT Device::SetStablePowerState(BOOL) {
  NotImplemented("ID3D12Device::SetStablePowerState");
  return E_NOTIMPL;
}

HRESULT Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*, REFIID, void**) {
  NotImplemented("ID3D12Device::CreateCommandSignature");
  return E_NOTIMPL;
}

void Device::GetResourceTiling(ID3D12Resource*, UINT*, D3D12_PACKED_MIP_INFO*, D3D12_TILE_SHAPE*, UINT*, UINT,
                               D3D12_SUBRESOURCE_TILING*) {
  NotImplemented("ID3D12Device::GetResourceTiling");
}

HRESULT Device::SetEventOnMultipleFenceCompletion(ID3D12Fence* const*, const UINT64*, UINT,
                                                  D3D12_MULTIPLE_FENCE_WAIT_FLAGS, HANDLE) {
  NotImplemented("ID3D12Device1::SetEventOnMultipleFenceCompletion");
  return E_NOTIMPL;
}

HRESULT Device::SetResidencyPriority(UINT, ID3D12Pageable* const*, const D3D12_RESIDENCY_PRIORITY*) {
  NotImplemented("ID3D12Device1::SetResidencyPriority");
  return E_NOTIMPL;
}

}  // namespace d3d12
