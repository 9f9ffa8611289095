/*
 * Presents Direct3D 12 back buffers by copying them into a Vulkan swap chain, or, when the window
 * has no usable surface, by just rotating them off-screen. The chain owns its back buffers as
 * committed resources. Present blits the current buffer into an acquired swap-chain image using
 * one of four slots, each with its own command buffer and acquire semaphore. Each copy signals a
 * timeline semaphore whose values tell when a slot can be reused and when a frame has finished for
 * the latency waitable. Surface loss, resizing and a change of present mode rebuild the Vulkan
 * swap chain lazily on the next present, and WaitForRefresh paces sync intervals afterwards.
 */
#include "platform/d3d12/swap_chain.h"

#include "platform/d3d12/command_queue.h"
#include "platform/d3d12/device.h"
#include "platform/d3d12/format_table.h"
#include "platform/d3d12/resource.h"

#include "base/clock.h"
#include "base/log.h"
#include "platform/thread/thread.h"

#include <algorithm>

namespace d3d12 {
namespace {

// Number of presents that can be in flight at once: the fifth present reuses slot 0 and first
// waits for the timeline value that slot's earlier copy signals.
constexpr size_t kSlots = 4;

// A full barrier over all stages and all memory access, covering only mip 0 and layer 0 of the
// colour aspect, which is all the back buffers and swap-chain images here have.
void Barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commands, &dependency);
}

}  // namespace

HRESULT SwapChain::Create(IUnknown* queue_unknown, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, SwapChain** out) {
  ID3D12CommandQueue* d3d_queue = nullptr;
  // The query adds a reference that the chain keeps in queue_ and drops in its destructor; it
  // fails when the creator is not a command queue.
  if (FAILED(queue_unknown->QueryInterface(__uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&d3d_queue)))) {
    LogPrint(kLogError, "d3d12: swap chains are created on a command queue");
    return DXGI_ERROR_INVALID_CALL;
  }
  auto present_window = FindPresentWindow(window);
  // Needs a window the platform layer knows, two up to the DXGI maximum buffers, and single
  // sampling only.
  if (!present_window || desc.BufferCount < 2 || desc.BufferCount > DXGI_MAX_SWAP_CHAIN_BUFFERS ||
      desc.SampleDesc.Count > 1) {
    d3d_queue->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  auto* chain = new SwapChain;
  chain->queue_ = static_cast<CommandQueue*>(d3d_queue);  // keeps the reference
  chain->device_ = chain->queue_->device();
  chain->window_handle_ = window;
  chain->window_ = present_window;
  chain->desc_ = desc;
  // The latency waitable is a counted handle; Present releases one count each time a frame
  // finishes on the GPU.
  if (desc.Flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) chain->waitable_ = CreateCountedHandle(1, 1);

  VkDevice vk = chain->device_->vk();
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Each slot's command buffer is reset and re-recorded on every present, which this pool flag
  // allows.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = chain->device_->queue_family();
  // timeline_ counts submissions: each copy or marker signals the next value, and timeline_value_
  // holds the last value handed out.
  VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo timeline_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline};
  if (!VkOk(vkCreateCommandPool(vk, &pool, nullptr, &chain->pool_), "create present pool") ||
      !VkOk(vkCreateSemaphore(vk, &timeline_info, nullptr, &chain->timeline_), "create present timeline")) {
    chain->Release();
    return E_OUTOFMEMORY;
  }
  chain->slots_.resize(kSlots);
  for (Slot& slot : chain->slots_) {
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = chain->pool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkSemaphoreCreateInfo binary{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vkAllocateCommandBuffers(vk, &allocate, &slot.commands);
    vkCreateSemaphore(vk, &binary, nullptr, &slot.acquired);
  }

  HRESULT result = chain->CreateBuffers();
  if (FAILED(result)) {
    chain->Release();
    return result;
  }
  // Without surface support in the instance, the chain stays off-screen and frames only rotate.
  if (chain->device_->instance()->has_surface) {
    chain->surface_ = reinterpret_cast<VkSurfaceKHR>(present_window->CreateSurface(chain->device_->instance()->handle));
    VkBool32 supported = VK_FALSE;
    if (chain->surface_)
      vkGetPhysicalDeviceSurfaceSupportKHR(chain->device_->physical(), chain->device_->queue_family(),
                                           chain->surface_, &supported);
    // If the queue family cannot present to the surface, or no swap chain can be made right now
    // (including a window of zero size), the surface is dropped for good and the chain runs
    // off-screen.
    if (chain->surface_ && (!supported || !chain->CreateSwapchain(VK_PRESENT_MODE_FIFO_KHR))) {
      LogPrint(kLogError, "d3d12: the window cannot be presented to; presenting off-screen");
      chain->DestroySwapchain();
      vkDestroySurfaceKHR(chain->device_->instance()->handle, chain->surface_, nullptr);
      chain->surface_ = VK_NULL_HANDLE;
    }
  }
  *out = chain;
  return S_OK;
}

