// Frame slots: upload rings, submission and recycling, the descriptor
// window of each slot, the shared sampler tables, texture-slab free lists and
// the full-screen pass.

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/renderer_perf.h"

#include <algorithm>
#include <cfloat>

namespace gpu {
namespace {

// Limits the descriptor-wrap message to the first four occurrences.
std::atomic<uint32_t> descriptor_wraps{0};

}  // namespace

D3D12_GPU_VIRTUAL_ADDRESS D3D12Backend::AllocUpload(uint64_t size, uint64_t alignment, UploadAllocation& out) {
  out = UploadAllocation{};
  FrameSlot& slot = CurrentSlot();
  RendererCounters().upload_bytes += size;
  if (alignment == 0) alignment = 1;
  // Rounds the offset up to a power-of-two alignment, e.g. offset 300 with alignment 256 gives
  // 512.
  const uint64_t aligned = (slot.upload_offset + alignment - 1) & ~(alignment - 1);
  // Comparing aligned first keeps upload_ring_bytes - aligned from wrapping below zero.
  if (slot.upload && aligned <= upload_ring_bytes && size <= upload_ring_bytes - aligned) {
    slot.upload_offset = aligned + size;
    out = {slot.upload.Get(), aligned, slot.upload_cpu + aligned, slot.upload->GetGPUVirtualAddress() + aligned};
    return out.gpu;
  }
  ++RendererCounters().overflow;
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_UPLOAD);
  // The fallback buffer is a dedicated upload buffer rounded to 64 KiB, e.g. 70000 bytes becomes
  // 131072, kept alive in slot.deferred until the slot is recycled.
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer((size + 65535) & ~65535ull);
  ComPtr<ID3D12Resource> dedicated;
  void* mapped = nullptr;
  if (device && size > 0 &&
      SUCCEEDED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                                nullptr, IID_PPV_ARGS(dedicated.GetAddressOf()))) &&
      SUCCEEDED(dedicated->Map(0, nullptr, &mapped))) {
    out = {dedicated.Get(), 0, static_cast<uint8_t*>(mapped), dedicated->GetGPUVirtualAddress()};
    slot.deferred.push_back(dedicated);
    return out.gpu;
  }
  // Without a dedicated buffer, only a request that fits an existing ring can continue; otherwise
  // 0 is returned.
  if (size > upload_ring_bytes || !slot.upload) {
    LogPrint(kLogError, "d3d12: upload allocation failed (%llu bytes)", static_cast<unsigned long long>(size));
    return 0;
  }
  PerfCountMidFrameFlush();
  // Submitting with wait recycles the current slot, which resets its ring, so the allocation takes
  // the ring from offset 0.
  SubmitFrame(true);
  FrameSlot& fresh = CurrentSlot();
  fresh.upload_offset = size;
  out = {fresh.upload.Get(), 0, fresh.upload_cpu, fresh.upload->GetGPUVirtualAddress()};
  return out.gpu;
}

void D3D12Backend::WaitForFence(uint64_t value) {
  // Value 0 means nothing was submitted; already-reached values return without waiting.
  if (value == 0 || fence->GetCompletedValue() >= value) return;
  if (SUCCEEDED(fence->SetEventOnCompletion(value, fence_event))) WaitForSingleObject(fence_event, INFINITE);
}

