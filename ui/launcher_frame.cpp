/*
 * Draws the launcher's full-screen window each frame: a title row, six tabs whose bodies reuse the
 * settings sections, and a footer with Save, Play and Exit, all reading and writing one
 * LauncherState. Pad LB/RB and Start are handled before drawing, and the disc-image browser is
 * drawn after the root window ends. A disc chosen there or in the system dialog goes through
 * TakeChosenDisc. RefreshLauncherDiscStatus decides which image the disc card shows and whether
 * Start may launch, and SaveLauncherSettings writes the settings and clears the dirty flag only on
 * success.
 */
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/command_line.h"
#include "base/log.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "files/image_choice.h"
#include "gpu/cache/cache_identity.h"
#include "input/mkb_frame.h"
#include "platform/dialog/file_dialog.h"
#include "ui/cheats_tab.h"
#include "ui/controls_tab.h"
#include "ui/launcher_state.h"
#include "ui/pad_nav.h"
#include "ui/settings_sections.h"
#include "ui/ui_style.h"
#include "ui/update_widgets.h"
#include "upscale/upscale_choices.h"

namespace launcher_ui {
namespace {

const ImVec4 kTitleCyan(0.32f, 0.88f, 0.98f, 1.0f);
const ImVec4 kCardTitle(0.32f, 0.86f, 0.96f, 1.0f);
const ImVec4 kBadgeText(0.96f, 0.98f, 1.0f, 1.0f);
const ImVec4 kVersionBadge(0.11f, 0.34f, 0.48f, 1.0f);
const ImVec4 kGood(0.11f, 0.48f, 0.28f, 1.0f);
const ImVec4 kReady(0.11f, 0.45f, 0.28f, 1.0f);
const ImVec4 kUnavailable(0.24f, 0.28f, 0.34f, 1.0f);
const ImVec4 kInfo(0.10f, 0.42f, 0.52f, 1.0f);
const ImVec4 kAttention(0.55f, 0.36f, 0.08f, 1.0f);
const ImVec4 kError(0.60f, 0.14f, 0.16f, 1.0f);
const ImVec4 kPresetSelected(0.16f, 0.50f, 0.64f, 1.0f);
const ImVec4 kStatus(0.35f, 0.90f, 0.65f, 1.0f);

// Index order matches the cases of DrawTabBody and the state.tab values that LB/RB cycle through.
const char* const kTabLabels[6] = {"Play & Game Disc", "Upscaling & Graphics", "Display & GPU",
                                   "Audio", "Controls", "Tools & Diagnostics"};
// Entry n-1 is the button for hardware preset n, 1..5.
const char* const kPresetButtons[5] = {"Steam Deck (1280x800)", "Handheld / iGPU", "1080p Mainstream",
                                       "1440p High", "4K Ultra"};

void Coloured(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// All badges share one text colour; only the fill differs.
void Badge(const char* text, const ImVec4& colour) { DrawStatusBadge(text, colour, kBadgeText); }

std::string FileNameOf(const std::filesystem::path& path) { return path.filename().string(); }

// Any revision other than the demo one counts as retail.
const char* DiscKind(const files::DiscImageCheck& check) {
  return check.revision == files::kDemoRevision ? "demo" : "retail";
}

void DrawHeroCard(LauncherState& state) {
  ImGui::BeginChild("HeroCard", ImVec2(0, 108), true);
  Coloured(kTitleCyan, "ZEMTAR: THE QUELLMARK");
  ImGui::SameLine();
  Badge("v1.2.3  |  Native x64 Static Recompilation", kVersionBadge);
  ImGui::TextDisabled(
      "Original Xbox (Title ID 0x5A520016, XDK 5849)  |  Native 60 FPS  |  16:9 Widescreen  |  9-Upscaler Suite");
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Quick Preset:");
  Settings& s = GetSettings();
  for (uint32_t preset = 1; preset <= 5; ++preset) {
    ImGui::SameLine();
    const bool current = s.hardware_preset == preset;
    // The colour is pushed only for the current preset and popped right after its button, so
    // pushes and pops stay balanced.
    if (current) ImGui::PushStyleColor(ImGuiCol_Button, kPresetSelected);
    const bool clicked = ImGui::Button(kPresetButtons[preset - 1]);
    if (current) ImGui::PopStyleColor();
    if (clicked) {
      // Applies the preset's settings using the plugin probe, writes the preset out at once, and
      // marks the rest for Save.
      upscale::ApplyHardwarePreset(s, preset, state.plugin_probe);
      PersistHardwarePreset();
      state.dirty = true;
    }
  }
  ImGui::EndChild();
  ImGui::Spacing();
}

// The disc chosen here is the one this run plays, in place of any path the
// command line or the environment gave, and the one saved for later starts.
void TakeChosenDisc(LauncherState& state, const std::filesystem::path& path) {
  files::ChooseIsoPathForRun(path);
  GetSettings().iso_path = path.string();
  state.dirty = true;
  // Runs after the new path is recorded, so the card and disc_ready reflect the chosen image.
  RefreshLauncherDiscStatus(state);
}

void ChooseWithSystemDialog(LauncherState& state, void* window) {
  if (!platform::FileChooserAvailable()) {
    // No desktop chooser here: the launcher's own browser does the same job.
    LogPrint(kLogInfo, "launcher: no file chooser (zenity or kdialog), opening the disc-image browser");
    OpenDiscImageBrowser(state.browser, {});
    return;
  }
  std::filesystem::path path;
  // When the dialog yields no path, nothing changes.
  if (!files::BrowseForDiscImage(window, path)) return;
  files::DiscImageCheck check;
  files::CheckDiscImage(path, check);
  // Only an image that passes the check is taken; a failed one is recorded for the card with its
  // reason, while the saved path and the image for this run stay as they were.
  if (check.ok) {
    TakeChosenDisc(state, path);
    state.status_text = std::string("Verified ") + DiscKind(check) + " disc image configured: " + FileNameOf(path);
  } else {
    state.disc_check = check;
    state.disc_checked = true;
    state.disc_path = path.string();
    state.status_text = "Invalid disc image: " + check.error;
  }
}

void DrawDiscCard(LauncherState& state, void* window, bool alert_drawn) {
  // The card is 29 units shorter when the update alert was drawn above it in the same tab.
  ImGui::BeginChild("DiscCard", ImVec2(0, alert_drawn ? 156.0f : 185.0f), true);
  Coloured(kCardTitle, "Game Disc Image (.xiso.iso / .iso)");
  ImGui::Separator();
  ImGui::Spacing();
  const files::DiscImageCheck& check = state.disc_check;
  // Branches go from most to least specific: a checked good image, a checked image with no disc
  // ready, an image found by probing, then a prompt.
  if (state.disc_checked && check.ok) {
    Badge(state.disc_demo ? "[Verified Demo]" : "[Verified Retail]", kGood);
    ImGui::SameLine();
    ImGui::Text("%s (Title ID 0x%08X, XDK %u)", check.title_name.c_str(), check.title_id, unsigned(check.xdk_build));
    // An image given for this run is the one checked and the one played.
    const std::string disc = state.disc_requested ? state.disc_path : GetSettings().iso_path.Get();
    ImGui::TextDisabled("Configured Disc: %s", disc.c_str());
  } else if (state.disc_checked && !state.disc_ready) {
    Badge(check.code.c_str(), kError);
    ImGui::SameLine();
    ImGui::TextWrapped("%s", check.error.c_str());
    ImGui::TextDisabled("Refused Disc: %s", state.disc_path.c_str());
  } else if (state.disc_ready) {
    Badge("[Auto-Discovered Ready]", kGood);
    ImGui::SameLine();
    ImGui::TextUnformatted(state.disc_demo ? "Verified Zemtar demo disc image detected automatically."
                                           : "Verified Zemtar retail USA Xbox disc image detected automatically.");
    ImGui::TextDisabled("Zero copyrighted assets are bundled - your local read-only disc image is mounted directly.");
  } else {
    Badge("Disc Image Required", kAttention);
    ImGui::SameLine();
    ImGui::TextWrapped("Select your legally owned Zemtar: The Quellmark (USA) Xbox .xiso.iso / .iso.");
  }
  ImGui::Spacing();
  // Both choosers stay available whatever the disc state.
  if (ImGui::Button("Browse Disc Image (In-App Gamepad/Touch)", ImVec2(320, 36)))
    OpenDiscImageBrowser(state.browser, {});
  ImGui::SameLine();
  if (ImGui::Button("System File Dialog...", ImVec2(190, 36))) ChooseWithSystemDialog(state, window);
  ImGui::EndChild();
  ImGui::Spacing();
}

void DrawSummaryCard(LauncherState& state) {
  ImGui::BeginChild("SummaryCard", ImVec2(0, 0), true);
  Settings& s = GetSettings();
  char cap[16];
  // Caps 0 and 1 are shown by name and others as the number; e.g. 60 prints 60.
  if (s.fps_cap == 0) std::snprintf(cap, sizeof(cap), "Unlimited");
  else if (s.fps_cap == 1) std::snprintf(cap, sizeof(cap), "Monitor Hz");
  else std::snprintf(cap, sizeof(cap), "%u", s.fps_cap);
  ImGui::Text("Active Graphics: %s  |  Quality: %s  |  FPS Cap: %s  |  Present: %s",
              upscale::UpscalerLongName(s.upscaler), upscale::UpscaleQualityName(s.upscale_quality), cap,
              PresentModeName(s.present_mode));
  ImGui::Spacing();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Upscaler Plugins:");
  const upscale::PluginProbeResult& p = state.plugin_probe;
  ImGui::SameLine();
  Badge(p.dlss_ready ? "DLSS 4 [Ready]" : "DLSS 4 [N/A]", p.dlss_ready ? kReady : kUnavailable);
  ImGui::SameLine();
  Badge(p.fsr3_ready ? "FSR 3.1 [Ready]" : "FSR 3.1 [N/A]", p.fsr3_ready ? kReady : kUnavailable);
  ImGui::SameLine();
  Badge(p.xess_ready ? "XeSS 2 [Ready]" : "XeSS 2 [N/A]", p.xess_ready ? kReady : kUnavailable);
  ImGui::SameLine();
  Badge("6 Spatial [Ready]", kInfo);
  ImGui::Spacing();
  // Only the dirty flag is set; the value is written when the settings are saved.
  if (ImGui::Checkbox("Skip Launcher on Future Starts (Hold Shift or pass --launcher to reopen)", &s.skip_launcher))
    state.dirty = true;
  if (!state.status_text.empty()) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, kStatus);
    ImGui::TextWrapped("%s", state.status_text.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
}

// The format gets the shader count, the pipeline count and megabytes; e.g. 5242880 disk bytes
// shows as 5.00.
void DrawCacheLine(const char* format, const char* rebuild, const char* ready, const char* cold) {
  const gpu::ShaderCacheStatus cache = gpu::GetShaderCacheStatus();
  ImGui::AlignTextToFramePadding();
  ImGui::Text(format, cache.shaders, cache.pipelines, double(cache.disk_bytes) / 1048576.0);
  ImGui::SameLine();
  // A scheduled rebuild wins; the ready badge needs a finished AOT pass and at least one shader;
  // anything else shows the cold text.
  if (cache.rebuild_scheduled) Badge(rebuild, kAttention);
  else if (cache.aot_done && cache.shaders != 0) Badge(ready, kReady);
  else Badge(cold, kInfo);
}

void DrawUpscalingTab(LauncherState& state) {
  bool placement = false;
  // The upscaling section can set a placement flag, which the launcher does not use, so a local
  // absorbs it.
  DrawUpscalingSection(state.plugin_probe, false, state.dirty, placement);
  ImGui::Spacing();
  Coloured(kCardTitle, "Ahead-of-Time Shader & Upscaler Boot Pre-Warming");
  ImGui::Separator();
  DrawCacheLine("Compiled Shaders: %u  |  Cached PSOs: %u  |  Disk: %.2f MB", "[Rebuild Scheduled]",
                "[AOT Zero-Stutter Ready]", "[Pre-Compiles on Boot]");
  ImGui::TextDisabled(
      "NV2A shaders, GPU pipelines, and active temporal upscalers (DLSS 4 / FSR 3.1 / XeSS 2) pre-compile eagerly "
      "at boot before gameplay begins.");
}

void DrawToolsTab(LauncherState& state, const zemtar::UpdateStatusSnapshot& status, float scale) {
  // The apply callback runs ApplyStagedUpdateFromLauncher with the launcher state captured by
  // reference.
  ui_common::DrawUpdatesDiagnosticsSection(status, true, scale, state.dirty, state.manual_check_pending,
                                           state.tools_status,
                                           [&state] { ApplyStagedUpdateFromLauncher(state, true); });
  DrawToolsDiagnosticsSection(state.plugin_probe, false, state.tools_status);
  ImGui::Spacing();
  Coloured(kCardTitle, "Ahead-of-Time (AOT) Shader & Pipeline Pre-Compilation");
  ImGui::Separator();
  DrawCacheLine("Compiled Shaders: %u  |  Cached PSOs: %u  |  Cache Size: %.2f MB",
                "[Rebuild Scheduled on Next Launch]", "[AOT Ready]", "[Cold Boot Pre-Compile]");
  if (ImGui::Button("Rebuild / Pre-Compile Shader Cache on Next Launch", ImVec2(390, 32))) {
    // Only schedules the rebuild; the cache line's badge follows whatever GetShaderCacheStatus
    // reports.
    gpu::ScheduleAotRebuild();
    state.tools_status = "Shader & PSO cache cleared. Full AOT pre-compilation will run on next launch.";
  }
  ImGui::Spacing();
  Coloured(kCardTitle, "In-Game Cheats & Psychic Trainer (F2)");
  ImGui::Separator();
  DrawCheatsSection(scale, state.dirty, &state.tools_status);
}

void DrawTabBody(LauncherState& state, int tab, void* window, float scale,
                 const zemtar::UpdateStatusSnapshot& status, bool alert_drawn) {
  bool placement = false;  // the launcher has no game window to place
  switch (tab) {
    case 0:
      DrawHeroCard(state);
      DrawDiscCard(state, window, alert_drawn);
      DrawSummaryCard(state);
      break;
    case 1: DrawUpscalingTab(state); break;
    case 2: DrawDisplaySection(state.gpus, state.monitors, false, state.dirty, placement); break;
    case 3: DrawAudioSection(state.dirty); break;
    case 4:
      DrawControlsSection(false, &state.dirty);
      ImGui::Spacing();
      DrawGameOptionsSection(state.dirty);
      break;
    case 5: DrawToolsTab(state, status, scale); break;
    default: break;
  }
}

void DrawFooter(LauncherState& state) {
  if (state.dirty) {
    // Save shows only while there are unsaved changes; on failure SaveLauncherSettings has already
    // put the reason in status_text, and on success that text is replaced.
    if (ImGui::Button("Save Settings", ImVec2(150, 36)) && SaveLauncherSettings(state, state.status_text))
      state.status_text = "Settings saved to settings.toml.";
    ImGui::SameLine();
  }
  // Places Play and Exit 390 units from the right edge, but never less than 12 units past what is
  // already on the row, such as the Save button.
  ImGui::SetCursorPosX(std::max(ImGui::GetWindowWidth() - 390.0f, ImGui::GetCursorPosX() + 12.0f));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.11f, 0.50f, 0.34f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.14f, 0.62f, 0.42f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.10f, 0.42f, 0.28f, 1.0f));
  if (ImGui::Button("PLAY ZEMTAR (Start)", ImVec2(220, 36))) state.launch = true;
  // Pops the three button colours pushed above.
  ImGui::PopStyleColor(3);
  ImGui::SameLine();
  if (ImGui::Button("Exit", ImVec2(140, 36))) state.exit_requested = true;
}

}  // namespace

