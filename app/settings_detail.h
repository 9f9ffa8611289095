#pragma once

#include <mutex>

#include "app/settings.h"

// Shared by the settings files of app/; nothing outside app/ includes it.
namespace settings_detail {

// Guards the override state: loading, the Persist operations and the writer.
std::mutex& OverridesMutex();
SettingsOverrides& Overrides();  // guarded by OverridesMutex()

}  // namespace settings_detail
