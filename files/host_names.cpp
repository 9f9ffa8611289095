/*
 * Maps guest names, which ignore letter case, onto a host folder tree that may not.
 * MatchHostComponents walks the components from the base folder and asks ExistingName for the
 * spelling present on disk, an exact match first, then any ASCII case-insensitive one. Once a
 * component is missing, the rest are appended as given, so a path for a file about to be created
 * still forms. Any matched component that is a symbolic link stops the walk.
 */
#include "files/host_names.h"

#include <algorithm>
#include <filesystem>

namespace files {
namespace {

namespace fs = std::filesystem;

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters fold; other bytes, UTF-8 included, must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The name as it exists in `folder`, or empty when nothing matches.
std::string ExistingName(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as existing and is then
  // caught as a link by the caller.
  if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec) return name;
  std::vector<std::string> matches;
  // An unreadable folder gives an end iterator with `ec` set, so nothing matches.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string candidate = entry.path().filename().string();
    if (SameIgnoringCase(candidate, name)) matches.push_back(candidate);
  }
  if (matches.empty()) return "";
  // Several spellings of one name: the same one every time.
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

HostWalk MatchHostComponents(const std::string& base, const std::vector<std::string>& components,
                             std::string* out) {
  fs::path path = base;
  bool exists = true;
  for (const std::string& component : components) {
    if (exists) {
      std::string found = ExistingName(path, component);
      if (found.empty()) {
        // Nothing below a missing name can exist, so every later component is appended as given
        // without a lookup.
        exists = false;
        path /= component;
        continue;
      }
      path /= found;
      std::error_code ec;
      // The base folder itself is never tested; only names matched below it are.
      if (fs::is_symlink(fs::symlink_status(path, ec))) return HostWalk::kLinkBelow;
    } else {
      path /= component;
    }
  }
  *out = path.string();
  return HostWalk::kOk;
}

}  // namespace files
