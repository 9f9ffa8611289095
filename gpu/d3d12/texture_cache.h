#pragma once

// The renderer's host copies of guest textures: one entry per texture (and
// palette) address, re-uploaded only when the guest memory changed, placed
// in shared 32 MiB slabs when small, and swapped for replacement-pack
// textures. Render thread only.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gpu/d3d12/texture_format.h"

namespace gpu {

class D3D12Backend;
struct DeviceState;
struct DrawTextureSet;

struct TextureCacheEntry {
  Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  int32_t slab = -1;  // -1: committed (or none)
  uint64_t slab_offset = 0;
  uint64_t slab_size = 0;
  bool aliasing_pending = false;
  TextureDesc desc;
  uint32_t host_format = 0;
  uint32_t host_levels = 1;
  uint64_t content_hash = 0;
  uint64_t write_version = 0;
  uint64_t use_stamp = 0;  // presented-frame counter + 1 at the last check
  uint64_t palette_hash = 0;
  TextureCacheEntry* replacement = nullptr;  // into the replacement map; not owned
  uint64_t pending_replacement = 0;
  uint32_t pack_generation = 0;
};

struct TextureCache {
  // Key: palette data address << 32 | texture data address.
  std::unordered_map<uint64_t, TextureCacheEntry> entries;
  // Replacement-pack textures by their hash; only resource, format and levels.
  std::unordered_map<uint64_t, TextureCacheEntry> replacements;
  uint64_t slab_allocations = 0;
  std::vector<uint8_t> staging;
  uint64_t pressure_checked_frame = 0;
  bool pressure_checked = false;
  bool under_pressure = false;
};

// Fills the set's stages from the state's textures; false only when the
// draw's targets can no longer be bound.
bool BindTextures(D3D12Backend& renderer, const DeviceState& state, DrawTextureSet& set);

// Hands the entry's resource and slab range to the current frame slot.
void RetireTextureStorage(D3D12Backend& renderer, TextureCacheEntry& entry);

// Host DXGI format of a guest format kind.
uint32_t HostTextureFormat(uint32_t kind);

// Trim limits {entries, age in frames} of an adapter.
struct TrimLimits {
  uint32_t entries = 0;
  uint32_t age = 0;
};
TrimLimits TextureTrimLimits(bool uma, uint64_t physical_memory, uint64_t dedicated_video_memory, bool pressure);

}  // namespace gpu