void DrawLauncherFrame(LauncherState& state, void* window, float scale) {
  // One snapshot of the update status serves the whole frame, so every widget sees the same state.
  const zemtar::UpdateStatusSnapshot status = zemtar::GetUpdateStatusSnapshot();
  FollowUpdateState(state, status);

  // The pad is fed every frame; only the tab and Start shortcuts are held back while the browser
  // is open or a key rebind is being captured.
  const PadNavPresses presses = FeedPadToImGui(ImGui::GetIO());
  if (!state.browser.open && !IsRebindCaptureActive()) {
    if (presses.lb) {
      // Adding 5 modulo 6 steps back one tab with wrap-around: tab 0 goes to 5.
      state.tab = (state.tab + 5) % 6;
      state.tab_requested = true;
    }
    if (presses.rb) {
      state.tab = (state.tab + 1) % 6;
      state.tab_requested = true;
    }
    // Start launches only when a disc is ready.
    if (presses.start && state.disc_ready) state.launch = true;
  }

  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
  const ImGuiWindowFlags root_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##ZemtarLauncherRoot", nullptr, root_flags)) {
    Coloured(kTitleCyan, "Zemtar: The Quellmark v1.2.3 - Pre-Game Launcher");
    ImGui::SameLine();
    ImGui::TextDisabled("   (LB / RB switch tabs  |  F1 in-game overlay  |  F2 quick cheats  |  Start to Play)");
    DrawLauncherUpdateButton(status, scale, [&state] { CheckForUpdatesFromLauncher(state); });
    ImGui::Separator();

    // Room for the tab row above the content and, below it, the spacing of
    // the separator and spacing line before the 36-high footer buttons; both
    // grow with the style's scale.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float tab_row = ImGui::GetFrameHeight() + style.ItemSpacing.y;
    const float footer = 3 * style.ItemSpacing.y + 36.0f;
    const float available = ImGui::GetContentRegionAvail().y;
    // E.g. 700 available, ItemSpacing.y 4 and frame height 19 give tab_row 23, footer 48 and
    // content 700-48-23 = 629; the floor keeps at least 180 minus the tab row.
    const float content_height = std::max(available - footer, 180.0f) - tab_row;
    if (ImGui::BeginTabBar("LauncherTabBar")) {
      for (int index = 0; index < 6; ++index) {
        // For one frame after LB/RB the requested tab is forced selected; in other frames the tab
        // the bar shows is copied into state.tab.
        const ImGuiTabItemFlags flags =
            state.tab_requested && index == state.tab ? ImGuiTabItemFlags_SetSelected : 0;
        if (!ImGui::BeginTabItem(kTabLabels[index], nullptr, flags)) continue;
        if (!state.tab_requested) state.tab = index;
        ImGui::BeginChild("LauncherTabContent", ImVec2(0, content_height), false);
        const bool alert_drawn = DrawLauncherUpdateAlertIfNeeded(state, status, scale);
        DrawTabBody(state, index, window, scale, status, alert_drawn);
        ImGui::EndChild();
        ImGui::EndTabItem();
      }
      // Cleared only after every tab has been offered, so the forced selection lasts exactly one
      // frame.
      state.tab_requested = false;
      ImGui::EndTabBar();
    }
    // Leaving the Controls tab, index 4, cancels any pending key rebind.
    if (state.tab != 4) CancelRebindCapture();
    ImGui::Separator();
    ImGui::Spacing();
    DrawFooter(state);
  }
  ImGui::End();

  std::filesystem::path chosen;
  // Drawn after the root window ends, so it is a window of its own; it reports a choice only for a
  // validated image.
  if (DrawDiscImageBrowser(state.browser, chosen)) {
    TakeChosenDisc(state, chosen);
    state.status_text = std::string("Verified ") + DiscKind(state.browser.check) + " disc image selected: " + FileNameOf(chosen);
  }
}

}  // namespace launcher_ui

