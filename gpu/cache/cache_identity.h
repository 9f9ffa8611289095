#pragma once

// Cache folder paths, the identity of a cache set, the ahead-of-time stamp,
// the rebuild flag and the published cache status.

#include "gpu/d3d12/d3d12_backend.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace gpu {

inline constexpr uint32_t kAotStampMagic = 0x414F5453;  // "STOA"
inline constexpr uint32_t kAotStampVersion = 4;

struct AotStamp {
  uint32_t magic;
  uint32_t version;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsystem_id;
  uint32_t revision;
  uint32_t shader_count;
  uint32_t pipeline_count;
  uint64_t identity;
};
static_assert(sizeof(AotStamp) == 40);

struct ShaderCacheStatus {
  uint8_t valid = 0;
  uint32_t shaders = 0;
  uint32_t pipelines = 0;
  uint64_t disk_bytes = 0;
  uint8_t aot_done = 0;
  uint8_t rebuild_scheduled = 0;
  uint32_t aot_compiled = 0;
  uint32_t aot_psos = 0;
  double aot_ms = 0.0;
};

// The compile key: Hash64 chained over profile, entry and text.
uint64_t CombineNameHash(std::string_view text, std::string_view entry, std::string_view profile);
// Changes with the identity version, the supported executable, the backend,
// the depth convention of generated shaders and the open disc image.
uint64_t ShaderCacheIdentity(const char* backend);

std::filesystem::path CacheDir();
std::filesystem::path RebuildFlagPath();
std::filesystem::path AotStampPath(const char* backend, uint32_t vendor_id, uint32_t device_id);
std::filesystem::path PsoLibraryPath(const D3D12Backend& renderer);
std::filesystem::path PsoMetaPath(const D3D12Backend& renderer);

bool RebuildRequested();
// True when the flag file existed; deletes it.
bool ConsumeRebuildFlag();
// Deletes the cache files of every backend and sets the rebuild flag.
void ScheduleCacheRebuild();

bool ReadAotStamp(const std::filesystem::path& path, uint32_t vendor_id, uint32_t device_id, uint32_t subsystem_id,
                  uint32_t revision, uint64_t identity, AotStamp& out);
bool WriteAotStamp(const std::filesystem::path& path, const AotStamp& stamp);

void UpdateCacheStatus(D3D12Backend& renderer);
// The present's partial refresh: shader and pipeline counts only.
void RefreshCacheCounts(D3D12Backend& renderer);
// The writer's refresh: bytes of the renderer's four cache files.
void RefreshDiskBytes(const std::filesystem::path& cache_dir, uint32_t vendor_id, uint32_t device_id);
void ScanCacheStatus(ShaderCacheStatus& out);
ShaderCacheStatus GetShaderCacheStatus();
// What the launcher and the overlay call: the rebuild on the next start.
void ScheduleAotRebuild();
bool IsAotRebuildScheduled();
// Forgets the published record (tests; a renderer that goes away).
void ResetPublishedCacheStatus();

}  // namespace gpu
