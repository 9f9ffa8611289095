// The Dear ImGui frame drawn over the back buffer in Present: the DX12
// renderer back end, the SDL2 platform back end on the game window, and the
// game window's UI messages fed to it.

#include "app/game_window.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "input/gamepads.h"
#include "input/ui_key_queue.h"
#include "input/ui_mouse_queue.h"
#include "title/game_descriptor.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_dx12.h>
#include <imgui_impl_sdl.h>

#include <cstring>

namespace gpu {
namespace {

bool created_context = false;

// The keys' changes and the mouse's moves, buttons and wheel notches in
// arrival order, handed to Dear ImGui a frame at a time (it reads them once
// per frame). Guarded by UiMutex, like all the overlay's input.
UiKeyQueue key_queue;
UiMouseQueue mouse_queue;

// Before ImGui::NewFrame, after the platform back end's own reading, whose
// position is replaced by the messages' (it can lag behind them).
void ApplyQueuedMouse(ImGuiIO& io, bool platform_reading) {
  if (platform_reading) SyncUiMouseButtons(mouse_queue, io.MouseDown);
  ApplyUiMouseFrame(mouse_queue, io);
}

void SendKey(int code, bool down) {
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(code);
  ImGui_ImplSDL2_ProcessEvent(&event);
}

SDL_Scancode ScancodeOfVirtualKey(uintptr_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (vk - 'A'));
  if (vk >= '1' && vk <= '9') return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (vk - '1'));
  switch (vk) {
    case '0': return SDL_SCANCODE_0;
    case 0x08: return SDL_SCANCODE_BACKSPACE;
    case 0x09: return SDL_SCANCODE_TAB;
    case 0x0D: return SDL_SCANCODE_RETURN;
    case 0x1B: return SDL_SCANCODE_ESCAPE;
    case 0x20: return SDL_SCANCODE_SPACE;
    case 0x21: return SDL_SCANCODE_PAGEUP;
    case 0x22: return SDL_SCANCODE_PAGEDOWN;
    case 0x23: return SDL_SCANCODE_END;
    case 0x24: return SDL_SCANCODE_HOME;
    case 0x25: return SDL_SCANCODE_LEFT;
    case 0x26: return SDL_SCANCODE_UP;
    case 0x27: return SDL_SCANCODE_RIGHT;
    case 0x28: return SDL_SCANCODE_DOWN;
    case 0x2D: return SDL_SCANCODE_INSERT;
    case 0x2E: return SDL_SCANCODE_DELETE;
    default: return SDL_SCANCODE_UNKNOWN;
  }
}

// Window messages of the game window, turned back into the SDL events the
// platform back end reads. Non-zero when Dear ImGui wants the input.
intptr_t OverlayMessageHandler(platform::WindowHandle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  const ImGuiIO& io = ImGui::GetIO();
  if (PushUiMouseMessage(mouse_queue, message, wparam, lparam)) return io.WantCaptureMouse ? 1 : 0;
  switch (message) {
    case platform::kWmChar: {
      const uint32_t c = static_cast<uint32_t>(wparam);
      if (c < 0x20 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return io.WantTextInput ? 1 : 0;
      event.type = SDL_TEXTINPUT;
      char* out = event.text.text;
      if (c < 0x80) {
        out[0] = static_cast<char>(c);
      } else if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
      }
      ImGui_ImplSDL2_ProcessEvent(&event);
      return io.WantTextInput ? 1 : 0;
    }
    case platform::kWmKeyDown:
    case platform::kWmKeyUp:
    case platform::kWmSysKeyDown:
    case platform::kWmSysKeyUp: {
      const SDL_Scancode code = ScancodeOfVirtualKey(wparam);
      if (code == SDL_SCANCODE_UNKNOWN) return io.WantCaptureKeyboard ? 1 : 0;
      const bool down = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
      PushUiKeyEvent(key_queue, {static_cast<int>(code), down});
      return io.WantCaptureKeyboard ? 1 : 0;
    }
    default:
      (void)lparam;
      return 0;
  }
}

}  // namespace

