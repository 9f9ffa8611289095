#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

// A save that edits the file's own text, so the user's comments and layout
// stay. `text` is the file as read, `loaded` what it parsed to (with its
// source positions), `wanted` the document the save must leave. Changed
// values are replaced where they stand, new keys go after the last key of
// their table, keys and tables that went are taken out with their lines,
// and new tables (a sub-table too, under its dotted name) are added at the
// end. The result is parsed back and must
// give `wanted`; nullopt when the layout is beyond these edits, and the
// caller then writes the document afresh.
std::optional<std::string> EditSettingsText(std::string_view text, const toml::table& loaded,
                                            const toml::table& wanted);
