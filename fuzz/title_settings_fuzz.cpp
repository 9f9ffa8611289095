// settings.toml with the title's sections ([controls], [game_options],
// [cheats], [ui_aspect]): loaded, saved, loaded again from what was saved
// and saved once more. The second save must write the same file as the
// first: what a save writes is what the next start reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/settings.h"
#include "app/settings_file.h"
#include "fuzz/fuzz_file.h"
#include "input/mkb_state.h"
#include "title/cheats.h"
#include "title/game_options.h"
#include "ui/ui_aspect.h"

namespace {

void Reset() {
  ResetSettingsForTest();
  ResetMkbStateForTest();
  ResetGameOptionsForTest();
  ResetCheatsForTest();
  SetUiAspectMode(0);
}

std::string ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LoadAndSaveTwice(const std::string& path) {
  Reset();
  LoadSettings();
  if (!SaveSettings()) return;
  const std::string first = ReadBack(path);
  Reset();
  LoadSettings();
  if (!SaveSettings()) std::abort();
  if (ReadBack(path) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("settings.toml", data, size);
  setenv("XBE_SETTINGS_PATH", path.c_str(), 1);
  LoadAndSaveTwice(path);
  // Back to a start without a settings file, so that nothing this input
  // made stays allocated: libFuzzer runs an input that leaves more
  // allocations than it frees once more, under a full leak check.
  std::remove(path.c_str());
  LoadSettings();
  Reset();
  return 0;
}
