/*
 * Drives a DXGI swap chain made on the test queue for a registered FakeWindow, which has no
 * surface, so presents run off-screen. The tests check back-buffer rotation and the frame-latency
 * waitable over seven presents, what ResizeBuffers requires and how zero arguments are filled in,
 * occlusion and tearing results, and how long presents with and without a sync interval take
 * against a refresh rate the test supplies through SetRefreshRateSource.
 */
#include "tests/support/d3d12_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

// A window without a surface whose size and visibility the test sets.
class FakeWindow final : public d3d12::PresentWindow {
 public:
  // Returning 0 gives the swap chain no surface to present to.
  uint64_t CreateSurface(void*) override { return 0; }
  void GetClientSize(uint32_t* width, uint32_t* height) override {
    *width = width_;
    *height = height_;
  }
  bool IsOccluded() override { return occluded; }
  // Atomic, since the test changes size and occlusion while the swap chain may read them from
  // another thread.
  std::atomic<uint32_t> width_{40}, height_{24};
  std::atomic<bool> occluded{false};
};

class SwapChainGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory_)), S_OK);
    window_ = std::make_shared<FakeWindow>();
    // Registering gives the fake window an HWND for CreateSwapChainForHwnd; TearDown unregisters
    // it after each test.
    hwnd_ = d3d12::RegisterPresentWindow(window_);
  }
  void TearDown() override { d3d12::UnregisterPresentWindow(hwnd_); }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void; on failure it returns a null chain, which every caller asserts on.
  ComPtr<IDXGISwapChain3> Create(UINT flags) {
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 3;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.Flags = flags;
    ComPtr<IDXGISwapChain1> chain1;
    EXPECT_EQ(factory_->CreateSwapChainForHwnd(context_.queue.Get(), hwnd_, &desc, nullptr, nullptr, &chain1), S_OK);
    ComPtr<IDXGISwapChain3> chain;
    if (chain1) {
      EXPECT_EQ(chain1.As(&chain), S_OK);
    }
    return chain;
  }

  D3d12Context context_;
  ComPtr<IDXGIFactory4> factory_;
  std::shared_ptr<FakeWindow> window_;
  HWND hwnd_ = 0;
};

