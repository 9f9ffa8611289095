/*
 * Counts this process's anonymous executable memory mappings by reading /proc/self/maps line by
 * line.
 */
#include "tests/support/driver_code.h"

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

size_t CompiledCodeMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    // The third permission letter is x when executable, and inode 0 with no path means no backing
    // file.
    if (perms.size() > 2 && perms[2] == 'x' && inode == "0" && path.empty()) ++count;
  }
  return count;
}

}  // namespace test_support
