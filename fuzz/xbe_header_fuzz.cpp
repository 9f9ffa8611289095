// default.xbe headers: the loader's parse and the title name shown from it.
#include <cstdint>
#include <string>
#include <vector>

#include "files/disc_check.h"
#include "runtime/xbe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runtime::XbeImage image;
  std::string error;
  if (runtime::ParseXbeHeader(image, std::vector<uint8_t>(data, data + size), error)) {
    (void)files::XbeTitleName(image);
  }
  return 0;
}
