/*
 * Draws the self-updater's widgets with Dear ImGui from a caller's UpdateStatusSnapshot: the
 * launcher's header button, the update alert card, and the updates block of the diagnostics tab.
 * IsUpdateAlertVisible, ReleaseTitle and AlertSummary turn the snapshot into what is shown. The
 * button and the card act only through the std::function hooks they are given. The diagnostics
 * block builds those hooks itself: it starts checks and downloads in the updater and writes the
 * dismissed tag into the shared UI prefs. Every draw call must run inside an ImGui frame and
 * window, and pops whatever style it pushes.
 */
#include "ui/update_widgets.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "ui/auto_height_child.h"
#include "ui/ui_prefs.h"
#include "updater/release_urls.h"
#include "updater/update_download.h"

namespace {

using zemtar::UpdateState;
using zemtar::UpdateStatusSnapshot;

// Shown as the installed version in every tooltip and status line here.
constexpr const char* kVersionText = "v1.2.3";

// Fill colours for the three button states, pushed together by PushButtonColours; each push is
// matched by PopStyleColor(3) at the call site.
struct ButtonColours {
  ImVec4 button, hovered, active;
};

void PushButtonColours(const ButtonColours& c) {
  ImGui::PushStyleColor(ImGuiCol_Button, c.button);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.active);
}

// Lowercases a copy byte by byte; the cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The three states in which a newer release is known; the alert logic considers only these.
bool InAlertStates(UpdateState state) {
  return state == UpdateState::UpdateAvailable || state == UpdateState::Downloading ||
         state == UpdateState::ReadyToRestart;
}

// The true third argument makes CalcTextSize stop at "##", so ID suffixes add no width. Both frame
// paddings and `extra` are then added.
float ButtonWidth(const char* label, float extra) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x + extra;
}

// AllowWhenDisabled lets the tooltip show over buttons greyed out by BeginDisabled, such as the
// busy header button.
void TooltipOnHover(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void HeadingColour(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.32f, 0.86f, 0.96f, 1.0f));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void ColouredText(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// Formats one string argument into a 512-byte stack buffer; snprintf cuts longer results to 511
// characters.
std::string Format(const char* format, const std::string& value) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), format, value.c_str());
  return buffer;
}

}  // namespace

const char* ReleaseRepositorySlug() {
  static const std::string slug = [] {
    const std::string url = zemtar::DefaultUpdaterEndpoints().repository_url;
    const size_t name = url.rfind('/');
    // The name == 0 check keeps name - 1 from wrapping around, which would make rfind find the
    // same slash again.
    const size_t owner = name == std::string::npos || name == 0 ? std::string::npos : url.rfind('/', name - 1);
    return owner == std::string::npos ? url : url.substr(owner + 1);
  }();
  return slug.c_str();
}

// A manual check shows the alert even for a dismissed tag. Otherwise a stored dismissal hides it
// only while it equals the latest tag, so a newer release brings the alert back.
bool IsUpdateAlertVisible(const UpdateStatusSnapshot& status, const std::string& dismissed_tag) {
  if (!InAlertStates(status.state)) return false;
  return status.manual || dismissed_tag.empty() || dismissed_tag != status.latest_tag;
}

std::string ReleaseTitle(const UpdateStatusSnapshot& status) {
  if (!status.latest_tag.empty()) return status.latest_tag;
  if (!status.latest_version.empty()) return "v" + status.latest_version;
  return "New Release";
}

