/*
 * Scans shader archives, from the disc image or else from a development tree, and collects each
 * distinct vertex program and pixel-shader definition. The seeding steps then turn these into
 * compile jobs and pipeline seeds. ScanArchive reads the header, then the directory of tables,
 * then each 24-byte record. ScanRecord reads a record's name and, for .vsh and .psh names only,
 * its payload. Every read goes through a byte budget, and each offset is checked with Fits before
 * use. Maps deduplicate by content hash, while order vectors keep first-seen order.
 */
#include "gpu/cache/aot_scan.h"

#include "base/command_line.h"
#include "base/log.h"
#include "files/disc_image.h"
#include "gpu/cache/cache_identity.h"
#include "gpu/shadergen/hash64.h"

#include <cctype>
#include <cstring>
#include <filesystem>

namespace gpu {

namespace fs = std::filesystem;

namespace {

uint32_t U32At(const uint8_t* p) {
  // Little-endian whatever the host order.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Subtracts instead of adding so a huge offset cannot wrap: offset 10, size 5, limit 12 fails
// because 5 > 2.
bool Fits(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

bool ReadExactly(const ArchiveReader& read, uint64_t offset, void* buffer, uint32_t length) {
  return read(offset, buffer, length) == length;
}

bool IsArchiveName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return EndsWith(lower, ".xbox");
}

// The longest data prefix a record needs: a pixel definition, or a vertex
// program of 136 instructions after its header word.
constexpr uint32_t kPixelDataBytes = 8 + kPixelShaderDefSize;
constexpr uint32_t kVertexDataBytes = 8 + 4 + 16 * 136;

void ScanRecord(AotScanState& state, uint64_t size, const ArchiveReader& read, const uint8_t* record,
                uint64_t names_offset, uint32_t names_size) {
  const uint32_t data_size = U32At(record + 8);
  const uint32_t name_offset = U32At(record + 12);
  const uint32_t data_offset = U32At(record + 16);
  // A record's data must be 12 to 0x40000 bytes and lie inside the archive.
  if (data_size < 12 || data_size > 0x40000 || !Fits(data_offset, data_size, size)) return;

  std::string name;
  if (name_offset < names_size) {
    // The byte past the 128 read stays zero, so the name is always terminated. A short or failed
    // read leaves zeros, and a name offset outside the table leaves the name empty, which skips
    // the record.
    char raw[129] = {};
    const uint32_t length = std::min<uint32_t>(names_size - name_offset, 128);
    read(names_offset + name_offset, raw, length);
    name = LowerBaseName(raw);
  }
  // Only the two shader kinds are read any further, and only as far as
  // their payload can reach.
  const bool vertex = name.size() >= 4 && EndsWith(name, ".vsh");
  const bool pixel = name.size() >= 4 && EndsWith(name, ".psh");
  if (!vertex && !pixel) return;
  // Only as much as the largest payload of the kind can use is read, however big the record claims
  // to be.
  const uint32_t wanted = std::min(data_size, vertex ? kVertexDataBytes : kPixelDataBytes);
  std::vector<uint8_t> data(wanted);
  if (!ReadExactly(read, data_offset, data.data(), wanted)) return;
  const uint32_t payload_length = U32At(&data[4]);
  if (payload_length < 1 || payload_length > data_size - 8) return;
  const uint8_t* payload = &data[8];
  if (vertex) {
    if (payload_length < 20) return;
    const uint32_t header = U32At(payload);
    const uint32_t count = header >> 16;
    // The low half of the header word must be 0x2078 and the high half is the instruction count, 2
    // to 136. The payload must hold the header plus 16 bytes per instruction, so 3 instructions
    // need 52.
    if ((header & 0xFFFF) != 0x2078 || count < 2 || count > 136) return;
    if (payload_length < 16 * count + 4) return;
    std::vector<uint32_t> words(count * 4);
    for (uint32_t i = 0; i < count * 4; ++i) words[i] = U32At(payload + 4 + 4 * i);
    if (ValidateVertexProgram(words, count)) AddVertexProgram(state, name, std::move(words));
  } else if (payload_length == kPixelShaderDefSize) {
    AddPixelShaderDef(state, name, payload);
  }
}

void WalkDisc(AotScanState& state, files::DiscImage& image, const files::DiscEntry& entry, int depth) {
  if (entry.is_directory) {
    // Directories deeper than kMaxDirectoryDepth are skipped with their whole subtree.
    if (depth > files::kMaxDirectoryDepth) return;
    for (const files::DiscEntry& child : entry.children) WalkDisc(state, image, child, depth + 1);
    return;
  }
  if (!IsArchiveName(entry.name) || entry.size < kArchiveHeaderSize) return;
  ScanArchive(state, entry.size, [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    // Each read is clamped to the entry's end, so a table pointing past it reads short and is
    // rejected.
    if (offset >= entry.size) return 0;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, entry.size - offset));
    return files::ReadDiscEntry(image, entry, offset, buffer, length);
  });
}

// The development tree's unpacked assets: "assets/data" in the program
// folder or, from a build tree (CMakeCache.txt nearby), up to five parents.
fs::path FindDevelopmentAssets() {
  std::error_code ec;
  const fs::path start = ExeDirectory();
  bool build_tree = false;
  fs::path at = start;
  // First pass: a CMakeCache.txt file in the program folder or up to two parents marks a build
  // tree.
  for (int level = 0; level < 3 && !at.empty(); ++level) {
    const fs::path marker = at / "CMakeCache.txt";
    if (fs::exists(marker, ec) && !fs::is_directory(marker, ec)) {
      build_tree = true;
      break;
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  at = start;
  // Second pass: outside a build tree only the program folder is checked; inside one, the folder
  // and up to five parents. At each level assets/data is tried before the stop test.
  for (int level = 0; level < (build_tree ? 6 : 1) && !at.empty(); ++level) {
    const fs::path data = at / "assets" / "data";
    if (fs::is_directory(data, ec)) return data;
    // A folder holding CMakeLists.txt and a config directory ends the climb without a result.
    if (build_tree && fs::is_regular_file(at / "CMakeLists.txt", ec) && fs::is_directory(at / "config", ec)) {
      return {};
    }
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return {};
}

void ScanDevelopmentTree(AotScanState& state, const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // Iteration ends at the first iterator error; an error on one entry only skips that entry.
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || !IsArchiveName(it->path().filename().string())) continue;
    const uintmax_t size = it->file_size(entry_ec);
    if (entry_ec || size < kArchiveHeaderSize) continue;
    std::FILE* file = std::fopen(it->path().c_str(), "rb");
    if (file == nullptr) continue;
    ScanArchive(state, size, [&](uint64_t offset, void* buffer, uint32_t length) {
      return ArchiveReadAt(file, size, offset, buffer, length);
    });
    std::fclose(file);
  }
}

}  // namespace

std::string LowerBaseName(std::string_view name) {
  const size_t cut = name.find_last_of("\\/");
  // Example: Data\Shaders\Foo.VSH becomes foo.vsh.
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

uint32_t ArchiveReadAt(std::FILE* file, uint64_t size, uint64_t offset, void* buffer, uint32_t length) {
  // An offset at or past the end, or a failed seek, reads nothing. fread may still return fewer
  // than length bytes near the end.
  if (offset >= size || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  return static_cast<uint32_t>(std::fread(buffer, 1, length, file));
}

bool ValidateVertexProgram(std::span<const uint32_t> words, uint32_t instructions) {
  if (instructions == 0 || words.size() < size_t{instructions} * 4) return false;
  bool writes_position = false;
  for (uint32_t i = 0; i < instructions; ++i) {
    const uint32_t w0 = words[4 * i];
    const uint32_t w1 = words[4 * i + 1];
    const uint32_t w3 = words[4 * i + 3];
    // Rejected are a nonzero first word, or bits 22 to 24 of the second word all set. So is an end
    // bit (bit 0 of the fourth word) set on any but the last instruction or missing from the last.
    if (w0 != 0) return false;
    if ((w1 & (7u << 22)) == (7u << 22)) return false;
    const bool last = i + 1 == instructions;
    if (((w3 & 1) != 0) != last) return false;
    // The program passes only if some instruction meets one of these two tests on the fourth
    // word's fields.
    const bool temp_position = ((w3 >> 20) & 0xF) == 12 && (((w3 >> 16) & 0xF) != 0 || ((w3 >> 24) & 0xF) != 0);
    const bool output_position = ((w3 >> 12) & 0xF) != 0 && (w3 & (1u << 11)) != 0 && ((w3 >> 3) & 0xF) == 0;
    writes_position = writes_position || temp_position || output_position;
  }
  return writes_position;
}

void AddVertexProgram(AotScanState& state, const std::string& name, std::vector<uint32_t> words) {
  // OR-ing in 1 makes every key nonzero. A program seen again under another name keeps its first
  // name.
  const uint64_t key = Hash64(words.data(), words.size() * 4, kShaderSeed) | 1;
  if (state.vertex_program_map.count(key) != 0) return;
  state.vertex_program_map.emplace(key, AotVertexProgram{name, std::move(words)});
  state.vertex_program_order.push_back(key);
}

void AddPixelShaderDef(AotScanState& state, const std::string& name, const uint8_t* def) {
  const uint64_t key = Hash64(def, kPixelShaderDefSize, kShaderSeed);
  auto found = state.pixel_definition_map.find(key);
  if (found != state.pixel_definition_map.end()) {
    std::vector<std::string>& names = found->second.names;
    // Identical definitions share one entry that gathers every distinct name they appear under.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return;
  }
  AotPixelDefinition entry;
  entry.names.push_back(name);
  std::memcpy(entry.def.data(), def, kPixelShaderDefSize);
  state.pixel_definition_map.emplace(key, std::move(entry));
  // The order vectors keep first-seen order, which the unordered maps do not.
  state.pixel_definition_order.push_back(key);
}

void ScanArchive(AotScanState& state, uint64_t size, const ArchiveReader& read) {
  // Tables and records may point anywhere, also at each other; a legitimate
  // archive is read about once over, so a few times its size ends the scan
  // of one crafted to make us read far more.
  uint64_t budget = kArchiveReadFactor * size + kArchiveReadAllowance;
  bool exhausted = false;
  // A read larger than the remaining budget is refused whole and sets exhausted, which stops both
  // loops below. For a 1 MiB archive the budget is 4 MiB plus the 1 MiB allowance.
  const ArchiveReader capped = [&](uint64_t offset, void* buffer, uint32_t length) -> uint32_t {
    if (length > budget) {
      exhausted = true;
      return 0;
    }
    budget -= length;
    return read(offset, buffer, length);
  };

  uint8_t header[kArchiveHeaderSize];
  if (!ReadExactly(capped, 0, header, sizeof(header))) return;
  const uint32_t directory_offset = U32At(header + 12);
  const uint32_t directory_size = U32At(header + 16);
  const uint32_t records_offset = U32At(header + 20);
  const uint32_t records_size = U32At(header + 24);
  const uint32_t names_offset = U32At(header + 36);
  const uint32_t names_size = U32At(header + 40);
  if (U32At(header) != kArchiveMagic || U32At(header + 4) != kArchiveVersion) return;
  if (directory_size < 4 || directory_size > 0x100000 || !Fits(directory_offset, directory_size, size) ||
      !Fits(records_offset, records_size, size) || !Fits(names_offset, names_size, size)) {
    return;
  }
  // Counted once the header checks pass, even if later reads fail.
  ++state.archives;

  std::vector<uint8_t> directory(directory_size);
  if (!ReadExactly(capped, directory_offset, directory.data(), directory_size)) return;
  const uint32_t entries = U32At(directory.data());
  // A 4-byte count is followed by 16-byte entries; the 64-bit product keeps a huge count from
  // wrapping past the check.
  if (uint64_t{entries} * 16 + 4 > directory_size) return;
  std::unordered_set<uint64_t> tables_read;
  for (uint32_t e = 0; e < entries && !exhausted; ++e) {
    const uint8_t* entry = &directory[4 + 16 * e];
    const uint32_t count = U32At(entry + 4);
    const uint32_t table = U32At(entry + 12);
    // Only shader tables are read, each with 1 to 4096 records of 24 bytes placed relative to the
    // records section.
    if (U32At(entry) != kShaderTableFourcc || count < 1 || count > 4096) continue;
    if (!Fits(table, uint64_t{count} * 24, records_size)) continue;
    // A count and offset pair already read is skipped, so a directory repeating one table reads it
    // once.
    if (!tables_read.insert(uint64_t{count} << 32 | table).second) continue;
    std::vector<uint8_t> records(size_t{count} * 24);
    if (!ReadExactly(capped, uint64_t{records_offset} + table, records.data(), count * 24)) continue;
    for (uint32_t r = 0; r < count && !exhausted; ++r) {
      ScanRecord(state, size, capped, &records[24 * r], names_offset, names_size);
    }
  }
}

void ScanArchiveShaders(AotScanState& state, files::DiscImage& image, const files::DiscEntry& entry) {
  WalkDisc(state, image, entry, 0);
}

void ScanAotSources(AotScanResult& result, const char* backend) {
  AotScanState state;
  state.identity = ShaderCacheIdentity(backend);
  // A disc image, when present, is the only source; the development tree is searched only without
  // one.
  if (files::DiscImage* image = files::GetDiscImage()) {
    if (const files::DiscEntry* root = files::FindDiscEntry(*image, "")) ScanArchiveShaders(state, *image, *root);
  } else if (const fs::path root = FindDevelopmentAssets(); !root.empty()) {
    ScanDevelopmentTree(state, root);
  }
  // Taken from the maps before the seeding steps run.
  state.vertex_programs = static_cast<uint32_t>(state.vertex_program_map.size());
  state.pixel_definitions = static_cast<uint32_t>(state.pixel_definition_map.size());
  SeedGameShaders(state);
  SeedFixedFunctionPipelines(state);
  LogPrint(kLogInfo,
           "aot: scanned %u .xbox archives (%u unique .vsh, %u unique .psh) -> %zu shader jobs (%zu unique blobs), "
           "%zu PSO seeds",
           state.archives, state.vertex_programs, state.pixel_definitions, state.jobs.size(),
           state.compile_keys.size(), state.seeds.size());
  result.vertex_programs = state.vertex_programs;
  result.pixel_definitions = state.pixel_definitions;
  result.identity = state.identity;
  // Only the jobs, seeds, counts and identity leave; the maps and class lists end with the local
  // state.
  result.jobs = std::move(state.jobs);
  result.seeds = std::move(state.seeds);
}

}  // namespace gpu
