#pragma once

// What Direct3D 12 code includes besides <directx/d3d12.h>: DXGI, the Win32
// event calls used with fences, and the link between swap chains and the
// windows they present to. D3D12CreateDevice, D3D12GetDebugInterface and
// D3D12SerializeRootSignature are declared by d3d12.h itself.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include "platform/d3d12/dxgi.h"
#include "platform/d3d12/win32_event.h"

#include <cstdint>
#include <memory>

struct SDL_Window;

namespace d3d12 {

// What a swap chain presents to. A window that makes no Vulkan surface is
// presented to off-screen (headless).
class PresentWindow {
 public:
  virtual ~PresentWindow() = default;
  // A VkSurfaceKHR (as an integer) for the VkInstance given, or 0.
  virtual uint64_t CreateSurface(void* vk_instance) = 0;
  virtual void GetClientSize(uint32_t* width, uint32_t* height) = 0;
  // Minimised or hidden: Present reports DXGI_STATUS_OCCLUDED.
  virtual bool IsOccluded() = 0;
  // The window was destroyed: its surface must not be presented to again.
  virtual bool IsGone() { return false; }
};

// Window handles (HWND) for CreateSwapChainForHwnd. Handles start at 1.
HWND RegisterPresentWindow(std::shared_ptr<PresentWindow> window);
void UnregisterPresentWindow(HWND handle);
std::shared_ptr<PresentWindow> FindPresentWindow(HWND handle);

// An SDL window created with SDL_WINDOW_VULKAN. Once the window layer
// destroys it, the record lets go of it and reports it gone.
HWND RegisterSdlWindow(SDL_Window* window);
// Off-screen buffers of a fixed client size.
HWND RegisterHeadlessWindow(uint32_t width, uint32_t height);

// The refresh rate (Hz) the program reports for its window, 0 when unknown.
// A present with a sync interval whose presentation does not wait for the
// display (off-screen, or a display that shows each image at once) waits
// out that many refreshes of this rate, 60 Hz without one. Installed by
// the shell at start-up; called on the presenting thread.
void SetRefreshRateSource(uint32_t (*source)());

}  // namespace d3d12
