/*
 * Connects the launcher's status lines, settings and update alert card to the updater's shared
 * status. Each frame, FollowUpdateState compares the updater snapshot with last_update_state and
 * writes one message when a manual check finishes or a download ends. CheckForUpdatesFromLauncher
 * and the card's download action set the fields it watches. Applying a staged update saves unsaved
 * settings first, then asks the main loop to exit without launching.
 */
#include <imgui.h>

#include <cstdlib>

#include "app/settings_file.h"
#include "ui/launcher_state.h"
#include "ui/ui_prefs.h"
#include "ui/update_widgets.h"
#include "updater/apply_script.h"
#include "updater/release_urls.h"
#include "updater/update_download.h"

namespace launcher_ui {
namespace {

using zemtar::UpdateState;

std::string CleanedMessage(const std::string& message) { return SanitizeUiText(message, true, 140); }

bool MockFeedInUse() {
  const char* mock = std::getenv("ZEMTAR_UPDATE_MOCK_JSON");
  return mock != nullptr && mock[0] != 0;
}

}  // namespace

void FollowUpdateState(LauncherState& state, const zemtar::UpdateStatusSnapshot& status) {
  const UpdateState now = status.state;
  // Relies on the enum order placing finished check results at or after UpToDate; clearing the
  // pending flag here makes this report once per manual check.
  if (uint8_t(now) >= uint8_t(UpdateState::UpToDate) && state.manual_check_pending) {
    state.manual_check_pending = false;
    if (now == UpdateState::Error) {
      state.status_text = status.status_message.empty() ? "Update check failed (network error)."
                                                        : CleanedMessage(status.status_message);
    } else if (now == UpdateState::UpdateAvailable) {
      // Prefers the release tag; with no tag, a version of 2.0 gives "Update available: v2.0".
      state.status_text = "Update available: " +
                          (status.latest_tag.empty() ? "v" + status.latest_version : status.latest_tag);
    } else if (now == UpdateState::UpToDate) {
      state.status_text = "Up to date (v1.2.3)";
    }
  } else if (state.last_update_state == UpdateState::Downloading) {
    if (now == UpdateState::Error)
      state.status_text = status.status_message.empty() ? "Self-update download/staging failed."
                                                        : CleanedMessage(status.status_message);
    else if (now == UpdateState::ReadyToRestart)
      state.status_text = "Update " + status.latest_tag +
                          " verified & staged! Click 'Restart & Apply Update' to install.";
  }
  state.last_update_state = now;
}

void CheckForUpdatesFromLauncher(LauncherState& state) {
  UiPrefs& prefs = *GetUiPrefs();
  // Clearing the dismissed tag lets the alert card show again for that release; the change is
  // marked for saving only when no mock feed is in use.
  if (!prefs.dismissed_update_tag.empty()) {
    prefs.dismissed_update_tag.clear();
    if (!MockFeedInUse()) state.dirty = true;
  }
  state.manual_check_pending = true;
  state.status_text = "Checking GitHub Releases for updates...";
  zemtar::StartUpdateCheck(true);
}

void ApplyStagedUpdateFromLauncher(LauncherState& state, bool from_tools_tab) {
  // Messages go to the Tools tab line or to the main status line, depending on where the request
  // came from.
  std::string& line = from_tools_tab ? state.tools_status : state.status_text;
  if (state.dirty || state.disc_ready) {
    // A save that fails keeps the launcher open: starting the update would
    // end the program and lose the edits.
    if (!SaveLauncherSettings(state, line)) return;
  }
  // On success the launcher closes without starting the game, since exit_requested is set while
  // launch stays false.
  if (zemtar::LaunchApplyHelper()) {
    state.launch = false;
    state.exit_requested = true;
    return;
  }
  const std::string message = zemtar::GetUpdateStatusSnapshot().status_message;
  line = message.empty() ? "Failed to launch staged update helper." : CleanedMessage(message);
}

bool DrawLauncherUpdateAlertIfNeeded(LauncherState& state, const zemtar::UpdateStatusSnapshot& status,
                                     float scale) {
  // The dismissed tag from the UI prefs is passed so the visibility check can hide a release the
  // user dismissed.
  if (!IsUpdateAlertVisible(status, GetUiPrefs()->dismissed_update_tag)) return false;
  UpdateAlertActions actions;
  actions.in_launcher = true;
  actions.scale = scale;
  // The actions capture state and status by reference, so they act on this call's arguments.
  actions.download = [&state, &status] {
    if (zemtar::StartStagingDownload()) {
      state.status_text = "Downloading & staging " +
                          (status.asset_name.empty() ? status.latest_tag : status.asset_name) + "...";
      // A download that ends before the next frame is still reported.
      state.last_update_state = zemtar::UpdateState::Downloading;
      return;
    }
    const std::string message = zemtar::GetUpdateStatusSnapshot().status_message;
    state.status_text = message.empty() ? "Could not start self-update download." : CleanedMessage(message);
  };
  actions.restart_and_apply = [&state] { ApplyStagedUpdateFromLauncher(state, false); };
  actions.open_release_page = [&state](const std::string& url) {
    // An empty URL falls back to the general releases page.
    const std::string target = url.empty() ? zemtar::ReleasesPageUrl() : url;
    zemtar::OpenReleasePage(target);
    state.status_text = "Opened release page in browser: " + target;
  };
  actions.dismiss = [&state](const std::string& tag) {
    // Storing the tag and marking the state dirty lets the dismissal last once the settings are
    // saved.
    GetUiPrefs()->dismissed_update_tag = tag;
    state.dirty = true;
    state.status_text = "Dismissed update alert for " + tag + " (click 'Check for Updates' to show again).";
  };
  DrawUpdateAlertCard(status, actions);
  ImGui::Spacing();
  return true;
}

}  // namespace launcher_ui
