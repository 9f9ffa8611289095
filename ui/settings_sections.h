#pragma once

#include <string>
#include <vector>

#include "app/gpu_enumeration.h"
#include "app/monitors.h"
#include "upscale/plugin_probe.h"

// The settings sections the launcher and the overlay share. Each draws into
// the current window, writes edits straight into the settings record, applies
// what has a live setter, and reports through flags it only ever sets:
// `changed` (the caller saves) and `placement` (the game window must be
// placed again). `in_game` adds the lines about the running renderer.

void DrawUpscalingSection(const upscale::PluginProbeResult& probe, bool in_game, bool& changed,
                          bool& placement);
void DrawDisplaySection(const std::vector<GpuInfo>& gpus, const std::vector<MonitorInfo>& monitors,
                        bool in_game, bool& changed, bool& placement);
void DrawAudioSection(bool& changed);
void DrawGameOptionsSection(bool& changed);
void DrawToolsDiagnosticsSection(const upscale::PluginProbeResult& probe, bool in_game,
                                 std::string& status);
void DrawPluginStatusRow(const char* label, bool ready, const std::string& status);

// Shared look of the sections.
namespace ui {
void SectionHeading(const char* text);
// Badge colours.
extern const float kBadgeGreen[4], kBadgeAmber[4], kBadgeTeal[4], kBadgeSlate[4];
void Badge(const char* text, const float (&colour)[4]);
}  // namespace ui
