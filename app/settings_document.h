#pragma once

#include <toml++/toml.h>

#include <string_view>
#include <vector>

// The document a save writes: the table the writers built (`fresh`), and,
// from the file as loaded, what no writer owns. A root key or table a writer
// owns (one in `fresh`, or one of `title_keys`, which the title's save
// callback writes) is the writer's: when the writer left it out or erased
// it, it is gone. Everything else of the file stays: foreign root keys and
// tables, and, inside a table a writer wrote, the keys it does not write.
toml::table SettingsDocument(const toml::table* loaded, const toml::table& fresh,
                             const std::vector<const char*>& title_keys);