// A staged update gets fixed instructions, worded for the launcher or the game. Otherwise name and
// notes are joined only when both exist, the name differs case-insensitively from the title, and
// the name adds something. For example, name "Winter Patch", notes "Fixes saves" and tag "v2.0"
// give "Winter Patch - Fixes saves". That result is cleaned again with 118, and a name equal to
// "V2.0" would be dropped.
std::string AlertSummary(const UpdateStatusSnapshot& status, bool in_launcher) {
  if (status.state == UpdateState::ReadyToRestart)
    return in_launcher ? "Verified & staged in update_staging/ - click 'Restart & Apply Update' to "
                         "install (saves, settings & ISO preserved)."
                       : "Update staged! Save your game progress first, then click 'Save & Exit "
                         "to Update' to install & relaunch.";
  // Both strings go through SanitizeUiText before any comparison, so the checks below see the
  // cleaned text.
  const std::string name = SanitizeUiText(status.release_name, true, 76);
  const std::string notes = SanitizeUiText(status.release_notes, true, 118);
  if (!name.empty() && !notes.empty() && Lower(name) != Lower(ReleaseTitle(status)) &&
      (name.size() > notes.size() || notes.find(name) == std::string::npos))
    return SanitizeUiText(name + " - " + notes, true, 118);
  if (!notes.empty()) return notes;
  if (!name.empty()) return name;
  return "A newer release of Zemtar: The Quellmark Vorlix is available on GitHub Releases.";
}

