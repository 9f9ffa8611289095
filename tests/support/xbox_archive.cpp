/*
 * Lays out an archive in little-endian words, in this order: a 44-byte header of offsets and
 * sizes, a directory, 24-byte records, the NUL-terminated names, then one data block per shader.
 * Every offset is computed up front from the sizes, so the header can be written before the
 * contents. The options can override the directory size and the record count, which lets malformed
 * archives be built: the record space follows `count`, but records are filled only for the shaders
 * given.
 */
#include "tests/support/xbox_archive.h"

#include <algorithm>
#include <cstring>

namespace test_support {

// Writes the word least significant byte first and grows the vector when needed, so a write past
// the end is valid and any bytes it skips over are zero.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> BuildXboxArchive(const std::vector<ArchiveShader>& shaders, const ArchiveOptions& options) {
  std::vector<uint8_t> out(44);
  const uint32_t directory_offset = 44;
  // By default the directory takes 4 + 16 = 20 bytes.
  const uint32_t directory_size = options.directory_size != 0 ? options.directory_size : 4 + 16;
  const uint32_t records_offset = directory_offset + directory_size;
  const uint32_t count = options.table_count != 0 ? options.table_count : static_cast<uint32_t>(shaders.size());
  const uint32_t records_size = count * 24;
  const uint32_t names_offset = records_offset + records_size;
  std::string names;
  // Appending '\0' to each name makes the name offsets below advance by the name length plus one.
  for (const ArchiveShader& shader : shaders) names += shader.name + '\0';
  const uint32_t names_size = static_cast<uint32_t>(names.size());
  uint32_t data_offset = names_offset + names_size;

  PutU32(out, 0, 0x78505345);  // "ESPx"
  PutU32(out, 4, options.version);
  PutU32(out, 12, directory_offset);
  PutU32(out, 16, directory_size);
  PutU32(out, 20, records_offset);
  PutU32(out, 24, records_size);
  PutU32(out, 36, names_offset);
  PutU32(out, 40, names_size);
  // Resizing zero-fills, so every header and directory word left unwritten reads as zero.
  out.resize(directory_offset + directory_size);
  PutU32(out, directory_offset, 1);
  PutU32(out, directory_offset + 4, 0x78726873);  // "shrx"
  PutU32(out, directory_offset + 8, count);
  PutU32(out, directory_offset + 16, 0);
  // This zero-fills the record area before the names are appended after it.
  out.resize(names_offset);
  out.insert(out.end(), names.begin(), names.end());
  uint32_t name_at = 0;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const ArchiveShader& shader = shaders[i];
    // When data_size is 0 the block holds an 8-byte block header plus the payload. A smaller
    // data_size cuts the payload copy down to size - 8 bytes.
    const uint32_t size = shader.data_size != 0 ? shader.data_size : 8 + static_cast<uint32_t>(shader.payload.size());
    const size_t record = records_offset + 24 * i;
    PutU32(out, record + 8, size);
    PutU32(out, record + 12, name_at);
    PutU32(out, record + 16, data_offset);
    name_at += static_cast<uint32_t>(shader.name.size()) + 1;
    out.resize(data_offset + size);
    // Block word +4 holds the full payload length even when the copy is cut short; word +0 stays
    // zero.
    PutU32(out, data_offset + 4, static_cast<uint32_t>(shader.payload.size()));
    if (!shader.payload.empty())
      std::memcpy(&out[data_offset + 8], shader.payload.data(), std::min<size_t>(shader.payload.size(), size - 8));
    data_offset += size;
  }
  return out;
}

std::vector<uint8_t> VertexProgramPayload(const std::vector<uint32_t>& words, uint32_t type, int count) {
  std::vector<uint8_t> out;
  // The type fills the low bits and the count sits at bit 16. A negative count means words.size()
  // / 4, so 8 words give a count of 2.
  PutU32(out, 0, type | static_cast<uint32_t>(count < 0 ? words.size() / 4 : count) << 16);
  for (size_t i = 0; i < words.size(); ++i) PutU32(out, 4 + 4 * i, words[i]);
  return out;
}

std::vector<uint32_t> TwoInstructionProgram(uint32_t salt, int input) {
  // A no-op, then MOV oPos, v<input> (or c<salt>) with swizzle xyzw.
  const uint32_t constant = (salt & 0xFF) << 13;
  uint32_t w1 = 1u << 21 | constant | 0x1B;
  uint32_t w2 = 3u << 26;
  // With a non-negative input, the input number goes into w1 at bit 9 and w2 becomes 2 << 26;
  // otherwise w2 keeps 3 << 26.
  if (input >= 0) {
    w1 |= static_cast<uint32_t>(input) << 9;
    w2 = 2u << 26;
  }
  return {0, constant, 0, 0, 0, w1, w2, 1u << 11 | 0xFu << 12 | 1};
}

}  // namespace test_support
