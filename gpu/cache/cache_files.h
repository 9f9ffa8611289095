#pragma once

// Byte formats of the three cache files: shaders.bin, the per-adapter
// pipeline library file and the pipeline metadata file. Little-endian.
// Readers check every length against the bytes they were given.

#include "gpu/cache/cache_state.h"
#include "gpu/cache/pso_key.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gpu {

inline constexpr uint32_t kShadersMagic = 0x43534258;  // "XBSC"
inline constexpr uint32_t kShadersVersion = 2;
inline constexpr uint32_t kMaxShaderRecord = 0x1000000;
inline constexpr uint32_t kLibraryMagic = 0x4C504258;  // "XBPL"
inline constexpr uint32_t kLibraryVersion = 2;
inline constexpr uint32_t kMaxLibrarySize = 0x0FFFFFFF;
inline constexpr size_t kLibraryHeaderSize = 32;
inline constexpr uint32_t kMetaMagic = 0x50534F4D;  // "MOSP"
inline constexpr uint32_t kMetaVersion = 1;
inline constexpr size_t kMetaHeaderSize = 40;
inline constexpr uint32_t kMaxMetaRecords = 65536;

struct AdapterIds {
  uint32_t vendor = 0;
  uint32_t device = 0;
  uint32_t subsystem = 0;
  uint32_t revision = 0;
  bool operator==(const AdapterIds&) const = default;
};

// Appends a mapping; the caller holds cache_mutex and has recorded the
// source key as new.
void AppendSourceMapping(std::vector<SourceMapping>& mappings, SourceMapping mapping);

std::vector<uint8_t> SerializeShaders(const std::vector<PendingShader>& records);
// Records up to the first bad one (short read, length 0 or over 16 MiB).
// Nothing for a short header, another magic, version or key size.
std::vector<PendingShader> ParseShaders(std::span<const uint8_t> bytes);

struct LibraryHeader {
  uint32_t magic;
  uint32_t version;
  AdapterIds ids;
  uint32_t size;
  uint32_t driver_tag;
};
static_assert(sizeof(LibraryHeader) == kLibraryHeaderSize);

// Header plus library bytes, ready to write.
std::vector<uint8_t> BuildLibraryFile(const AdapterIds& ids, uint32_t driver_tag, std::span<const uint8_t> library);
// Valid: complete, magic and version, the same adapter, size 1..0x0FFFFFFF.
bool LibraryHeaderValid(const LibraryHeader& header, const AdapterIds& ids);
// A tag of 0 on either side never conflicts.
bool DriverTagsConflict(uint32_t file_tag, uint32_t current_tag);

std::vector<uint8_t> SerializeMeta(const AdapterIds& ids, const std::vector<SourceMapping>& mappings,
                                   const std::vector<PsoKey>& keys);

struct PipelineMeta {
  AdapterIds ids;
  std::vector<SourceMapping> mappings;
  std::vector<PsoKey> keys;
};
// Nothing unless the header is usable and the size is exactly
// 40 + 16 M + 184 K.
std::optional<PipelineMeta> ParseMeta(std::span<const uint8_t> bytes);

}  // namespace gpu
