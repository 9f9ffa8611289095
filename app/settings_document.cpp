#include "app/settings_document.h"

#include <algorithm>
#include <string_view>

namespace {

// `fresh` with the keys of `old` that it lacks; tables in both are merged
// the same way, any other value of `fresh` wins.
void KeepUnwritten(const toml::table& old, toml::table& fresh) {
  for (const auto& [key, value] : old) {
    toml::node* written = fresh.get(key);
    if (written == nullptr) {
      fresh.insert(key, value);
    } else if (written->is_table() && value.is_table()) {
      KeepUnwritten(*value.as_table(), *written->as_table());
    }
  }
}

}  // namespace

toml::table SettingsDocument(const toml::table* loaded, const toml::table& fresh,
                             const std::vector<const char*>& title_keys) {
  toml::table document = fresh;
  if (loaded == nullptr) return document;
  for (const auto& [key, value] : *loaded) {
    toml::node* written = document.get(key);
    if (written != nullptr) {
      if (written->is_table() && value.is_table()) KeepUnwritten(*value.as_table(), *written->as_table());
      continue;
    }
    // clang cannot capture a structured binding.
    const std::string_view key_text = key.str();
    const bool owned = std::any_of(title_keys.begin(), title_keys.end(),
                                   [&](const char* name) { return key_text == std::string_view(name); });
    if (!owned) document.insert(key, value);
  }
  return document;
}