bool D3D12Backend::StartOverlayBackends() {
  if (ImGui::GetCurrentContext() == nullptr) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    created_context = true;
  }
  if (!ImGui_ImplDX12_Init(device.Get(), static_cast<int>(kFrameSlots), DXGI_FORMAT_B8G8R8A8_UNORM,
                           overlay_heap.Get(), overlay_heap->GetCPUDescriptorHandleForHeapStart(),
                           overlay_heap->GetGPUDescriptorHandleForHeapStart()))
    return false;
  const platform::WindowHandle main_window = GetMainWindow();
  void* native = main_window != 0 ? platform::NativeWindow(main_window) : nullptr;
  if (native != nullptr && ImGui_ImplSDL2_InitForVulkan(static_cast<SDL_Window*>(native))) {
    overlay_platform_started = true;
    SetUiMessageHandler(&OverlayMessageHandler);
  }
  return true;
}

void D3D12Backend::ShutdownOverlayBackends() {
  if (overlay_platform_started) {
    SetUiMessageHandler(nullptr);
    ImGui_ImplSDL2_Shutdown();
    overlay_platform_started = false;
  }
  ImGui_ImplDX12_Shutdown();
  overlay_started = false;
  if (created_context) {
    ImGui::DestroyContext();
    created_context = false;
  }
}

void D3D12Backend::BeginOverlayImGuiFrame(float delta_time) {
  ImGui_ImplDX12_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  if (overlay_platform_started) {
    for (const UiKeyEvent& key : TakeUiKeyFrame(key_queue)) SendKey(key.code, key.down);
    ImGui_ImplSDL2_NewFrame();
  } else {
    io.DisplaySize = ImVec2(static_cast<float>(backbuffer_width), static_cast<float>(backbuffer_height));
    io.DeltaTime = delta_time;
    // Keyboard navigation needs Space mapped even when no platform back end
    // feeds keys; window messages keep the Windows key numbers.
    if (io.KeyMap[ImGuiKey_Space] == -1) io.KeyMap[ImGuiKey_Space] = 0x20;
  }
  ApplyQueuedMouse(io, overlay_platform_started);
  if (GetGamepadInfo(0).connected)
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  else
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  ImGui::NewFrame();
}

void D3D12Backend::SkipOverlayFrame() {
  if (!overlay_started) return;
  std::lock_guard lock(UiMutex());
  // The last frame's answers would otherwise keep claiming the keys and the
  // mouse (Alt+F4 after the overlay closed), and keys it was handed down
  // would still be held when the overlay next opens.
  if (overlay_platform_started) {
    for (int code : ClearUiKeyQueue(key_queue)) SendKey(code, false);
  }
  ClearUiMouseQueue(mouse_queue);
  ImGuiIO& io = ImGui::GetIO();
  io.WantCaptureKeyboard = false;
  io.WantCaptureMouse = false;
  io.WantTextInput = false;
}

void D3D12Backend::DrawOverlayFrame() {
  if (!overlay_started) return;
  std::lock_guard lock(UiMutex());
  BeginOverlayImGuiFrame(fps > 0 ? static_cast<float>(1.0 / fps) : 1.0f / 60.0f);
  if (auto draw = GetGameDescriptor().draw_overlay) draw(fps);
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  if (data != nullptr && data->CmdListsCount > 0) {
    ID3D12DescriptorHeap* heaps[] = {overlay_heap.Get()};
    command_list->SetDescriptorHeaps(1, heaps);
    ImGui_ImplDX12_RenderDrawData(data, command_list.Get());
    // The back end changed heaps, root signature and pipeline.
    ID3D12DescriptorHeap* frame_heaps[] = {srv_heap.Get(), sampler_heap.Get()};
    command_list->SetDescriptorHeaps(2, frame_heaps);
    command_list->SetGraphicsRootSignature(root_signature.Get());
    ClearBoundState();
  }
}

}  // namespace gpu
