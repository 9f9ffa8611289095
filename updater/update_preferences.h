#pragma once

#include <string>

// The updater's two settings, held here until the title's settings code
// loads and saves them ("check_updates_on_startup", "dismissed_update_tag").
namespace zemtar {

bool GetCheckUpdatesOnStartup();
void SetCheckUpdatesOnStartup(bool enabled);
std::string GetDismissedUpdateTag();
void SetDismissedUpdateTag(const std::string& tag);

}  // namespace zemtar