// Scale is clamped to 1..2.5, so below 1 the button keeps its unscaled size. The
// "##LauncherHdrUpd" suffix gives every label one ImGui ID, so hover and active state survive a
// label change. UpdateAvailable with a dismissed tag keeps the plain check label.
void DrawLauncherUpdateButton(const UpdateStatusSnapshot& status, float scale,
                              const std::function<void()>& check_for_updates) {
  const float s = std::clamp(scale, 1.0f, 2.5f);
  const bool alert = IsUpdateAlertVisible(status, GetUiPrefs()->dismissed_update_tag);
  const char* label = "Check for Updates##LauncherHdrUpd";
  switch (status.state) {
    case UpdateState::Checking: label = "Checking...##LauncherHdrUpd"; break;
    case UpdateState::Downloading: label = "Updating...##LauncherHdrUpd"; break;
    case UpdateState::ReadyToRestart: label = "Update Staged!##LauncherHdrUpd"; break;
    case UpdateState::UpdateAvailable:
      if (alert) label = "Update Available!##LauncherHdrUpd";
      break;
    default: break;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The width has a floor of 148 x s, so the button does not jump as labels change length; at s =
  // 1.5 that floor is 222 px.
  const float width = std::max(148 * s, ButtonWidth(label, 12 * s));
  ImGui::SameLine();
  // Right-aligns against the window padding only when that leaves more than 8 x s of gap after the
  // previous item; otherwise the button stays just after SameLine.
  const float target = ImGui::GetWindowWidth() - style.WindowPadding.x - width;
  if (target > ImGui::GetCursorPosX() + 8 * s) ImGui::SetCursorPosX(target);

  // Five colours per look: button, hovered, active, border and text, in push order. Staged wins
  // over a visible alert, which wins over the default blue.
  ImVec4 c[5];
  if (status.state == UpdateState::ReadyToRestart) {
    const ImVec4 v[5] = {{0.12f, 0.48f, 0.28f, 0.96f}, {0.16f, 0.62f, 0.36f, 1.0f}, {0.20f, 0.72f, 0.42f, 1.0f},
                         {0.36f, 0.88f, 0.52f, 0.95f}, {0.94f, 1.0f, 0.96f, 1.0f}};
    std::copy(v, v + 5, c);
  } else if (alert) {
    const ImVec4 v[5] = {{0.56f, 0.36f, 0.08f, 0.96f}, {0.72f, 0.48f, 0.11f, 1.0f}, {0.84f, 0.56f, 0.14f, 1.0f},
                         {0.96f, 0.74f, 0.24f, 0.95f}, {1.0f, 0.94f, 0.76f, 1.0f}};
    std::copy(v, v + 5, c);
  } else {
    const ImVec4 v[5] = {{0.11f, 0.21f, 0.32f, 0.96f}, {0.16f, 0.35f, 0.50f, 0.98f}, {0.20f, 0.48f, 0.64f, 1.0f},
                         {0.22f, 0.44f, 0.60f, 0.88f}, {0.92f, 0.96f, 0.99f, 1.0f}};
    std::copy(v, v + 5, c);
  }
  // Checking and Downloading disable the button, so a second check cannot start while one runs.
  const bool busy = status.state == UpdateState::Checking || status.state == UpdateState::Downloading;
  PushButtonColours({c[0], c[1], c[2]});
  ImGui::PushStyleColor(ImGuiCol_Border, c[3]);
  ImGui::PushStyleColor(ImGuiCol_Text, c[4]);
  ImGui::BeginDisabled(busy);
  const bool clicked = ImGui::Button(label, ImVec2(width, 0));
  ImGui::EndDisabled();
  // Pops the three button colours plus border and text; this count must match the pushes above.
  ImGui::PopStyleColor(5);
  if (clicked && check_for_updates) check_for_updates();

  // Tooltip priority: checking, then a visible alert with a known tag, then up to date, else the
  // generic text.
  char tip[256];
  if (status.state == UpdateState::Checking)
    std::snprintf(tip, sizeof(tip), "Querying GitHub Releases (%s)...", ReleaseRepositorySlug());
  else if (alert && !status.latest_tag.empty())
    std::snprintf(tip, sizeof(tip), "New release %s is available (Current: %s). Click to re-check.",
                  status.latest_tag.c_str(), kVersionText);
  else if (status.state == UpdateState::UpToDate)
    std::snprintf(tip, sizeof(tip), "Up to date (%s). Click to check GitHub Releases again.", kVersionText);
  else
    std::snprintf(tip, sizeof(tip), "Check GitHub Releases (%s) for a newer build.", ReleaseRepositorySlug());
  TooltipOnHover(tip);
}

// Scale is again clamped to 1..2.5. The primary button appears when the snapshot allows
// self-update, and it stays while downloading or staged even if that flag is off. The card is an
// auto-height child window whose ID differs between launcher and game.
void DrawUpdateAlertCard(const UpdateStatusSnapshot& status, const UpdateAlertActions& actions) {
  const float s = std::clamp(actions.scale, 1.0f, 2.5f);
  const bool staged = status.state == UpdateState::ReadyToRestart;
  const bool downloading = status.state == UpdateState::Downloading;
  const std::string title = ReleaseTitle(status);
  const std::string summary = AlertSummary(status, actions.in_launcher);
  const std::string tooltip = SanitizeUiText(status.release_notes, false, 600);
  const bool primary_shown = status.self_update_possible || downloading || staged;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, staged ? ImVec4(0.08f, 0.16f, 0.12f, 0.97f)
                                                 : ImVec4(0.145f, 0.118f, 0.072f, 0.97f));
  ImGui::PushStyleColor(ImGuiCol_Border, staged ? ImVec4(0.36f, 0.88f, 0.50f, 0.95f)
                                                : ImVec4(0.94f, 0.70f, 0.22f, 0.95f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, std::max(std::round(1.5f * s), 1.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 8 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8 * s, 5 * s));
  const char* id = actions.in_launcher ? "##LauncherUpdateAlertCard" : "##InGameUpdateAlertCard";
  if (ui::BeginAutoHeightChild(id)) {
    ImGui::AlignTextToFramePadding();
    char line[256];
    const char* format = downloading ? "Downloading Update: %s (Current: %s)"
                         : staged    ? "Update Ready: %s (Current: %s)"
                                     : "Update Available: %s (Current: %s)";
    std::snprintf(line, sizeof(line), format, title.c_str(), kVersionText);
    ColouredText(staged ? ImVec4(0.48f, 0.96f, 0.60f, 1.0f) : ImVec4(1.0f, 0.84f, 0.36f, 1.0f), line);

    const char* primary = downloading ? "Downloading..."
                          : staged    ? (actions.in_launcher ? "Restart & Apply Update" : "Save & Exit to Update")
                                      : (actions.in_launcher ? "Update Now" : "Stage Update");
    const ImGuiStyle& style = ImGui::GetStyle();
    // Sums the row's width the same way the buttons are sized below, so the row can be
    // right-aligned. The row is the primary button if shown, Open Release Page, and Dismiss unless
    // downloading, with ItemSpacing between them.
    float row = 0;
    if (primary_shown) row += ButtonWidth(primary, 8 * s) + style.ItemSpacing.x;
    row += ButtonWidth("Open Release Page", 8 * s);
    if (!downloading) row += style.ItemSpacing.x + ButtonWidth("Dismiss", 8 * s);
    ImGui::SameLine();
    // If the row fits with more than 8 x s to spare, it sits right-aligned on the heading's line;
    // otherwise NewLine moves it under the heading.
    const float start = ImGui::GetWindowContentRegionMax().x - row;
    if (start > ImGui::GetCursorPosX() + 8 * s) ImGui::SetCursorPosX(start);
    else ImGui::NewLine();

    if (primary_shown) {
      PushButtonColours(staged ? ButtonColours{{0.14f, 0.54f, 0.28f, 1.0f}, {0.20f, 0.68f, 0.36f, 1.0f}, {0.26f, 0.78f, 0.42f, 1.0f}}
                               : ButtonColours{{0.68f, 0.44f, 0.08f, 1.0f}, {0.84f, 0.56f, 0.12f, 1.0f}, {0.94f, 0.64f, 0.16f, 1.0f}});
      ImGui::BeginDisabled(downloading);
      const bool clicked = ImGui::Button(primary, ImVec2(ButtonWidth(primary, 8 * s), 0));
      ImGui::EndDisabled();
      ImGui::PopStyleColor(3);
      // A staged card only restarts and any other card only downloads; a missing hook makes the
      // click do nothing.
      if (clicked) {
        if (staged && actions.restart_and_apply) actions.restart_and_apply();
        else if (!staged && actions.download) actions.download();
      }
      // A staged card explains the restart. Otherwise the asset size is shown in MiB, e.g.
      // 52428800 bytes gives "50.0 MB", which needs both a name and a nonzero size. While
      // downloading the tip is empty and no tooltip is shown.
      char tip[300];
      if (staged)
        std::snprintf(tip, sizeof(tip), "%s", actions.in_launcher
            ? "Closes the launcher, installs the verified update (preserving settings, saves & ISO), and relaunches."
            : "Ensure you saved your game progress first! Closes the game, applies the update, and relaunches.");
      else if (!downloading && !status.asset_name.empty() && status.asset_size != 0)
        std::snprintf(tip, sizeof(tip),
                      actions.in_launcher ? "Download & stage %s (%.1f MB) for one-click update."
                                          : "Download & verify %s (%.1f MB) in the background without closing your game.",
                      status.asset_name.c_str(), double(status.asset_size) / 1048576.0);
      else
        std::snprintf(tip, sizeof(tip), "%s", downloading ? "" : "Download & stage the latest release archive.");
      if (tip[0] != 0) TooltipOnHover(tip);
      ImGui::SameLine();
    }
    PushButtonColours({{0.14f, 0.24f, 0.34f, 0.96f}, {0.19f, 0.36f, 0.50f, 1.0f}, {0.24f, 0.46f, 0.62f, 1.0f}});
    const bool open_page = ImGui::Button("Open Release Page", ImVec2(ButtonWidth("Open Release Page", 8 * s), 0));
    ImGui::PopStyleColor(3);
    TooltipOnHover("Open GitHub release notes & manual downloads in your browser.");
    if (open_page && actions.open_release_page) actions.open_release_page(status.release_page_url);
    // Dismiss is hidden during a download. It passes the title, which is the latest tag whenever
    // one exists, the same value IsUpdateAlertVisible compares against.
    if (!downloading) {
      ImGui::SameLine();
      PushButtonColours({{0.16f, 0.18f, 0.22f, 0.92f}, {0.26f, 0.24f, 0.28f, 0.96f}, {0.36f, 0.28f, 0.32f, 1.0f}});
      const bool dismiss = ImGui::Button("Dismiss", ImVec2(ButtonWidth("Dismiss", 8 * s), 0));
      ImGui::PopStyleColor(3);
      TooltipOnHover(Format("Hide this alert for %s until you click 'Check for Updates' manually.", title).c_str());
      if (dismiss && actions.dismiss) actions.dismiss(title);
    }

    if (downloading) {
      const double mb = 1048576.0;
      char overlay[256];
      // 0.35 is a fixed fill used when the asset size is unknown, shown with only the downloaded
      // amount. With a size, the fraction is capped at 1: 10 MiB of 40 MiB gives 0.25 and "10.00 /
      // 40.00 MB (25%)".
      float fraction = 0.35f;
      if (status.asset_size != 0) {
        fraction = float(std::min(1.0, double(status.downloaded_bytes) / double(status.asset_size)));
        std::snprintf(overlay, sizeof(overlay), "%.2f / %.2f MB (%.0f%%)  %s", status.downloaded_bytes / mb,
                      status.asset_size / mb, fraction * 100.0, status.asset_name.c_str());
      } else {
        std::snprintf(overlay, sizeof(overlay), "%.2f MB downloaded  %s", status.downloaded_bytes / mb,
                      status.asset_name.c_str());
      }
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.88f, 0.60f, 0.14f, 1.0f));
      ImGui::ProgressBar(fraction, ImVec2(-1, std::round(18 * s)), overlay);
      ImGui::PopStyleColor();
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.90f, 0.90f, 0.86f, 1.0f));
      ImGui::TextWrapped("%s", summary.c_str());
      ImGui::PopStyleColor();
      // The full notes, cleaned with a 600 limit, show as a wrapped tooltip over the summary line.
      if (!tooltip.empty() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(460 * s);
        ImGui::TextUnformatted(tooltip.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
      // In-game cards that are not yet staged add a save reminder; staged ones already carry it in
      // the summary.
      if (!actions.in_launcher && !staged) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.96f, 0.74f, 0.30f, 1.0f));
        ImGui::TextWrapped("Save your progress in-game before closing the game to apply an update.");
        ImGui::PopStyleColor();
      }
    }
  }
  // Called whatever BeginAutoHeightChild returned. Afterwards the last item rect is the card
  // itself, which the decorations below read.
  ui::EndAutoHeightChild();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Pops the four style vars and the two colours pushed before the child.
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(2);
  // The glow one pixel outside the card and the accent bar on its left edge are drawn only when
  // the card exceeds 8 px each way, which skips collapsed cards.
  if (max.x - min.x > 8 && max.y - min.y > 8) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1),
                  staged ? IM_COL32(90, 224, 128, 52) : IM_COL32(245, 182, 58, 58), 6 * s, 0, std::max(s, 1.0f));
    draw->AddRectFilled(ImVec2(min.x + 1, min.y + 3 * s),
                        ImVec2(min.x + std::max(std::round(3.5f * s), 3.5f), max.y - 3 * s),
                        staged ? IM_COL32(96, 236, 136, 235) : IM_COL32(248, 190, 64, 235), 2 * s);
  }
}

