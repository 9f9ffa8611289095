/*
 * Fills an XbeSpec from command-line flags, adds a single code section and writes the bytes from
 * BuildXbeVariant to the output file. A flag that takes a value matches only when another argument
 * follows it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/xbe_writer/xbe_writer.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: make_xbe [--variant NAME] [--entry HEX] [--title-id HEX] [--stack-commit HEX]\n"
               "                [--code-size HEX] [--import ORDINAL]... <out.xbe>\n"
               "variants:");
  for (xbe_writer::Variant v : xbe_writer::AllVariants()) std::fprintf(stderr, " %s", xbe_writer::VariantName(v));
  std::fprintf(stderr, "\n");
}

}  // namespace

// Writes a synthetic executable: one preloaded ".text" section at the entry
// point's page, the kernel imports asked for, and the chosen variant.
int main(int argc, char** argv) {
  xbe_writer::XbeSpec spec;
  xbe_writer::Variant variant = xbe_writer::Variant::kValid;
  uint32_t code_size = 0x1000;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    // Advances i past the value it reads; strtoul gives 0 for text with no hex digits.
    auto hex = [&] { return static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16)); };
    if (arg == "--variant" && has_value) {
      if (!xbe_writer::ParseVariant(argv[++i], &variant)) {
        Usage();
        return 2;
      }
    } else if (arg == "--entry" && has_value) {
      spec.entry_point = hex();
    } else if (arg == "--title-id" && has_value) {
      spec.title_id = hex();
    } else if (arg == "--stack-commit" && has_value) {
      spec.stack_commit = hex();
    } else if (arg == "--code-size" && has_value) {
      code_size = hex();
    } else if (arg == "--import" && has_value) {
      spec.kernel_imports.push_back(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
    } else if (out.empty() && arg.rfind("--", 0) != 0) {
      out = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (out.empty()) {
    Usage();
    return 2;
  }
  // The virtual address is the entry point rounded down to its 4 KiB page, so 0x00011234 gives
  // 0x00011000. The virtual size is code_size, while only 16 bytes of data are stored.
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, spec.entry_point & ~0xFFFu, code_size,
                           std::string(16, '\xCC')});
  std::vector<uint8_t> bytes = xbe_writer::BuildXbeVariant(spec, variant);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::fprintf(stderr, "make_xbe: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
