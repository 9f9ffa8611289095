/*
 * Tests the archive scanner, which walks a shader archive through a read callback. It collects
 * vertex programs and pixel definitions into keyed maps with insertion-order lists, and drops
 * repeats. It rejects headers, directories, tables, records and payloads that break size limits or
 * whose offsets and counts overflow. Other tests bound how many bytes a crafted archive can make
 * the scanner request, check the vertex program validation rules, and scan a whole disc image to
 * count the jobs and pipeline seeds queued from the archive's shader classes plus the
 * fixed-function set.
 */
#include "gpu/cache/aot_scan.h"

#include "gpu/shadergen/hash64.h"
#include "files/disc_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xbox_archive.h"
#include "tools/disc_writer/disc_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

using test_support::ArchiveOptions;
using test_support::PutU32;
using Shader = test_support::ArchiveShader;

// A valid two-instruction program: writes oPos, ends on the second.
std::vector<uint32_t> Program(uint32_t salt = 0) {
  // Two 4-word instructions. Bits 11 to 15 of the first instruction's word 3 make it write the
  // position, and bit 0 of the second's word 3 marks the end. The salt goes in word 1 so that
  // otherwise equal programs hash apart.
  return {0, salt, 0, (1u << 11) | (0xFu << 12), 0, 0, 0, 1};
}

std::vector<uint8_t> VshPayload(const std::vector<uint32_t>& words, uint32_t type = 0x2078, int count = -1) {
  return test_support::VertexProgramPayload(words, type, count);
}

std::vector<uint8_t> BuildArchive(const std::vector<Shader>& shaders, const ArchiveOptions& options = {}) {
  return test_support::BuildXboxArchive(shaders, options);
}

AotScanState Scan(const std::vector<uint8_t>& archive) {
  AotScanState state;
  // For reads that run off the archive, the reader returns fewer bytes than asked, or 0 at or past
  // the end, so the scanner sees short reads exactly as a truncated file would give them.
  ScanArchive(state, archive.size(), [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    if (offset >= archive.size()) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, archive.size() - offset));
    std::memcpy(buffer, &archive[offset], n);
    return n;
  });
  return state;
}

std::vector<uint8_t> PixelDef(uint8_t fill) { return std::vector<uint8_t>(240, fill); }

// Names are reduced to their lower-cased base name after either kind of slash. The .txt record is
// ignored even though its payload is a valid definition size.
TEST(AotScanTest, ReadsProgramsAndDefinitionsWithLowerCaseBaseNames) {
  const std::vector<Shader> shaders = {
      {"Shaders\\Mesh\\Skin.VSH", VshPayload(Program())},
      {"fx/water.psh", PixelDef(1)},
      {"other.txt", PixelDef(2)},
  };
  AotScanState state = Scan(BuildArchive(shaders));
  EXPECT_EQ(state.archives, 1u);
  ASSERT_EQ(state.vertex_program_order.size(), 1u);
  const AotVertexProgram& program = state.vertex_program_map.at(state.vertex_program_order[0]);
  EXPECT_EQ(program.name, "skin.vsh");
  EXPECT_EQ(program.words, Program());
  EXPECT_EQ(state.vertex_program_order[0] & 1, 1u);
  ASSERT_EQ(state.pixel_definition_order.size(), 1u);
  EXPECT_EQ(state.pixel_definition_map.at(state.pixel_definition_order[0]).names,
            (std::vector<std::string>{"water.psh"}));
}

