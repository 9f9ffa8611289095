#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "app/settings.h"

// settings.toml: found, read into the settings record, overridden for one run
// from the environment and the command line, and written back.

// The settings file: XBE_SETTINGS_PATH when set and not empty; else the
// command line's "--settings <path>" or "--settings=<path>" (first match);
// else the title's settings file name in the program folder.
std::filesystem::path SettingsPath();

// Start-up, main thread, once: the file (then the title's sections and extra
// keys), then XBE_FPS_CAP and XBE_VSYNC, then the command-line overrides,
// which set run-only flags. A file that does not parse is logged with its
// line and column, kept beside itself as "<name>.bad", and the program runs
// on the defaults. A file that exists but cannot be read is logged, and no
// save replaces it during the run. Unfinished saves of processes that are
// gone ("<name>.tmp.<pid>.<n>" beside the file) are removed first.
void LoadSettings();

// Writes the file from BuildSettingsTable. Saves from any thread are
// serialised; each goes to a temporary of its own that replaces the file.
// False (and a logged error) when nothing was written.
bool SaveSettings();
// Why the last save that failed wrote nothing: the file or folder and the
// reason ("cannot create <path>: Permission denied"); empty before any.
std::string SettingsSaveError();

// Everything a save writes: the 27 root keys (the file copy of a key while its
// run-only flag is set), the title's extra keys, then the title's sections.
toml::table BuildSettingsTable();

// Logs what a save would write now.
void LogSettings();

// The value of the option `name` at args[index]: the next argument when the
// argument is exactly `name` (index advances past it), or the text behind
// "name=" when there is at least one character. False otherwise.
bool OptionValue(const std::vector<WideString>& args, size_t& index, std::u16string_view name,
                 std::string& value);

// Name parsers: compare a lower-cased copy of the text with the table's
// names; on a match store the index and return true, else change nothing.
bool ParseDisplayMode(std::string_view text);   // into display_mode
bool ParsePresentMode(std::string_view text);   // into present_mode
bool ParseHardwarePreset(std::string_view text, HardwarePreset& preset);
bool ParseUpscaler(std::string_view text);      // into upscaler
bool ParseUpscaleQuality(std::string_view text);  // into upscale_quality
bool ParseDlssPreset(std::string_view text);    // into dlss_preset

// Test hook: the adapter list that "--gpu <index>" reads; null restores
// EnumerateGpus.
struct GpuInfo;
void SetGpuListForTest(std::vector<GpuInfo> (*enumerate)());
