#pragma once

// Turns what a draw would know about a shader (a vertex program with its
// layout, a fixed-function key, a pixel-shader definition) into the text the
// draw would generate, under the draw's own source and compile keys.

#include "gpu/cache/aot_scan.h"
#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/pixel_key.h"

#include <cstdint>
#include <span>
#include <string>

namespace gpu {

// Returns the compile key whether or not a job was added.
uint64_t QueueCompile(AotScanState& state, const std::string& text, uint64_t source_key, const char* profile,
                      uint8_t pixel);
uint64_t QueueVertexProgram(AotScanState& state, std::span<const uint32_t> program, const AotVertexLayout& layout,
                            uint8_t unstretch);
uint64_t QueueFixedVertexShader(AotScanState& state, const AotVertexLayout& layout, const FixedVertexKey& key,
                                uint8_t unstretch);
// All 344 bytes written: equal arguments give byte-identical keys.
void BuildPixelKeyFromDef(PixelKey& key, const uint8_t* def, const StageTextureInfo (&textures)[4],
                          uint32_t unstretch, uint32_t alpha_test);

}  // namespace gpu
