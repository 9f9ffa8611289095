/*
 * Keeps the guest's name space in two tables under one mutex: mounts from device names to the disc
 * or to host folders, and links from names such as drive letters to other guest paths.
 * MountFileSystem fills both at start-up; the guest then adds, queries and removes links, and
 * every open goes through ResolveGuestPathBelow. Resolution normalises the name, replaces link
 * prefixes, picks the longest matching mount and then either looks the rest up on the disc image
 * or walks the mount's host folder without climbing above it. Every public function takes the
 * mutex, so guest threads may call them at once.
 */
#include "files/guest_paths.h"

#include <filesystem>
#include <vector>

#include "base/log.h"
#include "files/host_names.h"

namespace files {
namespace {

std::mutex file_system_mutex;  // guards both tables
MountTable mount_table;
LinkTable link_table;

// Caps link replacement so links that name each other, such as A: to B: and B: to A:, stop after
// eight rounds instead of looping; the path left over then goes on to the mount lookup.
constexpr int kMaxLinkSubstitutions = 8;

// ASCII-only upper case; other bytes, UTF-8 sequences included, are kept, so keys ignore letter
// case only for ASCII letters.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string LinkKey(const std::string& name) { return Upper(NormalizeGuestPath(name)); }

// `key` starts `upper` and ends at a component boundary.
bool IsPrefixAtBoundary(const std::string& key, const std::string& upper) {
  // A key longer than `upper` fails here too, because the compared piece of `upper` is then
  // shorter than the key.
  if (upper.compare(0, key.size(), key) != 0) return false;
  return upper.size() == key.size() || upper[key.size()] == '\\';
}

std::vector<std::string> SplitComponents(const std::string& rest) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets the last component, which has no separator after it, be taken; empty pieces from
  // a leading separator are dropped, so "\a\b" gives {"a", "b"}.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) out.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string NormalizeGuestPath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  // Example: "a//b/" becomes "a\b"; "/" alone becomes "\" because the trimming loop below keeps
  // one character.
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

void MountFileSystem(const std::string& disc_folder, const std::string& hard_disk_root) {
  std::lock_guard<std::mutex> hold(file_system_mutex);
  // An empty disc folder still gets an entry, so CdRom0 names stay mapped for the disc image; the
  // folder loop below skips it.
  mount_table[kCdRomDevice] = disc_folder;
  // Partition n uses the nth folder name of this table, so partition 1 is stored in folder E and
  // partition 2 in folder C.
  static const char* const kPartitionFolders[] = {"E", "C", "X", "Y", "Z"};
  for (int n = 1; n <= 5; ++n) {
    mount_table["\\DEVICE\\HARDDISK0\\PARTITION" + std::to_string(n)] =
        (std::filesystem::path(hard_disk_root) / kPartitionFolders[n - 1]).string();
  }
  for (const auto& [device, folder] : mount_table) {
    std::error_code ec;
    // create_directories returns false without an error when the folder already exists, so only a
    // real failure is logged; the mount stays in the table either way.
    if (!folder.empty() && !std::filesystem::create_directories(folder, ec) && ec)
      LogPrint(kLogError, "files: cannot create the hard disk folder %s: %s", folder.c_str(), ec.message().c_str());
  }
  // The key is already in the normalised upper-case form LinkKey produces, so the guest can later
  // replace or delete this link by name.
  link_table["\\??\\D:"] = "\\Device\\CdRom0";
  const DiscImage* image = GetDiscImage();
  LogPrint(kLogDebug, "files: D: is %s, hard disk under %s",
           image != nullptr ? image->path.c_str() : disc_folder.c_str(), hard_disk_root.c_str());
}

bool CreateGuestLink(const std::string& link_name, const std::string& target) {
  std::lock_guard<std::mutex> hold(file_system_mutex);
  // A second link with the same key replaces the first; the target keeps its case and
  // QueryGuestLink returns it as stored.
  link_table[LinkKey(link_name)] = NormalizeGuestPath(target);
  LogPrint(kLogDebug, "files: link %s -> %s", link_name.c_str(), target.c_str());
  return true;
}

bool DeleteGuestLink(const std::string& link_name) {
  std::lock_guard<std::mutex> hold(file_system_mutex);
  // True only when a link with that key existed.
  return link_table.erase(LinkKey(link_name)) > 0;
}

std::string QueryGuestLink(const std::string& link_name) {
  std::lock_guard<std::mutex> hold(file_system_mutex);
  auto it = link_table.find(LinkKey(link_name));
  return it == link_table.end() ? std::string() : it->second;
}

std::string MountedHostPath(const std::string& device_name) {
  std::lock_guard<std::mutex> hold(file_system_mutex);
  // Only upper-cased, not normalised: a device name with a trailing separator or forward slashes
  // misses its entry.
  auto it = mount_table.find(Upper(device_name));
  return it == mount_table.end() ? std::string() : it->second;
}

ResolvedGuestPath ResolveGuestPathBelow(const std::string& root_guest_path, const std::string& name) {
  std::string path = NormalizeGuestPath(name);
  // The joined path is normalised again so the separator added here merges with any already at the
  // join.
  if (!root_guest_path.empty()) path = NormalizeGuestPath(root_guest_path + "\\" + path);
  if (path.size() >= 2 && path[1] == ':') path = "\\??\\" + path;

  ResolvedGuestPath result;
  std::lock_guard<std::mutex> hold(file_system_mutex);
  for (int i = 0; i < kMaxLinkSubstitutions; ++i) {
    std::string upper = Upper(path);
    auto match = link_table.end();
    for (auto it = link_table.begin(); it != link_table.end(); ++it) {
      if (IsPrefixAtBoundary(it->first, upper)) {
        match = it;
        break;
      }
    }
    if (match == link_table.end()) break;
    // Only the replaced prefix takes the target's spelling; the rest keeps the guest's case.
    path = match->second + path.substr(match->first.size());
  }

  std::string upper = Upper(path);
  auto mount = mount_table.end();
  // Unlike links, mounts take the longest matching key, so a deeper device name wins over a
  // shorter one that also matches.
  for (auto it = mount_table.begin(); it != mount_table.end(); ++it) {
    if (IsPrefixAtBoundary(it->first, upper) &&
        (mount == mount_table.end() || it->first.size() > mount->first.size())) {
      mount = it;
    }
  }
  // With no mount the result has an empty host path and is not on the disc, which no_mapping
  // reports.
  if (mount == mount_table.end()) return result;

  std::vector<std::string> components = SplitComponents(path.substr(mount->first.size()));
  // A guest name is counted and may hold a NUL; a host name ends at one, so
  // "..\0x" would open the folder above the mount.
  for (const std::string& c : components) {
    if (c.find(':') != std::string::npos || c.find('\0') != std::string::npos) return result;
  }

  // With an installed image the entry is looked up from the raw components; a missing entry leaves
  // on_disc set with a null entry, so callers can tell "not found" from "no mapping".
  if (mount->first == kCdRomDevice && GetDiscImage() != nullptr) {
    result.on_disc = true;
    result.disc_entry = LookupDiscPath(*GetDiscImage(), components);
    return result;
  }
  // The disc device with no image and no folder has nothing to map to.
  if (mount->second.empty()) return result;

  // ".." stops at the mount's folder, so no guest name reaches a host file
  // outside it (an unchecked ".." would let saves name any host file).
  std::vector<std::string> below;
  for (const std::string& c : components) {
    if (c == ".") continue;
    if (c == "..") {
      // A ".." at the mount's folder itself is dropped: "a\..\..\b" resolves to "b" below the
      // mount.
      if (!below.empty()) below.pop_back();
      continue;
    }
    below.push_back(c);
  }
  std::string host;
  // Any symbolic link met below the mount folder ends resolution with no mapping, even one that
  // points back inside the folder.
  if (MatchHostComponents(mount->second, below, &host) != HostWalk::kOk) {
    LogPrint(kLogDebug, "files: %s crosses a host link, refused", name.c_str());
    return result;
  }
  result.host_path = host;
  return result;
}

void ResetGuestFileSystemForTest() {
  // After this no name resolves until MountFileSystem runs again.
  std::lock_guard<std::mutex> hold(file_system_mutex);
  mount_table.clear();
  link_table.clear();
}

}  // namespace files
