#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window.h"

// Which monitors exist, which one the settings select, and the size of the
// game's output.

struct MonitorInfo {
  std::string device_name;  // what the `monitor` setting stores
  std::string label;        // "Display 1: 2560x1440 @ 144 Hz (Primary) - Generic Monitor"
  uint32_t width = 0;       // current mode, 0 when unreadable
  uint32_t height = 0;
  uint32_t refresh_hz = 0;
  bool primary = false;
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

std::vector<MonitorInfo> EnumerateMonitors();
platform::MonitorHandle SelectedMonitor();
PixelSize SelectedDesktopResolution();
// The size the game's output should have for the current settings, now.
PixelSize TargetOutputSize();
// TargetOutputSize, cached until the settings or the selected monitor change.
PixelSize OutputSize();
// 3:2 or wider.
bool IsWidescreenOutput();
float RenderScaleFor(uint32_t guest_height);
// The resolutions offered for a monitor (empty name: the selected one).
std::vector<PixelSize> EnumerateDisplayModes(const std::string& device_name);

// The rules on their own.
std::string MonitorLabel(int display_number, const platform::DisplayInfo& display);
PixelSize TargetOutputSizeFor(uint32_t display_mode, uint32_t width, uint32_t height,
                              PixelSize desktop);
bool IsWidescreen(PixelSize size);
float RenderScaleFor(uint32_t guest_height, uint32_t render_percent, uint32_t output_height);