namespace ui_common {

// Shows the card only in alert states, when no other banner shows it, and while it is not
// dismissed. Results go back through references: changed when prefs are edited,
// manual_check_pending when a check starts, and status_line with a message for the user.
void DrawUpdatesDiagnosticsSection(const UpdateStatusSnapshot& status, bool alert_shown_elsewhere, float scale,
                                   bool& changed, bool& manual_check_pending, std::string& status_line,
                                   const std::function<void()>& save_and_exit) {
  UiPrefs& prefs = *GetUiPrefs();
  ImGui::Spacing();
  HeadingColour("Updates & Self-Updater (v1.2.3)");
  ImGui::Separator();
  ImGui::Spacing();
  if (InAlertStates(status.state) && !alert_shown_elsewhere &&
      IsUpdateAlertVisible(status, prefs.dismissed_update_tag)) {
    UpdateAlertActions actions;
    actions.in_launcher = false;
    actions.scale = scale;
    // The hooks capture status, status_line, prefs and changed by reference. They rely on
    // DrawUpdateAlertCard calling them within this call.
    actions.download = [&status, &status_line] {
      if (zemtar::StartStagingDownload()) {
        status_line = "Downloading & staging " + (status.asset_name.empty() ? status.latest_tag : status.asset_name) +
                      " in the background...";
      } else {
        // On failure a fresh snapshot is read, since the caller's copy predates this attempt.
        const std::string message = SanitizeUiText(zemtar::GetUpdateStatusSnapshot().status_message, true, 140);
        status_line = message.empty() ? "Could not start self-update download." : message;
      }
    };
    // The staged button uses the caller's save-and-exit hook directly.
    actions.restart_and_apply = save_and_exit;
    actions.open_release_page = [&status_line](const std::string& url) {
      const std::string target = url.empty() ? zemtar::ReleasesPageUrl() : url;
      zemtar::OpenReleasePage(target);
      status_line = "Opened release page in browser: " + target;
    };
    actions.dismiss = [&prefs, &changed, &status_line](const std::string& tag) {
      prefs.dismissed_update_tag = tag;
      changed = true;
      status_line = "Dismissed update alert for " + tag + " (click 'Check for Updates' to show again).";
    };
    DrawUpdateAlertCard(status, actions);
    ImGui::Spacing();
  }
  const bool busy = status.state == UpdateState::Checking || status.state == UpdateState::Downloading;
  ImGui::BeginDisabled(busy);
  if (ImGui::Button(status.state == UpdateState::Checking ? "Checking...##DiagUpdBtn" : "Check for Updates##DiagUpdBtn")) {
    // A manual check clears any dismissed tag, flagging prefs as changed only if one existed, so
    // the alert can return. It also raises manual_check_pending for the caller.
    if (!prefs.dismissed_update_tag.empty()) {
      prefs.dismissed_update_tag.clear();
      changed = true;
    }
    manual_check_pending = true;
    status_line = "Checking GitHub Releases for updates...";
    zemtar::StartUpdateCheck(true);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("Open Release Page##DiagRelBtn")) {
    const std::string url = status.release_page_url.empty() ? zemtar::ReleasesPageUrl() : status.release_page_url;
    zemtar::OpenReleasePage(url);
    status_line = "Opened GitHub Releases: " + url;
  }
  ImGui::SameLine();
  // The checkbox writes straight into the shared prefs; OR-ing keeps an earlier change flag set.
  changed |= ImGui::Checkbox("Automatically Check for Updates on Startup", &prefs.check_updates_on_startup);

  const ImVec4 amber(0.95f, 0.80f, 0.36f, 1.0f), green(0.35f, 0.92f, 0.65f, 1.0f),
      gold(1.0f, 0.84f, 0.36f, 1.0f), staged(0.48f, 0.96f, 0.60f, 1.0f), red(0.95f, 0.38f, 0.38f, 1.0f);
  // One status line per state; UpdateAvailable and ReadyToRestart point to the banner above when
  // alert_shown_elsewhere is set. Error falls back to generic text when the cleaned message is
  // empty. Any other state shows the version and repository.
  switch (status.state) {
    case UpdateState::Checking:
      ColouredText(amber, Format("Status: Querying GitHub Releases (%s)...", ReleaseRepositorySlug()));
      break;
    case UpdateState::UpToDate: ColouredText(green, Format("Status: Up to date (%s)", kVersionText)); break;
    case UpdateState::UpdateAvailable:
      ColouredText(gold, Format(alert_shown_elsewhere
                                    ? "Status: Update available (%s) - use the alert banner above to download & install."
                                    : "Status: Update available (%s) - save your progress in-game before updating.",
                                status.latest_tag));
      break;
    case UpdateState::Downloading: ColouredText(amber, Format("Status: Downloading %s...", status.asset_name)); break;
    case UpdateState::ReadyToRestart:
      ColouredText(staged, Format(alert_shown_elsewhere
                                      ? "Status: Update %s staged! Click 'Restart & Apply Update' above to finish."
                                      : "Status: Update %s staged! Save your game progress, then click 'Save & Exit to Update'.",
                                  status.latest_tag));
      break;
    case UpdateState::Error: {
      const std::string message = SanitizeUiText(status.status_message, true, 120);
      ColouredText(red, message.empty() ? std::string("Status: Update check failed.") : "Status: " + message);
      break;
    }
    default:
      ImGui::TextDisabled("Installed Version: %s  |  GitHub: %s", kVersionText, ReleaseRepositorySlug());
      break;
  }
}

}  // namespace ui_common