TEST(AotScanTest, HeaderAndTableLimits) {
  const std::vector<Shader> one = {{"a.psh", PixelDef(1)}};
  struct Case {
    const char* name;
    ArchiveOptions options;
    uint32_t archives;
    size_t definitions;
  };
  // Only version 6 is accepted. Directory sizes of 3 and 0x100001 bytes reject the archive, while
  // 0x100000 is accepted. A 4097-record table is skipped, but the archive still counts.
  const Case cases[] = {
      {"version 5", {5, 0, 0}, 0, 0},
      {"directory of 3 bytes", {6, 3, 0}, 0, 0},
      {"directory of 0x100001 bytes", {6, 0x100001, 0}, 0, 0},
      {"directory of 0x100000 bytes", {6, 0x100000, 0}, 1, 1},
      {"table of 4097 records", {6, 0, 4097}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> archive = BuildArchive(one, c.options);
    // Pads the file by 24 bytes per claimed record so the table fits inside the archive, leaving
    // only the record-count limit to decide.
    if (c.options.table_count > 1) archive.resize(archive.size() + 24 * c.options.table_count);
    AotScanState state = Scan(archive);
    EXPECT_EQ(state.archives, c.archives);
    EXPECT_EQ(state.pixel_definition_order.size(), c.definitions);
  }
  // A table of 4096 records is read (the extra records are empty and skipped).
  std::vector<Shader> many = one;
  // Exactly 4096 records sits at the limit and is read.
  std::vector<uint8_t> archive = BuildArchive(many, {6, 0, 4096});
  EXPECT_EQ(Scan(archive).archives, 1u);
}

TEST(AotScanTest, RecordAndPayloadLimits) {
  struct Case {
    const char* name;
    Shader shader;
    bool kept;
  };
  std::vector<uint32_t> long_program;
  // Concatenates the first instruction of 136 salted Program() copies, so each step writes the
  // position.
  for (int i = 0; i < 136; ++i) {
    const std::vector<uint32_t> step = Program(static_cast<uint32_t>(i));
    long_program.insert(long_program.end(), step.begin(), step.begin() + 4);
  }
  // Only the last of the 136 instructions may carry the end bit, so it is set there and cleared on
  // all the others.
  long_program[4 * 135 + 3] |= 1;
  for (int i = 0; i < 135; ++i) long_program[4 * i + 3] &= ~1u;
  // The third shader field is the record's data size: 11 and 0x40001 are rejected and 0x40000 is
  // kept. A .psh must be exactly 240 bytes. A .vsh is kept at 136 instructions but rejected when
  // it claims 137, holds a single instruction, uses a type other than 0x2078, or has a data size
  // of 20, shorter than its payload.
  const Case cases[] = {
      {"data size 11", {"a.psh", PixelDef(1), 11}, false},
      {"data size 0x40001", {"a.psh", PixelDef(1), 0x40001}, false},
      {"data size 0x40000", {"a.psh", PixelDef(1), 0x40000}, true},
      {"psh of 239 bytes", {"a.psh", std::vector<uint8_t>(239, 1)}, false},
      {"psh of 241 bytes", {"a.psh", std::vector<uint8_t>(241, 1)}, false},
      {"136 instructions", {"a.vsh", VshPayload(long_program)}, true},
      {"137 instructions claimed", {"a.vsh", VshPayload(long_program, 0x2078, 137)}, false},
      {"1 instruction", {"a.vsh", VshPayload({0, 0, 0, (1u << 11) | (0xFu << 12) | 1})}, false},
      {"other program type", {"a.vsh", VshPayload(Program(), 0x2079)}, false},
      {"payload longer than the block", {"a.vsh", VshPayload(Program()), 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AotScanState state = Scan(BuildArchive({c.shader}));
    EXPECT_EQ(state.vertex_program_order.size() + state.pixel_definition_order.size(), c.kept ? 1u : 0u);
  }
}

TEST(AotScanTest, ArchivesThatLieAboutTheirSizesAreSkipped) {
  std::vector<uint8_t> archive = BuildArchive({{"a.psh", PixelDef(1)}});
  std::vector<uint8_t> bad_directory = archive;
  PutU32(bad_directory, 12, 0xFFFFFFF0);  // directory offset past the end, wraps when added
  EXPECT_EQ(Scan(bad_directory).archives, 0u);
  std::vector<uint8_t> bad_count = archive;
  PutU32(bad_count, 44, 0x40000000);  // entry count x 16 wraps 32 bits
  EXPECT_TRUE(Scan(bad_count).pixel_definition_order.empty());
  // Cutting 100 bytes off the end leaves the header readable but the rest short, so no definition
  // is found.
  std::vector<uint8_t> truncated(archive.begin(), archive.end() - 100);
  EXPECT_TRUE(Scan(truncated).pixel_definition_order.empty());
  // 43 bytes cannot hold the 44-byte header, so no archive is counted.
  EXPECT_EQ(Scan(std::vector<uint8_t>(archive.begin(), archive.begin() + 43)).archives, 0u);
}

// The same program under two names keeps only the first name. The same definition keeps each
// distinct base name once, so the repeated x.psh adds nothing and Y.psh is lower-cased.
TEST(AotScanTest, DedupeKeepsFirstProgramNameAndEveryDefinitionName) {
  const std::vector<Shader> shaders = {
      {"first.vsh", VshPayload(Program())},
      {"second.vsh", VshPayload(Program())},
      {"x.psh", PixelDef(3)},
      {"dir\\Y.psh", PixelDef(3)},
      {"x.psh", PixelDef(3)},
  };
  AotScanState state = Scan(BuildArchive(shaders));
  ASSERT_EQ(state.vertex_program_order.size(), 1u);
  EXPECT_EQ(state.vertex_program_map.begin()->second.name, "first.vsh");
  ASSERT_EQ(state.pixel_definition_order.size(), 1u);
  EXPECT_EQ(state.pixel_definition_map.begin()->second.names, (std::vector<std::string>{"x.psh", "y.psh"}));
}

// Many directory entries naming the same or overlapping tables of 4096
// records, every record naming one 256 KiB data block: about 360 KB that
// once made the scan read 16 GiB.
std::vector<uint8_t> AmplifyingArchive(bool overlapping) {
  // Layout: a 44-byte header, a directory (count word plus 16 bytes per entry), 4096 records of 24
  // bytes, one name, then a single 256 KiB block that every record points to.
  constexpr uint32_t kEntries = 16;
  constexpr uint32_t kRecords = 4096;
  constexpr uint32_t kDataSize = 0x40000;
  const uint32_t directory_size = 4 + 16 * kEntries;
  const uint32_t records_offset = 44 + directory_size;
  const uint32_t names_offset = records_offset + kRecords * 24;
  const std::string name = "x.psh";
  const uint32_t data_offset = names_offset + static_cast<uint32_t>(name.size()) + 1;
  std::vector<uint8_t> out(data_offset + kDataSize);
  PutU32(out, 0, kArchiveMagic);
  PutU32(out, 4, kArchiveVersion);
  PutU32(out, 12, 44);
  PutU32(out, 16, directory_size);
  PutU32(out, 20, records_offset);
  PutU32(out, 24, kRecords * 24);
  PutU32(out, 36, names_offset);
  PutU32(out, 40, static_cast<uint32_t>(name.size()) + 1);
  PutU32(out, 44, kEntries);
  for (uint32_t e = 0; e < kEntries; ++e) {
    const size_t entry = 48 + 16 * e;
    PutU32(out, entry, kShaderTableFourcc);
    // In the overlapping case, entry e starts 24 * e bytes into the table with 4080 records, so
    // the tables overlap shifted by one record each. Otherwise every entry names the whole table
    // at offset 0.
    PutU32(out, entry + 4, overlapping ? kRecords - kEntries : kRecords);
    PutU32(out, entry + 12, overlapping ? 24 * e : 0);
  }
  for (uint32_t r = 0; r < kRecords; ++r) {
    PutU32(out, records_offset + 24 * r + 8, kDataSize);
    PutU32(out, records_offset + 24 * r + 16, data_offset);
  }
  std::memcpy(&out[names_offset], name.c_str(), name.size());
  PutU32(out, data_offset + 4, 240);
  return out;
}

TEST(AotScanTest, CraftedArchiveCannotMultiplyTheReads) {
  for (bool overlapping : {false, true}) {
    SCOPED_TRACE(overlapping ? "overlapping tables" : "one table named again and again");
    const std::vector<uint8_t> archive = AmplifyingArchive(overlapping);
    uint64_t asked = 0;
    AotScanState state;
    ScanArchive(state, archive.size(), [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
      asked += length;
      // Stop serving far past any sane amount, so the old scan ends quickly.
      if (asked > 64 * archive.size() || offset >= archive.size()) return 0;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, archive.size() - offset));
      std::memcpy(buffer, &archive[offset], n);
      return n;
    });
    // Whichever way the tables are repeated, the requested bytes must stay within
    // kArchiveReadFactor times the archive size plus kArchiveReadAllowance, and the single
    // definition must still be found once.
    EXPECT_LE(asked, kArchiveReadFactor * archive.size() + kArchiveReadAllowance);
    EXPECT_EQ(state.pixel_definition_order.size(), 1u);
  }
}

TEST(AotScanTest, RecordsWithOtherNamesAreNotRead) {
  std::vector<Shader> shaders;
  // 64 records of 256 KiB each, with empty payloads and names that are not shader files.
  for (int i = 0; i < 64; ++i) shaders.push_back({"texture" + std::to_string(i) + ".dds", {}, 0x40000});
  const std::vector<uint8_t> archive = BuildArchive(shaders);
  uint64_t asked = 0;
  AotScanState state;
  ScanArchive(state, archive.size(), [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    asked += length;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, archive.size() - offset));
    std::memcpy(buffer, &archive[offset], n);
    return n;
  });
  // Header, directory, the table and the names; no data block.
  EXPECT_LT(asked, 44 + 20 + 64 * (24 + 128));
}

