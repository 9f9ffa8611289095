#include "ui/overlay_window.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/settings.h"
#include "input/mkb_frame.h"
#include "tests/input/gamepad_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_frame_harness.h"
#include "title/cheats.h"
#include "title/game_descriptor.h"
#include "title/title_settings.h"
#include "ui/overlay_state.h"

namespace {

namespace gp = platform::gamepad;
using test_support::ReadFile;

constexpr int kButtonBack = 4, kButtonLeftStick = 7, kButtonRightShoulder = 10, kButtonDpadDown = 12;

// The overlay drawn as Present draws it, on a context without a GPU.
class OverlayWindowTest : public test_input::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    ResetSettingsForTest();
    ResetOverlayForTest();
    SetOverlayOpen(false);
  }
  void TearDown() override {
    SetOverlayOpen(false);
    ResetOverlayForTest();
    ResetSettingsForTest();
    GamepadTest::TearDown();
  }
  void Press(uint32_t pad, std::initializer_list<int> buttons) {
    for (int b : buttons) gp::SetVirtualButton(pad, b, true);
    Tick();
    HandleOverlayPadChord(0, GetPadState(0));  // the title's pad filter
    ui.Frame();
    for (int b : buttons) gp::SetVirtualButton(pad, b, false);
    Tick();
    HandleOverlayPadChord(0, GetPadState(0));
    ui.Frame();
  }

  test_support::TempDir dir;
  test_support::ScopedEnv settings_path{"XBE_SETTINGS_PATH", (dir / "settings.toml").string()};
  test_support::ScopedEnv exe_dir{"XBE_EXE_DIR", dir.path().string()};
  test_support::ScopedEnv no_update_feed{"ZEMTAR_UPDATE_MOCK_JSON", std::nullopt};
  // No start-up check: its network thread could still be starting TLS
  // while the test program exits.
  test_support::ScopedEnv no_update_check{"ZEMTAR_DISABLE_UPDATE_CHECK", "1"};
  ui_test::UiFrameHarness ui{1280, 720, [] { settings_ui::Draw(60.0); }};
};

TEST_F(OverlayWindowTest, ChordOpensTabsSwitchAndAChangeIsSavedLive) {
  const uint32_t pad = Attach();
  ui.Frame();
  EXPECT_EQ(ui_test::UiFrameHarness::FindWindow("Live Settings"), nullptr);
  Press(pad, {kButtonBack, kButtonLeftStick});
  ASSERT_TRUE(IsOverlayOpen());
  ui.Frame();
  ASSERT_NE(ui_test::UiFrameHarness::FindWindow("Live Settings"), nullptr);
  Press(pad, {kButtonRightShoulder});
  Press(pad, {kButtonRightShoulder});
  EXPECT_EQ(GetOverlayState().tab, 2);  // Audio

  ASSERT_TRUE(ui.Click("OverlayTabBody", "Mute Audio"));
  EXPECT_TRUE(GetSettings().audio_mute);
  EXPECT_NE(ReadFile(dir / "settings.toml").find("audio_mute = true"), std::string::npos);

  ASSERT_TRUE(ui.Click("Live Settings", "Resume Game (F1)"));
  EXPECT_FALSE(IsOverlayOpen());
  ui.Frame();
  EXPECT_EQ(ui_test::UiFrameHarness::FindWindow("Live Settings"), nullptr);
}

