// Start-up of the renderer: capture options, device, queue, swap chain,
// heaps, root signature, frame slots, fence, timing, gamma texture, overlay
// back ends, upscaler and the shader caches.

#include "base/command_line.h"
#include "app/game_window.h"
#include "base/log.h"
#include "app/settings.h"
#include "gpu/cache/aot_compile.h"
#include "gpu/cache/cache_startup.h"
#include "gpu/d3d12/aot_progress_frame.h"
#include "gpu/d3d12/capture_options.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/present_target.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/d3d12/upscaler_status.h"

#include <cstdlib>

namespace gpu {
namespace {

// Creates one descriptor heap of `count` entries; only the heaps that shaders index are made
// shader-visible. Returns false on failure and leaves `out` empty.
bool CreateHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool visible,
                ComPtr<ID3D12DescriptorHeap>& out) {
  D3D12_DESCRIPTOR_HEAP_DESC desc = {};
  desc.Type = type;
  desc.NumDescriptors = count;
  desc.Flags = visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  // ReleaseAndGetAddressOf drops any heap already held in `out` before the new one is written.
  return SUCCEEDED(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(out.ReleaseAndGetAddressOf())));
}

}  // namespace

bool D3D12Backend::Init(uint32_t width, uint32_t height) {
  // 1-2. Reversed depth, guest size, capture options.
  ReversedDepth.store(true);
  guest_width = width;
  guest_height = height;
  const char* env_capture = std::getenv("XBE_CAPTURE_UI_BMP");
  // When the variable is unset, an empty wide string is passed and the options come from the
  // command line alone.
  capture = ParseCaptureOptions(RawCommandLine(), env_capture != nullptr ? Utf8ToWide(env_capture) : WideString());

  // 3-4. Window, adapter and device.
  const platform::WindowHandle main_window = GetMainWindow();
  if (!CreateDeviceOnAdapter()) return false;

  // 5. Queue.
  D3D12_COMMAND_QUEUE_DESC queue_desc = {};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  if (FAILED(device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(queue.GetAddressOf())))) {
    LogPrint(kLogError, "d3d12: CreateCommandQueue failed");
    return false;
  }

  // 6. Adapter description.
  DescribeAdapter();

  // 7. Swap chain at the window's client size.
  window = PresentHandleFor(main_window, width, height);
  // Set only when there is no main window (handle 0), so the handle came from PresentHandleFor
  // alone.
  owns_window_handle = main_window == 0;
  uint32_t client_w = 0, client_h = 0;
  if (auto present_window = d3d12::FindPresentWindow(window)) present_window->GetClientSize(&client_w, &client_h);
  // A missing present window or a zero client area gives 1 rather than 0, so the swap chain and
  // later size arithmetic never see a zero dimension.
  backbuffer_width = client_w > 0 ? client_w : 1;
  backbuffer_height = client_h > 0 ? client_h : 1;
  DXGI_SWAP_CHAIN_DESC1 sc = {};
  sc.Width = backbuffer_width;
  sc.Height = backbuffer_height;
  sc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sc.SampleDesc.Count = 1;
  sc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sc.BufferCount = 3;
  sc.Scaling = DXGI_SCALING_STRETCH;
  sc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  sc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  // Tearing is requested only when the adapter reported support for it; the waitable-object flag
  // is requested every time.
  sc.Flags = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT |
             (tearing_supported ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
  ComPtr<IDXGISwapChain1> swap1;
  if (FAILED(factory->CreateSwapChainForHwnd(queue.Get(), window, &sc, nullptr, nullptr, swap1.GetAddressOf()))) {
    // A second attempt without the latency waitable object; the tearing flag is kept. Only if both
    // attempts fail does Init give up.
    sc.Flags &= ~static_cast<UINT>(DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
    if (FAILED(factory->CreateSwapChainForHwnd(queue.Get(), window, &sc, nullptr, nullptr, swap1.GetAddressOf()))) {
      LogPrint(kLogError, "d3d12: no swap chain");
      return false;
    }
  }
  // The flags that actually succeeded. The latency handle below is taken only when the waitable
  // flag survived the retry.
  swap_chain_flags = sc.Flags;
  // Keeps DXGI from switching to fullscreen on Alt+Enter.
  factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
  if (FAILED(swap1.As(&swap_chain))) {
    LogPrint(kLogError, "d3d12: no swap chain");
    return false;
  }
  if (swap_chain_flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) {
    // Allows at most two queued frames before the waitable handle blocks.
    swap_chain->SetMaximumFrameLatency(2);
    frame_latency_handle = swap_chain->GetFrameLatencyWaitableObject();
  }

  // 8. Descriptor heaps and the RTV/DSV free lists.
  if (!CreateHeap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kFrameSlots * kDescriptorsPerSlot, true,
                  srv_heap) ||
      !CreateHeap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kSamplerHeapSize, true, sampler_heap) ||
      !CreateHeap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kRtvHeapSize, false, rtv_heap) ||
      !CreateHeap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV, kDsvHeapSize, false, dsv_heap) ||
      !CreateHeap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kOverlayHeapSize, true, overlay_heap)) {
    LogPrint(kLogError, "d3d12: CreateDescriptorHeap failed");
    return false;
  }
  srv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  sampler_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  rtv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  dsv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  rtv_free.clear();
  // Only indices below kBackBufferRtv enter the free list. Pushing them in descending order leaves
  // 0 at the back, so pop_back hands out the lowest index first. With kBackBufferRtv 4 the list is
  // [3, 2, 1, 0].
  for (uint32_t i = kBackBufferRtv; i-- > 0;) rtv_free.push_back(i);
  dsv_free.clear();
  for (uint32_t i = kDsvHeapSize; i-- > 0;) dsv_free.push_back(i);

  // 9. Back buffers.
  AcquireSwapChainBuffers();

  // 10. Root signature.
  D3D12_DESCRIPTOR_RANGE srv_range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0, 0};
  D3D12_DESCRIPTOR_RANGE sampler_range = {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 4, 0, 0, 0};
  D3D12_ROOT_PARAMETER params[4] = {};
  // Root parameters 0 and 1 are root CBVs at b0 and b1 for every stage; DrawSkinMask rebinds
  // parameter 1. Parameters 2 and 3 are pixel-only tables.
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[1].Descriptor = {1, 0};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[2].DescriptorTable = {1, &srv_range};
  params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[3].DescriptorTable = {1, &sampler_range};
  params[3].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_ROOT_SIGNATURE_DESC root_desc = {4, params, 0, nullptr,
                                         D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  ComPtr<ID3DBlob> root_blob, root_error;
  // The || order matters: when serialisation fails, root_blob stays null and is never
  // dereferenced. This failure returns false without a log line.
  if (FAILED(D3D12SerializeRootSignature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1, root_blob.GetAddressOf(),
                                         root_error.GetAddressOf())) ||
      FAILED(device->CreateRootSignature(0, root_blob->GetBufferPointer(), root_blob->GetBufferSize(),
                                         IID_PPV_ARGS(root_signature.GetAddressOf()))))
    return false;

  // 11. Shader and pipeline caches.
  InitShaderCache(*this);

  // 12. Frame slots: the largest ring size that works, from 64 MiB down to 8.
  bool slots_ready = false;
  // The value already in upload_ring_bytes is the cap; larger sizes are skipped. With a cap of 48
  // MiB, 64 is skipped and 32 is tried first. If every slot succeeds, that size is kept. Otherwise
  // the next smaller size is tried. A cap below 8 MiB skips every size and fails.
  for (uint64_t mib : {64ull, 32ull, 16ull, 8ull}) {
    const uint64_t size = mib << 20;
    if (size > upload_ring_bytes) continue;
    bool ok = true;
    for (FrameSlot& slot : slots) {
      // Resetting the slot releases whatever a failed larger attempt left behind in it.
      slot = FrameSlot{};
      const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_UPLOAD);
      const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
      void* mapped = nullptr;
      if (FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                IID_PPV_ARGS(slot.allocator.GetAddressOf()))) ||
          FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                 D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                 IID_PPV_ARGS(slot.upload.GetAddressOf()))) ||
          FAILED(slot.upload->Map(0, nullptr, &mapped))) {
        // One slot failing abandons this size for all slots; slots already built are reset on the
        // next attempt.
        ok = false;
        break;
      }
      slot.upload_cpu = static_cast<uint8_t*>(mapped);
    }
    if (ok) {
      // upload_ring_bytes changes from the cap to the size actually allocated, which is then
      // published.
      upload_ring_bytes = size;
      slots_ready = true;
      break;
    }
  }
  if (!slots_ready) {
    // Frees any slots left from the last failed attempt before returning.
    for (FrameSlot& slot : slots) slot = FrameSlot{};
    LogPrint(kLogError, "d3d12: failed to allocate frame upload ring buffers");
    return false;
  }
  adapter_info.upload_ring_bytes = upload_ring_bytes;
  PublishUploadRingBytes(upload_ring_bytes);

  // 13. Fence, event, command list.
  if (FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.GetAddressOf())))) return false;
  // An auto-reset event, so each wait consumes one signal.
  fence_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (fence_event == nullptr) return false;
  // The list is created open, recording into slot 0's allocator.
  if (FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, slots[0].allocator.Get(), nullptr,
                                       IID_PPV_ARGS(command_list.GetAddressOf()))))
    return false;

  // 14. GPU timestamps, two per slot; optional.
  UINT64 frequency = 0;
  // Timestamps are optional. Any failure resets the query heap and the read-back buffer, and
  // timestamp_cpu and timestamp_frequency are not set.
  if (SUCCEEDED(queue->GetTimestampFrequency(&frequency)) && frequency != 0) {
    D3D12_QUERY_HEAP_DESC query_desc = {D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2 * kFrameSlots, 0};
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_READBACK);
    // Sixteen bytes per slot hold its two 8-byte timestamps.
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(16 * kFrameSlots);
    void* mapped = nullptr;
    if (SUCCEEDED(device->CreateQueryHeap(&query_desc, IID_PPV_ARGS(timestamp_heap.GetAddressOf()))) &&
        SUCCEEDED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                  nullptr, IID_PPV_ARGS(timestamp_readback.GetAddressOf()))) &&
        SUCCEEDED(timestamp_readback->Map(0, nullptr, &mapped))) {
      timestamp_cpu = static_cast<uint64_t*>(mapped);
      timestamp_frequency = frequency;
    } else {
      timestamp_heap.Reset();
      timestamp_readback.Reset();
    }
  }

  // 15. Gamma lookup texture.
  {
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    // A 256×1 texture created in the copy-destination state; gamma_lut_state tracks that state for
    // later transitions.
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_B8G8R8A8_UNORM, 256, 1, 1, 1);
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(gamma_lut.GetAddressOf())))) {
      LogPrint(kLogError, "d3d12: CreateGammaLut failed");
      return false;
    }
    gamma_lut_state = D3D12_RESOURCE_STATE_COPY_DEST;
    // Identity until the guest sets a ramp.
    for (uint32_t i = 0; i < 256; ++i) gamma_ramp[i] = gamma_ramp[256 + i] = gamma_ramp[512 + i] = static_cast<uint8_t>(i);
    // Marks the ramp dirty so the identity table is uploaded like any guest ramp.
    gamma_ramp_changed = true;
  }

  // 16. Dear ImGui back ends for the overlay.
  {
    // The overlay back ends start while the UI mutex is held.
    std::lock_guard lock(UiMutex());
    overlay_started = StartOverlayBackends();
  }

  // 17. Command state, upscaler, sizes.
  ResetCommandState();
  InitUpscaler();
  ApplyOutputSizes();

  // 18. Upscaler prewarm.
  Upscaler* manager = GetUpscalerManager();
  // Prewarm runs only when the upscaler initialised and a manager exists. Its commands are
  // submitted at once, with visibility tests completed, before the ahead-of-time compile.
  if (upscaler_ready && manager != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    manager->Prewarm(command_list.Get(), render_width, render_height, viewport_width, viewport_height);
    SubmitFrame(true);
    CompleteVisibilityTests();
    LogPrint(kLogInfo, "d3d12: upscaler prewarm complete (%.1f ms, %ux%u -> %ux%u)", ElapsedMs(start), render_width,
             render_height, viewport_width, viewport_height);
  }

  // 19. Ahead-of-time compile, then ready.
  snap_dlss_preset = static_cast<uint32_t>(GetSettings().dlss_preset);
  // The compile draws its progress through this callback while the renderer is not yet marked
  // initialised.
  cache.progress_frame = &DrawAotProgressFrame;
  RunAotCompile(*this);
  // initialised and runtime_phase become true only after the ahead-of-time compile has returned.
  initialised = true;
  cache.runtime_phase = true;

  // 20.
  LogPrint(kLogInfo,
           "d3d12: %ux%u guest, render=%ux%u -> vp=%ux%u (bb=%ux%u, scale=%.3fx%.3f, upload=%llu MiB, uma=%s, "
           "fl=0x%X, sm=0x%X)",
           guest_width, guest_height, render_width, render_height, viewport_width, viewport_height, backbuffer_width,
           backbuffer_height, scale[1], scale[0], static_cast<unsigned long long>(upload_ring_bytes >> 20),
           adapter_info.uma ? "true" : "false", adapter_info.feature_level, adapter_info.shader_model);
  return true;
}

}  // namespace gpu
