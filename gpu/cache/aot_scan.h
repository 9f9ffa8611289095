#pragma once

// Finds the game's shader archives (.xbox) on the disc image, or in a
// development tree's unpacked assets, and collects every distinct vertex
// program and pixel-shader definition in them. Archives are outside input:
// every offset and size is checked before it is used.

#include "gpu/cache/aot_types.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace files {
struct DiscEntry;
struct DiscImage;
}  // namespace files

namespace gpu {

inline constexpr uint32_t kArchiveMagic = 0x78505345;  // "ESPx"
inline constexpr uint32_t kArchiveVersion = 6;
inline constexpr uint32_t kArchiveHeaderSize = 44;
inline constexpr uint32_t kShaderTableFourcc = 0x78726873;  // "shrx"
inline constexpr size_t kPixelShaderDefSize = 240;
// The most one archive scan reads: this many times the archive's size, plus
// the allowance (a name read takes up to 128 bytes even from a short table).
inline constexpr uint64_t kArchiveReadFactor = 4;
inline constexpr uint64_t kArchiveReadAllowance = 1u << 20;

struct AotVertexProgram {
  std::string name;
  std::vector<uint32_t> words;
};

struct AotPixelDefinition {
  std::vector<std::string> names;
  std::array<uint8_t, kPixelShaderDefSize> def{};
};

// A vertex program compiled for one layout of its class; `variant` is the
// layout's place (1 to 4) in its class, which the layer pairing compares
// with a pixel shader's stage count.
struct AotVertexVariant {
  uint64_t vs_key = 0;
  AotVertexLayout layout;
  uint8_t variant = 0;
};

struct AotLayerShader {
  uint64_t ps_key = 0;
  uint8_t stage_count = 0;  // at least 1
  uint8_t additive = 0;
  uint8_t subtractive = 0;
};

struct AotScanState {
  uint32_t vertex_programs = 0;
  uint32_t pixel_definitions = 0;
  uint64_t identity = 0;
  std::vector<ShaderJob> jobs;
  std::vector<PsoSeed> seeds;
  uint32_t archives = 0;
  std::unordered_set<uint64_t> queued_keys;
  std::unordered_set<uint64_t> compile_keys;
  std::unordered_map<uint64_t, AotVertexProgram> vertex_program_map;
  std::vector<uint64_t> vertex_program_order;
  std::unordered_map<uint64_t, AotPixelDefinition> pixel_definition_map;
  std::vector<uint64_t> pixel_definition_order;

  // The game's shaders by class, filled by SeedGameShaders and paired into
  // pipelines by the class seeding.
  std::vector<AotVertexVariant> mesh_vs;
  std::vector<AotVertexVariant> shadow_vs;
  std::vector<AotVertexVariant> genericmesh_vs;
  std::vector<AotVertexVariant> genericmesh2d_vs;
  std::vector<AotVertexVariant> motionblur_vs;
  std::vector<AotVertexVariant> perpixelfog_vs;
  std::vector<AotVertexVariant> particlesimple_vs;
  std::vector<AotVertexVariant> particledistortion_vs;
  std::vector<AotLayerShader> layer_ps;
  std::vector<uint64_t> shadow_ps;
  std::vector<uint64_t> genericmesh_ps;
  std::vector<uint64_t> genericmesh2d_ps;
  std::vector<uint64_t> motionblur_ps;
  std::vector<uint64_t> saturation_ps;
  std::vector<uint64_t> perpixelfog_ps;
  std::vector<uint64_t> particlesimple_ps;
  std::vector<uint64_t> particledistortion_ps;
};

// Reads up to `length` bytes at `offset`; fewer (0) past the end.
using ArchiveReader = std::function<uint32_t(uint64_t offset, void* buffer, uint32_t length)>;

void ScanAotSources(AotScanResult& result, const char* backend);
void ScanArchiveShaders(AotScanState& state, files::DiscImage& image, const files::DiscEntry& entry);
// Scans one archive of `size` bytes through `read`.
void ScanArchive(AotScanState& state, uint64_t size, const ArchiveReader& read);
uint32_t ArchiveReadAt(std::FILE* file, uint64_t size, uint64_t offset, void* buffer, uint32_t length);
std::string LowerBaseName(std::string_view name);
bool ValidateVertexProgram(std::span<const uint32_t> words, uint32_t instructions);
void AddVertexProgram(AotScanState& state, const std::string& name, std::vector<uint32_t> words);
void AddPixelShaderDef(AotScanState& state, const std::string& name, const uint8_t* def);

// The seeding steps that follow the archive pass.
void SeedGameShaders(AotScanState& state);
void SeedFixedFunctionPipelines(AotScanState& state);
// Bit r set when an instruction reads vertex input register r.
uint32_t InputRegisterMask(std::span<const uint32_t> words);

}  // namespace gpu
