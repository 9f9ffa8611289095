/*
 * Declares the DXGI swap chain that SwapChain implements over Vulkan. It answers IDXGISwapChain3
 * and its base interfaces for a D3D12 queue and a window. Each object holds its D3D12 back
 * buffers, an optional Vulkan surface and swap chain with per-image semaphores, and a ring of
 * command slots. The slots are ordered by a semaphore and a 64-bit counter. Objects come only from
 * Create. GetCurrentBackBufferIndex returns current_ as it stands.
 */
#pragma once

#include "platform/d3d12/d3d12_runtime.h"
#include "platform/d3d12/dxgi_adapter.h"
#include "platform/d3d12/present_clock.h"

#include <vulkan/vulkan.h>

#include <vector>

namespace d3d12 {

// Declared only, since the class keeps these types behind pointers.
class CommandQueue;
class Device;
class Resource;

// Back buffers are ordinary textures that rotate 0, 1, 2... as in DXGI's
// flip model; Present copies the current one to an acquired Vulkan
// swap-chain image, or only rotates when the window has no surface. Where
// the presentation does not wait for the display, Present waits out the
// sync interval's refreshes itself.
class SwapChain final : public DxgiObject<IDXGISwapChain3> {
 public:
  // The sole way to build one, since the constructor is private; the result comes back through
  // `out` and success or failure as the HRESULT.
  static HRESULT Create(IUnknown* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, SwapChain** out);

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
  HRESULT STDMETHODCALLTYPE Present(UINT sync_interval, UINT flags) override;
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** surface) override;
  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL, IDXGIOutput*) override;
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override;
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC*) override;
  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput**) override;
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override;
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override;
  HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND* window) override;
  HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE Present1(UINT sync_interval, UINT flags, const DXGI_PRESENT_PARAMETERS*) override;
  // Stereo is never offered, so temporary mono is never supported either.
  BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput**) override;
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA*) override;
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA*) override;
  HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION) override;
  HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION*) override;
  HRESULT STDMETHODCALLTYPE SetSourceSize(UINT, UINT) override;
  HRESULT STDMETHODCALLTYPE GetSourceSize(UINT*, UINT*) override;
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override;
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* latency) override;
  HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override;
  HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F*) override;
  HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F*) override;
  // Reads current_ without locking or checks; it is an index into buffers_.
  UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return current_; }
  HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE, UINT*) override;
  HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE) override;
  HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT, UINT, UINT, DXGI_FORMAT, UINT, const UINT*, IUnknown* const*) override;

  // True when Present reaches a window surface rather than off-screen buffers.
  bool has_surface() const { return surface_ != VK_NULL_HANDLE; }

 protected:
  // The interface IDs this object claims, from IDXGISwapChain3 down to IDXGIObject; any other ID
  // is refused.
  bool Supports(REFIID riid) const override {
    return IsOneOf<IDXGISwapChain3, IDXGISwapChain2, IDXGISwapChain1, IDXGISwapChain, IDXGIDeviceSubObject,
                   IDXGIObject>(riid);
  }

 private:
  // Private, so every instance is made by Create.
  SwapChain() = default;
  ~SwapChain() override;
  HRESULT CreateBuffers();
  void ReleaseBuffers();
  // Takes the present mode to build with and reports success as a bool, unlike the HRESULT of
  // CreateBuffers.
  bool CreateSwapchain(VkPresentModeKHR mode);
  void DestroySwapchain();
  void DropSurface();
  // `shown`: the image reached the presentation engine.
  HRESULT PresentToSurface(Resource* buffer, VkPresentModeKHR mode, bool* shown);
  uint64_t SubmitMarker();
  void WaitForRefresh(UINT sync_interval, bool shown);
  // Sleeps until the frame's refreshes of `refresh_hz` have passed.
  void CountRefreshes(UINT sync_interval, int64_t now, uint32_t refresh_hz);

  // Raw pointers, neither owned through a smart pointer here.
  CommandQueue* queue_ = nullptr;
  Device* device_ = nullptr;
  HWND window_handle_ = 0;
  std::shared_ptr<PresentWindow> window_;
  // The DXGI_SWAP_CHAIN_DESC1 held for this chain, value-initialised until set.
  DXGI_SWAP_CHAIN_DESC1 desc_{};
  // Back buffers, indexed by current_.
  std::vector<Resource*> buffers_;
  UINT current_ = 0;
  UINT present_count_ = 0;
  // Defaults to one frame of latency.
  UINT max_latency_ = 1;
  // The HANDLE handed out by GetFrameLatencyWaitableObject; null until one is made.
  HANDLE waitable_ = nullptr;

  // VK_NULL_HANDLE means no window surface, which is what has_surface tests.
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkPresentModeKHR mode_ = VK_PRESENT_MODE_FIFO_KHR;
  VkExtent2D extent_{};
  // The Vulkan swap chain's images; rendered_ holds one semaphore for each of them.
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> rendered_;  // per swap-chain image
  bool out_of_date_ = false;
  PresentWatch watch_;
  bool surface_waits_ = true;  // until its presents are seen to outrun the refreshes
  PresentClock clock_;

  VkCommandPool pool_ = VK_NULL_HANDLE;
  // One recorded frame: a command buffer, the semaphore an image acquire signals, and the counter
  // value it was submitted with.
  struct Slot {
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkSemaphore acquired = VK_NULL_HANDLE;
    uint64_t done_value = 0;
  };
  std::vector<Slot> slots_;
  // Index of the slot in use within slots_.
  size_t slot_ = 0;
  // A VkSemaphore paired with a 64-bit counter, the shape of a Vulkan timeline semaphore, against
  // which each Slot::done_value is recorded.
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  uint64_t timeline_value_ = 0;
};

}  // namespace d3d12
