#pragma once

#include <string>
#include <vector>

namespace test_support {

// A zip archive made in memory, entry by entry, for extraction tests. Names
// are stored exactly as given, so unsafe names can be built too.
struct ZipEntry {
  enum class Type { kFile, kFolder, kSymlink, kHardlink } type = Type::kFile;
  std::string name;
  std::string data;    // file content
  std::string target;  // link target
};

std::string BuildZip(const std::vector<ZipEntry>& entries);

}  // namespace test_support
