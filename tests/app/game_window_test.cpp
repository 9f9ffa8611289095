/*
 * Checks the main window against a headless platform: its creation, its placement for each display
 * mode and DPI, the entering and leaving of exclusive fullscreen on focus changes, and the order
 * in which MainWndProc passes messages to the title hook and the UI overlay. Each test starts from
 * a reset platform, default settings and a copy of the game descriptor whose window-shown callback
 * is counted. TearDown restores the display mode and removes the ImGui context and the UI handler,
 * so no test leaks state into the next.
 */
#include "app/game_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "audio/output_settings.h"
#include "platform/window/window_headless.h"
#include "title/game_descriptor.h"

namespace {

using platform::DisplayInfo;
using platform::GetDisplay;
using platform::Message;
using platform::Rect;
using platform::ShowCommand;
using platform::WindowState;
using platform::kStyleOverlappedWindow;
using platform::kStylePopup;
using platform::kStyleVisible;
using platform::kVkF3;
using platform::kWmActivate;
using platform::kWmClose;
using platform::kWmInput;
using platform::kWmKeyDown;
using platform::kWmKeyUp;
using platform::kWmMouseMove;
using platform::kWmMove;
namespace headless = platform::headless;
using WindowId = platform::WindowHandle;

// Filled by the recording handlers and cleared in SetUp, so each test sees only its own messages.
std::vector<uint32_t> hook_messages;
std::vector<uint32_t> ui_messages;
std::atomic<int> shown_callbacks{0};

// Records each message, then returns false so MainWndProc still does its own handling.
bool RecordingHook(platform::WindowHandle, uint32_t message, uintptr_t, intptr_t, intptr_t* result) {
  hook_messages.push_back(message);
  *result = 0;
  return false;
}

intptr_t RecordingUi(WindowId, uint32_t message, uintptr_t, intptr_t) {
  ui_messages.push_back(message);
  return 0;
}

void CountShown(platform::WindowHandle) { ++shown_callbacks; }

// Current and desktop modes both match the monitor at 60 Hz, so fullscreen at the monitor's size
// needs no mode change.
DisplayInfo Display(int32_t width, int32_t height, int32_t work_width, int32_t work_height,
                    uint32_t dpi) {
  DisplayInfo d;
  d.device_name = "DISPLAY1";
  d.primary = true;
  d.monitor = {0, 0, width, height};
  d.work = {0, 0, work_width, work_height};
  d.has_current_mode = d.has_desktop_mode = true;
  d.current_mode = d.desktop_mode = {uint32_t(width), uint32_t(height), 32, 60};
  d.dpi = dpi;
  return d;
}

class GameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    GetSettings() = Settings{};
    descriptor_ = GetGameDescriptor();
    descriptor_.on_window_shown = CountShown;
    SetGameDescriptorForTest(&descriptor_);
    hook_messages.clear();
    ui_messages.clear();
    shown_callbacks = 0;
    // Created after the descriptor is installed, so the window takes the title and class from the
    // test copy.
    window_ = CreateMainWindow();
  }
  void TearDown() override {
    // Leaves any exclusive mode a test entered, so the next test's display is unchanged.
    RestoreDisplayMode();
    SetGameDescriptorForTest(nullptr);
    if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
    SetUiMessageHandler(nullptr);
  }

  // Runs what is queued for the window thread, without blocking.
  void Pump() {
    Message m;
    while (platform::PeekMessage(&m, 0, 0, true)) platform::DispatchMessage(m);
  }

  GameDescriptor descriptor_;
  WindowId window_ = 0;
};

TEST_F(GameWindowTest, CreatedHiddenAsATitledPopup) {
  WindowState s = platform::GetWindowState(window_);
  EXPECT_EQ(s.title, "Zemtar: The Quellmark");
  EXPECT_EQ(s.class_name, "Zemtar");
  EXPECT_EQ(s.style, kStylePopup);
  // Hidden popup at 1280x720 before any placement.
  EXPECT_EQ(s.rect, (Rect{0, 0, 1280, 720}));
  EXPECT_FALSE(s.visible);
}

