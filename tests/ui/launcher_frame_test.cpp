#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/settings.h"
#include "app/settings_file.h"
#include "base/command_line.h"
#include "files/disc_image.h"
#include "files/image_choice.h"
#include "platform/dialog/file_dialog.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "platform/gamepad/gamepad.h"
#include "platform/window/window.h"
#include "tests/files/game_disc_fixture.h"
#include "tests/input/gamepad_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_frame_harness.h"
#include "ui/imgui_window_input.h"
#include "ui/launcher_state.h"
#include "ui/pad_nav.h"
#include "ui/ui_style.h"

namespace {

namespace gp = platform::gamepad;
using test_support::ReadFile;

constexpr float kWidth = 1180, kHeight = 740;
constexpr int kButtonStart = 6, kButtonLeftShoulder = 9, kButtonRightShoulder = 10, kButtonA = 0,
              kButtonDpadDown = 12;

// One launcher frame after another on a Dear ImGui context without a GPU,
// with the settings file in a temporary folder and virtual pads.
class LauncherFrameTest : public test_input::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    ResetSettingsForTest();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ApplyUiStyle(1.0f);
    LoadUiFonts(io, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ui::InitImGuiWindowInput();
    PrimePadNav(true);
    RefreshLauncherDiscStatus(state);
  }
  void TearDown() override {
    files::ChooseIsoPathForRun({});
    files::InstallDiscImage(nullptr);
    platform::SetOpenFileDialogResponder(nullptr);
    CancelRebindCapture();
    ResetPadNav(ImGui::GetIO());
    ImGui::DestroyContext();
    ResetSettingsForTest();
    GamepadTest::TearDown();
  }

  // One frame; the text its main panel draws, line by line (Dear ImGui's
  // log of a window goes to the clipboard when the window ends).
  std::string Frame() {
    Tick();
    ui::ImGuiWindowInputNewFrame(uint32_t(kWidth * scale), uint32_t(kHeight * scale));
    ImGui::NewFrame();
    std::string text;
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = &text;
    io.SetClipboardTextFn = [](void* out, const char* logged) { *static_cast<std::string*>(out) = logged; };
    ImGui::LogToClipboard();
    launcher_ui::DrawLauncherFrame(state, nullptr, scale);
    ImGui::LogFinish();
    io.ClipboardUserData = nullptr;
    ImGui::Render();
    return text;
  }
  void Input(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    ui::ImGuiWindowInputHandler(1, message, wparam, lparam);
  }
  static intptr_t Point(float x, float y) { return intptr_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16); }

  ImGuiID RootItem(const char* label) {
    ImGuiWindow* root = ImGui::FindWindowByName("##ZemtarLauncherRoot");
    return root != nullptr ? root->GetID(label) : 0;
  }
  // Moves the mouse down a column until the item is hovered; false when
  // it never is.
  bool HoverItem(ImGuiID id, float x) {
    for (float y = 4; y < kHeight; y += 6) {
      Input(platform::kWmMouseMove, 0, Point(x, y));
      Frame();
      if (GImGui->HoveredId == id) {
        position = ImVec2(x, y);
        return true;
      }
    }
    return false;
  }
  // The same for an item of a child window (a card), anywhere in it.
  bool HoverChildItem(const char* child, const char* label) {
    ImGuiWindow* window = ui_test::UiFrameHarness::FindWindow(child);
    if (window == nullptr) return false;
    const ImGuiID id = window->GetID(label);
    const ImRect area = window->InnerClipRect;
    for (float y = area.Min.y + 3; y < area.Max.y; y += 7)
      for (float x = area.Min.x + 6; x < area.Max.x; x += 30) {
        Input(platform::kWmMouseMove, 0, Point(x, y));
        Frame();
        if (GImGui->HoveredId == id) {
          position = ImVec2(x, y);
          return true;
        }
      }
    return false;
  }
  void Click() {
    Input(platform::kWmLButtonDown, 0, Point(position.x, position.y));
    Frame();
    Input(platform::kWmLButtonUp, 0, Point(position.x, position.y));
    Frame();
  }
  void Press(uint32_t pad, int button) {
    gp::SetVirtualButton(pad, button, true);
    Frame();
    gp::SetVirtualButton(pad, button, false);
    Frame();
  }

  test_support::TempDir dir;
  test_support::ScopedEnv settings_path{"XBE_SETTINGS_PATH", (dir / "settings.toml").string()};
  test_support::ScopedEnv exe_dir{"XBE_EXE_DIR", dir.path().string()};
  test_support::ScopedEnv no_update_feed{"ZEMTAR_UPDATE_MOCK_JSON", std::nullopt};
  launcher_ui::LauncherState state;
  ImVec2 position;
  float scale = 1.0f;  // the display scale; the window grows with it
};