TEST(AotScanTest, ProgramValidation) {
  // The second argument is the instruction count. The end bit must sit on the last instruction and
  // no earlier one. The first must write the position, though the alternative field (12 << 20 with
  // mask 0xF << 24) also passes. An opcode of 7 << 22 in word 1 fails, as does a nonzero first
  // word in the second instruction.
  EXPECT_TRUE(ValidateVertexProgram(Program(), 2));
  std::vector<uint32_t> no_end = Program();
  no_end[7] = 0;
  EXPECT_FALSE(ValidateVertexProgram(no_end, 2));
  std::vector<uint32_t> early_end = Program();
  early_end[3] |= 1;
  EXPECT_FALSE(ValidateVertexProgram(early_end, 2));
  std::vector<uint32_t> no_position = Program();
  no_position[3] = 0;
  EXPECT_FALSE(ValidateVertexProgram(no_position, 2));
  std::vector<uint32_t> temp_position = Program();
  temp_position[3] = (12u << 20) | (0xFu << 24);
  EXPECT_TRUE(ValidateVertexProgram(temp_position, 2));
  std::vector<uint32_t> mac_opcode = Program();
  mac_opcode[1] = 7u << 22;
  EXPECT_FALSE(ValidateVertexProgram(mac_opcode, 2));
  std::vector<uint32_t> w0 = Program();
  w0[4] = 1;
  EXPECT_FALSE(ValidateVertexProgram(w0, 2));
  EXPECT_EQ(LowerBaseName("A/B\\C.VSH"), "c.vsh");
  EXPECT_EQ(LowerBaseName("plain"), "plain");
}

