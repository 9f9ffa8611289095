/*
 * Runs the launcher in its own window, using a small Direct3D 12 renderer beneath Dear ImGui, and
 * returns whether the game should start. RunLauncherWindow reads the options and fills a
 * LauncherState. It then creates the window, the GPU objects and the ImGui context, and tears them
 * down in reverse order. Each loop pass pumps messages, applies a pending DPI change, draws one
 * frame into one of two back buffers and waits for the GPU. The window procedure reaches the
 * renderer only through active_renderer and sets flags that the loop reads.
 */
#include "ui/launcher_window.h"

#include <imgui.h>
#include <imgui_impl_dx12.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/command_line.h"
#include "base/log.h"
#include "app/settings_file.h"
#include "input/gamepads.h"
#include "input/mkb_frame.h"
#include "platform/d3d12/d3d12_runtime.h"
#include "platform/window/window.h"
#include "ui/bmp_writer.h"
#include "ui/imgui_window_input.h"
#include "ui/launcher_state.h"
#include "ui/pad_nav.h"
#include "ui/ui_prefs.h"
#include "ui/ui_style.h"
#include "updater/startup_check_gate.h"

using Microsoft::WRL::ComPtr;

namespace {

// Client size at 96 DPI; startup multiplies it by the DPI scale, so 144 DPI (scale 1.5) gives
// 1770x1110.
constexpr uint32_t kClientWidth = 1180, kClientHeight = 740;
constexpr uint32_t kLauncherStyle = 0x00CA0000u;  // caption, system menu, minimise box
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
// Upper bound on each GPU wait; when it runs out, the caller goes on as if the GPU had finished.
constexpr DWORD kGpuWaitMs = 5000;

// The two-element arrays are indexed by the swap chain's back buffer index.
struct LauncherRenderer {
  platform::WindowHandle hwnd = 0;
  HWND present_handle = 0;  // 0: none
  uint32_t width = kClientWidth, height = kClientHeight;
  bool closing = false;
  // destroying and launched tell WM_DESTROY that this code is removing the window itself, so no
  // quit message is posted.
  bool destroying = false;
  bool launched = false;
  // DPI from the last WM_DPICHANGED, applied at the start of the next loop pass; 0 means none is
  // waiting.
  uint32_t pending_dpi = 0;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<IDXGISwapChain3> swap_chain;
  ComPtr<ID3D12DescriptorHeap> rtv_heap;
  ComPtr<ID3D12DescriptorHeap> srv_heap;
  uint32_t rtv_increment = 0;
  ComPtr<ID3D12Resource> back_buffers[2];
  ComPtr<ID3D12CommandAllocator> allocators[2];
  ComPtr<ID3D12GraphicsCommandList> command_list;
  ComPtr<ID3D12Fence> fence;
  HANDLE fence_event = nullptr;
  uint64_t fence_value = 0;
};

// The window procedure has no user data slot here: one launcher at a time.
LauncherRenderer* active_renderer = nullptr;

// A DPI of 0 counts as 96, and the result is kept within 1..2, so 240 DPI gives 2.0 and 72 DPI
// gives 1.0.
float ScaleForDpi(uint32_t dpi) { return std::clamp(float(dpi == 0 ? 96 : dpi) / 96.0f, 1.0f, 2.0f); }

uint32_t SystemDpi() {
  for (const platform::DisplayInfo& display : platform::EnumerateDisplays())
    if (display.primary && display.dpi != 0) return display.dpi;
  return 96;
}

intptr_t LauncherWndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // ImGui sees input first; a message it reports as handled ends here with 1.
  if (ImGui::GetCurrentContext() != nullptr && ui::ImGuiWindowInputHandler(window, message, wparam, lparam) != 0)
    return 1;
  LauncherRenderer* r = active_renderer;
  switch (message) {
    case platform::kWmDestroy:
      if (r != nullptr) {
        r->closing = true;
        // A quit message is posted only when the window goes away outside this code's own
        // teardown.
        if (r->destroying || r->launched) return 0;
      }
      platform::PostQuitMessage(0);
      return 0;
    case platform::kWmDpiChanged:
      if (r != nullptr) {
        // The high word of wparam holds the new DPI; a zero there falls back to the window's DPI,
        // at least 96. The resize itself waits for HandleDpiChange.
        const uint32_t dpi = uint32_t(wparam >> 16) & 0xFFFF;
        r->pending_dpi = dpi != 0 ? dpi : std::max<uint32_t>(platform::GetWindowDpi(window), 96);
      }
      return 0;
    case platform::kWmClose:
      // Returning without DefWindowProc keeps the window alive, so the main loop can see closing
      // and tear down in order.
      if (r != nullptr) r->closing = true;
      return 0;
    default: return platform::DefWindowProc(window, message, wparam, lparam);
  }
}

