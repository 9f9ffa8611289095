/*
 * Holds the start-up check setting and the dismissed release tag for the whole process in a
 * function-local static. Each accessor locks the shared mutex, and getters return copies. Defaults
 * are checking enabled and no dismissed tag.
 */
#include "updater/update_preferences.h"

#include <mutex>

namespace zemtar {

namespace {

struct UpdatePreferences {
  std::mutex mutex;
  bool check_updates_on_startup = true;
  std::string dismissed_update_tag;
};

UpdatePreferences& Preferences() {
  // Built on first use; C++ makes this initialisation thread-safe.
  static UpdatePreferences preferences;
  return preferences;
}

}  // namespace

bool GetCheckUpdatesOnStartup() {
  std::lock_guard<std::mutex> lock(Preferences().mutex);
  return Preferences().check_updates_on_startup;
}

void SetCheckUpdatesOnStartup(bool enabled) {
  std::lock_guard<std::mutex> lock(Preferences().mutex);
  Preferences().check_updates_on_startup = enabled;
}

std::string GetDismissedUpdateTag() {
  std::lock_guard<std::mutex> lock(Preferences().mutex);
  return Preferences().dismissed_update_tag;
}

void SetDismissedUpdateTag(const std::string& tag) {
  std::lock_guard<std::mutex> lock(Preferences().mutex);
  Preferences().dismissed_update_tag = tag;
}

}  // namespace zemtar
