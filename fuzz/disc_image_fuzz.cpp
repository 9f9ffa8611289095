// Disc images: opened, every folder walked and every file read, then the
// checks the launcher runs on a chosen image.
#include <cstdint>
#include <vector>

#include "files/disc_check.h"
#include "files/disc_image.h"
#include "fuzz/fuzz_file.h"

namespace {

void ReadTree(files::DiscImage& image, const files::DiscEntry& entry) {
  static std::vector<uint8_t> buffer(64 * 1024);
  for (const files::DiscEntry& child : entry.children) {
    if (child.is_directory) {
      ReadTree(image, child);
    } else {
      files::ReadDiscEntry(image, child, 0, buffer.data(),
                           static_cast<uint32_t>(std::min<size_t>(child.size, buffer.size())));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("disc.iso", data, size);
  {
    // One cache line per set: the full 32 MiB cache made for every input
    // would cost more than the parsing.
    std::unique_ptr<files::DiscImage> image = files::NewDiscImage(1);
    std::string error;
    if (files::OpenDiscImage(*image, path, error)) ReadTree(*image, image->root);
  }
  files::DiscImageCheck check;
  files::CheckDiscImage(path, check);
  return 0;
}