TEST_F(LauncherFrameTest, PadShoulderButtonsSwitchTabsAndStartPlaysOnlyWithADisc) {
  const uint32_t pad = Attach();
  Frame();
  EXPECT_EQ(state.tab, 0);
  Press(pad, kButtonLeftShoulder);
  EXPECT_EQ(state.tab, 5);
  Press(pad, kButtonRightShoulder);
  Press(pad, kButtonRightShoulder);
  EXPECT_EQ(state.tab, 1);
  // Both shoulders in one frame leave the tab where it was.
  gp::SetVirtualButton(pad, kButtonLeftShoulder, true);
  gp::SetVirtualButton(pad, kButtonRightShoulder, true);
  Frame();
  EXPECT_EQ(state.tab, 1);
  gp::SetVirtualButton(pad, kButtonLeftShoulder, false);
  gp::SetVirtualButton(pad, kButtonRightShoulder, false);
  Frame();

  ASSERT_FALSE(state.disc_ready);  // no image anywhere
  Press(pad, kButtonStart);
  EXPECT_FALSE(state.launch);
  state.disc_ready = true;
  state.browser.open = true;  // shortcuts wait while the browser is open
  Press(pad, kButtonRightShoulder);
  Press(pad, kButtonStart);
  EXPECT_EQ(state.tab, 1);
  EXPECT_FALSE(state.launch);
  state.browser.open = false;
  Press(pad, kButtonStart);
  EXPECT_TRUE(state.launch);
}

TEST_F(LauncherFrameTest, KeyTakenByTheControlsTabIsSavedByTheSaveButton) {
  state.tab = 4;
  state.tab_requested = true;
  Frame();
  MkbState& mkb = GetMkbState();
  {
    std::lock_guard lock(mkb.mutex);
    mkb.rebind_row = 0;
    mkb.rebind_col = 1;
    mkb.rebind_ui_frame = ImGui::GetFrameCount();
  }
  Frame();
  Input(platform::kWmKeyDown, 'K', 0);
  Frame();
  Input(platform::kWmKeyUp, 'K', 0);
  {
    std::lock_guard lock(mkb.mutex);
    EXPECT_EQ(mkb.rebind_row, -1);
    EXPECT_EQ(KeyName(mkb.bindings[0].secondary), "K");
  }
  EXPECT_TRUE(state.dirty);

  // The footer's Save Settings button writes the file and goes away.
  state.tab = 3;  // leaving the tab also ends any capture
  state.tab_requested = true;
  GetSettings().master_volume = 42;
  ASSERT_TRUE(HoverItem(RootItem("Save Settings"), 80));
  Click();
  EXPECT_FALSE(state.dirty);
  EXPECT_EQ(state.status_text, "Settings saved to settings.toml.");
  EXPECT_NE(ReadFile(dir / "settings.toml").find("master_volume = 42"), std::string::npos);
  EXPECT_FALSE(HoverItem(RootItem("Save Settings"), 80));
}

TEST_F(LauncherFrameTest, AFailedSaveIsReportedAndKeepsTheEdits) {
  // A folder where the file should be: the save cannot replace it.
  std::filesystem::create_directories(dir / "settings.toml");
  test_support::WriteFile(dir / "settings.toml" / "keep", "master_volume = 7\n");
  state.dirty = true;
  GetSettings().master_volume = 55;
  Frame();
  ASSERT_TRUE(HoverItem(RootItem("Save Settings"), 80));
  Click();
  EXPECT_TRUE(state.dirty);
  EXPECT_NE(state.status_text.find("Could not save settings.toml"), std::string::npos);
  // What could not be written and why, also where no log can be written.
  EXPECT_NE(state.status_text.find("cannot replace " + (dir / "settings.toml").string() + ": Is a directory"),
            std::string::npos)
      << state.status_text;
  EXPECT_EQ(ReadFile(dir / "settings.toml" / "keep"), "master_volume = 7\n");
  ASSERT_TRUE(HoverItem(RootItem("Save Settings"), 80));  // still offered
}

TEST_F(LauncherFrameTest, PlayButtonAndExitEndTheLauncher) {
  Frame();
  ASSERT_TRUE(HoverItem(RootItem("PLAY ZEMTAR (Start)"), kWidth - 300));
  Click();
  EXPECT_TRUE(state.launch);
  state.launch = false;
  ASSERT_TRUE(HoverItem(RootItem("Exit"), kWidth - 100));
  Click();
  EXPECT_TRUE(state.exit_requested);
}

