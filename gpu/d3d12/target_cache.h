#pragma once

// The renderer's records for keeping host render targets in step with guest
// memory: the render-target cache's bookkeeping beside the target map, the
// read-back copies that serve locks, and the visibility tests. Members of
// gpu::D3D12Backend; everything but the copy map runs on the render thread.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu/d3d12/render_target.h"

namespace gpu {

// What LookupRenderTarget finds for a surface.
struct TargetLookup {
  uint32_t address = 0;
  uint64_t key = 0;
  uint32_t width = 0;  // guest size
  uint32_t height = 0;
  std::unordered_map<uint64_t, RenderTarget>::iterator position;
  bool found = false;
};

struct TargetCacheState {
  // Frame-slot counter of the last frame that asked for a target at each
  // guest address, and a memo of the last four {address, frame} pairs.
  std::unordered_map<uint32_t, uint64_t> last_use;
  struct Use {
    uint32_t address = 0;
    uint64_t frame = ~uint64_t{0};
  };
  Use memo[4];
  uint32_t memo_cursor = 0;

  // Keys of the scene's targets: the last draw that bound both with a colour
  // target of the guest frame size.
  uint64_t main_colour_key = 0;
  uint64_t main_depth_key = 0;

  // The binding texture binding saved at its start.
  RenderTarget* saved_colour = nullptr;
  RenderTarget* saved_depth = nullptr;

  // Guest pixels on their way into a target.
  Microsoft::WRL::ComPtr<ID3D12Resource> cpu_pixels;
  uint32_t cpu_pixels_width = 0;
  uint32_t cpu_pixels_height = 0;
  uint32_t cpu_pixels_state = D3D12_RESOURCE_STATE_COPY_DEST;
  // The last converted image; shared with texture binding.
  std::vector<uint8_t> staging_pixels;
};

// A ring of three asynchronous copies of one surface.
struct ReadBackCopy {
  Microsoft::WRL::ComPtr<ID3D12Resource> buffers[3];
  Microsoft::WRL::ComPtr<ID3D12Resource> staging;
  uint32_t staging_state = D3D12_RESOURCE_STATE_COPY_SOURCE;
  uint64_t fences[3] = {};
  uint64_t frames[3] = {};
  // The guest layout each slot was armed with: title threads take copies
  // without the render thread's target map.
  uint32_t guest_bits[3] = {32, 32, 32};
  bool guest_linear[3] = {true, true, true};
  uint64_t taken_fence = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t row_pitch = 0;
  uint32_t next_slot = 0;
};

struct VisibilityResult {
  uint32_t query = 0;
  float scale = 1.0f;
};

struct VisibilityTest {
  uint32_t report = 0;  // guest address of the 16-byte report
  std::vector<VisibilityResult> results;
  uint64_t fence = 0;
};

struct ReadBackState {
  // The copy map; title threads take finished copies under the mutex.
  std::mutex copy_mutex;
  std::unordered_map<uint32_t, ReadBackCopy> copies;

  // The synchronous read-back's guest-size staging texture.
  Microsoft::WRL::ComPtr<ID3D12Resource> staging;
  uint32_t staging_width = 0;
  uint32_t staging_height = 0;
  uint32_t staging_state = D3D12_RESOURCE_STATE_COPY_SOURCE;

  // CopyToReadback's buffer: it waits for its copy before reading, so one
  // buffer, grown to the largest copy asked for, serves every call.
  Microsoft::WRL::ComPtr<ID3D12Resource> copy_buffer;
  uint64_t copy_buffer_bytes = 0;

  // Visibility tests: results of draws since the test began (the draw path
  // appends), tests waiting for their submission, and the mapped query
  // results (one u64 per query index, set by the draw path).
  std::vector<VisibilityResult> open_results;
  std::deque<VisibilityTest> pending_tests;
  const uint64_t* query_results = nullptr;
};

// Staging request of ReadBackTarget.
struct StagingRequest {
  uint32_t samples = 1;
  ID3D12Resource* texture = nullptr;  // reused when given
  uint32_t state = D3D12_RESOURCE_STATE_COPY_SOURCE;
  float scale = 1.0f;
};

}  // namespace gpu
