#pragma once

#include <cstdint>

#include "platform/window/window.h"

// Dear ImGui's platform side for the program's windows: the window layer's
// Windows-style messages (virtual-key codes, client mouse positions, wheel
// deltas, characters) become Dear ImGui 1.86 input. io.KeysDown is indexed
// by virtual-key code, left and right modifiers by their own codes.
namespace ui {

constexpr uint32_t kVkLeftShift = 0xA0, kVkRightShift = 0xA1;
constexpr uint32_t kVkLeftControl = 0xA2, kVkRightControl = 0xA3;
constexpr uint32_t kVkLeftMenu = 0xA4, kVkRightMenu = 0xA5;
// Keypad Enter has no virtual key of its own; it gets this index.
constexpr uint32_t kVkKeypadEnter = 0x10D;

// Sets the key map and back-end name of the current context.
void InitImGuiWindowInput();
// The window procedure's first stop; 0 always, so the window still sees
// the message (Dear ImGui's WantCapture flags tell who should act on it).
intptr_t ImGuiWindowInputHandler(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam);
// Before ImGui::NewFrame: display size, time step and the pad's navigation.
void ImGuiWindowInputNewFrame(uint32_t width, uint32_t height);

}  // namespace ui