void D3D12Backend::SubmitFrame(bool wait) {
  ForgetConstantUploads();
  command_list->Close();
  ID3D12CommandList* lists[] = {command_list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // Fence values only grow; the slot records its value so it can be waited on before reuse.
  ++last_fence_value;
  queue->Signal(fence.Get(), last_fence_value);
  FrameSlot& slot = CurrentSlot();
  slot.fence_value = last_fence_value;
  if (!wait) return;
  WaitForFence(last_fence_value);
  RecycleSlot(slot);
  // Recycling restarts the descriptor cursor, so cached tables may point at descriptors about to
  // be overwritten.
  table_cache.clear();
  command_list->Reset(slot.allocator.Get(), nullptr);
  // The frame's start timestamp occupies query 2*slot and is written once.
  if (timestamp_heap && !start_timestamp_written) {
    command_list->EndQuery(timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                           2 * static_cast<uint32_t>(frame_slot % kFrameSlots));
    start_timestamp_written = true;
  }
  // Reset clears all command-list state, so frame-wide bindings are set again.
  BindFrameState();
}

void D3D12Backend::RecycleSlot(FrameSlot& slot) {
  slot.allocator->Reset();
  slot.deferred.clear();
  // Slab ranges freed during the frame return to the free lists only now, after the GPU has
  // finished with the slot.
  for (const PendingSlabFree& range : slot.slab_frees) FreeHeapRange(slabs, range.slab, range.offset, range.size);
  slot.slab_frees.clear();
  slot.upload_offset = 0;
  slot.descriptor_cursor = 0;
}

// Keeps each slab's free list sorted by offset and merges adjacent ranges: with {0,64} and
// {128,64}, freeing {64,64} first merges with the next range into {64,128}, then with the previous
// one into {0,192}.
void FreeHeapRange(std::vector<TextureSlab>& slabs, uint32_t slab, uint64_t offset, uint64_t size) {
  // An unknown slab or zero size is ignored.
  if (slab >= slabs.size() || size == 0) return;
  std::vector<TextureSlab::Range>& ranges = slabs[slab].free;
  auto at = std::lower_bound(ranges.begin(), ranges.end(), offset,
                             [](const TextureSlab::Range& range, uint64_t value) { return range.offset < value; });
  size_t index = static_cast<size_t>(at - ranges.begin());
  ranges.insert(at, {offset, size});
  if (index + 1 < ranges.size() && ranges[index].offset + ranges[index].size == ranges[index + 1].offset) {
    ranges[index].size += ranges[index + 1].size;
    ranges.erase(ranges.begin() + static_cast<ptrdiff_t>(index + 1));
  }
  if (index > 0 && ranges[index - 1].offset + ranges[index - 1].size == ranges[index].offset) {
    ranges[index - 1].size += ranges[index].size;
    ranges.erase(ranges.begin() + static_cast<ptrdiff_t>(index));
  }
}

uint32_t D3D12Backend::AllocDescriptors(uint32_t count) {
  const uint32_t slot_index = static_cast<uint32_t>(frame_slot % kFrameSlots);
  FrameSlot& slot = slots[slot_index];
  // On overflow the cursor restarts within this frame's window and cached tables are dropped,
  // since their descriptors will be rewritten.
  if (slot.descriptor_cursor + count > kDescriptorsPerSlot) {
    if (descriptor_wraps.fetch_add(1) < 4) LogPrint(kLogDebug, "d3d12: descriptor ring wrapped within a frame");
    slot.descriptor_cursor = 0;
    table_cache.clear();
  }
  // Each slot owns kDescriptorsPerSlot consecutive descriptors starting at slot_index *
  // kDescriptorsPerSlot.
  const uint32_t first = slot_index * kDescriptorsPerSlot + slot.descriptor_cursor;
  slot.descriptor_cursor += count;
  return first;
}

void D3D12Backend::RestartSamplerArena() {
  sampler_tables.clear();
  // The sentinel forces the next draw to bind a sampler table again.
  bound.sampler_table = 0xFFFFFFFF;
  sampler_cursor = 0;
}

uint32_t D3D12Backend::DefaultSamplerTable() {
  if (auto found = sampler_tables.find(kDefaultSamplerKey); found != sampler_tables.end()) return found->second;
  // Tables take four consecutive samplers; when fewer than four remain, all GPU work is awaited
  // before the arena restarts, because earlier tables may still be in use.
  if (sampler_cursor >= kSamplerHeapSize - 3) {
    WaitForFence(last_fence_value);
    RestartSamplerArena();
  }
  const uint32_t table = sampler_cursor;
  sampler_cursor += 4;
  D3D12_SAMPLER_DESC desc = {};
  desc.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  desc.AddressU = desc.AddressV = desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  desc.MaxLOD = FLT_MAX;
  // Fills all four samplers with the same linear clamp sampler.
  for (uint32_t i = 0; i < 4; ++i) device->CreateSampler(&desc, SamplerCpu(table + i));
  sampler_tables[kDefaultSamplerKey] = table;
  return table;
}

void D3D12Backend::DrawFullscreenPass(ID3D12PipelineState* pipeline, D3D12_GPU_VIRTUAL_ADDRESS constants,
                                      uint32_t srv_table, uint64_t sampler_selector) {
  ClearBoundState();
  command_list->SetPipelineState(pipeline);
  // The same constants back root parameters 0 and 1.
  command_list->SetGraphicsRootConstantBufferView(0, constants);
  command_list->SetGraphicsRootConstantBufferView(1, constants);
  command_list->SetGraphicsRootDescriptorTable(2, SrvGpu(srv_table));
  // Bit 32 of the selector marks its low 32 bits as a sampler table, e.g. (1ull<<32)|8 uses table
  // 8, while 0 uses the default table.
  const uint32_t samplers =
      (sampler_selector >> 32) & 1 ? static_cast<uint32_t>(sampler_selector) : DefaultSamplerTable();
  command_list->SetGraphicsRootDescriptorTable(3, SamplerGpu(samplers));
  command_list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Three vertices with no vertex buffer bound here.
  command_list->DrawInstanced(3, 1, 0, 0);
}

}  // namespace gpu
