#pragma once

// gpu::D3D12Backend: the renderer. One object owns the device, the queue, the
// swap chain, the descriptor heaps, the shared root signature, three frame
// slots with their upload rings, and every cache of the renderer. The guest's
// first device creation makes it (CreateD3D12Backend), runs Init on a short
// device-initialisation thread, and hands it to gpu::Threaded, whose render
// thread makes every later call.
//
// Where each operation lives (one file per concern; add your state as a
// member record declared in your own header, and your operations in your own
// .cpp):
//   d3d12_backend.cpp      object, destructor, factory, AcquireSwapChainBuffers,
//                          ResetCommandState, SetFrameCamera, EndSession
//   renderer_init.cpp      Init and the capture options
//   adapter_setup.cpp      adapter choice, device, AdapterInfo, driver tag
//   frame_slots.cpp        AllocUpload, SubmitFrame, slot recycling,
//                          FreeHeapRange, AllocDescriptors,
//                          DefaultSamplerTable, DrawFullscreenPass
//   renderer_context.cpp   the gpu::Context operations
//   upscaler_bridge.cpp    InitUpscaler, the host services, ApplyOutputSizes
//   render_sizes.cpp       ComputeRenderSizes (pure)
//   present.cpp            Present
//   backbuffer_capture.cpp timed back-buffer capture and its BMP file
//   overlay_frame.cpp      the Dear ImGui frame inside Present
//   renderer_perf.cpp      performance counters and the "perf:" report
//   builtin_pipelines.cpp  blit, clear, depth copy, skin-mask PS, sprite GS
//   blit_texture.cpp       BlitTexture
//   present_target.cpp     the game window as a swap-chain window
//   clears.cpp             Clear
//   rect_copies.cpp        CopyRects
//   render_targets.cpp     the render-target cache, CPU-write uploads, target binding
//   surface_readback.cpp   ReadBack, the copy ring, CopyToReadback, ReadBackTarget,
//                          ForgetCopies, InvalidateRange, Flush, gamma ramp,
//                          visibility tests, WaitFrame
//   draw.cpp               Draw, scene copy, visibility queries, upscaler scene inputs
//   vertex_assembly.cpp    AssembleVerticesOnCpu
//   draw_shaders.cpp       shader choice and pipeline keys of a draw
//   draw_binding.cpp       constants upload and descriptor tables of a draw
//   texture_binding.cpp    texture cache, slabs, trim, replacement textures and packs
//   texture_dumper.cpp     texture dumps and replacement packs (with its I/O worker)
//   frame_capture.cpp      F3 frame capture, DumpTexture, DepthCopy
//   skin_mask.cpp          the skin-mask pass

#include "gpu/cache/cache_state.h"
#include "gpu/d3d12/capture_options.h"
#include "gpu/d3d12/draw_path_state.h"
#include "gpu/d3d12/frame_camera.h"
#include "gpu/d3d12/render_target.h"
#include "gpu/d3d12/target_cache.h"
#include "gpu/d3d12/renderer_context.h"
#include "gpu/d3d12/renderer_services.h"
#include "gpu/d3d12/reversed_depth.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/frontend/backend.h"