// A tab acts on the press. A quick click (a touchpad tap) often comes whole
// between two frames, and so can the move onto the tab before it: the tab
// still switches.
TEST_F(LauncherFrameTest, AClickBetweenTwoFramesSwitchesTheTab) {
  Frame();
  const ImGuiID bar = RootItem("LauncherTabBar");
  ASSERT_TRUE(HoverItem(ImHashStr("Audio", 0, bar), 480));
  Input(platform::kWmLButtonDown, 0, Point(position.x, position.y));
  Input(platform::kWmLButtonUp, 0, Point(position.x, position.y));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(state.tab, 3);

  Input(platform::kWmMouseMove, 0, Point(560, position.y));  // onto Controls
  Input(platform::kWmLButtonDown, 0, Point(560, position.y));
  Input(platform::kWmLButtonUp, 0, Point(560, position.y));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(state.tab, 4);
}

// At every display scale the tab row, the tab's content and the footer fit
// the window: the root window, which shows no scroll bar, never scrolls, so
// nothing under the PLAY button is cut off.
TEST_F(LauncherFrameTest, EveryTabFitsTheWindowAtEachScale) {
  for (const float s : {1.0f, 1.5f, 2.0f}) {
    scale = s;
    ApplyUiStyle(s);
    LoadUiFonts(ImGui::GetIO(), s);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int tab = 0; tab < 6; ++tab) {
      SCOPED_TRACE(testing::Message() << "scale " << s << " tab " << tab);
      state.tab = tab;
      state.tab_requested = true;
      Frame();
      Frame();
      const ImGuiWindow* root = ImGui::FindWindowByName("##ZemtarLauncherRoot");
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->ScrollMax.y, 0.0f);
    }
  }
}

TEST_F(LauncherFrameTest, BrowserShowsWhyAnImageFailsWithPadNavigation) {
  const uint32_t pad = Attach();
  test_support::WriteFile(dir / "broken.iso", std::string(4096, 'z'));
  OpenDiscImageBrowser(state.browser, dir.path());
  state.browser.focus_first_row = true;
  Frame();
  Frame();
  Press(pad, kButtonA);  // activates the focused first row
  ASSERT_EQ(state.browser.selected, 0);
  ASSERT_TRUE(state.browser.check_done);
  EXPECT_FALSE(state.browser.check.ok);
  EXPECT_FALSE(state.browser.check.error.empty());
  EXPECT_TRUE(GetSettings().iso_path.empty());
  Press(pad, 1);  // B closes the browser
  EXPECT_FALSE(state.browser.open);
}

// The browser covers the launcher's cards: none of their text shows through.
TEST_F(LauncherFrameTest, BrowserHidesTheLauncherBehindIt) {
  OpenDiscImageBrowser(state.browser, dir.path());
  Frame();
  const ImGuiWindow* browser = ImGui::FindWindowByName("Select Zemtar Xbox Disc Image (.xiso.iso / .iso)");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(ui_test::UiFrameHarness::BackgroundAlpha(browser), 255u);
}

// An image given for the run that fails its check is the one shown: its
// code, its message and its path, and Start cannot play it.
TEST_F(LauncherFrameTest, ARefusedImageGivenForTheRunIsShownWithItsReason) {
  test_support::WriteFile(dir / "garbage.iso", std::string(8192, 'g'));
  const std::string missing = (dir / "missing.iso").string(), garbage = (dir / "garbage.iso").string();
  struct Case {
    std::string path;
    const char* code;
    const char* words;  // of the check's message
  } cases[] = {{missing, "ERR_NOT_FOUND", "does not exist"}, {garbage, "ERR_NOT_XISO", "no Xbox disc image"}};
  const uint32_t pad = Attach();
  for (const Case& c : cases) {
    SetRawCommandLine(Utf8ToWide("zemtar --iso " + c.path));
    RefreshLauncherDiscStatus(state);
    SetRawCommandLine(u"zemtar");
    EXPECT_TRUE(state.disc_checked) << c.path;
    EXPECT_FALSE(state.disc_ready) << c.path;
    EXPECT_EQ(state.disc_check.code, c.code);
    EXPECT_NE(state.disc_check.error.find(c.words), std::string::npos) << state.disc_check.error;
    EXPECT_EQ(state.disc_path, c.path);
    Frame();
    Press(pad, kButtonStart);
    EXPECT_FALSE(state.launch);
  }
}

