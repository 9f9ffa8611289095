/*
 * Maps a game window to the HWND its swap chain presents to. A zero window gets a headless
 * registration of the fallback size, made on every call and never cached. Other windows are
 * registered once under the mutex and cached by handle. A window with a native SDL window uses it;
 * otherwise an adapter reports the game window's rectangle as client size and its minimised state
 * as occlusion.
 */
#include "gpu/d3d12/present_target.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace gpu {
namespace {

// A game window without an SDL window (headless back end).
class OffscreenGameWindow final : public d3d12::PresentWindow {
 public:
  explicit OffscreenGameWindow(platform::WindowHandle window) : window_(window) {}
  uint64_t CreateSurface(void*) override { return 0; }
  // Non-positive rectangle sizes are reported as 0.
  void GetClientSize(uint32_t* width, uint32_t* height) override {
    const platform::Rect rect = platform::GetWindowRect(window_);
    *width = rect.width() > 0 ? static_cast<uint32_t>(rect.width()) : 0;
    *height = rect.height() > 0 ? static_cast<uint32_t>(rect.height()) : 0;
  }
  bool IsOccluded() override { return platform::IsIconic(window_); }

 private:
  platform::WindowHandle window_;
};

std::mutex registry_mutex;
std::unordered_map<platform::WindowHandle, HWND> registered;

}  // namespace

HWND PresentHandleFor(platform::WindowHandle window, uint32_t fallback_width, uint32_t fallback_height) {
  if (window == 0) return d3d12::RegisterHeadlessWindow(fallback_width, fallback_height);
  std::lock_guard lock(registry_mutex);
  if (auto found = registered.find(window); found != registered.end()) return found->second;
  HWND handle;
  if (void* native = platform::NativeWindow(window))
    handle = d3d12::RegisterSdlWindow(static_cast<SDL_Window*>(native));
  else
    handle = d3d12::RegisterPresentWindow(std::make_shared<OffscreenGameWindow>(window));
  registered[window] = handle;
  return handle;
}

}  // namespace gpu