// Waits for the shared queue to go idle under its mutex before destroying anything the GPU may
// still use; timeline_ is passed to the waiter's Forget before the semaphore itself is destroyed.
SwapChain::~SwapChain() {
  if (device_) {
    VkDevice vk = device_->vk();
    {
      std::lock_guard lock(device_->queue_mutex());
      vkQueueWaitIdle(device_->queue());
    }
    if (timeline_) device_->waiter().Forget(timeline_);
    ReleaseBuffers();
    DestroySwapchain();
    if (surface_) vkDestroySurfaceKHR(device_->instance()->handle, surface_, nullptr);
    for (Slot& slot : slots_)
      if (slot.acquired) vkDestroySemaphore(vk, slot.acquired, nullptr);
    if (pool_) vkDestroyCommandPool(vk, pool_, nullptr);
    if (timeline_) vkDestroySemaphore(vk, timeline_, nullptr);
  }
  // Handled outside the device check because the queue reference and waitable are taken before any
  // Vulkan object exists, so failures inside Create release them here too.
  if (waitable_) CloseHandle(waitable_);
  if (queue_) queue_->Release();
}

// A zero width or height takes the window's client size, and each side is at least 1, so a 0x0
// client area gives 1x1 buffers. The sizes are written back into desc_, so GetDesc1 reports what
// was made. On failure, buffers already made stay in buffers_ and are released with the chain.
HRESULT SwapChain::CreateBuffers() {
  uint32_t width = desc_.Width, height = desc_.Height;
  if (width == 0 || height == 0) window_->GetClientSize(&width, &height);
  desc_.Width = std::max(1u, width);
  desc_.Height = std::max(1u, height);
  D3D12_RESOURCE_DESC texture{};
  texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  texture.Width = desc_.Width;
  texture.Height = desc_.Height;
  texture.DepthOrArraySize = 1;
  texture.MipLevels = 1;
  texture.Format = desc_.Format;
  texture.SampleDesc.Count = 1;
  texture.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  for (UINT i = 0; i < desc_.BufferCount; ++i) {
    Resource* buffer = nullptr;
    HRESULT result = Resource::Create(device_, heap, D3D12_HEAP_FLAG_NONE, nullptr, 0, texture, &buffer);
    if (FAILED(result)) return result;
    buffers_.push_back(buffer);
  }
  // Presenting starts again from buffer 0 after every creation.
  current_ = 0;
  return S_OK;
}

void SwapChain::ReleaseBuffers() {
  for (Resource* buffer : buffers_) buffer->Release();
  buffers_.clear();
}