// The game window's frames start in the renderer, headless without any
// input back end: the merged pad word alone moves the navigation there, and
// a back end's raw stick reading never does.
TEST_F(OverlayWindowTest, ThePadNavigatesInFramesTheRendererStarts) {
  const uint32_t pad = Attach();
  ui.Frame();
  Press(pad, {kButtonBack, kButtonLeftStick});
  ASSERT_TRUE(IsOverlayOpen());
  ImGuiIO& io = ImGui::GetIO();
  float stick_seen = -1.0f;
  const auto frame = [&] {
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    io.NavInputs[ImGuiNavInput_LStickDown] = 1.0f;
    ImGui::NewFrame();
    stick_seen = io.NavInputs[ImGuiNavInput_LStickDown];
    settings_ui::Draw(60.0);
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(stick_seen, 0.0f);
  const ImGuiID before = GImGui->NavId;
  std::vector<ImGuiID> visited;
  for (int press = 0; press < 3; ++press) {
    gp::SetVirtualButton(pad, kButtonDpadDown, true);
    Tick();
    frame();
    frame();
    gp::SetVirtualButton(pad, kButtonDpadDown, false);
    Tick();
    frame();
    frame();
    visited.push_back(GImGui->NavId);
  }
  EXPECT_NE(visited.back(), before);
  EXPECT_NE(visited[2], visited[1]);
  EXPECT_NE(visited[1], visited[0]);
}

TEST_F(OverlayWindowTest, KeyboardDrivesTheSettingsWindow) {
  SetOverlayOpen(true);
  GetOverlayState().tab = 1;  // Display & GPU
  GetOverlayState().tab_requested = true;
  ui.Frame();
  ui.Frame();
  GetSettings().fps_cap = 60;
  // The list opens under the mouse; the keys choose in it.
  ASSERT_TRUE(ui.Click("OverlayTabBody", "Frame Rate Cap"));
  ui.Frame();
  ui.Key(0x26);  // Up: the 30 FPS item of the open list
  ui.Key(0x20);  // Space picks it
  EXPECT_EQ(GetSettings().fps_cap, 30u);
  EXPECT_NE(ReadFile(dir / "settings.toml").find("fps_cap = 30"), std::string::npos);
}

// Every tab as a user sees it: the window's own background hides the game
// behind it (a translucent one let the game's shapes show through as boxes
// beside the tabs), the footer fits under the tab body so the window itself
// never scrolls, and nothing in the body runs past its right edge.
TEST_F(OverlayWindowTest, EveryTabFitsAnOpaqueWindow) {
  SetOverlayOpen(true);
  for (int tab = 0; tab < 6; ++tab) {
    SCOPED_TRACE(tab);
    GetOverlayState().tab = tab;
    GetOverlayState().tab_requested = true;
    ui.Frame();
    ui.Frame();  // sized-to-content children settle on the second frame
    ASSERT_EQ(GetOverlayState().tab, tab);
    ImGuiWindow* window = ui_test::UiFrameHarness::FindWindow("Live Settings");
    ImGuiWindow* body = ui_test::UiFrameHarness::FindWindow("OverlayTabBody");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(body, nullptr);

    EXPECT_EQ(ui_test::UiFrameHarness::BackgroundAlpha(window), 255u);

    EXPECT_EQ(window->ScrollMax.y, 0.0f);
    EXPECT_LE(body->DC.CursorMaxPos.x, body->ContentRegionRect.Max.x + 0.5f)
        << "content ends " << body->DC.CursorMaxPos.x - body->ContentRegionRect.Max.x << " px past the body";
  }
}

TEST_F(OverlayWindowTest, QuickCheatsOpenTheCheatsTabWhereAToggleIsSavedAndPilled) {
  ResetCheatsForTest();
  // The program's descriptor writes the title's sections, [cheats] among them.
  GameDescriptor title = BaseGameDescriptor();
  title.save_settings = SaveTitleSettings;
  SetGameDescriptorForTest(&title);
  ToggleQuickCheats();  // F2
  ui.Frame();
  ui.Frame();
  EXPECT_EQ(GetOverlayState().tab, 5);
  ASSERT_NE(ui_test::UiFrameHarness::FindWindow("ZemtarCheatStatusCard"), nullptr);
  // The first toggle: in the grid table, under the row's pushed index.
  ImGuiWindow* body = ui_test::UiFrameHarness::FindWindow("OverlayTabBody");
  ASSERT_NE(body, nullptr);
  const int row = 0;
  const ImGuiID toggle = ImHashStr("God Mode (Invulnerable)", 0,
                                   ImHashData(&row, sizeof(row), body->GetID("##ZemtarCheatTogglesGrid")));
  ASSERT_TRUE(ui.Click("OverlayTabBody", toggle));
  EXPECT_TRUE(IsCheatEnabled(0));
  EXPECT_NE(ReadFile(dir / "settings.toml").find("god_mode = true"), std::string::npos);
  ToggleQuickCheats();  // F2 again closes it
  ui.Frame();
  ui.Frame();
  EXPECT_FALSE(IsOverlayOpen());
  EXPECT_NE(ui_test::UiFrameHarness::FindWindow("##ZemtarActiveCheatsHud"), nullptr);
  SetGameDescriptorForTest(nullptr);
  ResetCheatsForTest();
}

}  // namespace
