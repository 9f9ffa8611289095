// Stand-in for the translator: the same command line, and sources in the
// translator's shape. The translated code is the demo title's hand-written
// code, taken from <xdk>/demo_game; the executable must be the one the
// configuration was made for (its decoded entry point).
//
//   xbe_vorlix <config.toml> <default.xbe> <out folder> --xdk <xdk folder>
//
// Writes x86_func_mapping.cpp, x86_vorlix.<n>.cpp for n below the
// configuration's partition count, x86_vorlix_shared.h and exports.map.
// A file whose content has not changed is left as it is, so its time stays
// and its object stays current.

#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/xbe_image.h"

namespace {

namespace fs = std::filesystem;

bool ReadBytes(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteIfChanged(const fs::path& path, const std::string& bytes) {
  std::string old;
  if (ReadBytes(path, &old) && old == bytes) return true;
  const fs::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "xbe_vorlix: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[4]) != "--xdk")
    return Fail("usage: xbe_vorlix <config.toml> <xbe> <out folder> --xdk <xdk folder>");
  const fs::path config_path = argv[1], xbe_path = argv[2], out = argv[3], xdk = argv[5];

  toml::table config;
  try {
    config = toml::parse_file(config_path.string());
  } catch (const toml::parse_error& error) {
    return Fail(config_path.string() + ": " + std::string(error.description()));
  }
  const int64_t partitions = config["xbe"]["partitions"].value_or(int64_t{0});
  const int64_t entry = config["xbe"]["entry"].value_or(int64_t{0});
  if (partitions < 0 || partitions > 4096) return Fail("partitions out of range");

  std::string xbe;
  if (!ReadBytes(xbe_path, &xbe)) return Fail("cannot read " + xbe_path.string());
  runtime::XbeImage image;
  std::string error;
  if (!runtime::ParseXbeHeader(image, std::vector<uint8_t>(xbe.begin(), xbe.end()), error))
    return Fail(xbe_path.string() + ": " + error);
  if (entry != 0 && image.entry_point != uint32_t(entry)) {
    char text[128];
    std::snprintf(text, sizeof text, "entry point %08X is not the configuration's %08X", image.entry_point,
                  uint32_t(entry));
    return Fail(text);
  }
  std::printf("xbe_vorlix: %s, entry %08X, %zu sections, %lld partitions\n", xbe_path.filename().c_str(),
              image.entry_point, image.sections.size(), static_cast<long long>(partitions));

  const fs::path templates = xdk / "demo_game";
  std::vector<std::string> names = {"x86_func_mapping.cpp", "x86_vorlix_shared.h", "exports.map"};
  for (int64_t n = 0; n < partitions; ++n) names.push_back("x86_vorlix." + std::to_string(n) + ".cpp");
  for (const std::string& name : names) {
    std::string text;
    if (!ReadBytes(templates / name, &text)) {
      // A partition the demo has no code for.
      if (name.rfind("x86_vorlix.", 0) != 0) return Fail("missing " + (templates / name).string());
      text = "// " + name + ": no routines in this partition\n";
    }
    if (!WriteIfChanged(out / name, text)) return Fail("cannot write " + (out / name).string());
  }
  return 0;
}
