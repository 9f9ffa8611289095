#pragma once

// Texture dumps and replacement packs. With `dump_textures` on, every
// eligible guest texture the renderer uploads is written once under
// textures/dumps as PNG or DDS, named after its hash; with
// `custom_textures` on, images under textures/replacement whose names carry
// such a hash replace the game's texture. The render thread only hashes,
// converts and queues: files are read and written on the texture I/O
// worker.

#include <cstdint>
#include <functional>

#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/texture_image.h"

namespace gpu::texturedumper {

enum Lookup : int {
  kNotAvailable = 0,  // not in the pack, packs off, or the load failed
  kLoading = 1,
  kReady = 2,  // the image was handed over
};

// Per-frame upkeep on the render thread: follows the settings, watches the
// replacement folder and re-indexes it 0.5 s after the last change. True
// when the pack was re-indexed (drop every replacement texture).
bool Update();

// Changes with every settings change and re-index.
uint32_t Generation();

bool PackActive();

// 0 when the texture is neither dumped nor replaced: cube, volume, linear,
// depth or unknown formats, or both features off. `data` holds the whole
// texture; `palette` 256 colours or null.
uint64_t HashTexture(const TextureDesc& desc, const FormatInfo& info, const unsigned char* data,
                     const unsigned int* palette);

// Queues one dump per hash and settings state; converts the levels here so
// the worker never reads guest memory.
void Dump(uint64_t hash, const TextureDesc& desc, const unsigned char* data, const unsigned int* palette);

// Queues a load on first request; hands the image over once it is ready.
Lookup Take(uint64_t hash, Image& out);

// Runs a job on the texture I/O worker, started on first use.
void Submit(std::function<void()> job);

// Back to the start-up state (nothing indexed, settings copy off); jobs
// already queued still run. Tests only.
void ResetForTest();

}  // namespace gpu::texturedumper
