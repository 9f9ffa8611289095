#include "tests/support/d3d12_context.h"

#include "base/log.h"
#include "platform/d3d12/present_clock.h"
#include "platform/window/window.h"
#include "platform/window/window_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

// A flip swap chain of `buffers` B8G8R8A8 images for the window; null on failure.
ComPtr<IDXGISwapChain1> WindowSwapChain(D3d12Context& context, HWND hwnd, UINT buffers) {
  ComPtr<IDXGIFactory4> factory;
  if (CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)) != S_OK) return nullptr;
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = buffers;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ComPtr<IDXGISwapChain1> chain;
  if (factory->CreateSwapChainForHwnd(context.queue.Get(), hwnd, &desc, nullptr, nullptr, &chain) != S_OK) return nullptr;
  return chain;
}

// Xvfb and, for the tests that ask, one SDL window on it registered for
// presenting; torn down in reverse.
class XvfbPresentGpuTest : public ::testing::Test {
 protected:
  void OpenWindow(const char* title, Uint32 flags) {
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start (package xvfb)";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_ = true;
    window_ = SDL_CreateWindow(title, 0, 0, 64, 48, flags);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    hwnd_ = d3d12::RegisterSdlWindow(window_);
  }
  void TearDown() override {
    if (window_ != nullptr) {
      d3d12::UnregisterPresentWindow(hwnd_);
      SDL_DestroyWindow(window_);
    }
    if (sdl_) SDL_Quit();
  }

  test_support::XvfbServer server_{320, 240};  // sets DISPLAY
  SDL_Window* window_ = nullptr;
  HWND hwnd_ = 0;
  bool sdl_ = false;
};

TEST_F(XvfbPresentGpuTest, PresentsToARealWindow) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow("present", SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN));
  std::string error;

  {
    D3d12Context context;
    ASSERT_TRUE(context.Init(&error)) << error;
    ComPtr<IDXGISwapChain1> chain1 = WindowSwapChain(context, hwnd_, 3);
    ASSERT_NE(chain1, nullptr);
    ComPtr<IDXGISwapChain3> chain;
    ASSERT_EQ(chain1.As(&chain), S_OK);

    auto rtv_heap = context.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
    auto rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
    for (int frame = 0; frame < 3; ++frame) {
      ComPtr<ID3D12Resource> buffer;
      ASSERT_EQ(chain->GetBuffer(chain->GetCurrentBackBufferIndex(), IID_PPV_ARGS(&buffer)), S_OK);
      context.device->CreateRenderTargetView(buffer.Get(), nullptr, rtv);
      context.Transition(buffer.Get(), D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
      const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
      context.list->ClearRenderTargetView(rtv, orange, 0, nullptr);
      context.Transition(buffer.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
      context.ExecuteAndWait();
      ASSERT_EQ(chain->Present(1, 0), S_OK);
    }
    // Queue work after the presents finishes after them.
    ASSERT_EQ(context.queue->Signal(context.fence.Get(), ++context.fence_value), S_OK);
    ASSERT_EQ(context.fence->SetEventOnCompletion(context.fence_value, nullptr), S_OK);

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    // The X server shows the frame once it has processed the request.
    unsigned long pixel = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      XSync(info.info.x11.display, False);
      XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, 64, 48, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      pixel = XGetPixel(image, 32, 24) & 0xFFFFFF;
      XDestroyImage(image);
      if (pixel == 0xFF8000 || pixel == 0xFF7F00) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(pixel == 0xFF8000 || pixel == 0xFF7F00) << std::hex << pixel;
  }
}

// Mesa's software driver on Xvfb shows each image as it is presented, without
// waiting for a refresh: once the chain has seen its presents outrun the
// refreshes, it waits for them itself, as the launcher's loop relies on.
TEST_F(XvfbPresentGpuTest, PresentsToAWindowThatShowsThemAtOnceKeepTheRefreshRate) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow("paced", SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN));
  std::string error;
  {
    D3d12Context context;
    ASSERT_TRUE(context.Init(&error)) << error;
    ComPtr<IDXGISwapChain1> chain = WindowSwapChain(context, hwnd_, 2);
    ASSERT_NE(chain, nullptr);
    constexpr int kPresents = 60;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPresents; ++i) ASSERT_EQ(chain->Present(1, 0), S_OK);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The presents it takes to judge the window go at the driver's pace.
    const int paced = kPresents - int(d3d12::PresentWatch::kPresents) - 2;
    EXPECT_GE(seconds, paced / 60.0) << kPresents << " presents at sync interval 1";
  }
}

// A minimised or hidden window is occluded: its presents show nothing and say
// so, yet still take their refreshes, so a loop presenting to it does not spin.
TEST_F(XvfbPresentGpuTest, PresentsToAHiddenWindowAreOccludedAndKeepTheRefreshRate) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow("hidden", SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN));
  std::string error;
  {
    D3d12Context context;
    ASSERT_TRUE(context.Init(&error)) << error;
    ComPtr<IDXGISwapChain1> chain = WindowSwapChain(context, hwnd_, 2);
    ASSERT_NE(chain, nullptr);
    constexpr int kPresents = 21;  // the first is due at once
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPresents; ++i) ASSERT_EQ(chain->Present(1, 0), DXGI_STATUS_OCCLUDED);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, (kPresents - 1) / 60.0 * 0.98) << kPresents << " presents at sync interval 1";
    // A test present asks only whether the window shows anything.
    const auto test_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPresents; ++i) ASSERT_EQ(chain->Present(1, DXGI_PRESENT_TEST), DXGI_STATUS_OCCLUDED);
    EXPECT_LT(std::chrono::steady_clock::now() - test_start, std::chrono::milliseconds(20 * 1000 / 60));
  }
}

int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The program destroys the game window before its renderer stops presenting:
// the frames after that go on quietly, off-screen, and never touch the freed window.
TEST_F(XvfbPresentGpuTest, PresentsAfterTheWindowLayerDestroysTheWindowGoOnOffScreen) {
  ASSERT_TRUE(server_.ok()) << "Xvfb did not start (package xvfb)";
  std::string error;
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_TRUE(platform::InitWindowSystem(platform::Backend::kSdl));
  platform::WindowHandle window = platform::CreateWindow(
      "Test", "gone", platform::kStylePopup | platform::kStyleVisible, 0, 0, 0, 64, 48, platform::DefWindowProc);
  void* native = platform::NativeWindow(window);
  ASSERT_NE(native, nullptr);
  HWND hwnd = d3d12::RegisterSdlWindow(static_cast<SDL_Window*>(native));

  test_support::TempDir logs;
  OpenLog(logs.path().string(), "gone", false);
  {
    D3d12Context context;
    ASSERT_TRUE(context.Init(&error)) << error;
    ComPtr<IDXGISwapChain1> chain = WindowSwapChain(context, hwnd, 2);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->Present(1, 0), S_OK);

    ASSERT_TRUE(platform::DestroyWindow(window));
    for (int frame = 0; frame < 8; ++frame) ASSERT_EQ(chain->Present(1, 0), S_OK) << frame;
    DXGI_SWAP_CHAIN_DESC1 after{};
    ASSERT_EQ(chain->GetDesc1(&after), S_OK);
    EXPECT_EQ(after.Width, 64u);  // the last size the window had
  }
  LogFlush();
  CloseLogForTest();
  const std::string text = test_support::ReadFile(logs.path() / "gone.log");
  EXPECT_EQ(CountOf(text, "acquire swap-chain image"), 0) << text;
  EXPECT_EQ(CountOf(text, "window is gone"), 1) << text;
  d3d12::UnregisterPresentWindow(hwnd);
  platform::detail::ResetWindowSystem();
}

// A window SDL cannot make a Vulkan surface for is presented off-screen, and
// the log says why the window stays black.
TEST_F(XvfbPresentGpuTest, AWindowWithoutASurfaceIsExplainedInTheLog) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow("no surface", SDL_WINDOW_SHOWN));  // not SDL_WINDOW_VULKAN
  std::string error;

  test_support::TempDir logs;
  OpenLog(logs.path().string(), "surface", false);
  {
    D3d12Context context;
    ASSERT_TRUE(context.Init(&error)) << error;
    ComPtr<IDXGISwapChain1> chain = WindowSwapChain(context, hwnd_, 2);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->Present(1, 0), S_OK);
  }
  LogFlush();
  CloseLogForTest();
  const std::string text = test_support::ReadFile(logs.path() / "surface.log");
  EXPECT_EQ(CountOf(text, "no Vulkan surface for the window ("), 1) << text;
  EXPECT_EQ(CountOf(text, "window ()"), 0) << "SDL's reason is missing: " << text;
}

}  // namespace
