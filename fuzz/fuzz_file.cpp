/*
 * Gives the fuzz process one private temporary folder, made on first use, and writes each input
 * there under a fixed name so that parsers taking a path can read it; any failure aborts the
 * process.
 */
#include "fuzz/fuzz_file.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zemtar-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  // An empty input writes nothing, and opening with "wb" has already emptied the file.
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzz
