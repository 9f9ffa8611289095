/*
 * Creates and tears down the renderer object and holds its small frame helpers: swap-chain buffer
 * views, per-frame command-list setup, and descriptor handle arithmetic over the four heaps.
 * ResetCommandState writes the frame's start timestamp once and then calls BindFrameState, which
 * binds the heaps and root signature and empties the binding caches. The destructor waits for the
 * GPU before releasing objects it may still read.
 */
#include "gpu/d3d12/d3d12_backend.h"

#include "gpu/cache/cache_writer.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/d3d12/upscaler_status.h"

#include "app/game_window.h"

namespace gpu {

D3D12Backend::D3D12Backend() {
  // Both camera records start from the same snapshot, and the creation time opens the
  // frames-per-second window.
  GetFrameCameraInfo(&frame_camera);
  received_camera = frame_camera;
  created_ns = SteadyNowNs();
  fps_window_start_ns = created_ns;
}

D3D12Backend::~D3D12Backend() {
  StopCacheWriter(*this);
  // This runs only with a complete submission path. The last frame is submitted and waited on, so
  // the releases below happen after the GPU is idle.
  if (device && queue && fence && fence_event != nullptr && command_list) {
    SubmitFrame(true);
    CompleteVisibilityTests();
  }
  if (upscaler_ready) {
    if (Upscaler* manager = GetUpscalerManager()) manager->Shutdown();
    upscaler_ready = false;
  }
  if (overlay_started) {
    std::lock_guard lock(UiMutex());
    ShutdownOverlayBackends();
  }
  // Cached targets, deferred releases and pending slab frees are dropped before the slabs
  // themselves.
  render_targets.clear();
  for (FrameSlot& slot : slots) {
    slot.deferred.clear();
    slot.slab_frees.clear();
  }
  slabs.clear();
  if (frame_latency_handle != nullptr) CloseHandle(frame_latency_handle);
  frame_latency_handle = nullptr;
  if (fence_event != nullptr) CloseHandle(fence_event);
  fence_event = nullptr;
  swap_chain.Reset();
  for (ComPtr<ID3D12Resource>& buffer : back_buffers) buffer.Reset();
  if (owns_window_handle) d3d12::UnregisterPresentWindow(window);
  // Members release in reverse order of declaration, the device, the
  // adapter and the factory last.
}

std::unique_ptr<Backend> CreateD3D12Backend() { return std::make_unique<D3D12Backend>(); }

void D3D12Backend::AcquireSwapChainBuffers() {
  for (uint32_t i = 0; i < kFrameSlots; ++i) {
    back_buffers[i].Reset();
    // A missing swap chain or a failed GetBuffer leaves that slot null with no view; resetting
    // first releases the previous buffer either way. Views go to the last three slots, 1024 to
    // 1026, of the 1027-entry RTV heap.
    if (!swap_chain || FAILED(swap_chain->GetBuffer(i, IID_PPV_ARGS(back_buffers[i].GetAddressOf())))) continue;
    device->CreateRenderTargetView(back_buffers[i].Get(), nullptr, RtvCpu(kBackBufferRtv + i));
  }
}

void D3D12Backend::BindFrameState() {
  ID3D12DescriptorHeap* heaps[] = {srv_heap.Get(), sampler_heap.Get()};
  // The heaps are set on the reset list before the root signature and any table binding. The
  // caches are emptied because a reset list keeps nothing bound.
  command_list->SetDescriptorHeaps(2, heaps);
  command_list->SetGraphicsRootSignature(root_signature.Get());
  ForgetBoundTargets();
  ClearBoundState();
}

void D3D12Backend::ResetCommandState() {
  // The start timestamp goes in query 2 x slot, so slot 2 uses query 4. It is written only once
  // until start_timestamp_written is cleared.
  if (timestamp_heap && !start_timestamp_written) {
    command_list->EndQuery(timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                           2 * static_cast<uint32_t>(frame_slot % kFrameSlots));
    start_timestamp_written = true;
  }
  BindFrameState();
}

void D3D12Backend::SetFrameCamera(const FrameCameraInfo& camera) {
  // Only stores the camera. frame_camera, which the frame uses, is not changed here.
  received_camera = camera;
  camera_received = true;
}

void D3D12Backend::EndSession() { EndShaderCacheSession(*this); }

void D3D12Backend::GuestSize(uint32_t& width, uint32_t& height) {
  width = guest_width;
  height = guest_height;
}

// Each handle is the heap start plus index times the descriptor size, widened before the multiply.
// Index 3 with a 32-byte increment gives start + 96.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12Backend::SrvCpu(uint32_t index) const {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = srv_heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<size_t>(index) * srv_increment;
  return handle;
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12Backend::SrvGpu(uint32_t index) const {
  D3D12_GPU_DESCRIPTOR_HANDLE handle = srv_heap->GetGPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<uint64_t>(index) * srv_increment;
  return handle;
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12Backend::SamplerCpu(uint32_t index) const {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = sampler_heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<size_t>(index) * sampler_increment;
  return handle;
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12Backend::SamplerGpu(uint32_t index) const {
  D3D12_GPU_DESCRIPTOR_HANDLE handle = sampler_heap->GetGPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<uint64_t>(index) * sampler_increment;
  return handle;
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12Backend::RtvCpu(uint32_t index) const {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = rtv_heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<size_t>(index) * rtv_increment;
  return handle;
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12Backend::DsvCpu(uint32_t index) const {
  D3D12_CPU_DESCRIPTOR_HANDLE handle = dsv_heap->GetCPUDescriptorHandleForHeapStart();
  handle.ptr += static_cast<size_t>(index) * dsv_increment;
  return handle;
}

}  // namespace gpu
