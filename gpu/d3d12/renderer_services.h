#pragma once

// Process-wide registration points and requests of the renderer. They keep
// their state in statics, so they work before the renderer exists and after
// it is gone.

#include <cstdint>
#include <string>

namespace gpu {

// The chosen GPU as the renderer describes it; empty until the first Init.
struct AdapterInfo {
  std::string name;  // UTF-8
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsystem_id = 0;
  uint32_t revision = 0;
  uint64_t dedicated_video_memory = 0;
  uint64_t shared_system_memory = 0;
  bool uma = false;
  bool cache_coherent_uma = false;
  bool tile_based_renderer = false;
  uint32_t feature_level = 0;  // e.g. 0xC100 for 12_1
  uint32_t shader_model = 0;   // e.g. 0x66 for 6.6
  bool tearing = false;
  uint64_t upload_ring_bytes = 0;
};

// A copy taken under the adapter mutex.
AdapterInfo GetAdapterInfo();
void PublishAdapterInfo(const AdapterInfo& info);
void PublishUploadRingBytes(uint64_t bytes);

// The overlay's question whether to draw this frame's Dear ImGui frame.
using PresentPredicate = bool (*)();
void SetPresentPredicate(PresentPredicate predicate);
PresentPredicate GetPresentPredicate();
// The predicate's answer; true when none is registered.
bool CallPresentPredicate();

// The next Present deletes the shader and pipeline cache files.
void RequestShaderCacheClear();
bool TakeShaderCacheClearRequest();

// The next Present writes its back buffer as a BMP to `path` (UTF-16).
void RequestBackbufferCapture(const std::u16string& path);
// The pending path, left empty; empty when none is pending.
std::u16string TakeBackbufferCapture();

}  // namespace gpu
