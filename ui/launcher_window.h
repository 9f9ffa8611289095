#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pre-game launcher: its own window, Direct3D 12 device, swap chain and
// Dear ImGui context, one launcher frame per turn, until PLAY (true) or
// Exit, the window's close, a finished capture or a start-up failure (false).
bool RunLauncherWindow(void* instance);

// After PLAY: waits (at most 250 ms) while the pad's Start is still held.
void WaitForStartRelease();

// The launcher's options from the command line (program first) and
// XBE_LAUNCHER_AUTOPLAY_MS.
struct LauncherOptions {
  int32_t tab = 0;
  bool open_browser = false;
  std::string capture_path;
  int64_t autoplay_ms = 0;  // 0: off
};
LauncherOptions ReadLauncherOptions(const std::vector<std::string>& args, const char* autoplay_env);
