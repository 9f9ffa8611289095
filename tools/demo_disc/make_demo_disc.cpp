// Writes the built-in demo disc: the demo title's executable (its code is
// the hand-written translated code in tools/demo_game, its data the texts
// that code prints and opens) and a few data files, as an XDVDFS image.
//
//   make_demo_disc <out.iso> <out default.xbe>

#include <algorithm>
#include <cmath>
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

// The frame loop's texture: 8x8 A8R8G8B8 in the console's swizzled order, so
// each 4x4 quadrant is 16 texels in a row: top-left and bottom-right white,
// the other two blue.
std::string CheckerTexels() {
  std::string texels;
  for (uint32_t quadrant = 0; quadrant < 4; ++quadrant) {
    const uint32_t colour = (quadrant == 0 || quadrant == 3) ? 0xFFFFFFFF : 0xFF0000FF;
    for (int i = 0; i < 16; ++i) texels.append(reinterpret_cast<const char*>(&colour), 4);
  }
  return texels;
}

// IMA ADPCM as the console packs it: per 64-frame block a 4-byte header (the
// first sample, the step index) and 32 bytes of codes, low nibble first.
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// A looping 440 Hz sine at half scale, `frames` long (whole periods).
std::string ToneAdpcm(uint32_t rate, uint32_t frames) {
  auto sample = [&](uint32_t n) {
    return static_cast<int>(std::lround(16384.0 * std::sin(2.0 * M_PI * 440.0 * (n % frames) / rate)));
  };
  std::string out;
  int index = 0;
  for (uint32_t block = 0; block < frames / 64; ++block) {
    int predictor = sample(block * 64);
    out += static_cast<char>(predictor & 0xFF);
    out += static_cast<char>((predictor >> 8) & 0xFF);
    out += static_cast<char>(index);
    out += '\0';
    uint8_t codes[32] = {};
    for (uint32_t k = 0; k < 64; ++k) {
      int diff = sample(block * 64 + 1 + k) - predictor;
      int code = 0;
      if (diff < 0) {
        code = 8;
        diff = -diff;
      }
      const int step = kStepTable[index];
      if (diff >= step) {
        code |= 4;
        diff -= step;
      }
      if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
      }
      if (diff >= step >> 2) code |= 1;
      // Track the decoder exactly, so the error never accumulates.
      int delta = step >> 3;
      if (code & 4) delta += step;
      if (code & 2) delta += step >> 1;
      if (code & 1) delta += step >> 2;
      predictor = std::clamp((code & 8) ? predictor - delta : predictor + delta, -32768, 32767);
      index = std::clamp(index + kIndexTable[code], 0, 88);
      codes[k / 2] |= static_cast<uint8_t>(code << ((k & 1) * 4));
    }
    out.append(reinterpret_cast<const char*>(codes), sizeof codes);
  }
  return out;
}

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
                                         disc_writer::File("level1.dat", level),
                                         disc_writer::File("tone.xba", ToneAdpcm(demo::kToneRate, demo::kToneFrames)),
                                         disc_writer::File("checker.tex", CheckerTexels())})});
  std::string error;
  if (!disc_writer::WriteDiscImage(root, argv[1], {}, &error)) {
    std::fprintf(stderr, "make_demo_disc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
