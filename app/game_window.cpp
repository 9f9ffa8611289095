/*
 * Owns the main game window: its creation, its message procedure and its placement on the selected
 * monitor, including an exclusive display mode for fullscreen. MainWndProc offers messages to the
 * title's hook and the ImGui handler, then hands what is left to HandleOwn. HandleOwn handles
 * activation, closing, DPI changes and this code's own placement and show messages. Placement is
 * posted as kWmPlaceWindow so that it runs on the window thread, the only thread that touches
 * exclusive_active and exclusive_device. The UI handler and close steps are kept in atomics, so
 * any thread can set them.
 */
#include "app/game_window.h"

#include <imgui.h>

#include "base/command_line.h"
#include "app/frame_pacing.h"
#include "base/log.h"
#include "app/monitors.h"
#include "app/settings.h"
#include "app/splash.h"
#include "audio/output_settings.h"
#include "app/runtime_hooks.h"
#include "title/game_descriptor.h"

// Raised by DumpGuestThreads along with the guest thread dump.
std::atomic<bool> FrameCaptureRequested{false};

namespace {

std::atomic<platform::WindowHandle> main_window{0};
std::atomic<UiMessageHandler> ui_message_handler{nullptr};
std::atomic<WindowCloseSteps> window_close_steps{nullptr};

// Exclusive display mode: only the window thread touches it.
bool exclusive_active = false;
// The device whose mode was changed, so the same one gets restored.
std::string exclusive_device;

// Stops activation from queueing a second placement while one is pending; cleared once
// kWmPlaceWindow is handled. RequestWindowPlacement posts without touching it.
std::atomic<bool> replace_pending{false};

bool IsMouseMessage(uint32_t m) {
  return (m >= platform::kWmMouseMove && m <= platform::kWmMouseHWheel) ||
         m == platform::kWmSetCursor || m == platform::kWmNcMouseMove ||
         m == platform::kWmNcMouseLeave || m == platform::kWmMouseLeave;
}

bool IsKeyMessage(uint32_t m) {
  return m == platform::kWmKeyDown || m == platform::kWmKeyUp || m == platform::kWmSysKeyDown ||
         m == platform::kWmSysKeyUp;
}

bool TitleHook(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
               intptr_t* result) {
  auto hook = GetGameDescriptor().window_message_hook;
  *result = 0;
  // The result starts at 0, so a hook that returns true without setting it yields 0.
  return hook != nullptr && hook(window, message, wparam, lparam, result);
}

void LeaveExclusiveMode() {
  if (!exclusive_active) return;
  platform::RestoreDisplayMode(exclusive_device);
  exclusive_active = false;
  exclusive_device.clear();
}

intptr_t HandleOwn(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) {
  const Settings& settings = GetSettings();
  switch (message) {
    case platform::kWmDestroy:
      platform::PostQuitMessage(0);
      return 0;
    case platform::kWmMove:
    case platform::kWmSize:
    case platform::kWmDisplayChange:
      MarkRefreshRateStale();
      return platform::DefWindowProc(window, message, wparam, lparam);
    case platform::kWmActivate:
      // The low 16 bits of wparam are non-zero on activation and zero on deactivation.
      if ((wparam & 0xFFFF) != 0) {
        audio::SetFocusMute(false);
        // Regaining focus in fullscreen re-places the window, which can enter the exclusive mode
        // again, only when it is not already exclusive and the window is shown.
        if (settings.display_mode == kDisplayFullscreen && settings.width != 0 &&
            settings.height != 0 && !exclusive_active && platform::IsWindowVisible(window) &&
            !replace_pending.exchange(true)) {
          platform::PostMessage(window, kWmPlaceWindow, 0, 0);
        }
      } else {
        audio::SetFocusMute(settings.mute_unfocused);
        auto relaunching = GetGuestRuntimeHooks().relaunch_in_progress;
        // Losing focus leaves the exclusive mode and minimizes the window, except while a relaunch
        // is in progress.
        if (exclusive_active && !(relaunching != nullptr && relaunching())) {
          RestoreDisplayMode();
          platform::ShowWindow(window, platform::ShowCommand::kMinimize);
        }
      }
      return platform::DefWindowProc(window, message, wparam, lparam);
    case platform::kWmClose:
      // Close steps run before the window is destroyed; kWmDestroy then posts the quit message.
      if (WindowCloseSteps steps = window_close_steps.load()) steps();
      platform::DestroyWindow(window);
      return 0;
    case platform::kWmKeyDown:
      // Key-down messages stop here with 0 and skip the default procedure.
      if (wparam == platform::kVkF3) DumpGuestThreads();
      return 0;
    case platform::kWmDpiChanged:
      MarkRefreshRateStale();
      // lparam points at the rectangle suggested for the new DPI; it is applied only in windowed
      // mode.
      if (lparam != 0 && settings.display_mode == kDisplayWindowed) {
        const auto* r = reinterpret_cast<const platform::Rect*>(lparam);
        platform::SetWindowPos(window, platform::ZOrder::kNone, r->left, r->top, r->width(),
                               r->height(), platform::kSwpNoZOrder | platform::kSwpNoActivate);
      }
      return 0;
    case kWmPlaceWindow:
      // A minimized window is restored first, so the placement applies to a restored window.
      if (platform::IsIconic(window)) platform::ShowWindow(window, platform::ShowCommand::kRestore);
      PlaceMainWindow();
      replace_pending.store(false);
      return 0;
    case kWmShowGameWindow:
      DestroySplash();
      // Sent synchronously by ShowMainWindow: the splash is removed before the window is shown and
      // focused.
      if (wparam != 0) PlaceMainWindow();
      platform::ShowWindow(window, platform::ShowCommand::kShow);
      MarkRefreshRateStale();
      platform::FocusWindow(window);
      if (auto shown = GetGameDescriptor().on_window_shown) shown(window);
      return 0;
    default:
      return platform::DefWindowProc(window, message, wparam, lparam);
  }
}

}  // namespace

