// The game-code builder's own files: a translator configuration (its [xbe]
// table, as the selection and the partition count read it) and built.txt.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_paths.h"
#include "builder/build_stamp.h"
#include "builder/translator_config.h"
#include "fuzz/fuzz_file.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace {

// An executable whose entry point a configuration may name.
const std::vector<uint8_t>& Xbe() {
  static const std::vector<uint8_t> bytes = [] {
    xbe_writer::XbeSpec spec;
    spec.sections.push_back({".text", xbe_writer::kSectionPreload, 0x11000, 0x1000, std::string(16, '\x90')});
    return xbe_writer::BuildXbe(spec);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GameCodeTarget target;
  target.module_name = "default";
  target.xbe_name = "default.xbe";
  target.translator_config = fuzz::WriteInput("config.toml", data, size);
  (void)ReadPartitionCount(target);

  // The selection lists <program folder>/compiler/config: the fuzz target's
  // own folder here.
  static const std::filesystem::path config_folder = [] {
    const std::filesystem::path folder = CompilerDirectory() / "config";
    std::filesystem::create_directories(folder);
    return folder;
  }();
  std::filesystem::copy_file(target.translator_config, config_folder / "fuzz.toml",
                             std::filesystem::copy_options::overwrite_existing);
  (void)SelectTranslatorConfig("default.xbe", Xbe());
  (void)SelectTranslatorConfig("default.xbe", {});

  std::string line;
  ReadStampLine(fuzz::WriteInput("built.txt", data, size), &line);
  return 0;
}
