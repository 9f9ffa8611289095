#pragma once

// The game's ".xbox" asset archives, built in memory: a header, a directory
// with one shader table, the records, the name table and the data blocks.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ArchiveShader {
  std::string name;
  std::vector<uint8_t> payload;
  uint32_t data_size = 0;  // 0: exactly what the payload needs
};

struct ArchiveOptions {
  uint32_t version = 6;
  uint32_t directory_size = 0;  // 0: what the entries need
  uint32_t table_count = 0;     // 0: the number of shaders
};

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value);

std::vector<uint8_t> BuildXboxArchive(const std::vector<ArchiveShader>& shaders, const ArchiveOptions& options = {});

// A ".vsh" payload: the header word (type, instruction count) and the words.
std::vector<uint8_t> VertexProgramPayload(const std::vector<uint32_t>& words, uint32_t type = 0x2078,
                                          int count = -1);

// A two-instruction program that writes the position and reads vertex input
// `input` (none when negative); `salt` makes distinct programs.
std::vector<uint32_t> TwoInstructionProgram(uint32_t salt = 0, int input = -1);

}  // namespace test_support