// Returns false when the surface cannot be queried, offers no formats or has zero size (a
// minimised window); PresentToSurface then tries again on the next present.
bool SwapChain::CreateSwapchain(VkPresentModeKHR mode) {
  VkPhysicalDevice gpu = device_->physical();
  VkDevice vk = device_->vk();
  VkSurfaceCapabilitiesKHR caps;
  if (!VkOk(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface_, &caps), "query surface")) return false;
  uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface_, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface_, &count, formats.data());
  vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface_, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface_, &count, modes.data());
  if (formats.empty()) return false;
  VkSurfaceFormatKHR format = formats[0];
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == ToVkFormat(desc_.Format)) format = f;
  // Mailbox or immediate mode falls back to FIFO when unsupported, since every surface supports
  // FIFO.
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) mode = VK_PRESENT_MODE_FIFO_KHR;

  VkExtent2D extent = caps.currentExtent;
  // A currentExtent width of UINT32_MAX means the swap chain decides the surface size, so the
  // window's client size is used, clamped to the surface's limits.
  if (extent.width == UINT32_MAX) {
    uint32_t w = desc_.Width, h = desc_.Height;
    window_->GetClientSize(&w, &h);
    extent = {std::clamp(w, caps.minImageExtent.width, caps.maxImageExtent.width),
              std::clamp(h, caps.minImageExtent.height, caps.maxImageExtent.height)};
  }
  if (extent.width == 0 || extent.height == 0) return false;  // minimised: try again later
  // Three images unless the surface needs more, capped by maxImageCount when that is non-zero
  // (zero means no cap). For example, a minimum of 2 with no cap gives 3, and a cap of 2 gives 2.
  uint32_t images = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount) images = std::min(images, caps.maxImageCount);
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // Opaque when offered, otherwise the lowest supported mode: x & -x keeps only the lowest set
  // bit, so flags 0b1010 give 0b0010.
  if (!(caps.supportedCompositeAlpha & alpha))
    alpha = static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface_;
  info.minImageCount = images;
  info.imageFormat = format.format;
  info.imageColorSpace = format.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // Swap-chain images are only ever blit destinations; nothing renders into them directly.
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  // The old swap chain is handed over for reuse and then destroyed whether or not the new one was
  // made, since Vulkan retires it either way.
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  bool ok = VkOk(vkCreateSwapchainKHR(vk, &info, nullptr, &created), "create swap chain");
  DestroySwapchain();
  if (!ok) return false;
  swapchain_ = created;
  mode_ = mode;
  extent_ = extent;
  vkGetSwapchainImagesKHR(vk, swapchain_, &count, nullptr);
  images_.resize(count);
  vkGetSwapchainImagesKHR(vk, swapchain_, &count, images_.data());
  // One binary semaphore per swap-chain image links the copy submission for that image to its
  // present.
  rendered_.resize(count);
  for (VkSemaphore& s : rendered_) {
    VkSemaphoreCreateInfo binary{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    vkCreateSemaphore(vk, &binary, nullptr, &s);
  }
  out_of_date_ = false;
  return true;
}