// The disc card names the image it checked: the one given for the run when
// there is one (whatever the settings hold), else the configured one.
TEST_F(LauncherFrameTest, TheDiscCardNamesTheImageItChecked) {
  const std::vector<uint8_t> xbe = test_support::TestXbe();
  test_support::AcceptingDescriptor accepting({test_support::DigestOf(xbe)});
  const std::string given = (dir / "given.iso").string(), configured = (dir / "configured.iso").string();
  ASSERT_TRUE(test_support::WriteGameDisc(given, xbe));
  ASSERT_TRUE(test_support::WriteGameDisc(configured, xbe));
  struct Case {
    std::string iso_path;
    bool given_for_run;
    std::string shown;
  } cases[] = {{"", true, given}, {configured, true, given}, {configured, false, configured}};
  for (const Case& c : cases) {
    GetSettings().iso_path = c.iso_path;
    SetRawCommandLine(c.given_for_run ? Utf8ToWide("zemtar --iso " + given) : u"zemtar");
    RefreshLauncherDiscStatus(state);
    SetRawCommandLine(u"zemtar");
    ASSERT_TRUE(state.disc_checked && state.disc_check.ok) << state.disc_check.error;
    EXPECT_NE(Frame().find("\nConfigured Disc: " + c.shown + "\n"), std::string::npos)
        << "iso_path '" << c.iso_path << "', given for the run: " << c.given_for_run;
  }
}

// A disc chosen in the launcher, in its own browser or the system's dialog,
// is the disc of this run even where --iso or XBE_ISO_PATH named one the
// check refused: the card shows it, Start plays it and the game boots it.
TEST_F(LauncherFrameTest, ADiscChosenInTheLauncherIsTheDiscOfThisRun) {
  const std::vector<uint8_t> xbe = test_support::TestXbe();
  test_support::AcceptingDescriptor accepting({test_support::DigestOf(xbe)});
  const std::filesystem::path refused = dir / "somefolder", chosen = dir / "chosen.iso";
  std::filesystem::create_directories(refused);
  ASSERT_TRUE(test_support::WriteGameDisc(chosen.string(), xbe));
  platform::SetOpenFileDialogResponder([&](const platform::OpenFileDialogRequest&, std::string* path) {
    *path = chosen.string();
    return true;
  });
  struct Case {
    const char* name;
    bool by_environment;  // else on the command line
    bool in_app_browser;  // else the system file dialog
  } cases[] = {{"--iso, in-app browser", false, true},
               {"--iso, system dialog", false, false},
               {"XBE_ISO_PATH, in-app browser", true, true}};
  const uint32_t pad = Attach();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::ChooseIsoPathForRun({});
    GetSettings().iso_path = std::string();
    test_support::ScopedEnv env("XBE_ISO_PATH",
                                c.by_environment ? std::optional<std::string>(refused.string()) : std::nullopt);
    SetRawCommandLine(c.by_environment ? u"zemtar" : Utf8ToWide("zemtar --iso " + refused.string()));
    RefreshLauncherDiscStatus(state);
    ASSERT_FALSE(state.disc_ready);
    Frame();
    if (c.in_app_browser) {
      ASSERT_TRUE(HoverChildItem("DiscCard", "Browse Disc Image (In-App Gamepad/Touch)"));
      Click();
      ASSERT_TRUE(state.browser.open);
      state.browser.focus_first_row = true;
      Frame();
      Press(pad, kButtonDpadDown);  // past the refused folder to the image
      Press(pad, kButtonA);
      ASSERT_TRUE(state.browser.check_done);
      ASSERT_EQ(state.browser.highlighted_path, chosen);
      ASSERT_TRUE(HoverChildItem("Select Zemtar Xbox Disc Image", "Select Verified Disc Image (A)"));
      Click();
      EXPECT_FALSE(state.browser.open);
    } else {
      ASSERT_TRUE(HoverChildItem("DiscCard", "System File Dialog..."));
      Click();
    }
    EXPECT_EQ(GetSettings().iso_path.Get(), chosen.string());  // and kept for the next start
    EXPECT_TRUE(state.disc_ready);
    EXPECT_NE(Frame().find("\nConfigured Disc: " + chosen.string() + "\n"), std::string::npos);
    EXPECT_EQ(files::RequestedIsoPath(), chosen);
    files::SelectedGameImage image;
    ASSERT_TRUE(files::SelectGameImage(image));
    EXPECT_EQ(image.xbe_bytes, xbe);
    ASSERT_NE(files::GetDiscImage(), nullptr);
    EXPECT_EQ(files::GetDiscImage()->path, chosen.string());
    files::InstallDiscImage(nullptr);
    Press(pad, kButtonStart);
    EXPECT_TRUE(state.launch);
    state.launch = false;
  }
  SetRawCommandLine(u"zemtar");
}

// Without zenity or kdialog the button opens the launcher's own browser.
TEST_F(LauncherFrameTest, SystemFileDialogFallsBackToTheOwnBrowser) {
  test_support::ScopedEnv no_x{"DISPLAY", std::nullopt};
  test_support::ScopedEnv no_wayland{"WAYLAND_DISPLAY", std::nullopt};
  ASSERT_FALSE(platform::FileChooserAvailable());
  Frame();
  ASSERT_TRUE(HoverChildItem("DiscCard", "System File Dialog..."));
  Click();
  EXPECT_TRUE(state.browser.open);
}

}  // namespace
