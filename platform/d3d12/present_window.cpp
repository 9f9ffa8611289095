#include "platform/d3d12/d3d12_runtime.h"

#include <vulkan/vulkan.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include <map>
#include <mutex>

namespace d3d12 {
namespace {

std::mutex windows_mutex;
std::map<HWND, std::shared_ptr<PresentWindow>> windows;
HWND next_handle = 1;

class SdlWindow final : public PresentWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window) {}
  uint64_t CreateSurface(void* vk_instance) override {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window_, static_cast<VkInstance>(vk_instance), &surface)) return 0;
    return reinterpret_cast<uint64_t>(surface);
  }
  void GetClientSize(uint32_t* width, uint32_t* height) override {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window_, &w, &h);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
  }
  bool IsOccluded() override {
    return SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN);
  }

 private:
  SDL_Window* window_;
};

class HeadlessWindow final : public PresentWindow {
 public:
  HeadlessWindow(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  uint64_t CreateSurface(void*) override { return 0; }
  void GetClientSize(uint32_t* width, uint32_t* height) override {
    *width = width_;
    *height = height_;
  }
  bool IsOccluded() override { return false; }

 private:
  uint32_t width_, height_;
};

}  // namespace

HWND RegisterPresentWindow(std::shared_ptr<PresentWindow> window) {
  std::lock_guard lock(windows_mutex);
  HWND handle = next_handle++;
  windows.emplace(handle, std::move(window));
  return handle;
}

void UnregisterPresentWindow(HWND handle) {
  std::lock_guard lock(windows_mutex);
  windows.erase(handle);
}

std::shared_ptr<PresentWindow> FindPresentWindow(HWND handle) {
  std::lock_guard lock(windows_mutex);
  auto found = windows.find(handle);
  return found == windows.end() ? nullptr : found->second;
}

HWND RegisterSdlWindow(SDL_Window* window) { return RegisterPresentWindow(std::make_shared<SdlWindow>(window)); }

HWND RegisterHeadlessWindow(uint32_t width, uint32_t height) {
  return RegisterPresentWindow(std::make_shared<HeadlessWindow>(width, height));
}

}  // namespace d3d12
