#pragma once

#include <functional>
#include <string>

#include "updater/update_status.h"

// The self-updater's widgets, shared by the launcher and the overlay: the
// launcher's header button, the update alert card and the diagnostics tab's
// updates block. They draw from the caller's copy of the update status and
// act only through what the caller hands in.

struct UpdateAlertActions {
  bool in_launcher = false;
  float scale = 1.0f;
  std::function<void()> download;
  std::function<void()> restart_and_apply;
  std::function<void(const std::string& url)> open_release_page;
  std::function<void(const std::string& tag)> dismiss;
};

// "owner/Zemtar-Vorlix".
const char* ReleaseRepositorySlug();
// States 3-5 and a manual check, no dismissed tag, or another tag dismissed.
bool IsUpdateAlertVisible(const zemtar::UpdateStatusSnapshot& status, const std::string& dismissed_tag);
// The release's tag, else "v" + version, else "New Release".
std::string ReleaseTitle(const zemtar::UpdateStatusSnapshot& status);
// The card's summary line for states other than Downloading.
std::string AlertSummary(const zemtar::UpdateStatusSnapshot& status, bool in_launcher);

void DrawLauncherUpdateButton(const zemtar::UpdateStatusSnapshot& status, float scale,
                              const std::function<void()>& check_for_updates);
void DrawUpdateAlertCard(const zemtar::UpdateStatusSnapshot& status, const UpdateAlertActions& actions);

namespace ui_common {
void DrawUpdatesDiagnosticsSection(const zemtar::UpdateStatusSnapshot& status, bool alert_shown_elsewhere,
                                   float scale, bool& changed, bool& manual_check_pending,
                                   std::string& status_line, const std::function<void()>& save_and_exit);
}  // namespace ui_common