TEST_F(GameWindowTest, PlacementForEachDisplayMode) {
  struct Case {
    const char* name;
    DisplayMode mode;
    uint32_t width, height;
    DisplayInfo display;
    uint32_t window_dpi;
    uint32_t style;
    Rect rect;
    int mode_changes;
  };
  // Windowed sizes include the frame. At 144 DPI a 640x480 client becomes 664x539, centred in the
  // 1920x1040 work area at (628, 250). At 96 DPI it becomes 656x519. A window DPI below 72 falls
  // back to the monitor's DPI, and a zero monitor DPI to 96. A window larger than the work area is
  // cut down to the work area.
  const Case cases[] = {
      {"borderless covers the monitor", kDisplayBorderless, 1600, 900,
       Display(1920, 1080, 1920, 1040, 96), 0, kStylePopup, {0, 0, 1920, 1080}, 0},
      {"fullscreen at the current mode changes nothing", kDisplayFullscreen, 1920, 1080,
       Display(1920, 1080, 1920, 1040, 96), 0, kStylePopup, {0, 0, 1920, 1080}, 0},
      {"fullscreen at another size enters it", kDisplayFullscreen, 1280, 720,
       Display(1920, 1080, 1920, 1040, 96), 0, kStylePopup, {0, 0, 1280, 720}, 1},
      {"windowed larger than the work area", kDisplayWindowed, 1920, 1080,
       Display(1280, 720, 1280, 720, 96), 0, kStyleOverlappedWindow, {0, 0, 1280, 720}, 0},
      {"windowed at 144 DPI is centred", kDisplayWindowed, 640, 480,
       Display(1920, 1080, 1920, 1040, 96), 144, kStyleOverlappedWindow,
       {(1920 - 664) / 2, (1040 - 539) / 2, (1920 - 664) / 2 + 664, (1040 - 539) / 2 + 539}, 0},
      {"a window DPI below 72 gives way to the monitor's", kDisplayWindowed, 640, 480,
       Display(1920, 1080, 1920, 1040, 144), 50, kStyleOverlappedWindow,
       {(1920 - 664) / 2, (1040 - 539) / 2, (1920 - 664) / 2 + 664, (1040 - 539) / 2 + 539}, 0},
      {"then to 96", kDisplayWindowed, 640, 480, Display(1920, 1080, 1920, 1040, 0), 50,
       kStyleOverlappedWindow, {(1920 - 656) / 2, (1040 - 519) / 2, (1920 - 656) / 2 + 656,
                                (1040 - 519) / 2 + 519}, 0},
  };
  for (const Case& c : cases) {
    // A fresh platform and window for each case, so mode-change counts start at zero.
    headless::Reset();
    headless::SetDisplays({c.display});
    headless::SetWindowDpi(c.window_dpi);
    window_ = CreateMainWindow();
    Settings& s = GetSettings();
    s.display_mode = c.mode;
    s.width = c.width;
    s.height = c.height;
    PlaceMainWindow();
    WindowState state = platform::GetWindowState(window_);
    EXPECT_EQ(state.style, c.style) << c.name;
    EXPECT_EQ(state.rect, c.rect) << c.name;
    EXPECT_FALSE(state.topmost) << c.name;
    EXPECT_EQ(headless::ModeChangeCount(), c.mode_changes) << c.name;
    // Exclusive mode counts as active only in the case that changed the mode.
    EXPECT_EQ(ExclusiveDisplayModeActive(), c.mode_changes == 1) << c.name;
    // Restores between cases, so a fullscreen case does not change the next one's display.
    RestoreDisplayMode();
  }
}

TEST_F(GameWindowTest, PlacementKeepsVisibility) {
  PlaceMainWindow();
  // Placing never shows a hidden window.
  EXPECT_FALSE(platform::IsWindowVisible(window_));
  platform::ShowWindow(window_, ShowCommand::kShow);
  GetSettings().display_mode = kDisplayWindowed;
  PlaceMainWindow();
  EXPECT_TRUE(platform::IsWindowVisible(window_));
  // Placing keeps a shown window visible, so the windowed style gains the visible bit.
  EXPECT_EQ(platform::GetWindowStyle(window_), kStyleOverlappedWindow | kStyleVisible);
}

TEST_F(GameWindowTest, ExclusiveModeIsLeftOnDeactivationAndRegainedOnceOnReturn) {
  Settings& s = GetSettings();
  s.display_mode = kDisplayFullscreen;
  s.width = 1280;
  s.height = 720;
  s.mute_unfocused = true;
  platform::ShowWindow(window_, ShowCommand::kShow);
  PlaceMainWindow();
  ASSERT_TRUE(ExclusiveDisplayModeActive());

  // Deactivation with wParam 0 leaves the exclusive mode, minimises the window and, with
  // mute_unfocused set, mutes audio.
  MainWndProc(window_, kWmActivate, 0, 0);
  EXPECT_FALSE(ExclusiveDisplayModeActive());
  EXPECT_TRUE(platform::IsIconic(window_));
  EXPECT_TRUE(audio::ReadOutputSettings().focus_mute);
  DisplayInfo d;
  GetDisplay(1, &d);
  // Back at the display's own 1920-wide mode after leaving exclusive fullscreen.
  EXPECT_EQ(d.current_mode.width, 1920u);

  // Three activations in a row must queue only one placement request, so the mode is set once on
  // return.
  for (int i = 0; i < 3; ++i) MainWndProc(window_, kWmActivate, 1, 0);
  EXPECT_FALSE(audio::ReadOutputSettings().focus_mute);
  Message m;
  int placements = 0;
  while (platform::PeekMessage(&m, 0, 0, true)) {
    if (m.message == kWmPlaceWindow) ++placements;
    platform::DispatchMessage(m);
  }
  EXPECT_EQ(placements, 1);
  EXPECT_FALSE(platform::IsIconic(window_));
  EXPECT_TRUE(ExclusiveDisplayModeActive());
  EXPECT_EQ(headless::ModeChangeCount(), 2);
  EXPECT_EQ(platform::GetWindowRect(window_), (Rect{0, 0, 1280, 720}));
}

