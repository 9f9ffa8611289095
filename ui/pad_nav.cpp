#include "ui/pad_nav.h"

#include <imgui_internal.h>

#include <algorithm>

#include "input/gamepads.h"

namespace {

struct NavKey {
  uint16_t button;
  ImGuiNavInput input;
};

// The ten navigation keys, in the order they are sent.
constexpr NavKey kNavKeys[] = {
    {0x0001, ImGuiNavInput_DpadUp},   {0x0002, ImGuiNavInput_DpadDown},
    {0x0004, ImGuiNavInput_DpadLeft}, {0x0008, ImGuiNavInput_DpadRight},
    {0x1000, ImGuiNavInput_Activate}, {0x2000, ImGuiNavInput_Cancel},
    {0x4000, ImGuiNavInput_Menu},     {0x8000, ImGuiNavInput_Input},
    {0x0100, ImGuiNavInput_FocusPrev}, {0x0200, ImGuiNavInput_FocusNext},
};

// UI thread only (the launcher's main thread, or the render thread under
// the UI mutex); launcher and overlay never run together.
uint16_t previous_word = 0;
bool previous_valid = false;
uint16_t fed_word = 0;
uint16_t CurrentButtons() { return GetMergedPadButtons(); }

void WriteNavInputs(ImGuiIO& io, uint16_t word) {
  for (const NavKey& key : kNavKeys) io.NavInputs[key.input] = (word & key.button) ? 1.0f : 0.0f;
}

// Dear ImGui 1.86 clears io.NavInputs at the end of every frame, and the
// game window's frame starts elsewhere (the renderer), where a platform back
// end may also have filled them from one raw controller, sticks included.
// Each new frame of a context the pads were fed to therefore starts from the
// merged word alone.
void ApplyAtNewFrame(ImGuiContext* context, ImGuiContextHook*) {
  ImGuiIO& io = context->IO;
  std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
  WriteNavInputs(io, fed_word);
}

void HookNewFrame() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  for (const ImGuiContextHook& hook : context->Hooks)
    if (hook.Callback == &ApplyAtNewFrame) return;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePre;
  hook.Callback = &ApplyAtNewFrame;
  ImGui::AddContextHook(context, &hook);
}

}  // namespace

PadNavPresses PadPressesBetween(uint16_t previous, uint16_t now) {
  const uint16_t pressed = uint16_t(now & ~previous);
  PadNavPresses presses;
  presses.lb = pressed & 0x0100;
  presses.rb = pressed & 0x0200;
  presses.start = pressed & 0x0010;
  presses.back = pressed & 0x0020;
  presses.a = pressed & 0x1000;
  presses.b = pressed & 0x2000;
  return presses;
}

void SyncPadNavBackend(ImGuiIO& io) {
  const bool connected = GetGamepadInfo(0).connected;
  if (connected) io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  else io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
}

PadNavPresses FeedPadToImGui(ImGuiIO& io) {
  HookNewFrame();
  SyncPadNavBackend(io);
  const uint16_t now = CurrentButtons();
  const uint16_t previous = previous_valid ? previous_word : now;
  previous_word = now;
  previous_valid = true;
  fed_word = now;
  WriteNavInputs(io, now);
  return PadPressesBetween(previous, now);
}

void PrimePadNav(bool take_current) {
  previous_word = take_current ? CurrentButtons() : 0;
  previous_valid = true;
}

void ResetPadNav(ImGuiIO& io) {
  fed_word = 0;
  WriteNavInputs(io, 0);
  previous_valid = false;
}

void ApplyPadNavInputs(ImGuiIO& io) {
  HookNewFrame();
  WriteNavInputs(io, fed_word);
}