platform::WindowHandle GetMainWindow() { return main_window.load(); }

platform::WindowHandle CreateMainWindow() {
  const GameDescriptor& title = GetGameDescriptor();
  platform::WindowHandle window = platform::CreateWindow(
      WideToUtf8(title.base_name), WideToUtf8(title.title), platform::kStylePopup, 0, 0, 0, 1280,
      720, MainWndProc);
  main_window.store(window);
  return window;
}

void RequestWindowPlacement() { platform::PostMessage(GetMainWindow(), kWmPlaceWindow, 0, 0); }

void ShowMainWindow(bool place_first) {
  platform::SendMessage(GetMainWindow(), kWmShowGameWindow, place_first ? 1 : 0, 0);
}

void RequestMainWindowClose() {
  platform::WindowHandle window = GetMainWindow();
  if (window != 0 && platform::IsWindow(window))
    platform::PostMessage(window, platform::kWmClose, 0, 0);
}

void RestoreDisplayMode() { LeaveExclusiveMode(); }

bool ExclusiveDisplayModeActive() { return exclusive_active; }

void PlaceMainWindow() {
  MarkRefreshRateStale();
  const Settings& settings = GetSettings();
  const platform::WindowHandle window = GetMainWindow();
  // Any exclusive mode is left first, so the mode read below belongs to the monitor itself.
  LeaveExclusiveMode();

  const platform::MonitorHandle monitor = SelectedMonitor();
  platform::DisplayInfo display;
  platform::GetDisplay(monitor, &display);  // failure: zeroed rectangles
  const PixelSize size = TargetOutputSize();
  const bool visible = platform::IsWindowVisible(window);
  // The current visibility is carried into the new style, so restyling neither shows nor hides the
  // window.
  const uint32_t visible_bit = visible ? platform::kStyleVisible : 0;

  const platform::DisplayMode current =
      display.has_current_mode ? display.current_mode : display.desktop_mode;
  // The mode changes only when the requested size differs from the current one. A failed change
  // leaves fullscreen at the current size, with exclusive mode not marked.
  if (settings.display_mode == kDisplayFullscreen && settings.width != 0 && settings.height != 0 &&
      (settings.width != current.width || settings.height != current.height)) {
    if (platform::ChangeDisplayMode(display.device_name, settings.width, settings.height)) {
      exclusive_active = true;
      exclusive_device = display.device_name;
    }
    platform::GetDisplay(monitor, &display);  // the mode change moved the monitor rectangle
  }

  if (settings.display_mode == kDisplayWindowed) {
    const platform::Rect client{0, 0, int32_t(size.width), int32_t(size.height)};
    uint32_t dpi = platform::GetWindowDpi(window);
    // A DPI below 72 counts as unknown, falling back to the monitor's DPI, then to 96.
    if (dpi < 72) dpi = display.dpi >= 72 ? display.dpi : 96;
    const platform::Rect adjusted =
        platform::AdjustWindowRectForDpi(client, platform::kStyleOverlappedWindow, dpi);
    // Clamped to the work area, with at least 320x240, then centred: a 1296x759 frame in a
    // 1920x1040 work area sits 312 px from the left and 140 px from the top.
    const int32_t max_width = std::max(display.work.width(), 320);
    const int32_t max_height = std::max(display.work.height(), 240);
    const int32_t width = std::min(adjusted.width(), max_width);
    const int32_t height = std::min(adjusted.height(), max_height);
    platform::SetWindowStyle(window, platform::kStyleOverlappedWindow | visible_bit);
    platform::SetWindowPos(window, platform::ZOrder::kNotTopmost,
                           display.work.left + (max_width - width) / 2,
                           display.work.top + (max_height - height) / 2, width, height,
                           platform::kSwpFrameChanged);
  } else {
    // Any mode other than windowed covers the whole monitor rectangle with a frameless popup.
    platform::SetWindowStyle(window, platform::kStylePopup | visible_bit);
    platform::SetWindowPos(window, platform::ZOrder::kNotTopmost, display.monitor.left,
                           display.monitor.top, display.monitor.width(), display.monitor.height(),
                           platform::kSwpFrameChanged);
  }
}