// A disc image with one archive of the game's shader classes, scanned the
// way the ahead-of-time compile scans it.
class AotDiscScanTest : public ::testing::Test {
 protected:
  // Uninstalls the disc after each test so that later tests scan nothing left behind.
  void TearDown() override { files::InstallDiscImage(nullptr); }

  // Writes an image holding default.xbe and media/Shaders.XBOX, then opens and installs it
  // globally for ScanAotSources to read.
  void InstallDisc(const std::vector<uint8_t>& archive) {
    const std::string bytes(archive.begin(), archive.end());
    const disc_writer::DiscNode root = disc_writer::Folder(
        "", {disc_writer::File("default.xbe", "x"),
             disc_writer::Folder("media", {disc_writer::File("Shaders.XBOX", bytes)})});
    const std::string path = (dir_ / "game.iso").string();
    std::string error;
    ASSERT_TRUE(disc_writer::WriteDiscImage(root, path, {}, &error)) << error;
    auto image = files::NewDiscImage();
    ASSERT_TRUE(files::OpenDiscImage(*image, path, error)) << error;
    files::InstallDiscImage(std::move(image));
  }

  test_support::TempDir dir_;
};

std::vector<uint8_t> Definition(uint32_t texture_modes, uint8_t salt) {
  // The salt in byte 0 keeps definitions distinct, and the texture modes go at offset 216, as in
  // the pixel key test.
  std::vector<uint8_t> def(kPixelShaderDefSize, 0);
  def[0] = salt;
  std::memcpy(&def[216], &texture_modes, 4);
  return def;
}