// Waits for the queue to go idle so no submitted copy or pending present still uses a semaphore or
// image that is about to be destroyed.
void SwapChain::DestroySwapchain() {
  if (!swapchain_) return;
  VkDevice vk = device_->vk();
  {
    std::lock_guard lock(device_->queue_mutex());
    vkQueueWaitIdle(device_->queue());
  }
  for (VkSemaphore s : rendered_) vkDestroySemaphore(vk, s, nullptr);
  rendered_.clear();
  images_.clear();
  vkDestroySwapchainKHR(vk, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

// The window was destroyed under the chain (the program closes it before its
// renderer stops): the rest of the frames rotate off-screen, as headless.
void SwapChain::DropSurface() {
  LogPrint(kLogInfo, "d3d12: the window is gone; presenting off-screen from now on");
  DestroySwapchain();
  vkDestroySurfaceKHR(device_->instance()->handle, surface_, nullptr);
  surface_ = VK_NULL_HANDLE;
}

// Off-screen presents submit an empty batch that only signals the next timeline value, so latency
// callbacks still fire in queue order.
uint64_t SwapChain::SubmitMarker() {
  VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal.semaphore = timeline_;
  signal.value = ++timeline_value_;
  signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.signalSemaphoreInfoCount = 1;
  submit.pSignalSemaphoreInfos = &signal;
  std::lock_guard lock(device_->queue_mutex());
  device_->Submit(submit, "submit present marker");
  return timeline_value_;
}

// Returns S_OK without showing anything when no swap chain can be made or the image was out of
// date; *shown is written only once a present reached the queue.
HRESULT SwapChain::PresentToSurface(Resource* buffer, VkPresentModeKHR mode, bool* shown) {
  VkDevice vk = device_->vk();
  // A present mode that differs from the last one, from a change of sync interval or of the
  // tearing flag, also rebuilds the swap chain.
  if (!swapchain_ || out_of_date_ || mode != mode_) {
    if (!CreateSwapchain(mode)) return S_OK;  // nothing to show on right now
  }
  Slot& slot = slots_[slot_];
  slot_ = (slot_ + 1) % slots_.size();
  // A done value of zero means the slot was never submitted. Otherwise this waits until the GPU
  // has finished the slot's last copy, so its command buffer and acquire semaphore can be reused.
  if (slot.done_value) {
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &timeline_;
    wait.pValues = &slot.done_value;
    vkWaitSemaphores(vk, &wait, UINT64_MAX);
  }
  uint32_t image_index = 0;
  VkResult acquired = vkAcquireNextImageKHR(vk, swapchain_, UINT64_MAX, slot.acquired, VK_NULL_HANDLE, &image_index);
  // The swap chain is marked for rebuilding and this frame is dropped instead of retried.
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    out_of_date_ = true;
    return S_OK;
  }
  if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
    if (window_->IsGone()) return S_OK;  // destroyed since Present looked: the next one drops the surface
    VkOk(acquired, "acquire swap-chain image");
    device_->NoteResult(acquired);
    return DXGI_ERROR_DEVICE_REMOVED;
  }
  VkImage target = images_[image_index];
  // The buffer goes back to the layout it had before; an undefined layout becomes GENERAL, because
  // a barrier cannot move an image into UNDEFINED.
  VkImageLayout source_layout = buffer->layout() == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_GENERAL : buffer->layout();

  vkResetCommandBuffer(slot.commands, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot.commands, &begin);
  Barrier(slot.commands, buffer->image(), buffer->layout(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // The target's old contents are discarded, since the blit overwrites the whole image.
  Barrier(slot.commands, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // DXGI_SCALING_STRETCH: the buffer fills the window whatever its size.
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Scales from the desc_ size to extent_ with linear filtering: a 1280x720 buffer on a 1920x1080
  // window is stretched by 1.5 in each direction.
  blit.srcOffsets[1] = {static_cast<int32_t>(desc_.Width), static_cast<int32_t>(desc_.Height), 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstOffsets[1] = {static_cast<int32_t>(extent_.width), static_cast<int32_t>(extent_.height), 1};
  vkCmdBlitImage(slot.commands, buffer->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
  Barrier(slot.commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  Barrier(slot.commands, buffer->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_layout);
  vkEndCommandBuffer(slot.commands);
  // The tracked layout is updated at record time, so lists recorded afterwards see the buffer in
  // source_layout.
  buffer->layout() = source_layout;
  device_->TouchDescriptors();

  VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  wait.semaphore = slot.acquired;
  wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSemaphoreSubmitInfo signals[2] = {{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO},
                                      {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}};
  signals[0].semaphore = rendered_[image_index];
  signals[0].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  signals[1].semaphore = timeline_;
  // The copy also signals the next timeline value. That value becomes the slot's done value, and
  // Present uses it for the latency waitable.
  signals[1].value = ++timeline_value_;
  signals[1].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkCommandBufferSubmitInfo commands{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, slot.commands, 0};
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = 1;
  submit.pWaitSemaphoreInfos = &wait;
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &commands;
  submit.signalSemaphoreInfoCount = 2;
  submit.pSignalSemaphoreInfos = signals;
  slot.done_value = timeline_value_;

  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &rendered_[image_index];
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain_;
  present.pImageIndices = &image_index;
  VkResult presented;
  {
    // The submit and the present happen under a single hold of the queue mutex, so no other
    // submission can slip between the copy and its present.
    std::lock_guard lock(device_->queue_mutex());
    if (device_->Submit(submit, "submit present copy") != VK_SUCCESS) return DXGI_ERROR_DEVICE_REMOVED;
    presented = vkQueuePresentKHR(device_->queue(), &present);
  }
  device_->NoteResult(presented);
  *shown = presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR;
  // A suboptimal present still shows the frame but rebuilds the swap chain before the next one;
  // other errors are only logged, and the call still returns S_OK.
  if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) out_of_date_ = true;
  else if (presented != VK_SUCCESS) VkOk(presented, "present");
  return S_OK;
}

HRESULT SwapChain::Present(UINT sync_interval, UINT flags) {
  // Sync intervals 0 to 4 are valid, and tearing needs interval 0 on a chain created with the
  // tearing flag.
  if (sync_interval > 4) return DXGI_ERROR_INVALID_CALL;
  if ((flags & DXGI_PRESENT_ALLOW_TEARING) &&
      (sync_interval != 0 || !(desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)))
    return DXGI_ERROR_INVALID_CALL;
  if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // A window destroyed since the last present drops its surface here, before anything is acquired.
  if (surface_ && window_->IsGone()) DropSurface();
  if (window_->IsOccluded()) {
    // A minimised or hidden window shows nothing, but its refreshes go on: a
    // loop that presents to it with an interval must not spin.
    if (!(flags & DXGI_PRESENT_TEST)) CountRefreshes(sync_interval, SteadyNowNs(), ReportedRefreshHz());
    return DXGI_STATUS_OCCLUDED;
  }
  // A test present on a visible window does no work at all.
  if (flags & DXGI_PRESENT_TEST) return S_OK;

  HRESULT result = S_OK;
  bool shown = false;
  if (surface_) {
    // Sync intervals above one present at every refresh (Vulkan has no
    // "every n-th vertical blank"); WaitForRefresh waits out the rest.
    VkPresentModeKHR mode = sync_interval > 0                       ? VK_PRESENT_MODE_FIFO_KHR
                            : (flags & DXGI_PRESENT_ALLOW_TEARING) ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                                   : VK_PRESENT_MODE_MAILBOX_KHR;
    result = PresentToSurface(buffers_[current_], mode, &shown);
  }
  // Off-screen, SubmitMarker supplies a fresh value. On a surface, the last value PresentToSurface
  // signaled is used, which belongs to an earlier frame if this one was dropped.
  uint64_t value = surface_ ? timeline_value_ : SubmitMarker();
  if (waitable_) {
    // Each frame's callback gets its own shared handle, which it closes after releasing one count.
    HANDLE waitable = ShareHandle(waitable_);
    device_->waiter().Add(timeline_, value, [waitable] {
      ReleaseCountedHandle(waitable);
      CloseHandle(waitable);
    });
  }
  // The back-buffer index advances whether or not the frame reached the window.
  current_ = (current_ + 1) % desc_.BufferCount;
  ++present_count_;
  WaitForRefresh(sync_interval, shown);
  return result;
}

// A present with a sync interval returns once its frame is shown, which
// paces the frames at the display's rate. Off-screen, and on a window whose
// presents are seen to return sooner than the refreshes they asked for (no
// vertical blank, or an interval above one), the refreshes are counted here;
// a window that keeps the interval by itself gets no sleep that could make
// it miss a refresh.
void SwapChain::WaitForRefresh(UINT sync_interval, bool shown) {
  // An interval of zero never waits.
  if (sync_interval == 0) return;
  const int64_t now = SteadyNowNs();
  const uint32_t hz = ReportedRefreshHz();
  // Once presents are seen to outrun refreshes, surface_waits_ is cleared, and every later present
  // on this chain counts refreshes here.
  if (surface_ && surface_waits_) {
    // A present that reached no display (out of date, no size) says nothing.
    if (!PresentsOutrunRefreshes(watch_, now, shown ? sync_interval : 0, hz)) return;
    surface_waits_ = false;
    LogPrint(kLogInfo, "d3d12: presents to the window return sooner than their sync interval; counting %u Hz "
             "refreshes here", hz != 0 ? hz : kDefaultRefreshHz);
  }
  CountRefreshes(sync_interval, now, hz);
}

void SwapChain::CountRefreshes(UINT sync_interval, int64_t now, uint32_t refresh_hz) {
  // NextRefreshShown works from clock_, the interval and the rate; when the time it gives has
  // already passed, there is no sleep.
  const int64_t shown_at = NextRefreshShown(clock_, now, sync_interval, refresh_hz);
  if (shown_at > now) platform::SleepUntilNanoseconds(shown_at);
}

// The present parameters are ignored, so this behaves exactly like Present.
HRESULT SwapChain::Present1(UINT sync_interval, UINT flags, const DXGI_PRESENT_PARAMETERS*) {
  return Present(sync_interval, flags);
}

HRESULT SwapChain::GetBuffer(UINT index, REFIID riid, void** surface) {
  if (index >= buffers_.size() || !surface) return DXGI_ERROR_INVALID_CALL;
  // Each call hands out another reference to the same buffer through QueryInterface.
  return buffers_[index]->QueryInterface(riid, surface);
}

HRESULT SwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) {
  // DXGI refuses while the application still holds a back buffer.
  for (Resource* buffer : buffers_) {
    // AddRef followed by Release returns the count still held. With only the chain's reference,
    // AddRef makes 2 and Release returns 1; an extra application reference makes Release return 2,
    // and the resize is refused.
    buffer->AddRef();
    if (buffer->Release() > 1) {
      LogPrint(kLogError, "d3d12: ResizeBuffers while back buffers are still referenced");
      return DXGI_ERROR_INVALID_CALL;
    }
  }
  // A count of 0 keeps the current number of buffers; a count of 1 is refused, as is one above the
  // maximum.
  if (count > DXGI_MAX_SWAP_CHAIN_BUFFERS || (count != 0 && count < 2)) return DXGI_ERROR_INVALID_CALL;
  {
    std::lock_guard lock(device_->queue_mutex());
    // Waits for the queue so that no copy still reads a buffer that is about to be released.
    vkQueueWaitIdle(device_->queue());
  }
  ReleaseBuffers();
  if (count) desc_.BufferCount = count;
  if (format != DXGI_FORMAT_UNKNOWN) desc_.Format = format;
  // A width or height of 0 is resolved by CreateBuffers from the client size. The flags replace
  // the old ones, including the tearing flag Present checks.
  desc_.Width = width;
  desc_.Height = height;
  desc_.Flags = flags;
  HRESULT result = CreateBuffers();
  if (FAILED(result)) return result;
  // The Vulkan swap chain is rebuilt at the next present to match the new buffers.
  if (surface_) out_of_date_ = true;
  return S_OK;
}

HRESULT SwapChain::GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = desc_;
  return S_OK;
}

HRESULT SwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = {};
  desc->BufferDesc.Width = desc_.Width;
  desc->BufferDesc.Height = desc_.Height;
  desc->BufferDesc.Format = desc_.Format;
  desc->SampleDesc = desc_.SampleDesc;
  desc->BufferUsage = desc_.BufferUsage;
  desc->BufferCount = desc_.BufferCount;
  desc->OutputWindow = window_handle_;
  desc->Windowed = TRUE;
  desc->SwapEffect = desc_.SwapEffect;
  desc->Flags = desc_.Flags;
  return S_OK;
}

HRESULT SwapChain::GetHwnd(HWND* window) {
  if (!window) return E_INVALIDARG;
  *window = window_handle_;
  return S_OK;
}

HRESULT SwapChain::GetDevice(REFIID riid, void** device) { return queue_->QueryInterface(riid, device); }

HRESULT SwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) {
  // Always windowed: fullscreen is reported off, with no output.
  if (fullscreen) *fullscreen = FALSE;
  if (target) *target = nullptr;
  return S_OK;
}

HRESULT SwapChain::GetLastPresentCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = present_count_;
  return S_OK;
}

