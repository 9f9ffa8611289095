/*
 * Holds the process-wide Settings record and the SettingsOverrides record, plus Persist functions
 * that sync one group of override entries to the live settings. Each of these clears the entry's
 * overridden flag and stores the live value as its file_copy while holding overrides_mutex. The
 * Settings record itself is read without that lock. settings_detail hands the mutex and the
 * overrides to other settings code, which has to take the lock itself.
 */
#include "app/settings.h"

#include "app/settings_detail.h"

namespace {

using settings_detail::FpsCapInRange;

// Initialised before any other start-up code runs. clang before 15 cannot
// run libstdc++ 12's std::string constructor at compile time (the fuzz
// build uses clang 14); there the records are made at load time instead.
#if defined(__clang__) && __clang_major__ < 15
#define SETTINGS_CONSTINIT
#else
#define SETTINGS_CONSTINIT constinit
#endif
SETTINGS_CONSTINIT Settings settings_record;
SETTINGS_CONSTINIT SettingsOverrides overrides_record;  // guarded by overrides_mutex
constinit std::mutex overrides_mutex;

// Clears the override flag and copies the live value into file_copy; U may differ from T as long
// as it converts.
template <typename T, typename U>
void Keep(SettingsOverride<T>& key, const U& live) {
  key.overridden = false;
  key.file_copy = live;
}

void PersistGraphicsLocked(SettingsOverrides& o, const Settings& s) {
  Keep(o.dlss_preset, s.dlss_preset);
  Keep(o.upscale_sharpness, s.upscale_sharpness);
  Keep(o.render_percent, s.render_percent);
  Keep(o.upscale_quality, s.upscale_quality);
  Keep(o.upscaler, s.upscaler);
  Keep(o.anisotropic_filtering, s.anisotropic_filtering);
  Keep(o.aspect_correct_render, s.aspect_correct_render);
}

void PersistPresentModeLocked(SettingsOverrides& o, const Settings& s) {
  Keep(o.present_mode, s.present_mode);
  Keep(o.vsync, s.vsync);
}

}  // namespace

namespace settings_detail {

std::mutex& OverridesMutex() { return overrides_mutex; }
SettingsOverrides& Overrides() { return overrides_record; }

}  // namespace settings_detail

Settings& GetSettings() { return settings_record; }

// Returns a copy taken under the lock, so the caller gets a consistent set without holding the
// mutex.
SettingsOverrides GetSettingsOverrides() {
  std::lock_guard lock(overrides_mutex);
  return overrides_record;
}

const char* PresentModeName(uint32_t mode) {
  // A mode code past the name table is reported with the auto mode's name.
  return PresentModeNames[mode < PresentModeNames.size() ? mode : kPresentAuto].data();
}

void PersistFpsCap() {
  Settings& s = settings_record;
  // Clamps the cap before recording it, so the live setting and the file copy end up equal. The
  // clamp runs outside the lock, which guards only the overrides record.
  s.fps_cap = FpsCapInRange(s.fps_cap);
  std::lock_guard lock(overrides_mutex);
  Keep(overrides_record.fps_cap, s.fps_cap);
}

void PersistVsync() {
  std::lock_guard lock(overrides_mutex);
  Keep(overrides_record.vsync, settings_record.vsync);
}

void PersistPresentMode() {
  std::lock_guard lock(overrides_mutex);
  PersistPresentModeLocked(overrides_record, settings_record);
}

void PersistGraphicsSettings() {
  std::lock_guard lock(overrides_mutex);
  PersistGraphicsLocked(overrides_record, settings_record);
}

void PersistGpuAdapter() {
  std::lock_guard lock(overrides_mutex);
  Keep(overrides_record.gpu_adapter, settings_record.gpu_adapter);
}

// Takes the lock once for the preset and both groups, so a reader of GetSettingsOverrides sees
// either none or all of them synced.
void PersistHardwarePreset() {
  std::lock_guard lock(overrides_mutex);
  Keep(overrides_record.hardware_preset, settings_record.hardware_preset);
  PersistGraphicsLocked(overrides_record, settings_record);
  PersistPresentModeLocked(overrides_record, settings_record);
}

void ResetSettingsForTest() {
  // Resets the settings before taking the lock, then replaces the overrides under it.
  settings_record = Settings{};
  std::lock_guard lock(overrides_mutex);
  overrides_record = SettingsOverrides{};
}