void WaitForGpu(LauncherRenderer& r) {
  if (!r.queue || !r.fence || r.fence_event == nullptr) return;
  // Signals a new fence value after all queued work and blocks only if the GPU has not reached it
  // yet.
  ++r.fence_value;
  r.queue->Signal(r.fence.Get(), r.fence_value);
  if (r.fence->GetCompletedValue() < r.fence_value) {
    r.fence->SetEventOnCompletion(r.fence_value, r.fence_event);
    WaitForSingleObject(r.fence_event, kGpuWaitMs);
  }
}

void CreateTargets(LauncherRenderer& r) {
  // The two render target views sit back to back in the heap, rtv_increment apart; this must run
  // again after ResizeBuffers, because the buffer references are released first.
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = r.rtv_heap->GetCPUDescriptorHandleForHeapStart();
  for (UINT i = 0; i < 2; ++i) {
    r.swap_chain->GetBuffer(i, IID_PPV_ARGS(&r.back_buffers[i]));
    D3D12_CPU_DESCRIPTOR_HANDLE view{rtv.ptr + SIZE_T(i) * r.rtv_increment};
    r.device->CreateRenderTargetView(r.back_buffers[i].Get(), nullptr, view);
  }
}

void DestroyLauncherRenderer(LauncherRenderer& r) {
  // The GPU must be idle before its objects are released; the steps also handle a partly built
  // renderer, since Reset on an empty ComPtr does nothing.
  if (r.queue && r.fence && r.fence_event != nullptr) WaitForGpu(r);
  if (r.fence_event != nullptr) {
    CloseHandle(r.fence_event);
    r.fence_event = nullptr;
  }
  r.fence.Reset();
  r.command_list.Reset();
  r.allocators[0].Reset();
  r.allocators[1].Reset();
  r.back_buffers[0].Reset();
  r.back_buffers[1].Reset();
  r.srv_heap.Reset();
  r.rtv_heap.Reset();
  r.swap_chain.Reset();
  r.queue.Reset();
  r.device.Reset();
  if (r.present_handle != 0) {
    d3d12::UnregisterPresentWindow(r.present_handle);
    r.present_handle = 0;
  }
}

bool CreateGpuObjects(LauncherRenderer& r) {
  ComPtr<IDXGIFactory4> factory;
  if (FAILED(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)))) return false;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&r.device)))) return false;
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  if (FAILED(r.device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&r.queue)))) return false;

  void* native = platform::NativeWindow(r.hwnd);
  // Without a native window, the swap chain targets a headless window of the same size.
  r.present_handle = native != nullptr ? d3d12::RegisterSdlWindow(static_cast<SDL_Window*>(native))
                                       : d3d12::RegisterHeadlessWindow(r.width, r.height);
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = r.width;
  desc.Height = r.height;
  desc.Format = kFormat;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  ComPtr<IDXGISwapChain1> chain1;
  if (FAILED(factory->CreateSwapChainForHwnd(r.queue.Get(), r.present_handle, &desc, nullptr, nullptr, &chain1)))
    return false;
  if (FAILED(chain1.As(&r.swap_chain))) return false;
  factory->MakeWindowAssociation(r.present_handle, DXGI_MWA_NO_ALT_ENTER);

  D3D12_DESCRIPTOR_HEAP_DESC rtv_desc{};
  rtv_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
  rtv_desc.NumDescriptors = 2;
  if (FAILED(r.device->CreateDescriptorHeap(&rtv_desc, IID_PPV_ARGS(&r.rtv_heap)))) return false;
  D3D12_DESCRIPTOR_HEAP_DESC srv_desc{};
  srv_desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  // Shader-visible heap whose start is handed to the ImGui backend.
  srv_desc.NumDescriptors = 4;
  srv_desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  if (FAILED(r.device->CreateDescriptorHeap(&srv_desc, IID_PPV_ARGS(&r.srv_heap)))) return false;
  r.rtv_increment = r.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  CreateTargets(r);
  for (auto& allocator : r.allocators)
    r.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
  r.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, r.allocators[0].Get(), nullptr,
                              IID_PPV_ARGS(&r.command_list));
  // Command lists are created open; closing this one here lets every frame begin with Reset.
  if (r.command_list) r.command_list->Close();
  r.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&r.fence));
  r.fence_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The later creation calls are checked together here; on false, the caller releases whatever was
  // made.
  return r.allocators[0] && r.allocators[1] && r.command_list && r.fence && r.fence_event != nullptr;
}

void Barrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
             D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  list->ResourceBarrier(1, &barrier);
}

// Resetting this buffer's allocator is valid only because the loop waits for the GPU after every
// frame, so no earlier list that used it is still running.
void RenderFrame(LauncherRenderer& r, UINT index) {
  ID3D12GraphicsCommandList* list = r.command_list.Get();
  r.allocators[index]->Reset();
  list->Reset(r.allocators[index].Get(), nullptr);
  ID3D12Resource* buffer = r.back_buffers[index].Get();
  Barrier(list, buffer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{r.rtv_heap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(index) * r.rtv_increment};
  const float clear[4] = {0.045f, 0.062f, 0.09f, 1.0f};
  list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  ID3D12DescriptorHeap* heaps[] = {r.srv_heap.Get()};
  list->SetDescriptorHeaps(1, heaps);
  ImGui_ImplDX12_RenderDrawData(ImGui::GetDrawData(), list);
  Barrier(list, buffer, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
  list->Close();
  ID3D12CommandList* lists[] = {list};
  r.queue->ExecuteCommandLists(1, lists);
  r.swap_chain->Present(1, 0);
}

bool CaptureBuffer(LauncherRenderer& r, UINT index, const std::string& path) {
  ID3D12Resource* buffer = r.back_buffers[index].Get();
  const D3D12_RESOURCE_DESC desc = buffer->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT64 total = 0;
  // The footprint gives the padded row pitch of the copy, and total gives the readback size it
  // needs.
  r.device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC readback_desc{};
  readback_desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  readback_desc.Width = total;
  readback_desc.Height = 1;
  readback_desc.DepthOrArraySize = 1;
  readback_desc.MipLevels = 1;
  readback_desc.SampleDesc.Count = 1;
  readback_desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> readback;
  // Resources on a readback heap have to start in the COPY_DEST state.
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &readback_desc,
                                               D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&readback))))
    return false;
  // The copy is recorded with the allocator of the swap chain's current buffer, which is the other
  // buffer after Present; the per-frame wait leaves that allocator idle.
  const UINT current = r.swap_chain->GetCurrentBackBufferIndex();
  ID3D12GraphicsCommandList* list = r.command_list.Get();
  r.allocators[current]->Reset();
  list->Reset(r.allocators[current].Get(), nullptr);
  Barrier(list, buffer, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = readback.Get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = buffer;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  src.SubresourceIndex = 0;
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  Barrier(list, buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_PRESENT);
  list->Close();
  ID3D12CommandList* lists[] = {list};
  r.queue->ExecuteCommandLists(1, lists);
  // The copy must finish before the CPU maps the readback memory.
  WaitForGpu(r);
  void* mapped = nullptr;
  D3D12_RANGE read{0, SIZE_T(total)};
  if (FAILED(readback->Map(0, &read, &mapped)) || mapped == nullptr) return false;
  // Rows are read using RowPitch rather than width times 4, because the footprint may pad each
  // row.
  const bool ok = WriteBmp32(path, footprint.Footprint.Width, footprint.Footprint.Height,
                             static_cast<const uint8_t*>(mapped), footprint.Footprint.RowPitch, false, true);
  // An empty written range tells D3D12 that the CPU wrote nothing back.
  D3D12_RANGE written{0, 0};
  readback->Unmap(0, &written);
  return ok;
}

void HandleDpiChange(LauncherRenderer& r, float& scale) {
  const float new_scale = ScaleForDpi(r.pending_dpi);
  r.pending_dpi = 0;
  const platform::Rect outer = platform::GetWindowRect(r.hwnd);
  // The client size is the outer window rectangle minus the frame this style has at 96 DPI, with a
  // floor of 1 pixel.
  const platform::Rect frame = platform::AdjustWindowRectForDpi({0, 0, 0, 0}, kLauncherStyle, 96);
  const uint32_t width = uint32_t(std::max(1, outer.width() - frame.width()));
  const uint32_t height = uint32_t(std::max(1, outer.height() - frame.height()));
  const bool resized = width != r.width || height != r.height;
  // A scale change of 0.01 or less, with the size unchanged, needs no work.
  if (std::fabs(new_scale - scale) <= 0.01f && !resized) return;
  WaitForGpu(r);
  // The ImGui backend's GPU objects are dropped before the fonts are reloaded and are rebuilt
  // after the buffers change.
  ImGui_ImplDX12_InvalidateDeviceObjects();
  if (std::fabs(new_scale - scale) > 0.01f) {
    LoadUiFonts(ImGui::GetIO(), new_scale);
    ApplyUiStyle(new_scale);
    scale = new_scale;
  }
  if (resized) {
    // Swap chain buffers can be resized only after every reference to them is released.
    r.back_buffers[0].Reset();
    r.back_buffers[1].Reset();
    if (SUCCEEDED(r.swap_chain->ResizeBuffers(2, width, height, kFormat, 0))) {
      r.width = width;
      r.height = height;
    } else {
      LogPrint(kLogWarning, "launcher: swapchain ResizeBuffers(%ux%u) failed; keeping %ux%u", width, height,
               r.width, r.height);
    }
    // Targets are rebuilt in both cases, since the references were dropped above even if the
    // resize failed.
    CreateTargets(r);
  }
  ImGui_ImplDX12_CreateDeviceObjects();
  LogPrint(kLogInfo, "launcher: DPI change -> scale %.2f, %ux%u", scale, r.width, r.height);
}

