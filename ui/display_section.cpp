/*
 * Draws the display settings section: display mode, target monitor, resolution, frame-rate cap,
 * present mode, UI aspect and preferred GPU. Each control edits the shared Settings from
 * GetSettings in place. Every edit sets the caller's `changed` flag. Display-mode, monitor and
 * resolution edits also set `placement`, which the caller uses for window placement. The frame
 * cap, present mode and GPU choice are also written out through their own Persist calls the moment
 * they change, and in game the adapter actually in use is listed below the GPU combo.
 */
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/monitors.h"
#include "app/settings.h"
#include "gpu/d3d12/renderer_services.h"
#include "ui/settings_sections.h"
#include "ui/ui_aspect.h"

namespace {

constexpr const char* kAutoMonitor = "Auto (Primary Display)";
constexpr const char* kAutoGpu = "Auto (High-Performance GPU)";

// The preview is the label of the monitor whose device name equals the saved one; an empty
// setting, or a name no listed monitor has, shows the Auto entry. Choosing Auto stores an empty
// string.
void DrawMonitorCombo(const std::vector<MonitorInfo>& monitors, bool& changed, bool& placement) {
  Settings& s = GetSettings();
  const std::string current = s.monitor.Get();
  const char* preview = kAutoMonitor;
  for (const MonitorInfo& m : monitors)
    if (!current.empty() && m.device_name == current) preview = m.label.c_str();
  if (!ImGui::BeginCombo("Target Display", preview)) return;
  if (ImGui::Selectable(kAutoMonitor, current.empty())) {
    s.monitor = std::string();
    changed = placement = true;
  }
  for (const MonitorInfo& m : monitors) {
    // Scoped by device name so two monitors with the same label still get distinct widget IDs.
    ImGui::PushID(m.device_name.c_str());
    if (ImGui::Selectable(m.label.c_str(), m.device_name == current)) {
      s.monitor = m.device_name;
      changed = placement = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// A width and height of 0 stand for the desktop's native size; otherwise e.g. 2560 and 1440
// preview as 2560x1440.
void DrawResolutionCombo(bool& changed, bool& placement) {
  Settings& s = GetSettings();
  char preview[32] = "Desktop Native";
  if (s.width != 0 && s.height != 0) std::snprintf(preview, sizeof(preview), "%ux%u", s.width, s.height);
  if (!ImGui::BeginCombo("Window / Fullscreen Resolution", preview)) return;
  if (ImGui::Selectable("Desktop Native", s.width == 0 && s.height == 0)) {
    s.width = s.height = 0;
    changed = placement = true;
  }
  // Modes are enumerated for the monitor in the saved setting each time the combo is open, so
  // after a monitor change the list follows it.
  for (const PixelSize& mode : EnumerateDisplayModes(s.monitor.Get())) {
    char label[32];
    std::snprintf(label, sizeof(label), "%ux%u", mode.width, mode.height);
    if (ImGui::Selectable(label, s.width == mode.width && s.height == mode.height)) {
      s.width = mode.width;
      s.height = mode.height;
      changed = placement = true;
    }
  }
  ImGui::EndCombo();
}

void DrawUiAspectCombo(bool& changed) {
  const uint8_t mode = uint8_t(GetUiAspectMode());
  if (ImGui::BeginCombo("UI & Crosshair Aspect", UiAspectModeLabel(mode))) {
    // Only modes 0, 1 and 2 are offered.
    for (uint8_t i = 0; i < 3; ++i) {
      if (ImGui::Selectable(UiAspectModeLabel(i), mode == i)) {
        SetUiAspectMode(i);
        changed = true;
      }
      // IsItemHovered refers to the Selectable just drawn, so each entry gets its own description.
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", UiAspectModeDescription(i));
    }
    ImGui::EndCombo();
  }
  PixelSize output = TargetOutputSize();
  // An unknown output size counts as 1920x1080, which is widescreen.
  if (output.width == 0) output.width = 1920;
  if (output.height == 0) output.height = 1080;
  // Narrower than 3:2 counts as a 4:3 display: 1024x768 gives 2048 < 2304, narrow; 1920x1080 gives
  // 3840 < 3240, false.
  const bool narrow = 2 * output.width < 3 * output.height;
  // Read again so a choice made in the combo above shows in this frame's badge and text.
  const uint8_t now = uint8_t(GetUiAspectMode());
  ImGui::SameLine();
  if (narrow) ui::Badge("4:3 Display (Native)", ui::kBadgeSlate);
  else if (now == 0) ui::Badge("4:3 UI + 1:1 Crosshair", ui::kBadgeGreen);
  else if (now == 1) ui::Badge("4:3 Menus + 16:9 HUD", ui::kBadgeTeal);
  else ui::Badge("Stretched 16:9", ui::kBadgeAmber);
  // The description is drawn in the disabled text colour; PopStyleColor below restores it.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  if (narrow)
    ImGui::TextWrapped(
        "Current output (%ux%u) is 4:3, where 2D menus, HUD widgets, and crosshairs already render "
        "at native 1:1 proportions. Your selection is saved for widescreen displays.",
        output.width, output.height);
  else
    ImGui::TextWrapped("%s", UiAspectModeDescription(now));
  ImGui::PopStyleColor();
}

void DrawGpuCombo(const std::vector<GpuInfo>& gpus, bool& changed) {
  Settings& s = GetSettings();
  const std::string current = s.gpu_adapter.Get();
  // Same rule as the monitor preview: an empty or unmatched key shows the Auto entry.
  const char* preview = kAutoGpu;
  for (const GpuInfo& g : gpus)
    if (!current.empty() && g.key == current) preview = g.name.c_str();
  if (!ImGui::BeginCombo("Preferred GPU Adapter", preview)) return;
  if (ImGui::Selectable(kAutoGpu, current.empty())) {
    s.gpu_adapter = std::string();
    PersistGpuAdapter();
    changed = true;
  }
  for (const GpuInfo& g : gpus) {
    char label[256];
    // Shifting by 20 gives whole MiB: 8589934592 bytes shows as 8192 MB.
    std::snprintf(label, sizeof(label), "%s (%llu MB VRAM%s)", g.name.c_str(),
                  static_cast<unsigned long long>(g.dedicated_video_memory >> 20), g.uma ? ", UMA/iGPU" : "");
    ImGui::PushID(g.key.c_str());
    if (ImGui::Selectable(label, g.key == current)) {
      s.gpu_adapter = g.key;
      PersistGpuAdapter();
      changed = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

}  // namespace

void DrawDisplaySection(const std::vector<GpuInfo>& gpus, const std::vector<MonitorInfo>& monitors,
                        bool in_game, bool& changed, bool& placement) {
  Settings& s = GetSettings();
  ui::SectionHeading("Display Output & Frame Pacing");
  const char* modes[] = {"Exclusive Fullscreen", "Borderless Fullscreen", "Windowed"};
  // A stored mode above 2 shows as Windowed instead of indexing past the list.
  int mode = std::min<int>(s.display_mode, 2);
  if (ImGui::Combo("Display Mode", &mode, modes, 3)) {
    s.display_mode = DisplayMode(mode);
    changed = placement = true;
  }
  DrawMonitorCombo(monitors, changed, placement);
  DrawResolutionCombo(changed, placement);

  // A cap outside 2..60 is reset to 60 and marked changed, so the combo below always maps a value
  // in range.
  if (s.fps_cap < 2 || s.fps_cap > 60) {
    s.fps_cap = 60;
    changed = true;
  }
  const char* caps[] = {"30 FPS (Xbox Original)", "60 FPS (Recommended - Native Physics Lockstep)"};
  // Caps 31..60 show as the 60 entry and 2..30 as the 30 entry; e.g. 45 shows as 60 but stays 45
  // until the user picks.
  int cap = s.fps_cap >= 31 ? 1 : 0;
  if (ImGui::Combo("Frame Rate Cap", &cap, caps, 2)) {
    s.fps_cap = cap == 1 ? 60 : 30;
    PersistFpsCap();
    changed = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Zemtar's Havok physics engine steps at a 60 Hz ceiling (skipping physics steps above 60 "
        "FPS). On 120/144/165/240 Hz and VRR displays, 60 FPS is paced tear-free via Present / "
        "VSync Mode.");
  const char* present[] = {"Auto (Smart VSync / VRR)", "VSync (Locked)", "VRR / Allow Tearing",
                           "Tear-Free Mailbox"};
  int present_mode = std::min<int>(s.present_mode, 3);
  if (ImGui::Combo("Present / VSync Mode", &present_mode, present, 4)) {
    s.present_mode = PresentMode(present_mode);
    // Present modes 0 and 1 keep vsync set; modes 2 and 3 clear it.
    s.vsync = present_mode < 2;
    PersistPresentMode();
    changed = true;
  }
  DrawUiAspectCombo(changed);

  ui::SectionHeading("Graphics Adapter (GPU)");
  DrawGpuCombo(gpus, changed);
  // Only in game is there an active adapter to report; nothing is shown when its name is empty.
  if (!in_game) return;
  const gpu::AdapterInfo adapter = gpu::GetAdapterInfo();
  if (adapter.name.empty()) return;
  ImGui::TextDisabled("Active Runtime GPU: %s (%04X:%04X, %llu MB VRAM) - changing adapter applies on restart.",
                      adapter.name.c_str(), adapter.vendor_id, adapter.device_id,
                      static_cast<unsigned long long>(adapter.dedicated_video_memory >> 20));
}
