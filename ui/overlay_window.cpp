/*
 * Draws the in-game overlay each frame with Dear ImGui: the performance line, the cheats pill, the
 * shader-cache and update toasts and, when the overlay is open, the six-tab settings window. Draw
 * initialises the shared OverlayState on first use, saves edits flagged elsewhere and applies the
 * style once, then draws the passive pieces before the window. DrawSettingsWindow handles LB/RB
 * tab cycling, turns update-check results into the status line and hands each tab to DrawTabBody.
 * The changed and placement flags gathered by the tabs are acted on only after the window has
 * ended for the frame.
 */
#include "ui/overlay_window.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/game_window.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "gpu/cache/cache_identity.h"
#include "gpu/d3d12/upscaler_status.h"
#include "input/mkb_frame.h"
#include "ui/cheats_tab.h"
#include "ui/controls_tab.h"
#include "ui/overlay_state.h"
#include "ui/pad_nav.h"
#include "ui/settings_sections.h"
#include "ui/ui_prefs.h"
#include "ui/ui_style.h"
#include "ui/update_widgets.h"
#include "updater/apply_script.h"
#include "upscale/upscale_choices.h"

namespace settings_ui {
namespace {

using zemtar::UpdateState;

// Fixed, auto-sized, never focused and never saved to ImGui's settings. kPassiveWindow also lets
// mouse input pass through, for the two toasts.
constexpr ImGuiWindowFlags kSmallWindow = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                          ImGuiWindowFlags_NoNav;
constexpr ImGuiWindowFlags kPassiveWindow = kSmallWindow | ImGuiWindowFlags_NoMouseInputs;

// The index order matches OverlayState::tab and the numbers that ParseSettingsTab returns.
const char* const kTabNames[6] = {"Upscaling & Graphics", "Display & GPU", "Audio",
                                  "Controls", "Diagnostics", "Cheats"};

std::string Cleaned(const std::string& message) { return SanitizeUiText(message, true, 140); }

// A save that fails is reported in the status line; the edits stay live.
void SaveFromOverlay(OverlayState& o) {
  // The reason is shown too: a folder that cannot be written has no log either.
  if (!SaveSettings())
    o.status_text = "Could not save settings.toml - changes apply for this session only (" + SettingsSaveError() + ").";
}

void DrawHudLine(double fps) {
  const gpu::UpscalerStatus status = gpu::GetUpscalerStatus();
  const Settings& s = GetSettings();
  // For example, 60 fps gives 16.7 ms; at or below 0.1 fps the figure shows 0.
  const double frame_ms = fps > 0.1 ? 1000.0 / fps : 0.0;
  const char* label = status.active_label.empty() ? upscale::UpscalerName(s.upscaler) : status.active_label.c_str();
  const uint32_t render_w = status.render_w != 0 ? status.render_w : 640;
  const uint32_t render_h = status.render_h != 0 ? status.render_h : 480;
  // Sizes fall back in turn: the render size to 640x480, and the output size to the display size,
  // then the back buffer, then 1280x720.
  const uint32_t out_w = status.display_w != 0 ? status.display_w : status.bb_w != 0 ? status.bb_w : 1280;
  const uint32_t out_h = status.display_h != 0 ? status.display_h : status.bb_h != 0 ? status.bb_h : 720;
  ImGui::SetNextWindowPos(ImVec2(14, 14), ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowBgAlpha(0.72f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  if (ImGui::Begin("##ZemtarLiveHud", nullptr, kSmallWindow)) {
    ImGui::TextColored(ImVec4(0.32f, 0.88f, 0.98f, 1.0f), "%.1f FPS", fps);
    ImGui::SameLine();
    ImGui::Text("| %.1f ms | %s | %ux%u -> %ux%u | %s | F1 Settings | F2 Cheats", frame_ms, label, render_w,
                render_h, out_w, out_h, IsPadInputActive() ? "Gamepad" : "M&K");
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void DrawShaderToast() {
  gpu::ShaderCacheStatus status{};
  float alpha = 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!ShaderCacheToastDue(&status, &alpha) || display.x <= 0 || display.y <= 0) return;
  // Pivot (1,1) anchors the toast 16 px in from the bottom-right corner. Alpha scales both the
  // background and the pushed style, so everything fades together.
  ImGui::SetNextWindowPos(ImVec2(display.x - 16, display.y - 16), ImGuiCond_Always, ImVec2(1, 1));
  ImGui::SetNextWindowBgAlpha(0.82f * alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  if (ImGui::Begin("##ZemtarShaderWarmupToast", nullptr, kPassiveWindow)) {
    const ImVec4 green(0.35f, 0.92f, 0.65f, 1.0f);
    // The wording follows the AOT work that produced the cache: compiled shaders first, else PSOs
    // built, else a plain load.
    if (status.aot_compiled > 0)
      ImGui::TextColored(green, "Shader Cache Ready: %u compiled | %u Shaders, %u PSOs (%.0f ms)", status.aot_compiled,
                         status.shaders, status.pipelines, status.aot_ms);
    else if (status.aot_psos > 0)
      ImGui::TextColored(green, "Shader Cache Ready: %u PSOs built | %u Shaders, %u PSOs (%.0f ms)", status.aot_psos,
                         status.shaders, status.pipelines, status.aot_ms);
    else
      ImGui::TextColored(green, "Shader Cache Loaded: %u Shaders | %u PSOs (%.0f ms)", status.shaders,
                         status.pipelines, status.aot_ms);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

void DrawUpdateToast() {
  zemtar::UpdateStatusSnapshot status;
  float alpha = 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!UpdateToastDue(&status, &alpha) || display.x <= 0 || display.y <= 0) return;
  // Pivot (1,0) puts this toast at the top-right, clear of the shader toast at bottom-right and
  // the HUD at top-left.
  ImGui::SetNextWindowPos(ImVec2(display.x - 16, 16), ImGuiCond_Always, ImVec2(1, 0));
  ImGui::SetNextWindowBgAlpha(0.88f * alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.145f, 0.118f, 0.072f, 0.94f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.94f, 0.70f, 0.22f, 0.92f));
  if (ImGui::Begin("##ZemtarUpdateAvailableToast", nullptr, kPassiveWindow))
    ImGui::TextColored(ImVec4(1.0f, 0.84f, 0.36f, 1.0f), "Update %s available - press F1 -> Diagnostics",
                       status.latest_tag.c_str());
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
}

// A manual check that is waiting reports once the numeric state reaches 2 or more, then clears its
// flag. Otherwise, leaving Downloading reports either a failure or a staged update.
// last_update_state is stored on every call, so the Downloading branch fires only on the first
// frame after a change.
void FollowUpdateState(OverlayState& o) {
  const zemtar::UpdateStatusSnapshot status = zemtar::GetUpdateStatusSnapshot();
  if (uint8_t(status.state) >= 2 && o.manual_check_pending) {
    o.manual_check_pending = false;
    if (status.state == UpdateState::Error)
      o.status_text = status.status_message.empty() ? "Update check failed (network error)." : Cleaned(status.status_message);
    else if (status.state == UpdateState::UpdateAvailable)
      o.status_text = "Update available: " + (status.latest_tag.empty() ? "v" + status.latest_version : status.latest_tag);
    else if (status.state == UpdateState::UpToDate)
      o.status_text = "Up to date (v1.2.3)";
  } else if (o.last_update_state == UpdateState::Downloading) {
    if (status.state == UpdateState::Error)
      o.status_text = status.status_message.empty() ? "Self-update download/staging failed." : Cleaned(status.status_message);
    else if (status.state == UpdateState::ReadyToRestart)
      o.status_text = "Update " + status.latest_tag +
                      " staged! Save your game progress first, then click 'Save & Exit to Update'.";
  }
  o.last_update_state = status.state;
}

void DrawAotBlock(OverlayState& o) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.32f, 0.86f, 0.96f, 1.0f));
  ImGui::TextUnformatted("Ahead-of-Time (AOT) Shader & Pipeline Pre-Compilation");
  ImGui::PopStyleColor();
  ImGui::Separator();
  const gpu::ShaderCacheStatus cache = gpu::GetShaderCacheStatus();
  ImGui::Text("Compiled Shaders: %u  |  Cached PSOs: %u  |  Boot AOT: %.1f ms  |  Disk: %.2f MB", cache.shaders,
              cache.pipelines, cache.aot_ms, double(cache.disk_bytes) / 1048576.0);
  ImGui::SameLine();
  if (cache.rebuild_scheduled) ui::Badge("[Rebuild Scheduled]", ui::kBadgeAmber);
  else if (cache.aot_done) ui::Badge("[AOT Ready]", ui::kBadgeGreen);
  else ui::Badge("[Standby]", ui::kBadgeSlate);
  // Only schedules the work; the cache is rebuilt on the next launch, not now.
  if (ImGui::Button("Rebuild / Pre-Compile Shader Cache on Next Launch", ImVec2(390, 32))) {
    gpu::ScheduleAotRebuild();
    o.status_text = "Shader & PSO cache reset scheduled. Full AOT pre-compilation will run on next launch.";
  }
}

// changed and placement only accumulate here; Draw saves and requests placement after the window
// has ended.
void DrawTabBody(OverlayState& o, int tab, bool& changed, bool& placement) {
  switch (tab) {
    case 0: {
      DrawUpscalingSection(o.plugin_probe, true, changed, placement);
      ImGui::Spacing();
      const gpu::ShaderCacheStatus cache = gpu::GetShaderCacheStatus();
      ImGui::TextDisabled("AOT Shader Cache: %u compiled shaders | %u cached PSOs (boot AOT: %.1f ms)", cache.shaders,
                          cache.pipelines, cache.aot_ms);
      break;
    }
    case 1: DrawDisplaySection(o.gpus, o.monitors, true, changed, placement); break;
    case 2: DrawAudioSection(changed); break;
    case 3:
      DrawControlsSection(false, &changed);
      ImGui::Spacing();
      DrawGameOptionsSection(changed);
      break;
    case 4: {
      const zemtar::UpdateStatusSnapshot status = zemtar::GetUpdateStatusSnapshot();
      // The apply action saves first and clears changed, so Draw does not save a second time. If
      // the helper launches, the main window closes; otherwise the status line shows the updater's
      // message or a fallback.
      ui_common::DrawUpdatesDiagnosticsSection(status, false, 1.0f, changed, o.manual_check_pending, o.status_text,
                                               [&o, &changed] {
                                                 SaveFromOverlay(o);
                                                 changed = false;
                                                 if (zemtar::LaunchApplyHelper()) {
                                                   RequestMainWindowClose();
                                                   return;
                                                 }
                                                 const std::string message =
                                                     zemtar::GetUpdateStatusSnapshot().status_message;
                                                 o.status_text = message.empty()
                                                                     ? "Failed to launch staged update helper."
                                                                     : Cleaned(message);
                                               });
      DrawToolsDiagnosticsSection(o.plugin_probe, true, o.status_text);
      ImGui::Spacing();
      DrawAotBlock(o);
      break;
    }
    case 5: DrawCheatsSection(1.0f, changed, &o.status_text); break;
    default: break;
  }
}

void DrawSettingsWindow(OverlayState& o, bool& open, bool& changed, bool& placement) {
  const PadNavPresses presses = FeedPadToImGui(ImGui::GetIO());
  if (!IsRebindCaptureActive()) {
    // While a rebind waits for input, LB and RB do not switch tabs. (tab + 5) % 6 steps back with
    // wrap-around, so 0 goes to 5, and RB takes 5 to 0.
    if (presses.lb) {
      o.tab = (o.tab + 5) % 6;
      o.tab_requested = true;
    }
    if (presses.rb) {
      o.tab = (o.tab + 1) % 6;
      o.tab_requested = true;
    }
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // FirstUseEver centres the window and caps it at 880x640 only on first use; after that, ImGui
  // keeps the size and position the user gives it.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x * 0.86f, 880.0f), std::min(display.y * 0.82f, 640.0f)),
                           ImGuiCond_FirstUseEver);
  // Runs before the tabs draw, so status text set here shows in this same frame.
  FollowUpdateState(o);
  // Opaque: the style's slightly translucent background lets the game's
  // shapes show through as faint boxes around the tabs.
  ImGui::SetNextWindowBgAlpha(1.0f);
  if (ImGui::Begin("Zemtar: The Quellmark v1.2.3 - Live Settings (F1 / F2 / BACK+L3)", &open,
                   ImGuiWindowFlags_NoCollapse)) {
    // The checkbox edits the state record; the store copies it into the atomic that
    // ShouldDrawOverlay reads.
    if (ImGui::Checkbox("Show Performance & Upscaler HUD", &o.show_perf_hud)) OverlayHudVisible().store(o.show_perf_hud);
    ImGui::SameLine();
    ImGui::TextDisabled("  |  F2 Quick Cheats  |  LB / RB switch tabs  |  Changes save & apply live");
    ImGui::Separator();
    // Under the body: its spacing, the separator's and the footer buttons,
    // so the window itself never needs a scroll bar.
    const float footer = 2 * ImGui::GetStyle().ItemSpacing.y + 32;
    if (ImGui::BeginTabBar("LiveOverlayTabs")) {
      for (int index = 0; index < 6; ++index) {
        // A requested tab is forced to be selected; without a request, the user's click decides,
        // and o.tab follows whichever item is open.
        const ImGuiTabItemFlags flags = o.tab_requested && o.tab == index ? ImGuiTabItemFlags_SetSelected : 0;
        if (!ImGui::BeginTabItem(kTabNames[index], nullptr, flags)) continue;
        if (!o.tab_requested) o.tab = index;
        // The body keeps at least 140 px of height, even in a short window.
        ImGui::BeginChild("OverlayTabBody", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - footer, 140.0f)));
        // The window is narrower than the launcher: the labels and badges
        // right of the fields keep a fixed room instead of a share.
        ImGui::PushItemWidth(-27 * ImGui::GetFontSize());
        DrawTabBody(o, index, changed, placement);
        ImGui::PopItemWidth();
        ImGui::EndChild();
        ImGui::EndTabItem();
      }
      // Cleared after the loop, so a forced selection lasts exactly one frame.
      o.tab_requested = false;
      ImGui::EndTabBar();
    }
    // Leaving Controls ends any rebind capture, so a later key press is not taken as a binding.
    if (o.tab != 3) CancelRebindCapture();
    ImGui::Separator();
    if (ImGui::Button("Resume Game (F1)", ImVec2(180, 32))) open = false;
    ImGui::SameLine();
    if (ImGui::Button("Quit to Desktop", ImVec2(160, 32))) RequestMainWindowClose();
  }
  ImGui::End();
}

}  // namespace

void Draw(double frames_per_second) {
  OverlayState& o = GetOverlayState();
  if (!o.initialised) InitOverlay();
  bool open = true, changed = false, placement = false;

  // exchange takes the flag in one step, so an edit flagged after this line waits for the next
  // frame instead of being lost.
  const bool pending = OverlaySavePending().exchange(false);
  // When pending is already true, the title's flags are not taken here; they are left for a later
  // take. In deterministic runs, edits are taken but never written.
  if ((pending || TakeOverlayEditsPending()) && !IsDeterministicOverlayRun()) SaveFromOverlay(o);
  if (!o.style_applied) {
    ApplyUiStyle(1.0f);
    o.style_applied = true;
  }
  // The HUD line also shows whenever the window is open, even with the HUD option off.
  if (IsOverlayOpen() || o.show_perf_hud) DrawHudLine(frames_per_second);
  DrawCheatsPill();
  DrawShaderToast();
  DrawUpdateToast();

  // On the first frame after closing, was_open triggers a single reset of pad navigation and any
  // rebind capture.
  if (!IsOverlayOpen()) {
    if (o.was_open) {
      o.was_open = false;
      ResetPadNav(ImGui::GetIO());
      CancelRebindCapture();
    }
    return;
  }
  o.was_open = true;
  DrawSettingsWindow(o, open, changed, placement);
  // Saving after the window has ended writes all of this frame's tab edits with one call.
  if (changed) SaveFromOverlay(o);
  if (placement) RequestWindowPlacement();
  // open becomes false through the window's close button or Resume Game.
  if (!open) SetOverlayOpen(false);
}

}  // namespace settings_ui
