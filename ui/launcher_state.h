#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/gpu_enumeration.h"
#include "app/monitors.h"
#include "files/disc_check.h"
#include "ui/disc_browser.h"
#include "updater/update_status.h"
#include "upscale/plugin_probe.h"

namespace launcher_ui {

// Everything one launcher run keeps between frames.
struct LauncherState {
  int32_t tab = 0;
  bool tab_requested = true;
  bool dirty = false;
  bool launch = false;
  bool exit_requested = false;
  bool disc_ready = false;
  files::DiscImageCheck disc_check;
  bool disc_checked = false;
  bool disc_demo = false;       // the image found or checked is the built-in demo disc
  std::string disc_path;        // the image `disc_check` is about
  bool disc_requested = false;  // disc_path is the image given for this run (chosen here, --iso)
  upscale::PluginProbeResult plugin_probe;
  std::vector<GpuInfo> gpus;
  std::vector<MonitorInfo> monitors;
  DiscImageBrowser browser;
  std::string status_text;
  std::string tools_status;
  bool manual_check_pending = false;
  zemtar::UpdateState last_update_state = zemtar::UpdateState::Idle;
};

// One frame of the launcher, between Dear ImGui's new frame and render.
void DrawLauncherFrame(LauncherState& state, void* window, float scale);
// The status line's follow-up of the update state; first thing each frame.
void FollowUpdateState(LauncherState& state, const zemtar::UpdateStatusSnapshot& status);
// Draws the update alert card when due; true when it did.
bool DrawLauncherUpdateAlertIfNeeded(LauncherState& state, const zemtar::UpdateStatusSnapshot& status,
                                     float scale);
// The header button's action.
void CheckForUpdatesFromLauncher(LauncherState& state);
// "Restart & Apply Update" (card, status line) or the Tools tab's
// apply-staged-update (tools line).
void ApplyStagedUpdateFromLauncher(LauncherState& state, bool from_tools_tab);

}  // namespace launcher_ui

// Validates the configured disc image into the state.
void RefreshLauncherDiscStatus(launcher_ui::LauncherState& state);
// Saves the settings file; on failure the user is told in `status` and the
// edits stay marked unsaved.
bool SaveLauncherSettings(launcher_ui::LauncherState& state, std::string& status);
