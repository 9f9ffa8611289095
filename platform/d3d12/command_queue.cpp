/*
 * Turns Direct3D 12 queue calls into Vulkan submissions on the device's single queue. Each
 * submitting method fills a VkSubmitInfo2, takes the device's queue mutex and passes the batch to
 * Device::Submit, so work from every queue object is serialised in call order. ExecuteCommandLists
 * submits the lists' recorded command buffers. Signal and Wait submit batches that hold no
 * commands and only signal, or only wait on, the fence's timeline semaphore. Tile mapping and
 * clock calibration only report that they are not implemented.
 */
#include "platform/d3d12/command_queue.h"

#include "platform/d3d12/command_list.h"
#include "platform/d3d12/fence.h"

#include "base/log.h"

#include <vector>

namespace d3d12 {

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (!desc) return E_INVALIDARG;
  // A null description is rejected before anything is allocated; the new queue stores a copy of
  // *desc.
  return HandOut(new CommandQueue(this, *desc), riid, out);
}

void CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  std::vector<VkCommandBufferSubmitInfo> buffers;
  for (UINT i = 0; i < count; ++i) {
    auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
    // Every list is checked before anything is submitted, so a single list that is not closed
    // drops the whole batch and the queue receives nothing from this call.
    if (!list || !list->closed()) {
      LogPrint(kLogError, "d3d12: ExecuteCommandLists given a list that is not closed");
      return;
    }
    // Each list contributes its Vulkan command buffer with device mask 0; the vector keeps these
    // infos alive until Submit has read them.
    buffers.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, list->commands(), 0});
  }
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.commandBufferInfoCount = static_cast<uint32_t>(buffers.size());
  submit.pCommandBufferInfos = buffers.data();
  // The lock is held only for the submission itself, after the batch has been built.
  std::lock_guard lock(device()->queue_mutex());
  device()->Submit(submit, "submit command lists");
}

HRESULT CommandQueue::Signal(ID3D12Fence* d3d_fence, UINT64 value) {
  auto* fence = static_cast<Fence*>(d3d_fence);
  if (!fence) return E_INVALIDARG;
  // When ClaimSignal returns false, no signal is submitted, but the call still reports S_OK.
  if (!fence->ClaimSignal(value)) return S_OK;
  VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  signal.semaphore = fence->semaphore();
  signal.value = value;
  // With ALL_COMMANDS, the signal waits for every command submitted earlier on the queue, so the
  // fence reaches value only after all prior work has finished.
  signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.signalSemaphoreInfoCount = 1;
  submit.pSignalSemaphoreInfos = &signal;
  std::lock_guard lock(device()->queue_mutex());
  return device()->Submit(submit, "signal fence") == VK_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CommandQueue::Wait(ID3D12Fence* d3d_fence, UINT64 value) {
  auto* fence = static_cast<Fence*>(d3d_fence);
  if (!fence) return E_INVALIDARG;
  VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
  wait.semaphore = fence->semaphore();
  wait.value = value;
  // ALL_COMMANDS makes every command submitted after this batch wait until the semaphore reaches
  // value; the calling thread itself is not blocked.
  wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = 1;
  submit.pWaitSemaphoreInfos = &wait;
  std::lock_guard lock(device()->queue_mutex());
  return device()->Submit(submit, "wait on fence") == VK_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CommandQueue::GetTimestampFrequency(UINT64* frequency) {
  // Ticks per second of the device's timestamp counter, derived by Device::timestamp_frequency
  // from the Vulkan timestamp period.
  if (!frequency) return E_INVALIDARG;
  *frequency = device()->timestamp_frequency();
  return S_OK;
}

HRESULT CommandQueue::GetClockCalibration(UINT64*, UINT64*) {
  NotImplemented("ID3D12CommandQueue::GetClockCalibration");
  return E_NOTIMPL;
}

void CommandQueue::UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                      const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT, const D3D12_TILE_RANGE_FLAGS*,
                                      const UINT*, const UINT*, D3D12_TILE_MAPPING_FLAGS) {
  NotImplemented("ID3D12CommandQueue::UpdateTileMappings");
}

void CommandQueue::CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, ID3D12Resource*,
                                    const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
                                    D3D12_TILE_MAPPING_FLAGS) {
  NotImplemented("ID3D12CommandQueue::CopyTileMappings");
}

}  // namespace d3d12
