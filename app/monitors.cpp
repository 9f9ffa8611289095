/*
 * Answers which monitors exist, which one the monitor setting selects, and how large the game's
 * output should be. Monitor handles here are one-based indexes into platform::EnumerateDisplays:
 * SelectedMonitor produces them and EnumerateDisplayModes turns them back into indexes. OutputSize
 * keeps its last result in a mutex-guarded cache, keyed by the settings it read and by the
 * monitor. RenderScaleFor derives the render scale from that size.
 */
#include "app/monitors.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/game_window.h"
#include "app/settings.h"

namespace {

constexpr PixelSize kStandardSizes[] = {{640, 480},   {960, 720},   {1280, 720},  {1280, 800},
                                        {1600, 900},  {1920, 1080}, {1920, 1200}, {2560, 1440},
                                        {2560, 1600}, {3840, 2160}};

// Gives {0, 0} when the primary monitor cannot be read.
PixelSize PrimaryScreenSize() {
  platform::DisplayInfo primary;
  if (!platform::GetDisplay(platform::PrimaryMonitor(), &primary)) return {};
  return {uint32_t(primary.monitor.width()), uint32_t(primary.monitor.height())};
}

PixelSize DesktopSizeOf(platform::MonitorHandle monitor) {
  platform::DisplayInfo display;
  // Falls back to the primary monitor's size when this monitor has no readable desktop mode.
  if (!platform::GetDisplay(monitor, &display) || !display.has_desktop_mode)
    return PrimaryScreenSize();
  return {display.desktop_mode.width, display.desktop_mode.height};
}

struct OutputSizeCache {
  std::mutex mutex;
  uint32_t display_mode = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  platform::MonitorHandle monitor = 0;
  PixelSize size;
};

OutputSizeCache& Cache() {
  static OutputSizeCache cache;
  return cache;
}

}  // namespace

std::string MonitorLabel(int display_number, const platform::DisplayInfo& display) {
  // Prefers the current mode, then the desktop mode, and otherwise prints zeros. The " - "
  // separator appears only when there is a device string, and snprintf cuts labels longer than 255
  // characters.
  const platform::DisplayMode mode =
      display.has_current_mode ? display.current_mode
      : display.has_desktop_mode ? display.desktop_mode
                                 : platform::DisplayMode{0, 0, 0, 0};
  char label[256];
  std::snprintf(label, sizeof label, "Display %d: %ux%u @ %u Hz%s%s%s", display_number, mode.width,
                mode.height, mode.refresh_hz, display.primary ? " (Primary)" : "",
                display.device_string.empty() ? "" : " - ", display.device_string.c_str());
  return label;
}

std::vector<MonitorInfo> EnumerateMonitors() {
  std::vector<MonitorInfo> out;
  int number = 0;
  for (const platform::DisplayInfo& display : platform::EnumerateDisplays()) {
    MonitorInfo info;
    info.device_name = display.device_name;
    info.primary = display.primary;
    const platform::DisplayMode* mode = display.has_current_mode   ? &display.current_mode
                                        : display.has_desktop_mode ? &display.desktop_mode
                                                                   : nullptr;
    if (mode != nullptr) {
      info.width = mode->width;
      info.height = mode->height;
      info.refresh_hz = mode->refresh_hz;
    }
    // Numbers the displays from 1 in enumeration order, whether or not a mode could be read.
    info.label = MonitorLabel(++number, display);
    out.push_back(std::move(info));
  }
  return out;
}

platform::MonitorHandle SelectedMonitor() {
  const std::string wanted = GetSettings().monitor.Get();
  // An empty setting, or a name that is no longer present, falls through to the monitor that holds
  // the game window.
  if (!wanted.empty()) {
    std::vector<platform::DisplayInfo> displays = platform::EnumerateDisplays();
    for (size_t i = 0; i < displays.size(); ++i)
      if (displays[i].device_name == wanted) return platform::MonitorHandle(i + 1);
  }
  return platform::MonitorFromWindow(GetMainWindow(), true);
}

PixelSize SelectedDesktopResolution() { return DesktopSizeOf(SelectedMonitor()); }