HRESULT SwapChain::SetMaximumFrameLatency(UINT latency) {
  // Accepted only on chains created with the latency waitable, for latencies from 1 up to the
  // buffer maximum.
  if (!waitable_ || latency == 0 || latency > DXGI_MAX_SWAP_CHAIN_BUFFERS) return DXGI_ERROR_INVALID_CALL;
  SetCountedHandleMaximum(waitable_, static_cast<int>(latency));
  // Raising the latency releases one count per added frame, so going from 1 to 3 releases two;
  // lowering it only changes the maximum.
  for (UINT i = max_latency_; i < latency; ++i) ReleaseCountedHandle(waitable_);
  max_latency_ = latency;
  return S_OK;
}

HRESULT SwapChain::GetMaximumFrameLatency(UINT* latency) {
  if (!latency) return E_INVALIDARG;
  *latency = max_latency_;
  return S_OK;
}

// Each call returns a new handle shared from the chain's waitable, or null when the chain was
// created without one.
HANDLE SwapChain::GetFrameLatencyWaitableObject() { return waitable_ ? ShareHandle(waitable_) : nullptr; }

namespace {
// Logs the method as not implemented and returns E_NOTIMPL; the methods below do nothing else.
HRESULT Unsupported(const char* method) {
  NotImplemented(method);
  return E_NOTIMPL;
}
}  // namespace

