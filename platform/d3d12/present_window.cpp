/*
 * Keeps a process-wide table from handed-out window handles to presentation windows, which
 * swap-chain code looks up for a Vulkan surface, the drawable size and whether the window is
 * hidden. SDL entries learn that their native window was destroyed through a hook installed on
 * first registration. After that they give no surface and report the last size seen. Headless
 * entries have a fixed size and never give a surface. Lookups return shared ownership, so an entry
 * found before UnregisterPresentWindow stays alive while the caller uses it.
 */
#include "platform/d3d12/d3d12_runtime.h"

#include "base/log.h"
#include "platform/window/window.h"

#include <vulkan/vulkan.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include <map>
#include <mutex>
#include <vector>

namespace d3d12 {
namespace {

std::mutex windows_mutex;
std::map<HWND, std::shared_ptr<PresentWindow>> windows;
// Handles count up from 1 and are not reused after unregistering.
HWND next_handle = 1;

// The lock is held across each SDL call, so the window thread's Forget waits
// for a call in flight on the render thread before the window is freed.
class SdlWindow final : public PresentWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window) {}
  uint64_t CreateSurface(void* vk_instance) override {
    std::lock_guard lock(mutex_);
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // A forgotten window yields 0, the same as a failed surface, so the caller falls back to
    // presenting off-screen.
    if (window_ == nullptr) return 0;
    if (!SDL_Vulkan_CreateSurface(window_, static_cast<VkInstance>(vk_instance), &surface)) {
      LogPrint(kLogError, "d3d12: no Vulkan surface for the window (%s); presenting off-screen, the window stays black",
               SDL_GetError());
      return 0;
    }
    return reinterpret_cast<uint64_t>(surface);
  }
  void GetClientSize(uint32_t* width, uint32_t* height) override {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) {
      int w = 0, h = 0;
      // The drawable size is in pixels and can differ from the window size on high-density
      // displays; it is cached so IsGone windows still answer.
      SDL_Vulkan_GetDrawableSize(window_, &w, &h);
      width_ = static_cast<uint32_t>(w);
      height_ = static_cast<uint32_t>(h);
    }
    *width = width_;
    *height = height_;
  }
  bool IsOccluded() override {
    std::lock_guard lock(mutex_);
    return window_ != nullptr && (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
  }
  bool IsGone() override {
    std::lock_guard lock(mutex_);
    return window_ == nullptr;
  }
  void Forget(SDL_Window* window) {
    std::lock_guard lock(mutex_);
    if (window_ == window) window_ = nullptr;
  }

 private:
  std::mutex mutex_;
  SDL_Window* window_;
  uint32_t width_ = 0, height_ = 0;  // the last size, kept once the window is gone
};

// Copies the SDL entries out under the table lock, then calls Forget on each without it, so the
// table lock is never held while waiting for a window's own lock across an SDL call. Forget
// compares pointers, so only the entry wrapping `native` drops it.
void ForgetNativeWindow(void* native) {
  std::vector<std::shared_ptr<SdlWindow>> sdl;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [handle, window] : windows)
      if (auto record = std::dynamic_pointer_cast<SdlWindow>(window)) sdl.push_back(std::move(record));
  }
  for (auto& record : sdl) record->Forget(static_cast<SDL_Window*>(native));
}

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

HWND RegisterSdlWindow(SDL_Window* window) {
  static std::once_flag hooked;
  // call_once installs the hook a single time even when several threads register windows at once.
  std::call_once(hooked, [] { platform::AddNativeWindowGoneHook(&ForgetNativeWindow); });
  return RegisterPresentWindow(std::make_shared<SdlWindow>(window));
}

HWND RegisterHeadlessWindow(uint32_t width, uint32_t height) {
  return RegisterPresentWindow(std::make_shared<HeadlessWindow>(width, height));
}

}  // namespace d3d12
