#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>

#include "platform/window/window.h"
#include "ui/imgui_window_input.h"
#include "ui/pad_nav.h"
#include "ui/ui_style.h"

namespace ui_test {

// A Dear ImGui context without a GPU, driven through the same window
// messages the program's windows get, with a way to find and click an
// item by its label.
class UiFrameHarness {
 public:
  UiFrameHarness(float width, float height, std::function<void()> draw)
      : width_(width), height_(height), draw_(std::move(draw)) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ApplyUiStyle(1.0f);
    LoadUiFonts(io, 1.0f);
    io.Fonts->Build();
    ui::InitImGuiWindowInput();
    PrimePadNav(true);
  }
  ~UiFrameHarness() {
    ResetPadNav(ImGui::GetIO());
    ImGui::DestroyContext();
  }

  void Frame() {
    ui::ImGuiWindowInputNewFrame(uint32_t(width_), uint32_t(height_));
    ImGui::NewFrame();
    draw_();
    ImGui::Render();
  }
  void Input(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    ui::ImGuiWindowInputHandler(1, message, wparam, lparam);
  }
  static intptr_t Point(float x, float y) {
    return intptr_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
  }
  void Key(uint32_t vk) {
    Input(platform::kWmKeyDown, vk, 0);
    Frame();
    Input(platform::kWmKeyUp, vk, 0);
    Frame();
  }

  // The shown window with the shortest name that holds `fragment` (child
  // windows are named after their parents), or null.
  static ImGuiWindow* FindWindow(const char* fragment) {
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
      if (!w->Active || std::strstr(w->Name, fragment) == nullptr) continue;
      if (found == nullptr || std::strlen(w->Name) < std::strlen(found->Name)) found = w;
    }
    return found;
  }
  // The opacity (0..255) of the window's background fill in its last frame:
  // the fill's own vertices, not its anti-aliased rim, which fades to 0.
  static unsigned BackgroundAlpha(const ImGuiWindow* window) {
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_WindowBg) & ~IM_COL32_A_MASK;
    unsigned alpha = 0;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
      const unsigned a = v.col >> IM_COL32_A_SHIFT;
      if ((v.col & ~IM_COL32_A_MASK) == colour && a > alpha) alpha = a;
    }
    return alpha;
  }
  // Moves the mouse over the window's area until the labelled item is
  // hovered; false when it never is.
  bool Hover(const char* window_fragment, const char* label) {
    ImGuiWindow* window = FindWindow(window_fragment);
    return window != nullptr && Hover(window_fragment, window->GetID(label));
  }
  // The same for an item whose id the caller worked out (items inside
  // tables or under pushed ids).
  bool Hover(const char* window_fragment, ImGuiID id) {
    ImGuiWindow* window = FindWindow(window_fragment);
    if (window == nullptr) return false;
    const ImRect area = window->InnerClipRect;
    for (float y = area.Min.y + 3; y < area.Max.y; y += 7) {
      for (float x = area.Min.x + 6; x < area.Max.x; x += 30) {
        Input(platform::kWmMouseMove, 0, Point(x, y));
        Frame();
        if (GImGui->HoveredId == id) {
          x_ = x;
          y_ = y;
          return true;
        }
      }
    }
    return false;
  }
  template <typename Item>
  bool Click(const char* window_fragment, Item item) {
    if (!Hover(window_fragment, item)) return false;
    Input(platform::kWmLButtonDown, 0, Point(x_, y_));
    Frame();
    Input(platform::kWmLButtonUp, 0, Point(x_, y_));
    Frame();
    return true;
  }

 private:
  float width_, height_;
  std::function<void()> draw_;
  float x_ = 0, y_ = 0;
};

}  // namespace ui_test
