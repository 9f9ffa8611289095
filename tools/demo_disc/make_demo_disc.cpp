// Writes the built-in demo disc: the demo title's executable (its code is
// the hand-written translated code in tools/demo_game, its data the texts
// that code prints and opens) and a few data files, as an XDVDFS image.
//
//   make_demo_disc <out.iso> <out default.xbe>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/demo_game/x86_vorlix_shared.h"
#include "tools/disc_writer/disc_writer.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace {

constexpr char kReadme[] =
    "Zemtar: The Quellmark - built-in demo disc.\n"
    "The demo's guest code reads this file from the disc, writes it to the hard disk\n"
    "and reads it back.\n";

xbe_writer::XbeSpec DemoSpec() {
  xbe_writer::XbeSpec spec;
  spec.entry_point = demo::kEntry;
  spec.title_name = u"Zemtar: The Quellmark (demo)";
  spec.stack_commit = 0x10000;
  // The x86 code itself is never run: the translated routines stand for it.
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, demo::kCodeBase,
                           0x1000, std::string(16, '\xCC')});
  std::string data(demo::kDataSize, '\0');
  for (const demo::Text& text : demo::kTextTable)
    std::memcpy(&data[text.address - demo::kDataBase], text.text, std::strlen(text.text) + 1);
  spec.sections.push_back({".data", xbe_writer::kSectionPreload, demo::kDataBase, demo::kDataSize, data});
  spec.sections.push_back({"D3D", xbe_writer::kSectionPreload, demo::kD3dDataBase, demo::kD3dDataSize,
                           std::string(demo::kD3dDataSize, '\0')});
  spec.kernel_imports.assign(std::begin(demo::kImportOrdinals), std::end(demo::kImportOrdinals));
  spec.libraries = {{"XAPILIB", 1, 0, 5849, 0}, {"D3D8", 1, 0, 5849, 0}};
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_demo_disc <out.iso> <out default.xbe>\n");
    return 2;
  }
  const xbe_writer::XbeSpec spec = DemoSpec();
  if (xbe_writer::KernelThunkAddress(spec) != demo::kThunkTable) {
    std::fprintf(stderr, "make_demo_disc: the import table is at %08X, not at %08X\n",
                 xbe_writer::KernelThunkAddress(spec), demo::kThunkTable);
    return 1;
  }
  const std::vector<uint8_t> xbe = xbe_writer::BuildXbe(spec);
  const std::string xbe_bytes(xbe.begin(), xbe.end());
  {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << xbe_bytes;
    if (!out) {
      std::fprintf(stderr, "make_demo_disc: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  std::string level(4096, '\0');
  for (size_t i = 0; i < level.size(); ++i) level[i] = char(i * 7 + 3);
  const disc_writer::DiscNode root = disc_writer::Folder(
      "", {disc_writer::File("default.xbe", xbe_bytes),
           disc_writer::Folder("media", {disc_writer::File("readme.txt", kReadme),
                                         disc_writer::File("level1.dat", level)})});
  std::string error;
  if (!disc_writer::WriteDiscImage(root, argv[1], {}, &error)) {
    std::fprintf(stderr, "make_demo_disc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
