// The release server's JSON answer, as the update check reads it.
#include <cstdint>
#include <string>

#include "updater/release_evaluation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)zemtar::EvaluateReleaseResponse(text, false);
  (void)zemtar::EvaluateReleaseResponse(text, true);
  return 0;
}
