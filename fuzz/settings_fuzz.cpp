// settings.toml: loaded at start-up, then saved back over itself.
#include <cstdint>
#include <cstdlib>

#include "app/settings_file.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("settings.toml", data, size);
  setenv("XBE_SETTINGS_PATH", path.c_str(), 1);
  ResetSettingsForTest();
  LoadSettings();
  SaveSettings();
  return 0;
}
