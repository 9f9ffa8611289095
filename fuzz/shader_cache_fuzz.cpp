// The shader cache's files: shaders.bin, the pipeline metadata file and the
// pipeline library file's header, each read from the same input.
#include <cstdint>
#include <cstring>
#include <span>

#include "gpu/cache/cache_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)gpu::ParseShaders(bytes);
  (void)gpu::ParseMeta(bytes);
  if (size >= gpu::kLibraryHeaderSize) {
    gpu::LibraryHeader header;
    std::memcpy(&header, data, sizeof header);
    (void)gpu::LibraryHeaderValid(header, header.ids);
  }
  return 0;
}