void RefreshLauncherDiscStatus(launcher_ui::LauncherState& state) {
  // Every field is reset first, so nothing from an earlier disc survives.
  state.disc_ready = false;
  state.disc_checked = false;
  state.disc_demo = false;
  state.disc_check = files::DiscImageCheck();
  state.disc_path.clear();
  // An image given for this run (chosen here, or named by --iso or
  // XBE_ISO_PATH) is the only one the game will take (a refused one ends the
  // start), so it is the one shown, with its reason.
  std::filesystem::path path = files::RequestedIsoPath();
  state.disc_requested = !path.empty();
  if (!state.disc_requested) {
    const std::string configured = GetSettings().iso_path.Get();
    if (configured.empty()) {
      // With nothing requested or saved, the game image is probed for and disc_checked stays
      // false.
      state.disc_ready = files::ProbeGameImage(&state.disc_demo);
      return;
    }
    path = configured;
    // A relative saved path is taken from the program folder; e.g. games/z.iso becomes the program
    // folder's games/z.iso.
    if (!path.is_absolute()) path = (ExeDirectory() / path).lexically_normal();
  }
  files::CheckDiscImage(path, state.disc_check);
  state.disc_checked = true;
  state.disc_path = path.string();
  state.disc_demo = state.disc_check.revision == files::kDemoRevision;
  // A failed saved image may still be replaced by a probed one; a failed requested image leaves
  // disc_ready false.
  if (state.disc_check.ok) state.disc_ready = true;
  else if (!state.disc_requested) state.disc_ready = files::ProbeGameImage(&state.disc_demo);
}

bool SaveLauncherSettings(launcher_ui::LauncherState& state, std::string& status) {
  if (!SaveSettings()) {
    // The reason is shown too: a folder that cannot be written has no log either.
    status = "Could not save settings.toml - your changes are kept until you save again (" + SettingsSaveError() + ").";
    return false;
  }
  // The dirty flag is cleared only after a successful write, so unsaved changes keep the Save
  // button shown.
  state.dirty = false;
  return true;
}
