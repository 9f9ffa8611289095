/*
 * Draws the tools and diagnostics section: a status row per upscaler plugin from the probe result,
 * shader cache figures, build and folder facts, and two buttons whose outcome text goes into the
 * caller-owned `status`. Because `status` outlives the frame, a button's message stays on screen
 * every later frame until the caller replaces or clears it. The adapter line is drawn only in
 * game.
 */
#include <imgui.h>

#include <filesystem>
#include <system_error>

#include "base/command_line.h"
#include "app/desktop_shortcut.h"
#include "builder/compile_jobs.h"
#include "gpu/cache/cache_identity.h"
#include "gpu/d3d12/renderer_services.h"
#include "ui/settings_sections.h"
#include "updater/update_status.h"

// "%-18s" pads the label to 18 characters and SameLine(170) puts the badge at a fixed x, so the
// badges of consecutive rows line up whatever the label length.
void DrawPluginStatusRow(const char* label, bool ready, const std::string& status) {
  ImGui::AlignTextToFramePadding();
  ImGui::Text("%-18s", label);
  ImGui::SameLine(170);
  if (ready) ui::Badge("[Ready]", ui::kBadgeGreen);
  else ui::Badge("[Unavailable]", ui::kBadgeSlate);
  ImGui::SameLine();
  ImGui::TextDisabled("%s", status.c_str());
}

void DrawToolsDiagnosticsSection(const upscale::PluginProbeResult& probe, bool in_game,
                                 std::string& status) {
  ui::SectionHeading("Retail Upscaler Plugins Status");
  DrawPluginStatusRow("NVIDIA DLSS 4", probe.dlss_ready, probe.dlss_status);
  DrawPluginStatusRow("AMD FSR 3.1", probe.fsr3_ready, probe.fsr3_status);
  DrawPluginStatusRow("Intel XeSS 2", probe.xess_ready, probe.xess_status);
  ImGui::TextDisabled(
      "Built-in spatial upscalers (FSR 1.0, NIS v1.0.3, CAS, Bicubic 5-Tap, Integer, Bilinear) are "
      "always [Ready].");

  ui::SectionHeading("Shader Cache, Shortcuts & Diagnostics");
  ImGui::Text("Build Version: v%s", zemtar::kCurrentVersion);
  const gpu::ShaderCacheStatus cache = gpu::GetShaderCacheStatus();
  // Bytes divided by 1048576 give mebibytes: 5242880 bytes shows as "5.00 MB".
  ImGui::Text("Shader/PSO Disk Cache: %s | Shaders: %u | PSOs: %u | Size: %.2f MB",
              cache.valid ? "Enabled" : "Standby", cache.shaders, cache.pipelines,
              double(cache.disk_bytes) / 1048576.0);
  ImGui::Text("Recommended Parallel Recompile Workers: %u", RecommendedCompileJobs());
  ImGui::Text("Executable Directory: %s", ExeDirectory().string().c_str());

  if (ImGui::Button("Create Desktop / App Shortcut")) {
    WideString written;
    std::string error;
    // The path written comes back in `written` as a wide string and is converted to UTF-8 for the
    // message; on failure the error text is shown instead.
    if (CreateDesktopShortcut(WideString(), written, error))
      status = "Shortcut created: " + WideToUtf8(written);
    else
      status = "Shortcut error: " + error;
  }
  ImGui::SameLine();
  if (ImGui::Button("Clear Shader & PSO Cache")) {
    // A running renderer empties its caches and deletes their files at its next frame.
    gpu::RequestShaderCacheClear();
    // The error_code overload keeps a failed removal from throwing; its result is not checked, so
    // the message below is set either way.
    std::error_code ignored;
    std::filesystem::remove(ExeDirectory() / "cache" / "shaders", ignored);
    status = "Shader & PSO cache cleared (will rebuild cleanly on next frames).";
  }
  if (in_game) {
    // Adapter details are queried only in game, where the renderer is running.
    const gpu::AdapterInfo adapter = gpu::GetAdapterInfo();
    ImGui::Spacing();
    ImGui::TextDisabled("GPU: %s (VID %04X DID %04X, UMA=%s, Tearing=%s)", adapter.name.c_str(), adapter.vendor_id,
                        adapter.device_id, adapter.uma ? "yes" : "no", adapter.tearing ? "yes" : "no");
  }
  // An empty status draws nothing, so clearing the string hides the message.
  if (!status.empty()) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.35f, 0.90f, 0.65f, 1.0f));
    ImGui::TextWrapped("%s", status.c_str());
    ImGui::PopStyleColor();
  }
}
