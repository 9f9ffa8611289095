#include "gpu/cache/aot_scan.h"

#include "gpu/shadergen/hash64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A valid two-instruction program: writes oPos, ends on the second.
std::vector<uint32_t> Program(uint32_t salt = 0) {
  return {0, salt, 0, (1u << 11) | (0xFu << 12), 0, 0, 0, 1};
}

struct Shader {
  std::string name;
  std::vector<uint8_t> payload;
  uint32_t data_size = 0;  // 0: exactly what the payload needs
};

std::vector<uint8_t> VshPayload(const std::vector<uint32_t>& words, uint32_t type = 0x2078, int count = -1) {
  std::vector<uint8_t> out;
  PutU32(out, 0, type | static_cast<uint32_t>(count < 0 ? words.size() / 4 : count) << 16);
  for (size_t i = 0; i < words.size(); ++i) PutU32(out, 4 + 4 * i, words[i]);
  return out;
}

struct ArchiveOptions {
  uint32_t version = 6;
  uint32_t directory_size = 0;  // 0: what the entries need
  uint32_t table_count = 0;     // 0: the number of shaders
};

// Header, directory with one shader table, records, names, data blocks.
std::vector<uint8_t> BuildArchive(const std::vector<Shader>& shaders, const ArchiveOptions& options = {}) {
  std::vector<uint8_t> out(44);
  const uint32_t directory_offset = 44;
  const uint32_t directory_size = options.directory_size != 0 ? options.directory_size : 4 + 16;
  const uint32_t records_offset = directory_offset + directory_size;
  const uint32_t count = options.table_count != 0 ? options.table_count : static_cast<uint32_t>(shaders.size());
  const uint32_t records_size = count * 24;
  const uint32_t names_offset = records_offset + records_size;
  std::string names;
  for (const Shader& shader : shaders) names += shader.name + '\0';
  const uint32_t names_size = static_cast<uint32_t>(names.size());
  uint32_t data_offset = names_offset + names_size;

  PutU32(out, 0, kArchiveMagic);
  PutU32(out, 4, options.version);
  PutU32(out, 12, directory_offset);
  PutU32(out, 16, directory_size);
  PutU32(out, 20, records_offset);
  PutU32(out, 24, records_size);
  PutU32(out, 36, names_offset);
  PutU32(out, 40, names_size);
  out.resize(directory_offset + directory_size);
  PutU32(out, directory_offset, 1);
  PutU32(out, directory_offset + 4, kShaderTableFourcc);
  PutU32(out, directory_offset + 8, count);
  PutU32(out, directory_offset + 16, 0);
  out.resize(names_offset);
  out.insert(out.end(), names.begin(), names.end());
  uint32_t name_at = 0;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const Shader& shader = shaders[i];
    const uint32_t size = shader.data_size != 0 ? shader.data_size : 8 + static_cast<uint32_t>(shader.payload.size());
    const size_t record = records_offset + 24 * i;
    PutU32(out, record + 8, size);
    PutU32(out, record + 12, name_at);
    PutU32(out, record + 16, data_offset);
    name_at += static_cast<uint32_t>(shader.name.size()) + 1;
    out.resize(data_offset + size);
    PutU32(out, data_offset + 4, static_cast<uint32_t>(shader.payload.size()));
    std::memcpy(&out[data_offset + 8], shader.payload.data(), std::min<size_t>(shader.payload.size(), size - 8));
    data_offset += size;
  }
  return out;
}

AotScanState Scan(const std::vector<uint8_t>& archive) {
  AotScanState state;
  ScanArchive(state, archive.size(), [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    if (offset >= archive.size()) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, archive.size() - offset));
    std::memcpy(buffer, &archive[offset], n);
    return n;
  });
  return state;
}

std::vector<uint8_t> PixelDef(uint8_t fill) { return std::vector<uint8_t>(240, fill); }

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
    if (c.options.table_count > 1) archive.resize(archive.size() + 24 * c.options.table_count);
    AotScanState state = Scan(archive);
    EXPECT_EQ(state.archives, c.archives);
    EXPECT_EQ(state.pixel_definition_order.size(), c.definitions);
  }
  // A table of 4096 records is read (the extra records are empty and skipped).
  std::vector<Shader> many = one;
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
  for (int i = 0; i < 136; ++i) {
    const std::vector<uint32_t> step = Program(static_cast<uint32_t>(i));
    long_program.insert(long_program.end(), step.begin(), step.begin() + 4);
  }
  long_program[4 * 135 + 3] |= 1;
  for (int i = 0; i < 135; ++i) long_program[4 * i + 3] &= ~1u;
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
  std::vector<uint8_t> truncated(archive.begin(), archive.end() - 100);
  EXPECT_TRUE(Scan(truncated).pixel_definition_order.empty());
  EXPECT_EQ(Scan(std::vector<uint8_t>(archive.begin(), archive.begin() + 43)).archives, 0u);
}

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

TEST(AotScanTest, ProgramValidation) {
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

}  // namespace
}  // namespace gpu
