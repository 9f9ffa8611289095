#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rules by which the renderer picks and describes its GPU, apart from
// the DXGI calls that feed them.

namespace gpu {

// One enumerated adapter, in enumeration order.
struct AdapterEntry {
  std::string id_text;  // "%04X:%04X:%08X:%u"
  std::string name;     // UTF-8
  bool software = false;
  uint64_t dedicated_video_memory = 0;
};

// The id text; `n` counts earlier adapters with the same three ids.
std::string AdapterIdText(uint32_t vendor_id, uint32_t device_id, uint32_t subsystem_id, uint32_t n);

// Stable order for factories without GPU preference: hardware first, then
// larger dedicated memory first.
void SortAdapters(std::vector<AdapterEntry>& adapters);

// The hardware adapter the `gpu_adapter` setting names (by id text, else by
// a part of its name; case-insensitive), or -1 for automatic choice (empty,
// "auto", or nothing matching).
int FindRequestedAdapter(const std::vector<AdapterEntry>& adapters, std::string_view setting);

// Bytes of each frame slot's upload ring for this memory architecture.
uint64_t UploadRingBytes(bool uma, uint64_t total_memory, uint64_t dedicated_video_memory);

}  // namespace gpu
