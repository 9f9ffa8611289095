/*
 * Writes and reads three cache files: a shader file of compile-keyed byte records, a pipeline
 * library file with an adapter-id header, and a meta file of source-to-compile key mappings
 * followed by raw PsoKey records. Every integer goes through the little-endian Put and Get
 * helpers, so the byte order of a file does not depend on the host. ParseShaders keeps the records
 * read before the first bad one, while ParseMeta accepts a file only when its header and its exact
 * size agree. Adapter ids and driver tags are checked by separate functions.
 */
#include "gpu/cache/cache_files.h"

#include <cstring>

namespace gpu {

namespace {

// Little-endian: 0x11223344 is written as 44 33 22 11.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The low 32 bits come first, matching PutU64.
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

void PutIds(std::vector<uint8_t>& out, const AdapterIds& ids) {
  PutU32(out, ids.vendor);
  PutU32(out, ids.device);
  PutU32(out, ids.subsystem);
  PutU32(out, ids.revision);
}

// Reads the four fields in the order PutIds writes them.
AdapterIds GetIds(const uint8_t* p) { return {GetU32(p), GetU32(p + 4), GetU32(p + 8), GetU32(p + 12)}; }

}  // namespace

// Appends without checking for a mapping already present.
void AppendSourceMapping(std::vector<SourceMapping>& mappings, SourceMapping mapping) {
  mappings.push_back(mapping);
}

// The header is 16 bytes: magic, version, 8 and 0. Each record is an 8-byte key, a 4-byte length
// and its bytes. For example, records of 100 and 50 bytes give 16 + 112 + 62 = 190 bytes.
std::vector<uint8_t> SerializeShaders(const std::vector<PendingShader>& records) {
  size_t size = 16;
  for (const PendingShader& record : records) size += 12 + record.bytes.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  PutU32(out, kShadersMagic);
  PutU32(out, kShadersVersion);
  // ParseShaders rejects a file whose third header word is not 8.
  PutU32(out, 8);
  PutU32(out, 0);
  for (const PendingShader& record : records) {
    PutU64(out, record.compile_key);
    PutU32(out, static_cast<uint32_t>(record.bytes.size()));
    out.insert(out.end(), record.bytes.begin(), record.bytes.end());
  }
  return out;
}

std::vector<PendingShader> ParseShaders(std::span<const uint8_t> bytes) {
  std::vector<PendingShader> records;
  if (bytes.size() < 16) return records;
  if (GetU32(&bytes[0]) != kShadersMagic || GetU32(&bytes[4]) != kShadersVersion || GetU32(&bytes[8]) != 8) {
    return records;
  }
  size_t at = 16;
  // Stops at the first record with zero or oversized length or a truncated body, keeping earlier
  // records. at never passes bytes.size(), so the subtractions cannot wrap.
  while (bytes.size() - at >= 12) {
    const uint64_t key = GetU64(&bytes[at]);
    const uint32_t length = GetU32(&bytes[at + 8]);
    if (length == 0 || length > kMaxShaderRecord) break;
    at += 12;
    if (bytes.size() - at < length) break;
    records.push_back({key, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + length)});
    at += length;
  }
  return records;
}

// The header is magic, version, four adapter ids, library size and driver tag, followed by the
// library bytes.
std::vector<uint8_t> BuildLibraryFile(const AdapterIds& ids, uint32_t driver_tag, std::span<const uint8_t> library) {
  std::vector<uint8_t> out;
  out.reserve(kLibraryHeaderSize + library.size());
  PutU32(out, kLibraryMagic);
  PutU32(out, kLibraryVersion);
  PutIds(out, ids);
  PutU32(out, static_cast<uint32_t>(library.size()));
  PutU32(out, driver_tag);
  out.insert(out.end(), library.begin(), library.end());
  return out;
}

// An empty library (size 0) is rejected, as is one from another adapter.
bool LibraryHeaderValid(const LibraryHeader& header, const AdapterIds& ids) {
  return header.magic == kLibraryMagic && header.version == kLibraryVersion && header.ids == ids &&
         header.size >= 1 && header.size <= kMaxLibrarySize;
}

// A tag of 0 on either side counts as unknown and never conflicts. (5, 0) gives false and (5, 6)
// gives true.
bool DriverTagsConflict(uint32_t file_tag, uint32_t current_tag) {
  return file_tag != 0 && current_tag != 0 && file_tag != current_tag;
}

// Header offsets are 0 magic, 4 version, 8 sizeof(PsoKey), 12 to 27 ids, 28 mapping count, 32 key
// count and 36 zero. PsoKeys are copied as raw memory, so their in-memory layout is the file
// layout.
std::vector<uint8_t> SerializeMeta(const AdapterIds& ids, const std::vector<SourceMapping>& mappings,
                                   const std::vector<PsoKey>& keys) {
  std::vector<uint8_t> out;
  out.reserve(kMetaHeaderSize + 16 * mappings.size() + sizeof(PsoKey) * keys.size());
  PutU32(out, kMetaMagic);
  PutU32(out, kMetaVersion);
  PutU32(out, sizeof(PsoKey));
  PutIds(out, ids);
  PutU32(out, static_cast<uint32_t>(mappings.size()));
  PutU32(out, static_cast<uint32_t>(keys.size()));
  PutU32(out, 0);
  for (const SourceMapping& mapping : mappings) {
    PutU64(out, mapping.source_key);
    PutU64(out, mapping.compile_key);
  }
  for (const PsoKey& key : keys) {
    const auto* p = reinterpret_cast<const uint8_t*>(&key);
    out.insert(out.end(), p, p + sizeof(PsoKey));
  }
  return out;
}

std::optional<PipelineMeta> ParseMeta(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMetaHeaderSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  // The sizeof(PsoKey) check turns away files written with a PsoKey of another size.
  if (GetU32(p) != kMetaMagic || GetU32(p + 4) != kMetaVersion || GetU32(p + 8) != sizeof(PsoKey)) {
    return std::nullopt;
  }
  const uint32_t mapping_count = GetU32(p + 28);
  const uint32_t key_count = GetU32(p + 32);
  if (mapping_count > kMaxMetaRecords || key_count > kMaxMetaRecords) return std::nullopt;
  // Computed in 64 bits with capped counts. Any missing or extra byte rejects the whole file.
  const uint64_t expected = kMetaHeaderSize + 16ull * mapping_count + uint64_t{sizeof(PsoKey)} * key_count;
  if (expected != bytes.size()) return std::nullopt;
  PipelineMeta meta;
  meta.ids = GetIds(p + 12);
  meta.mappings.reserve(mapping_count);
  size_t at = kMetaHeaderSize;
  for (uint32_t i = 0; i < mapping_count; ++i, at += 16) {
    meta.mappings.push_back({GetU64(p + at), GetU64(p + at + 8)});
  }
  meta.keys.resize(key_count);
  // Skipped for zero keys, since data() of an empty vector may be null.
  if (key_count != 0) std::memcpy(meta.keys.data(), p + at, sizeof(PsoKey) * key_count);
  return meta;
}

}  // namespace gpu