TEST_F(SwapChainGpuTest, HeadlessPresentRotatesBuffersAndSignalsLatency) {
  auto chain = Create(DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
  ASSERT_TRUE(chain);
  DXGI_SWAP_CHAIN_DESC1 desc;
  ASSERT_EQ(chain->GetDesc1(&desc), S_OK);
  EXPECT_EQ(desc.Width, 40u);  // zero in the description: the client size
  EXPECT_EQ(desc.Height, 24u);
  // At most two frames may be queued, so waiting on the waitable holds a frame back until one has
  // left the queue.
  ASSERT_EQ(chain->SetMaximumFrameLatency(2), S_OK);
  HANDLE waitable = chain->GetFrameLatencyWaitableObject();
  ASSERT_NE(waitable, nullptr);

  auto rtv_heap = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  auto rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
  for (UINT frame = 0; frame < 7; ++frame) {
    ASSERT_EQ(WaitForSingleObjectEx(waitable, 5000, TRUE), WAIT_OBJECT_0) << frame;
    UINT index = chain->GetCurrentBackBufferIndex();
    // Three buffers and one present per frame: indices go 0, 1, 2, 0 and so on.
    EXPECT_EQ(index, frame % 3);
    ComPtr<ID3D12Resource> buffer;
    ASSERT_EQ(chain->GetBuffer(index, IID_PPV_ARGS(&buffer)), S_OK);
    context_.device->CreateRenderTargetView(buffer.Get(), nullptr, rtv);
    context_.Transition(buffer.Get(), D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    // Frame 6 clears to red 0.6, which is 153 of 255; 6 % 3 = 0 is why buffer 0 is read back
    // below.
    const float colour[4] = {frame / 10.0f, 0, 0, 1};
    context_.list->ClearRenderTargetView(rtv, colour, 0, nullptr);
    context_.Transition(buffer.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
    context_.ExecuteAndWait();
    ASSERT_EQ(chain->Present(1, 0), S_OK);
  }
  UINT presents = 0;
  ASSERT_EQ(chain->GetLastPresentCount(&presents), S_OK);
  EXPECT_EQ(presents, 7u);
  // What the last frame drew is still in its buffer.
  ComPtr<ID3D12Resource> last;
  ASSERT_EQ(chain->GetBuffer(0, IID_PPV_ARGS(&last)), S_OK);
  context_.Transition(last.Get(), D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE);
  auto pixels = context_.ReadBack(last.Get(), 0);
  EXPECT_NEAR(static_cast<int>(D3d12Context::PixelAt(pixels, 40, 20, 10) >> 16 & 0xFF), 153, 1);  // frame 6
  // Returned to PRESENT and executed so the buffer ends in the state presenting expects.
  context_.Transition(last.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
  context_.ExecuteAndWait();
  CloseHandle(waitable);
}

TEST_F(SwapChainGpuTest, ResizeNeedsBuffersReleasedAndOcclusionIsReported) {
  auto chain = Create(0);
  ASSERT_TRUE(chain);
  ComPtr<ID3D12Resource> held;
  ASSERT_EQ(chain->GetBuffer(1, IID_PPV_ARGS(&held)), S_OK);
  // A buffer reference is still held, so the resize is refused until it is reset.
  EXPECT_EQ(chain->ResizeBuffers(3, 64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL);
  held.Reset();
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  ASSERT_EQ(chain->ResizeBuffers(3, 64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  ComPtr<ID3D12Resource> resized;
  ASSERT_EQ(chain->GetBuffer(2, IID_PPV_ARGS(&resized)), S_OK);
  EXPECT_EQ(resized->GetDesc().Width, 64u);
  EXPECT_EQ(resized->GetDesc().Height, 32u);
  resized.Reset();
  // Zero size: the window's client size.
  window_->width_ = 50;
  window_->height_ = 30;
  // A zero count and the UNKNOWN format keep the current ones, so BufferCount stays 3 below.
  ASSERT_EQ(chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  DXGI_SWAP_CHAIN_DESC1 desc;
  chain->GetDesc1(&desc);
  EXPECT_EQ(desc.Width, 50u);
  EXPECT_EQ(desc.BufferCount, 3u);

  window_->occluded = true;
  EXPECT_EQ(chain->Present(1, 0), DXGI_STATUS_OCCLUDED);
  // An occluded present does not advance the back buffer; the next shown one moves it from 0 to 1.
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  window_->occluded = false;
  EXPECT_EQ(chain->Present(1, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);
  // Tearing needs interval 0 and a swap chain made for it.
  EXPECT_EQ(chain->Present(0, DXGI_PRESENT_ALLOW_TEARING), DXGI_ERROR_INVALID_CALL);
}

// Presents of a chain without a surface wait as a display would: their sync
// interval of refreshes, of the rate the program reports (60 Hz without one).
TEST_F(SwapChainGpuTest, OffScreenPresentsWaitTheirSyncIntervalOfRefreshes) {
  struct Case {
    const char* name;
    UINT sync_interval;
    uint32_t (*refresh_source)();
    double presents_per_second;
  } cases[] = {
      {"interval 1, no rate reported", 1, nullptr, 60},
      {"interval 2", 2, nullptr, 30},
      {"interval 1 at a reported 30 Hz", 1, [] { return 30u; }, 30},
  };
  constexpr int kPresents = 21;  // the first is shown at once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null source means no rate is reported; it is set back to null after the loop so later
    // tests see the default.
    d3d12::SetRefreshRateSource(c.refresh_source);
    auto chain = Create(0);
    ASSERT_TRUE(chain);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPresents; ++i) ASSERT_EQ(chain->Present(c.sync_interval, 0), S_OK);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 21 presents make 20 waits: 20 / 60 = 0.333 s at interval 1, and 20 / 30 = 0.667 s for
    // interval 2 or a 30 Hz source; the 0.98 factor leaves room for timer granularity.
    const double expected = (kPresents - 1) / c.presents_per_second;
    EXPECT_GE(seconds, expected * 0.98);
    EXPECT_LT(seconds, expected * 3 + 0.5);  // loose: a busy machine wakes sleepers late
  }
  d3d12::SetRefreshRateSource(nullptr);
}

TEST_F(SwapChainGpuTest, OffScreenPresentsWithoutSyncIntervalDoNotWait) {
  auto chain = Create(0);
  ASSERT_TRUE(chain);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 21; ++i) ASSERT_EQ(chain->Present(0, 0), S_OK);
  // 20 * 1000 / 60 = 333 ms, the time the same 21 presents would take at interval 1 and 60 Hz.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * 1000 / 60));
}

}  // namespace
