#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "app/settings.h"

// Shared by the settings files of app/; nothing outside app/ includes it.
namespace settings_detail {

// Guards the override state: loading, the Persist operations and the writer.
std::mutex& OverridesMutex();
SettingsOverrides& Overrides();  // guarded by OverridesMutex()

inline uint32_t FpsCapInRange(uint32_t cap) { return cap >= 2 && cap <= 60 ? cap : 60; }

// Index of `text` in `names`, compared exactly; -1 when absent.
template <size_t N>
int FindName(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::string LowerAscii(std::string_view text);

// XBE_FPS_CAP and XBE_VSYNC.
void ApplyEnvironmentOverrides(SettingsOverrides& o);
// The command-line options, visited from the second argument on.
void ApplyCommandLineOverrides(SettingsOverrides& o, const std::vector<WideString>& args);

}  // namespace settings_detail