PixelSize TargetOutputSizeFor(uint32_t display_mode, uint32_t width, uint32_t height,
                              PixelSize desktop) {
  // Borderless always takes the desktop size. The other modes take the configured size only when
  // both dimensions are non-zero, so 1920x0 also falls back to the desktop.
  if (display_mode != kDisplayBorderless && width != 0 && height != 0) return {width, height};
  return desktop;
}

PixelSize TargetOutputSize() {
  const Settings& s = GetSettings();
  return TargetOutputSizeFor(s.display_mode, s.width, s.height, SelectedDesktopResolution());
}

PixelSize OutputSize() {
  const Settings& s = GetSettings();
  const uint32_t mode = s.display_mode, width = s.width, height = s.height;
  const platform::MonitorHandle monitor = SelectedMonitor();
  OutputSizeCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  // The height test keeps a zero result from being reused, so a failed monitor read is tried again
  // on the next call. SelectedMonitor still runs on every call; the cache saves only the
  // desktop-size read.
  if (cache.display_mode == mode && cache.width == width && cache.height == height &&
      cache.monitor == monitor && cache.size.height != 0)
    return cache.size;
  cache.display_mode = mode;
  cache.width = width;
  cache.height = height;
  cache.monitor = monitor;
  cache.size = TargetOutputSizeFor(mode, width, height, DesktopSizeOf(monitor));
  return cache.size;
}

// Integer form of width / height >= 1.5. 1280x720 gives 2560 >= 2160 (wide), 1280x800 gives 2560
// >= 2400 (wide), and 640x480 gives 1280 >= 1440 (not wide).
bool IsWidescreen(PixelSize size) { return size.width * 2u >= size.height * 3u; }

bool IsWidescreenOutput() { return IsWidescreen(OutputSize()); }

float RenderScaleFor(uint32_t guest_height, uint32_t render_percent, uint32_t output_height) {
  // A zero guest height would divide by zero, so it gives 1.0. Otherwise, for example, 100 percent
  // with a 1080-line output and a 480-line guest gives 2.25. The result never falls below 0.1.
  if (guest_height == 0) return 1.0f;
  float scale = float(render_percent) / 100.0f * float(output_height) / float(guest_height);
  return std::max(scale, 0.1f);
}

float RenderScaleFor(uint32_t guest_height) {
  return RenderScaleFor(guest_height, GetSettings().render_percent, OutputSize().height);
}

std::vector<PixelSize> EnumerateDisplayModes(const std::string& device_name) {
  std::vector<platform::DisplayInfo> displays = platform::EnumerateDisplays();
  const platform::MonitorHandle selected = SelectedMonitor();
  std::string name = device_name;
  // An empty name takes the selected monitor's device name. If the selected handle is out of
  // range, the name stays empty and the primary display is matched below.
  if (name.empty() && selected != 0 && selected <= displays.size())
    name = displays[selected - 1].device_name;

  std::vector<PixelSize> sizes;
  auto add = [&sizes](PixelSize size) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  };
  for (const platform::DisplayInfo& display : displays) {
    // Only the first matching display adds its modes, and each mode needs at least 32 bits per
    // pixel and at least 640x480.
    bool match = name.empty() ? display.primary : display.device_name == name;
    if (!match) continue;
    for (const platform::DisplayMode& mode : display.modes)
      if (mode.bits_per_pixel >= 32 && mode.width >= 640 && mode.height >= 480)
        add({mode.width, mode.height});
    break;
  }
  // The standard sizes and the desktop size are bounded by the selected monitor's desktop,
  // whichever device name was asked for.
  const PixelSize desktop = DesktopSizeOf(selected);
  for (PixelSize size : kStandardSizes)
    if (size.width <= desktop.width && size.height <= desktop.height) add(size);
  if (desktop.width >= 640 && desktop.height >= 480) add(desktop);
  // add has already removed duplicates; this sort orders the list by ascending width, then height.
  std::sort(sizes.begin(), sizes.end(), [](PixelSize a, PixelSize b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  return sizes;
}
