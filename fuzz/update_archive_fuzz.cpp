// Downloaded update archives: unpacked into a folder of their own, then the
// payload looked for, as the updater does before staging.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_file.h"
#include "updater/update_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = fuzz::WriteInput("update.zip", data, size);
  const std::filesystem::path out = std::filesystem::path(fuzz::ScratchFolder()) / "extracted";
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  std::string message;
  if (zemtar::ExtractArchive(archive, out, message)) {
    std::filesystem::path payload;
    zemtar::VerifyExtractedPayload(out, payload, message);
  }
  std::filesystem::remove_all(out, ec);
  // Nothing may land beside the folder it was unpacked into.
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchFolder())) {
    if (entry.path().filename() != "update.zip") __builtin_trap();
  }
  return 0;
}