HRESULT SwapChain::SetFullscreenState(BOOL, IDXGIOutput*) { return Unsupported("IDXGISwapChain::SetFullscreenState"); }
HRESULT SwapChain::ResizeTarget(const DXGI_MODE_DESC*) { return Unsupported("IDXGISwapChain::ResizeTarget"); }
HRESULT SwapChain::GetContainingOutput(IDXGIOutput**) { return Unsupported("IDXGISwapChain::GetContainingOutput"); }
HRESULT SwapChain::GetFrameStatistics(DXGI_FRAME_STATISTICS*) {
  return Unsupported("IDXGISwapChain::GetFrameStatistics");
}
HRESULT SwapChain::GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC*) {
  return Unsupported("IDXGISwapChain1::GetFullscreenDesc");
}
HRESULT SwapChain::GetCoreWindow(REFIID, void**) { return Unsupported("IDXGISwapChain1::GetCoreWindow"); }
HRESULT SwapChain::GetRestrictToOutput(IDXGIOutput**) { return Unsupported("IDXGISwapChain1::GetRestrictToOutput"); }
HRESULT SwapChain::SetBackgroundColor(const DXGI_RGBA*) { return Unsupported("IDXGISwapChain1::SetBackgroundColor"); }
HRESULT SwapChain::GetBackgroundColor(DXGI_RGBA*) { return Unsupported("IDXGISwapChain1::GetBackgroundColor"); }
HRESULT SwapChain::SetRotation(DXGI_MODE_ROTATION) { return Unsupported("IDXGISwapChain1::SetRotation"); }
HRESULT SwapChain::GetRotation(DXGI_MODE_ROTATION*) { return Unsupported("IDXGISwapChain1::GetRotation"); }
HRESULT SwapChain::SetSourceSize(UINT, UINT) { return Unsupported("IDXGISwapChain2::SetSourceSize"); }
HRESULT SwapChain::GetSourceSize(UINT*, UINT*) { return Unsupported("IDXGISwapChain2::GetSourceSize"); }
HRESULT SwapChain::SetMatrixTransform(const DXGI_MATRIX_3X2_F*) {
  return Unsupported("IDXGISwapChain2::SetMatrixTransform");
}
HRESULT SwapChain::GetMatrixTransform(DXGI_MATRIX_3X2_F*) {
  return Unsupported("IDXGISwapChain2::GetMatrixTransform");
}
HRESULT SwapChain::CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE, UINT*) {
  return Unsupported("IDXGISwapChain3::CheckColorSpaceSupport");
}
HRESULT SwapChain::SetColorSpace1(DXGI_COLOR_SPACE_TYPE) { return Unsupported("IDXGISwapChain3::SetColorSpace1"); }
HRESULT SwapChain::ResizeBuffers1(UINT, UINT, UINT, DXGI_FORMAT, UINT, const UINT*, IUnknown* const*) {
  return Unsupported("IDXGISwapChain3::ResizeBuffers1");
}

}  // namespace d3d12