TEST_F(AotDiscScanTest, QueuesTheClassJobsAndSeedsOfTheArchive) {
  using test_support::TwoInstructionProgram;
  const std::vector<Shader> shaders = {
      {"shaders\\mesh.vsh", VshPayload(TwoInstructionProgram(1, 0))},
      {"shaders\\shadow.vsh", VshPayload(TwoInstructionProgram(2, 0))},
      {"shaders\\genericmesh.vsh", VshPayload(TwoInstructionProgram(3, 0))},
      {"shaders\\particlesimple.vsh", VshPayload(TwoInstructionProgram(4, 0))},
      {"shaders\\terrain.vsh", VshPayload(TwoInstructionProgram(5, 0))},
      {"shaders\\layer_base.psh", Definition(1, 1)},
      {"shaders\\shadow.psh", Definition(0, 2)},
      {"shaders\\genericmesh.psh", Definition(0, 3)},
      {"shaders\\particlesimple.psh", Definition(0, 4)},
  };
  InstallDisc(BuildArchive(shaders));
  AotScanResult result;
  ScanAotSources(result, "d3d12");
  EXPECT_EQ(result.vertex_programs, 5u);
  EXPECT_EQ(result.pixel_definitions, 4u);

  // Vertex jobs: mesh C, D, E; shadow C, D, E each with and without
  // unstretch; genericmesh and particlesimple A both ways; terrain, reading
  // register 0, every layout A to E.
  const size_t vertex = 3 + 6 + 2 + 2 + 5;
  // Pixel jobs: the layer's one 2D stage adds the untextured pair; shadow
  // adds the unstretched pair and 5 render-target variations of 4; the other
  // two classes the unstretched pair.
  const size_t pixel = 4 + (4 + 20) + 4 + 4;
  // 14 fixed-function vertex jobs and 108 pixel jobs, the same 122 that a disc with no archive
  // gives.
  const size_t fixed_jobs = 14 + 108;
  EXPECT_EQ(result.jobs.size(), fixed_jobs + vertex + pixel);

  // Layer: 3 mesh entries x 2 one-stage layer keys x 9 presets; shadow: 3
  // entries x (2 + 5) keys x 4; particle 1 x 2 x 7; generic mesh 1 x 2 x 10.
  const size_t class_seeds = 3 * 2 * 9 + 3 * 7 * 4 + 1 * 2 * 7 + 1 * 2 * 10;
  // The class seeds come to 54 + 84 + 14 + 20 = 172, on top of the 360 fixed seeds, for 532 in
  // all.
  EXPECT_EQ(result.seeds.size(), 360 + class_seeds);
}

TEST_F(AotDiscScanTest, ADiscWithoutArchivesGivesTheFixedSeedsOnly) {
  // An empty Shaders.XBOX yields no archive, so only the fixed-function jobs and seeds remain.
  InstallDisc({});
  AotScanResult result;
  ScanAotSources(result, "d3d12");
  EXPECT_EQ(result.vertex_programs, 0u);
  EXPECT_EQ(result.jobs.size(), 122u);
  EXPECT_EQ(result.seeds.size(), 360u);
}

}  // namespace
}  // namespace gpu
