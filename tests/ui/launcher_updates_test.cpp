/*
 * Drives the launcher and the in-game settings overlay through an update offer, using the updater
 * fixture's server. Publish routes a release JSON for v2.0.0 whose single asset is the zip served
 * by the same server. Each test then runs a check, draws frames through the harness and clicks
 * named buttons, and finally checks the launcher's status text, the updater snapshot or the
 * dismissed-tag preference. Settings and that preference are global, so SetUp and TearDown reset
 * both around every test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings.h"
#include "tests/support/zip_builder.h"
#include "tests/ui/ui_frame_harness.h"
#include "tests/updater/updater_fixture.h"
#include "ui/launcher_state.h"
#include "ui/overlay_state.h"
#include "ui/overlay_window.h"
#include "ui/ui_prefs.h"
#include "updater/sha256.h"

namespace {

namespace fs = std::filesystem;
using test_support::ZipEntry;
using zemtar::UpdateState;

// The launcher and the overlay against a local HTTPS release service.
class LauncherUpdatesTest : public updater_test::UpdaterServerTest {
 protected:
  void SetUp() override {
    UpdaterServerTest::SetUp();
    ResetSettingsForTest();
    GetUiPrefs()->dismissed_update_tag.clear();
    // Built per test so that Publish hashes and sizes exactly the bytes the asset route serves.
    zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar-v2/Zemtar", std::string(5000, 'x'), ""}});
    server.Route("/assets1/Zemtar-linux64.zip", {200, zip, {}, true, false});
  }
  void TearDown() override {
    GetUiPrefs()->dismissed_update_tag.clear();
    ResetSettingsForTest();
    UpdaterServerTest::TearDown();
  }
  // A release v2.0.0 whose archive is on the trusted asset host.
  void Publish(bool with_digest) {
    // With a digest, the JSON gains a "digest":"sha256:<hex>" field over the served zip; without
    // it the field is absent and the update is refused.
    const std::string digest = with_digest ? ",\"digest\":\"sha256:" + zemtar::Sha256Hex(zip.data(), zip.size()) + "\"" : "";
    server.Route(Api("/releases/latest"),
                 {200,
                  "{\"tag_name\":\"v2.0.0\",\"name\":\"Zemtar 2\",\"body\":\"Faster \\u2022 fixes\",\"html_url\":\"" +
                      Web("/releases/tag/v2.0.0") + "\",\"assets\":[{\"name\":\"Zemtar-linux64.zip\",\"browser_download_url\":\"" +
                      server.base_url() + "/assets1/Zemtar-linux64.zip\",\"size\":" + std::to_string(zip.size()) + digest + "}]}",
                  {},
                  true,
                  false});
  }
  void Draw() {
    // The harness calls this every frame; setting overlay to true swaps the launcher frame for the
    // settings overlay.
    if (overlay) settings_ui::Draw(60.0);
    else launcher_ui::DrawLauncherFrame(state, nullptr, 1.0f);
  }

  // Declared before ui, so the settings path is set before the harness is built and stays set
  // until after it is destroyed.
  test_support::ScopedEnv settings_path{"XBE_SETTINGS_PATH", (dir / "settings.toml").string()};
  std::string zip;
  launcher_ui::LauncherState state;
  bool overlay = false;
  ui_test::UiFrameHarness ui{1180, 740, [this] { Draw(); }};
};

TEST_F(LauncherUpdatesTest, AvailableReleaseIsDownloadedStagedAndItsApplyFailureReported) {
  Publish(true);
  // The false argument makes this a check that is not manual, the kind the overlay test expects to
  // toast.
  EXPECT_EQ(RunCheck(false).state, UpdateState::UpdateAvailable);
  ui.Frame();
  ui.Frame();
  ASSERT_NE(ui_test::UiFrameHarness::FindWindow("LauncherUpdateAlertCard"), nullptr);
  ASSERT_TRUE(ui.Click("LauncherUpdateAlertCard", "Update Now"));
  EXPECT_EQ(state.status_text, "Downloading & staging Zemtar-linux64.zip...");
  // Download and staging run on the updater's worker; the status text shows the staged result only
  // after the worker finishes and a frame has run.
  WaitForWorker();
  ui.Frame();
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, UpdateState::ReadyToRestart);
  EXPECT_EQ(state.status_text, "Update v2.0.0 verified & staged! Click 'Restart & Apply Update' to install.");

  // The staged program went missing: the apply step says so and the
  // launcher stays open.
  fs::remove(zemtar::Updater().staged_payload_dir / "Zemtar");
  ASSERT_TRUE(ui.Click("LauncherUpdateAlertCard", "Restart & Apply Update"));
  EXPECT_EQ(state.status_text, "Staged executable missing. Please re-run Check for Updates.");
  // The failed apply sets neither exit_requested nor launch.
  EXPECT_FALSE(state.exit_requested);
  EXPECT_FALSE(state.launch);
}

TEST_F(LauncherUpdatesTest, ReleaseWithoutDigestIsRefusedWithItsMessage) {
  Publish(false);
  RunCheck(false);
  ui.Frame();
  ui.Frame();
  ASSERT_TRUE(ui.Click("LauncherUpdateAlertCard", "Update Now"));
  // Using rfind at position 0 is a starts-with check, because the refusal message continues after
  // this sentence.
  EXPECT_EQ(state.status_text.rfind("This release has no SHA-256 digest", 0), 0u) << state.status_text;
  // The missing digest is caught before any download starts.
  EXPECT_NE(zemtar::GetUpdateStatusSnapshot().state, UpdateState::Downloading);
}

TEST_F(LauncherUpdatesTest, DismissHidesTheCardUntilAManualCheck) {
  Publish(true);
  RunCheck(false);
  ui.Frame();
  ui.Frame();
  ASSERT_TRUE(ui.Click("LauncherUpdateAlertCard", "Dismiss"));
  // Dismiss stores the release tag in the UI prefs and marks the launcher state dirty; from the
  // next frame on, the card is absent.
  EXPECT_EQ(GetUiPrefs()->dismissed_update_tag, "v2.0.0");
  EXPECT_TRUE(state.dirty);
  ui.Frame();
  EXPECT_EQ(ui_test::UiFrameHarness::FindWindow("LauncherUpdateAlertCard"), nullptr);

  // The text after ## is only part of the button's ImGui ID; a manual check clears the dismissed
  // tag, so the v2.0.0 card returns.
  ASSERT_TRUE(ui.Click("##ZemtarLauncherRoot", "Check for Updates##LauncherHdrUpd"));
  WaitForWorker();
  ui.Frame();
  ui.Frame();
  EXPECT_EQ(GetUiPrefs()->dismissed_update_tag, "");
  EXPECT_EQ(state.status_text, "Update available: v2.0.0");
  EXPECT_NE(ui_test::UiFrameHarness::FindWindow("LauncherUpdateAlertCard"), nullptr);
}

TEST_F(LauncherUpdatesTest, OverlayToastsAnAutomaticFind) {
  ResetOverlayForTest();
  Publish(true);
  RunCheck(false);
  overlay = true;
  ui.Frame();
  ui.Frame();
  EXPECT_NE(ui_test::UiFrameHarness::FindWindow("##ZemtarUpdateAvailableToast"), nullptr);
  // The overlay state is global, so it is reset again for the tests that follow.
  ResetOverlayForTest();
}

}  // namespace