std::recursive_mutex& UiMutex() {
  // Recursive, so a thread already holding it can lock it again.
  static std::recursive_mutex mutex;
  return mutex;
}

void SetUiMessageHandler(UiMessageHandler handler) { ui_message_handler.store(handler); }

void SetWindowCloseSteps(WindowCloseSteps steps) { window_close_steps.store(steps); }

bool UiWindowMessageFilter(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
  std::lock_guard lock(UiMutex());
  if (ImGui::GetCurrentContext() == nullptr) return false;
  if (IsMouseMessage(message)) {
    const ImGuiConfigFlags flags = ImGui::GetIO().ConfigFlags;
    // Mouse messages reach the UI only while neither of these flags is set.
    if (flags & (ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange)) return false;
  }
  UiMessageHandler handler = ui_message_handler.load();
  return handler != nullptr && handler(window, message, wparam, lparam) != 0;
}

intptr_t MainWndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                     intptr_t lparam) {
  intptr_t result = 0;
  // Input goes to the title's hook before the UI; every other message goes to the UI first.
  if (IsMouseMessage(message) || IsKeyMessage(message)) {
    if (TitleHook(window, message, wparam, lparam, &result)) return result;
    if (UiWindowMessageFilter(window, message, wparam, lparam)) return 1;
  } else if (message == platform::kWmInput) {
    if (TitleHook(window, message, wparam, lparam, &result)) return result;
    return platform::DefWindowProc(window, message, wparam, lparam);
  } else if (message == kWmTitleInput) {
    if (TitleHook(window, message, wparam, lparam, &result)) return result;
    // Unhandled, the title's own message returns 0.
    return 0;
  } else {
    if (UiWindowMessageFilter(window, message, wparam, lparam)) return 1;
    if (TitleHook(window, message, wparam, lparam, &result)) return result;
  }
  return HandleOwn(window, message, wparam, lparam);
}

void DumpGuestThreads() {
  FrameCaptureRequested.store(true);
  // The dump hook is optional; the capture flag is raised either way.
  if (auto dump = GetGuestRuntimeHooks().dump_guest_threads) dump(32);
}
