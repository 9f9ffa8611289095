#pragma once

#include <string>
#include <vector>

// Guest names are case-insensitive; host folders here are not. These walk a
// host folder component by component, matching each existing name without
// regard to ASCII letter case (an exact match first).
namespace files {

enum class HostWalk {
  kOk,          // `out` names the host path (existing prefix matched, rest as given)
  kLinkBelow,   // a symbolic link stands below the base folder
};

// `base` is used as it is; `components` hold no ".", ".." or empty names.
HostWalk MatchHostComponents(const std::string& base, const std::vector<std::string>& components,
                             std::string* out);

}  // namespace files