void DrainQuit() {
  platform::Message message;
  // Removes every queued WM_QUIT, including one posted while the window was destroyed, so none is
  // left for the next message loop on this thread.
  while (platform::PeekMessage(&message, platform::kWmQuit, platform::kWmQuit, true)) {
  }
}

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0;
}

void StartupUpdateCheck(launcher_ui::LauncherState& state) {
  // A startup check runs when the prefs and the updater gate both allow it, or whenever the mock
  // feed variable is set.
  const bool wanted =
      (GetUiPrefs()->check_updates_on_startup && zemtar::ShouldAutoCheckForUpdates()) ||
      EnvSet("ZEMTAR_UPDATE_MOCK_JSON");
  // An updater that is not Idle already has work, so no second check starts.
  if (wanted && zemtar::GetUpdateStatusSnapshot().state == zemtar::UpdateState::Idle)
    zemtar::StartUpdateCheck(false);
  // Seeding this keeps FollowUpdateState from comparing the first snapshot against a stale value.
  state.last_update_state = zemtar::GetUpdateStatusSnapshot().state;
}

}  // namespace

void WaitForStartRelease() {
  // While the tested pad button stays held, this waits up to 250 ms in 10 ms steps, then primes
  // navigation again.
  if (GetMergedPadButtons() & 0x0010) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while ((GetMergedPadButtons() & 0x0010) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PrimePadNav(true);
}

bool RunLauncherWindow(void* instance) {
  (void)instance;  // the window layer needs no module handle
  // The environment autoplay value is applied first, so the launcher flags on the command line
  // override it.
  const LauncherOptions options = ReadLauncherOptions(GetCommandLineArgs(), std::getenv("XBE_LAUNCHER_AUTOPLAY_MS"));
  StartGamepads();
  PrimePadNav(true);

  launcher_ui::LauncherState state;
  state.tab = options.tab;
  state.tab_requested = true;
  state.plugin_probe = upscale::ProbeUpscalerPlugins();
  state.gpus = EnumerateGpus();
  state.monitors = EnumerateMonitors();
  RefreshLauncherDiscStatus(state);
  if (options.open_browser) OpenDiscImageBrowser(state.browser, {});
  StartupUpdateCheck(state);

  LauncherRenderer r;
  const uint32_t system_dpi = SystemDpi();
  float scale = ScaleForDpi(system_dpi);
  r.width = uint32_t(std::lround(kClientWidth * scale));
  r.height = uint32_t(std::lround(kClientHeight * scale));
  // Outer size of the scaled client area at the system DPI. The window is centred on the primary
  // monitor, or on a 1920x1080 area at the origin if that monitor can't be read. For example, a
  // window 1196 wide on a screen 1920 wide starts at x=362.
  const platform::Rect outer =
      platform::AdjustWindowRectForDpi({0, 0, int32_t(r.width), int32_t(r.height)}, kLauncherStyle, system_dpi);
  platform::Rect screen{0, 0, 1920, 1080};
  if (const platform::MonitorHandle primary = platform::PrimaryMonitor()) {
    platform::DisplayInfo display;
    if (platform::GetDisplay(primary, &display)) screen = display.monitor;
  }
  // Negative offsets are clamped, so a window larger than the screen starts at its top-left
  // corner.
  const int32_t x = std::max(0, (screen.width() - outer.width()) / 2);
  const int32_t y = std::max(0, (screen.height() - outer.height()) / 2);
  // Set before creation, because the window procedure may receive messages while the window is
  // being created.
  active_renderer = &r;
  r.hwnd = platform::CreateWindow("ZemtarLauncherWnd", "Zemtar: The Quellmark v1.2.3 - Launcher", kLauncherStyle, 0,
                                  screen.left + x, screen.top + y, outer.width(), outer.height(), LauncherWndProc);
  if (r.hwnd == 0) {
    active_renderer = nullptr;
    return false;
  }
  if (!CreateGpuObjects(r)) {
    DestroyLauncherRenderer(r);
    // Set before DestroyWindow so that WM_DESTROY posts no quit; DrainQuit clears anything left
    // over.
    r.destroying = true;
    platform::DestroyWindow(r.hwnd);
    DrainQuit();
    active_renderer = nullptr;
    return false;
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  ApplyUiStyle(scale);
  LoadUiFonts(io, scale);
  ui::InitImGuiWindowInput();
  // Two frames in flight match the two back buffers.
  ImGui_ImplDX12_Init(r.device.Get(), 2, kFormat, r.srv_heap.Get(), r.srv_heap->GetCPUDescriptorHandleForHeapStart(),
                      r.srv_heap->GetGPUDescriptorHandleForHeapStart());

  platform::ShowWindow(r.hwnd, platform::ShowCommand::kShow);
  platform::FocusWindow(r.hwnd);
  LogPrint(kLogInfo, "launcher: opened D3D12 window (%ux%u, autoplay_ms=%d)", r.width, r.height,
           int(options.autoplay_ms));
  const auto start = std::chrono::steady_clock::now();
  uint32_t frames = 0;

  while (!r.closing && !state.exit_requested && !state.launch) {
    platform::Message message;
    // WM_QUIT is not dispatched; it only marks the loop to stop once the queue is drained.
    while (platform::PeekMessage(&message, 0, 0, true)) {
      if (message.message == platform::kWmQuit) {
        r.closing = true;
        continue;
      }
      platform::DispatchMessage(message);
    }
    if (r.closing) break;
    if (r.pending_dpi != 0) HandleDpiChange(r, scale);

    ImGui_ImplDX12_NewFrame();
    ui::ImGuiWindowInputNewFrame(r.width, r.height);
    SyncPadNavBackend(io);
    ImGui::NewFrame();
    launcher_ui::DrawLauncherFrame(state, reinterpret_cast<void*>(uintptr_t(r.hwnd)), scale);
    ImGui::Render();

    const UINT index = r.swap_chain->GetCurrentBackBufferIndex();
    RenderFrame(r, index);
    // Waiting every frame keeps at most one frame in flight, which RenderFrame's allocator reset
    // and CaptureBuffer depend on.
    WaitForGpu(r);
    ++frames;

    // The capture waits for the fourth frame, then closes the launcher without starting the game.
    if (!options.capture_path.empty() && frames >= 4) {
      const bool ok = CaptureBuffer(r, index, options.capture_path);
      LogPrint(kLogInfo, "launcher: captured BMP %s (%ux%u, %s)", options.capture_path.c_str(), r.width, r.height,
               ok ? "ok" : "failed");
      state.exit_requested = true;
      break;
    }
    // Autoplay is off while capturing. Otherwise, after at least two frames, it sets launch once
    // autoplay_ms have passed since the loop started; with 1500, the first frame at or after 1.5 s
    // ends the loop.
    if (options.capture_path.empty() && options.autoplay_ms >= 1 && frames >= 2) {
      const long long elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= options.autoplay_ms) {
        LogPrint(kLogInfo, "launcher: autoplay triggered after %lld ms (%u frames) -> PLAY ZEMTAR", elapsed, frames);
        state.launch = true;
      }
    }
  }

  // Launching saves unsaved edits; closing without launching cancels pending updater work instead.
  if (state.launch) {
    if (state.dirty) SaveLauncherSettings(state, state.status_text);
  } else {
    zemtar::CancelUpdateWork();
  }
  CancelRebindCapture();
  // Set before DestroyWindow so that WM_DESTROY posts no quit when the game is about to start.
  r.launched = state.launch;
  // The GPU must be idle before the ImGui backend and the renderer release their objects.
  WaitForGpu(r);
  ImGui_ImplDX12_Shutdown();
  ImGui::DestroyContext();
  DestroyLauncherRenderer(r);
  r.destroying = true;
  platform::DestroyWindow(r.hwnd);
  DrainQuit();
  active_renderer = nullptr;
  if (state.launch) WaitForStartRelease();
  LogPrint(kLogInfo, "launcher: closed launcher (launch_game=%s, frames=%u)", state.launch ? "true" : "false", frames);
  return state.launch;
}
