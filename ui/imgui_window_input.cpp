/*
 * Turns the window layer's messages into Dear ImGui input. Mouse messages go to a queue that is
 * replayed one change per frame. Key messages set io.KeysDown by virtual-key code, with left and
 * right modifiers told apart by scan code, and character messages become UTF-16 input.
 * InitImGuiWindowInput must run on the current context first, and ImGuiWindowInputNewFrame before
 * each ImGui::NewFrame, where it sets the time step and applies the queued mouse state and pad
 * navigation; the frame clock and the queue are file-level state shared by these calls.
 */
#include "ui/imgui_window_input.h"

#include <imgui.h>

#include <chrono>

#include "input/ui_mouse_queue.h"
#include "ui/pad_nav.h"

namespace ui {
namespace {

constexpr uint32_t kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;

// SDL's scancodes of the right-hand modifiers, as the window layer passes
// them in bits 16..23 of a key message.
constexpr uint32_t kScanRightControl = 0xE4, kScanRightShift = 0xE5, kScanRightAlt = 0xE6;
// Scancode of keypad Enter.
constexpr uint32_t kScanKeypadEnter = 0x58;

std::chrono::steady_clock::time_point last_frame{};
// The mouse reaches Dear ImGui a change a frame, so that a quick click
// whose press and release come between two frames still counts.
UiMouseQueue mouse_queue;

// The scan code sits in bits 16..23 of lparam; e.g. Shift (0x10) with scan 0xE5 gives
// kVkRightShift, and any other scan the left one. Other keys keep their own code.
uint32_t KeyIndex(uintptr_t vk, intptr_t lparam) {
  const uint32_t scan = uint32_t(lparam >> 16) & 0xFF;
  switch (vk) {
    case kVkShift: return scan == kScanRightShift ? kVkRightShift : kVkLeftShift;
    case kVkControl: return scan == kScanRightControl ? kVkRightControl : kVkLeftControl;
    case kVkMenu: return scan == kScanRightAlt ? kVkRightMenu : kVkLeftMenu;
    case kVkReturn: return scan == kScanKeypadEnter ? kVkKeypadEnter : kVkReturn;
    default: return uint32_t(vk);
  }
}

// Built from both sides' entries, so releasing one Shift while the other is held keeps KeyShift
// set.
void UpdateModifiers(ImGuiIO& io) {
  io.KeyShift = io.KeysDown[kVkLeftShift] || io.KeysDown[kVkRightShift];
  io.KeyCtrl = io.KeysDown[kVkLeftControl] || io.KeysDown[kVkRightControl];
  io.KeyAlt = io.KeysDown[kVkLeftMenu] || io.KeysDown[kVkRightMenu];
}

}  // namespace

void InitImGuiWindowInput() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "zemtar_window_messages";
  const int map[][2] = {
      {ImGuiKey_Tab, 0x09},       {ImGuiKey_LeftArrow, 0x25}, {ImGuiKey_RightArrow, 0x27},
      {ImGuiKey_UpArrow, 0x26},   {ImGuiKey_DownArrow, 0x28}, {ImGuiKey_PageUp, 0x21},
      {ImGuiKey_PageDown, 0x22},  {ImGuiKey_Home, 0x24},      {ImGuiKey_End, 0x23},
      {ImGuiKey_Insert, 0x2D},    {ImGuiKey_Delete, 0x2E},    {ImGuiKey_Backspace, 0x08},
      {ImGuiKey_Space, 0x20},     {ImGuiKey_Enter, 0x0D},     {ImGuiKey_Escape, 0x1B},
      {ImGuiKey_KeyPadEnter, int(kVkKeypadEnter)},
      {ImGuiKey_A, 'A'}, {ImGuiKey_C, 'C'}, {ImGuiKey_V, 'V'}, {ImGuiKey_X, 'X'},
      {ImGuiKey_Y, 'Y'}, {ImGuiKey_Z, 'Z'},
  };
  // Each Dear ImGui key is mapped to the index the handler writes into KeysDown.
  for (const auto& entry : map) io.KeyMap[entry[0]] = entry[1];
  // A cleared clock makes the next frame use the default 1/60 s step.
  last_frame = {};
  ClearUiMouseQueue(mouse_queue);
}

intptr_t ImGuiWindowInputHandler(platform::WindowHandle, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam) {
  // Messages can arrive before a context exists or after it is gone; they are ignored then.
  if (ImGui::GetCurrentContext() == nullptr) return 0;
  ImGuiIO& io = ImGui::GetIO();
  // A message the mouse queue takes is done here, and the key handling below is skipped.
  if (PushUiMouseMessage(mouse_queue, message, wparam, lparam)) return 0;
  switch (message) {
    case platform::kWmKeyDown:
    case platform::kWmSysKeyDown:
    case platform::kWmKeyUp:
    case platform::kWmSysKeyUp: {
      const bool down = message == platform::kWmKeyDown || message == platform::kWmSysKeyDown;
      const uint32_t index = KeyIndex(wparam, lparam);
      // KeysDown has 512 entries; keypad Enter's 0x10D (269) fits, and anything at or above 512 is
      // dropped.
      if (index < 512) io.KeysDown[index] = down;
      UpdateModifiers(io);
      break;
    }
    case platform::kWmChar:
      // Zero and values past 16 bits are dropped; each message gives one UTF-16 code unit.
      if (wparam > 0 && wparam < 0x10000) io.AddInputCharacterUTF16(ImWchar16(wparam));
      break;
    case platform::kWmActivate:
      if (wparam == 0) {  // focus lost: no key stays held (the queue releases the buttons)
        for (bool& key : io.KeysDown) key = false;
        UpdateModifiers(io);
      }
      break;
    default: break;
  }
  return 0;
}

void ImGuiWindowInputNewFrame(uint32_t width, uint32_t height) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(width), float(height));
  const auto now = std::chrono::steady_clock::now();
  // The first frame after Init has no previous time and uses 1/60 s.
  float step = last_frame == std::chrono::steady_clock::time_point{}
                   ? 1.0f / 60.0f
                   : std::chrono::duration<float>(now - last_frame).count();
  // Dear ImGui requires a positive step, so a zero or negative step falls back to 1/60 s.
  io.DeltaTime = step > 0.0f ? step : 1.0f / 60.0f;
  last_frame = now;
  // Mouse state goes in before pad navigation, both before NewFrame reads io.
  ApplyUiMouseFrame(mouse_queue, io);
  ApplyPadNavInputs(io);
}

}  // namespace ui