TEST_F(GameWindowTest, ShowMainWindowFromAnotherThreadWaitsForTheWindowThread) {
  std::atomic<bool> returned{false};
  std::thread presenter([&] {
    ShowMainWindow(true);
    returned = true;
    RequestMainWindowClose();
  });
  Message m;
  // The test thread acts as the window thread: ShowMainWindow on the other thread must wait until
  // this loop has handled the show. The loop ends when the close request destroys the window and
  // GetMessage returns 0.
  int r;
  while ((r = platform::GetMessage(&m)) > 0) platform::DispatchMessage(m);
  presenter.join();
  EXPECT_EQ(r, 0);  // WM_CLOSE destroyed the window and WM_DESTROY quit
  EXPECT_TRUE(returned);
  EXPECT_EQ(shown_callbacks.load(), 1);
  EXPECT_FALSE(platform::IsWindow(window_));
}

TEST_F(GameWindowTest, ShowMessageShowsPlacesAndFocuses) {
  // Sent, not posted, so the window is shown, placed and focused before the call returns.
  platform::SendMessage(window_, kWmShowGameWindow, 1, 0);
  WindowState s = platform::GetWindowState(window_);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.foreground);
  // Default settings place the window borderless over the whole monitor.
  EXPECT_EQ(s.rect, (Rect{0, 0, 1920, 1080}));  // placed: borderless over the monitor
  EXPECT_EQ(shown_callbacks.load(), 1);
}

TEST_F(GameWindowTest, F3RequestsACaptureAndNeverReachesTheDefaultProcedure) {
  FrameCaptureRequested = false;
  EXPECT_EQ(MainWndProc(window_, kWmKeyDown, kVkF3, 0), 0);
  // exchange clears the flag as it reads it, so the next check starts from false.
  EXPECT_TRUE(FrameCaptureRequested.exchange(false));
  EXPECT_EQ(MainWndProc(window_, kWmKeyDown, 'A', 0), 0);
  EXPECT_FALSE(FrameCaptureRequested.load());
}

// The hook sees every message. The overlay gets key and move messages, and mouse moves only when
// ImGui accepts mouse input. kWmInput and kWmTitleInput never reach the overlay.
TEST_F(GameWindowTest, MessagesReachTheHookAndTheOverlayInTheirOrder) {
  descriptor_.window_message_hook = RecordingHook;
  SetUiMessageHandler(RecordingUi);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini beside the tests
  // While NoMouse is set, the overlay must not receive mouse moves.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouse;  // the overlay is closed

  MainWndProc(window_, kWmMouseMove, 0, 0);
  MainWndProc(window_, kWmKeyUp, 'A', 0);
  MainWndProc(window_, kWmInput, 0, 0);
  EXPECT_EQ(MainWndProc(window_, kWmTitleInput, 0, 0), 0);
  MainWndProc(window_, kWmMove, 0, 0);
  EXPECT_EQ(hook_messages,
            (std::vector<uint32_t>{kWmMouseMove, kWmKeyUp, kWmInput, kWmTitleInput, kWmMove}));
  EXPECT_EQ(ui_messages, (std::vector<uint32_t>{kWmKeyUp, kWmMove}));

  ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
  // With both flags cleared, ImGui takes mouse input again, so mouse moves reach the overlay.
  ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  ui_messages.clear();
  MainWndProc(window_, kWmMouseMove, 0, 0);
  EXPECT_EQ(ui_messages, (std::vector<uint32_t>{kWmMouseMove}));
}

TEST_F(GameWindowTest, WithoutAHookTitleInputDoesNothing) {
  // With no hook, a title input message returns 0 and leaves the window open.
  EXPECT_EQ(MainWndProc(window_, kWmTitleInput, 1, 2), 0);
  EXPECT_TRUE(platform::IsWindow(window_));
}

TEST_F(GameWindowTest, RequestsFromOtherThreadsArePosted) {
  // Both requests are posted, so they wait in the queue in the order they were made.
  RequestWindowPlacement();
  RequestMainWindowClose();
  Message m;
  ASSERT_TRUE(platform::PeekMessage(&m, 0, 0, true));
  EXPECT_EQ(m.message, kWmPlaceWindow);
  ASSERT_TRUE(platform::PeekMessage(&m, 0, 0, true));
  EXPECT_EQ(m.message, kWmClose);
}

}  // namespace
