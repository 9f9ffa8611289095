#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "files/disc_image.h"

// The kernel file system's name space: guest device and drive names mapped
// to the disc image or to host folders, and the drive links the guest makes.
namespace files {

// Device name (upper case, no trailing separator) -> host folder (UTF-8).
using MountTable = std::map<std::string, std::string>;
// Link name (normalised, upper case) -> target (normalised, case kept).
using LinkTable = std::map<std::string, std::string>;

inline constexpr char kCdRomDevice[] = "\\DEVICE\\CDROM0";

struct ResolvedGuestPath {
  std::string host_path;  // empty when the name is not on the host
  bool on_disc = false;
  const DiscEntry* disc_entry = nullptr;  // null on the disc: no such entry

  bool no_mapping() const { return host_path.empty() && !on_disc; }
};

// "/" becomes "\", runs of separators become one, trailing separators go
// ("\" alone stays). Case is kept.
std::string NormalizeGuestPath(const std::string& path);

// Fills the mount table (disc folder empty when the disc image is installed),
// creates the partition folders under `hard_disk_root` and links D:.
void MountFileSystem(const std::string& disc_folder, const std::string& hard_disk_root);

bool CreateGuestLink(const std::string& link_name, const std::string& target);
bool DeleteGuestLink(const std::string& link_name);
// The target, or empty when there is no such link.
std::string QueryGuestLink(const std::string& link_name);

// Resolves `name` (as read from the guest), joined below `root_guest_path`
// when that is not empty (the guest path of the root directory handle).
// A host result never leaves its mount's folder: ".." stops there and a
// symbolic link below it ends the resolution with no mapping.
ResolvedGuestPath ResolveGuestPathBelow(const std::string& root_guest_path, const std::string& name);

// Host folder of a mounted device, empty when unknown (tests, diagnostics).
std::string MountedHostPath(const std::string& device_name);

// Tests: forgets every mount and link.
void ResetGuestFileSystemForTest();

}  // namespace files
