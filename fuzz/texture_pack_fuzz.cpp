// Texture-pack images: the same bytes loaded as a .dds and as a .png file, as
// the texture I/O worker loads a pack's replacements.
#include <cstdint>

#include "fuzz/fuzz_file.h"
#include "gpu/d3d12/texture_dumper_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* name : {"pack.dds", "pack.png"}) {
    gpu::texturedumper::Image image;
    gpu::texturedumper::LoadPackImage(fuzz::WriteInput(name, data, size), image);
  }
  return 0;
}