#include "platform/d3d12/d3d12_runtime.h"
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gpu {

using Microsoft::WRL::ComPtr;

// One 32 MiB heap of placed textures and its free ranges, sorted by offset,
// never touching (touching ranges are merged).
struct TextureSlab {
  struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  ComPtr<ID3D12Heap> heap;
  std::vector<Range> free;
};

struct PendingSlabFree {
  uint32_t slab = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// One of three frames in flight.
struct FrameSlot {
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12Resource> upload;
  uint8_t* upload_cpu = nullptr;
  uint64_t upload_offset = 0;
  uint64_t fence_value = 0;  // 0 = never submitted
  std::vector<ComPtr<IUnknown>> deferred;
  std::vector<PendingSlabFree> slab_frees;
  uint32_t descriptor_cursor = 0;
  bool timestamps_pending = false;
};

struct UploadAllocation {
  ID3D12Resource* resource = nullptr;
  uint64_t offset = 0;
  uint8_t* cpu = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS gpu = 0;
};

// What the draw path last bound on the command list; cleared whenever the
// list is reopened or something else binds behind its back.
struct BoundState {
  ID3D12PipelineState* pipeline = nullptr;
  uint32_t topology = 0xFFFFFFFF;
  uint64_t vertex_buffers_key = 0;
  uint64_t index_buffer_key = 0;
  uint64_t srv_table = ~0ull;
  uint32_t sampler_table = 0xFFFFFFFF;  // none
  D3D12_GPU_VIRTUAL_ADDRESS cbv[2] = {};
  bool viewport_set = false;
  D3D12_VIEWPORT viewport = {};
  D3D12_RECT scissor = {};
  bool blend_set = false;
  uint32_t blend_colour = 0;
  uint32_t stencil_ref = 0;
};

// Per-draw constant uploads the draw path reuses until the next submission.
struct ConstantUploads {
  D3D12_GPU_VIRTUAL_ADDRESS vertex = 0;
  D3D12_GPU_VIRTUAL_ADDRESS pixel = 0;
};

inline constexpr uint32_t kFrameSlots = 3;
inline constexpr uint32_t kDescriptorsPerSlot = 65536;
inline constexpr uint32_t kSamplerHeapSize = 2048;
inline constexpr uint32_t kRtvHeapSize = 1027;
inline constexpr uint32_t kBackBufferRtv = 1024;
inline constexpr uint32_t kDsvHeapSize = 256;
inline constexpr uint32_t kOverlayHeapSize = 64;
inline constexpr uint64_t kDefaultSamplerKey = 0xB117;

class D3D12Backend : public Backend, public Context {
 public:
  D3D12Backend();
  ~D3D12Backend() override;
  D3D12Backend(const D3D12Backend&) = delete;
  D3D12Backend& operator=(const D3D12Backend&) = delete;

  // gpu::Backend
  bool Init(uint32_t width, uint32_t height) override;
  void SetFrameCamera(const FrameCameraInfo& camera) override;
  void Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags, uint32_t colour,
             float z, uint32_t stencil) override;
  void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
            const uint16_t* indices) override;
  void CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                 uint32_t points, float scale_x, float scale_y) override;
  void Present(const SurfaceDesc& front) override;
  void ReadBack(uint32_t data, uint32_t size) override;
  void LockSurface(uint32_t data, uint32_t size) override;
  bool TakeFinishedCopy(uint32_t data, uint32_t size) override;
  void ArmCopy(uint32_t data) override;
  void ForgetCopies(uint32_t address, uint32_t size) override;
  void InvalidateRange(uint32_t address, uint32_t size) override;
  void Flush() override;
  void EndSession() override;
  void SetGammaRamp(const uint8_t* ramp) override;
  void BeginVisibilityTest() override;
  void EndVisibilityTest(uint32_t report) override;
  void WaitFrame(uint64_t frame) override;

  // gpu::Context
  ID3D12Device* Device() override { return device.Get(); }
  ID3D12GraphicsCommandList* CommandList() override { return command_list.Get(); }
  void Transition(ID3D12Resource* resource, uint32_t& current, uint32_t next) override;
  void DeferRelease(ComPtr<ID3D12Resource>& object) override;
  D3D12_CPU_DESCRIPTOR_HANDLE CpuDescriptor(const RenderTarget& target) override;
  void ForgetBoundTargets() override;
  ID3D12Resource* CopyToShaderResource(RenderTarget& target) override;
  void Blit(ID3D12Resource* source, uint32_t source_format, const float uv_rect[4], bool gamma, bool keep_alpha,
            uint32_t samples, float brightness, uint32_t target_format) override;
  bool RunPass(const char* hlsl, const char* pixel_entry, uint32_t target_format, D3D12_CPU_DESCRIPTOR_HANDLE target,
               uint32_t width, uint32_t height, ID3D12Resource* const textures[3], const uint32_t formats[3],
               const void* constants32, float blend) override;
  void DumpTexture(RenderTarget& target, const char* name, float scale) override;
  float RenderScale() override { return scale[0]; }
  void GuestSize(uint32_t& width, uint32_t& height) override;
  uint64_t FrameCount() override { return frame_counter; }

  // Start-up and frame plumbing (d3d12_backend.cpp, frame_slots.cpp).
  void AcquireSwapChainBuffers();
  void ResetCommandState();
  D3D12_GPU_VIRTUAL_ADDRESS AllocUpload(uint64_t size, uint64_t alignment, UploadAllocation& out);
  void SubmitFrame(bool wait);
  // Steps shared by SubmitFrame(wait) and Present: allocator reset, deferred
  // releases, slab frees, ring and descriptor cursor back to 0.
  void RecycleSlot(FrameSlot& slot);
  // Heaps, root signature and empty binding caches on a freshly reset list.
  void BindFrameState();
  uint32_t AllocDescriptors(uint32_t count);
  uint32_t DefaultSamplerTable();
  // sampler_selector: table index in bits 0-31, bit 32 = use it (else the default table).
  void DrawFullscreenPass(ID3D12PipelineState* pipeline, D3D12_GPU_VIRTUAL_ADDRESS constants, uint32_t srv_table,
                          uint64_t sampler_selector);
  void WaitForFence(uint64_t value);
  void ClearBoundState() { bound = BoundState{}; }
  void ForgetConstantUploads() { constant_uploads = ConstantUploads{}; }
  void RestartSamplerArena();
  D3D12_CPU_DESCRIPTOR_HANDLE SrvCpu(uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE SrvGpu(uint32_t index) const;
  D3D12_CPU_DESCRIPTOR_HANDLE SamplerCpu(uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE SamplerGpu(uint32_t index) const;
  D3D12_CPU_DESCRIPTOR_HANDLE RtvCpu(uint32_t index) const;
  D3D12_CPU_DESCRIPTOR_HANDLE DsvCpu(uint32_t index) const;
  FrameSlot& CurrentSlot() { return slots[frame_slot % kFrameSlots]; }

  // Render-target cache (render_targets.cpp).
  RenderTarget* GetRenderTarget(const SurfaceDesc& surface, bool depth);
  RenderTarget* FindRenderTarget(const SurfaceDesc& surface);
  TargetLookup LookupRenderTarget(const SurfaceDesc& surface, bool depth);
  void RetireRenderTarget(std::unordered_map<uint64_t, RenderTarget>::iterator position);
  bool GuestPixelsChanged(RenderTarget& target);
  // Draws the guest pixels of the surface's object over the target.
  void UploadCpuPixels(RenderTarget& target, const SurfaceDesc& surface);
  // Binds the draw's colour and depth targets; false when neither exists.
  bool BindDrawTargets(const DeviceState& state);
  void RecordTargetUse(uint32_t address);
  // GuestRangeHash, counted in the performance counters.
  uint64_t HashGuestRange(uint32_t address, uint32_t size);
  void SetFullTargetViewport(uint32_t width, uint32_t height);

  // Clears (clears.cpp): the guest's rectangles, or the viewport, in host pixels.
  std::vector<D3D12_RECT> HostClearRects(const RenderTarget& target, const DeviceState& state, uint32_t count,
                                         const void* rects);

  // The textured blit (blit_texture.cpp). uv_rect: x, y, width, height in texture coordinates.
  struct BlitParams {
    bool apply_gamma = false;
    bool keep_alpha = false;
    uint32_t samples = 1;
    float colour_scale = 1.0f;
    uint32_t target_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    bool blend = false;
  };
  void BlitTexture(ID3D12Resource* source, uint32_t source_format, const float uv_rect[4], const BlitParams& params);

  // Read-back and visibility (surface_readback.cpp, backbuffer_capture.cpp).
  void CompleteVisibilityTests();
  // Converts a target to a guest-size B8G8R8A8 texture in COPY_SOURCE; null on failure.
  ComPtr<ID3D12Resource> ReadBackTarget(ID3D12Resource* source, uint32_t& state, uint32_t format, uint32_t width,
                                        uint32_t height, const StagingRequest& request);
  // The surface at the address was asked for within the last 8 frames.
  bool RecentlyUsed(uint32_t address);
  // Copies a texture in COPY_SOURCE (width x height, 4 bytes a pixel) into
  // tightly packed rows; submits the frame and waits. False on failure.
  bool CopyToReadback(ID3D12Resource* texture, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

  // Texture cache and packs (texture_binding.cpp).
  void TrimTextureCache();
  // Retires texture-cache entries whose data or palette overlaps [address, end).
  void RetireTexturesInRange(uint32_t address, uint64_t end);
  // Starts or refreshes the replacement-texture pack; true when the
  // replacement textures changed (Present then drops its replacement map).
  bool UpdateTexturePacks();
  void DropReplacementTextures();
  uint32_t TextureCount();

  // Draw-path and target-cache pieces Present calls (their owners' files).
  // Scene colour, scene depth and skin mask of the upscaler's input.
  void FillSceneInputs(const RenderTarget& front, UpscaleFrameInput& input);
  // Clears the per-frame scene-copy and skin-mask flags and trims the skin history.
  void EndFrameFlags();
  void ForgetSavedBinding();
  // Releases the scene copy and the skin-mask target (settings change).
  void DropSceneTargets();
  // Returns every target's view slot to its free list and empties the cache.
  void DropAllRenderTargets();

  // Upscaler bridge (upscaler_bridge.cpp).
  void InitUpscaler();
  void ApplyOutputSizes();
  void ComputeRenderSizes(uint32_t& render_w, uint32_t& render_h, uint32_t& vp_x, uint32_t& vp_y, uint32_t& vp_w,
                          uint32_t& vp_h);

  // Present's pieces (present.cpp, overlay_frame.cpp, backbuffer_capture.cpp).
  void ResizeIfNeeded();
  void UploadGammaLut();
  void DrawOverlayFrame();
  // A present without the Dear ImGui frame: nothing on screen wants input.
  void SkipOverlayFrame();
  // Starts a Dear ImGui frame on the back ends; under UiMutex.
  void BeginOverlayImGuiFrame(float delta_time);
  void FetchFrameCamera();
  void RunTimedCapture();
  void WriteBackbufferCapture(ID3D12Resource* back_buffer, uint32_t& state);
  void ApplySettingsChanges();
  bool StartOverlayBackends();  // under UiMutex
  void ShutdownOverlayBackends();  // under UiMutex

  // Adapter and device (adapter_setup.cpp).
  bool CreateDeviceOnAdapter();
  void DescribeAdapter();

  // 1. Device objects.
  ComPtr<IDXGIFactory4> factory;
  ComPtr<IDXGIAdapter3> adapter;
  ComPtr<ID3D12Device> device;
  DXGI_ADAPTER_DESC1 adapter_desc = {};
  uint32_t driver_tag = 0;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsystem_id = 0;
  uint32_t revision = 0;

  // 2. The adapter as described, machine memory, ring size.
  AdapterInfo adapter_info;
  uint64_t total_memory = 0;
  uint64_t upload_ring_bytes = 64ull << 20;

  // 3. Shader and pipeline caches.
  ShaderCacheState cache;

  // 4. Texture slabs.
  std::vector<TextureSlab> slabs;

  // 5. Presentation.
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<IDXGISwapChain3> swap_chain;
  uint32_t swap_chain_flags = 0;
  HANDLE frame_latency_handle = nullptr;
  ComPtr<ID3D12Resource> back_buffers[kFrameSlots];
  HWND window = 0;
  bool owns_window_handle = false;  // off-screen stand-in made by Init

  // 6. Submission.
  ComPtr<ID3D12Fence> fence;
  HANDLE fence_event = nullptr;
  uint64_t last_fence_value = 0;
  FrameSlot slots[kFrameSlots];
  uint64_t frame_slot = 0;

  // 7. GPU timing.
  ComPtr<ID3D12QueryHeap> timestamp_heap;
  ComPtr<ID3D12Resource> timestamp_readback;
  uint64_t* timestamp_cpu = nullptr;
  uint64_t timestamp_frequency = 0;
  bool start_timestamp_written = false;
  double gpu_frame_ms = 0.0;

  // 8-9. Draw path binding caches.
  std::unordered_map<uint64_t, uint32_t> table_cache;  // descriptor tables reused within a frame
  BoundState bound;
  ConstantUploads constant_uploads;

  // 10. The one command list.
  ComPtr<ID3D12GraphicsCommandList> command_list;

  // 11. Descriptor heaps.
  ComPtr<ID3D12DescriptorHeap> srv_heap;
  ComPtr<ID3D12DescriptorHeap> sampler_heap;
  ComPtr<ID3D12DescriptorHeap> rtv_heap;
  ComPtr<ID3D12DescriptorHeap> dsv_heap;
  ComPtr<ID3D12DescriptorHeap> overlay_heap;
  uint32_t srv_increment = 0;
  uint32_t sampler_increment = 0;
  uint32_t rtv_increment = 0;
  uint32_t dsv_increment = 0;
  std::vector<uint32_t> rtv_free;
  std::vector<uint32_t> dsv_free;

  // 12. Shared root signature: b0, b1 root CBVs; t0-t3 and s0-s3 tables (pixel).
  ComPtr<ID3D12RootSignature> root_signature;

  // 13. Caches.
  std::unordered_map<uint64_t, RenderTarget> render_targets;
  std::unordered_map<uint64_t, uint32_t> sampler_tables;
  uint32_t sampler_cursor = 0;
  std::unordered_map<uint64_t, ComPtr<ID3D12PipelineState>> builtin_psos;

  // 14. Gamma and bound targets.
  ComPtr<ID3D12Resource> gamma_lut;
  uint32_t gamma_lut_state = D3D12_RESOURCE_STATE_COPY_DEST;
  uint8_t gamma_ramp[768] = {};
  bool gamma_ramp_changed = false;
  bool gamma_active = false;
  RenderTarget* bound_colour = nullptr;
  RenderTarget* bound_depth = nullptr;
  TargetCacheState targets;  // render-target cache bookkeeping (render_targets.cpp)
  ReadBackState readback;    // read-back copies and visibility tests (surface_readback.cpp)
  DrawPathState draw_path;   // vertex input, texture cache, queries, captures, skin mask (draw.cpp)

  // 15. Sizes.
  uint32_t guest_width = 640;
  uint32_t guest_height = 480;
  uint32_t backbuffer_width = 0;
  uint32_t backbuffer_height = 0;
  uint32_t viewport_x = 0;
  uint32_t viewport_y = 0;
  uint32_t viewport_width = 0;
  uint32_t viewport_height = 0;
  uint32_t render_width = 640;
  uint32_t render_height = 480;
  float scale[3] = {1.0f, 1.0f, 1.0f};  // vertical, horizontal, vertical

  // 16. Upscaler and camera.
  bool upscaler_ready = false;
  FrameCameraInfo frame_camera;      // the camera this frame uses
  bool camera_fetched = false;
  FrameCameraInfo received_camera;   // from SetFrameCamera
  bool camera_received = false;
  bool jitter_active = false;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;

  // 17. Settings snapshots.
  uint32_t snap_upscaler = 0;
  uint32_t snap_quality = 0;
  uint32_t snap_dlss_preset = 3;
  bool snap_aspect_correct = true;
  uint32_t snap_anisotropy = 0;
  bool initialised = false;
  bool overlay_started = false;
  bool overlay_platform_started = false;

  // 18. Counters, captures, fences, flags.
  CaptureOptions capture;
  std::atomic<uint64_t> present_fences[4] = {};
  bool tearing_supported = false;
  uint64_t frame_counter = 0;  // presented frames
  std::atomic<uint64_t> published_frame_counter{0};
  double fps = 0.0;
  uint64_t fps_window_start_ns = 0;
  uint64_t fps_frames = 0;
  uint64_t last_submitted_upload_offset = 0;
  uint64_t created_ns = 0;

  // Per-second "perf:" report of the shader caches.
  struct PerSecond {
    double compile_ms = 0.0;
    uint64_t compiles = 0;
    uint64_t pso_misses = 0;
  } perf;
};

// The renderer the guest's first device creation asks for.
std::unique_ptr<Backend> CreateD3D12Backend();

// Returns a range to a slab's free list, merging with touching neighbours.
void FreeHeapRange(std::vector<TextureSlab>& slabs, uint32_t slab, uint64_t offset, uint64_t size);

// SplitMix64 finaliser of the user-mode driver version, folded to 32 bits;
// 1 when that gives 0. Changes when the graphics driver is updated.
uint32_t DriverTag(uint64_t umd_version);

double ElapsedMs(std::chrono::steady_clock::time_point start);

}  // namespace gpu
