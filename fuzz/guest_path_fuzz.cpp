// Guest file names and drive links: the input is lines of requests, each a
// link to make ("L <name> <target>"), a link to delete ("D <name>") or a
// name to resolve ("<root>|<name>"). A name that comes out on the host must
// stay below its device's folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/guest_paths.h"
#include "fuzz/fuzz_file.h"

namespace fs = std::filesystem;

namespace {

const std::string& HardDiskRoot() {
  static const std::string root = [] {
    const std::string folder = fuzz::ScratchFolder() + "/hdd";
    // A folder and a host link inside a partition, so that case matching and
    // the link refusal have something to find.
    fs::create_directories(folder + "/E/Saves/Slot1");
    fs::create_symlink("/etc", folder + "/E/Saves/outside");
    return folder;
  }();
  return root;
}

const std::string& DiscFolder() {
  static const std::string folder = [] {
    const std::string path = fuzz::ScratchFolder() + "/disc";
    fs::create_directories(path + "/media");
    return path;
  }();
  return folder;
}

// `path` lies below `folder` once host links in both are followed.
bool Below(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const std::string normal = fs::weakly_canonical(path, ec).string();
  const std::string base = fs::weakly_canonical(folder, ec).string();
  return normal.size() > base.size() && normal.compare(0, base.size(), base) == 0 && normal[base.size()] == '/';
}

void CheckResolved(const std::string& root, const std::string& name) {
  const files::ResolvedGuestPath resolved = files::ResolveGuestPathBelow(root, name);
  // The host would end the name at a NUL, and judge what comes before it.
  if (resolved.host_path.find('\0') != std::string::npos) std::abort();
  if (resolved.host_path.empty() || resolved.host_path == DiscFolder() || Below(resolved.host_path, DiscFolder()))
    return;
  for (const char* partition : {"E", "C", "X", "Y", "Z"}) {
    const std::string folder = HardDiskRoot() + "/" + partition;
    if (resolved.host_path == folder || Below(resolved.host_path, folder)) return;
  }
  std::abort();  // a guest name reached a host file outside every mount
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  files::ResetGuestFileSystemForTest();
  files::MountFileSystem(DiscFolder(), HardDiskRoot());
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() >= 2 && line[0] == 'L' && line[1] == ' ') {
      const size_t space = line.find(' ', 2);
      if (space != std::string::npos) files::CreateGuestLink(line.substr(2, space - 2), line.substr(space + 1));
    } else if (line.size() >= 2 && line[0] == 'D' && line[1] == ' ') {
      files::DeleteGuestLink(line.substr(2));
    } else {
      const size_t bar = line.find('|');
      if (bar == std::string::npos) CheckResolved("", line);
      else CheckResolved(line.substr(0, bar), line.substr(bar + 1));
    }
  }
  return 0;
}
