#pragma once

// Saving the caches: serialisation under cache_mutex on the caller's thread,
// file writes on the one cache-writer thread.

#include "gpu/d3d12/d3d12_backend.h"

#include <filesystem>
#include <vector>

namespace gpu {

// With `wait`, returns only when the writer has nothing pending or running.
void SaveShaderCache(D3D12Backend& renderer, bool wait);
void CacheWriterMain(D3D12Backend* renderer);
// Writes through a temporary file renamed over the target; an empty vector
// writes nothing; failures leave the target as it was.
void WriteFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// The renderer's destructor: a posted job is written before the thread ends.
void StopCacheWriter(D3D12Backend& renderer);

// Present's per-frame step, after the frame counter moved: saves once the
// caches were quiet for 120 frames outside active play.
void RunCacheSaveTrigger(D3D12Backend& renderer);
// The end-of-run step: summary line, save and wait, status.
void EndShaderCacheSession(D3D12Backend& renderer);
// The overlay's clear, taken by present. The caller has waited for the GPU.
void ClearShaderCacheByUser(D3D12Backend& renderer);

// Serialises the pipeline library file (header and library bytes). Clears
// library_dirty; may release the library. Empty when nothing is to be written.
// The caller holds cache_mutex.
std::vector<uint8_t> SerializePipelineLibrary(D3D12Backend& renderer);

}  // namespace gpu
