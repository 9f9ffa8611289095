#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/frontend/device_state.h"
#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/pixel_key.h"

namespace gpu {

// Identity of one compiled blob: H(text, H(entry, H(profile, S))).
uint64_t CompileKey(std::string_view profile, std::string_view entry, std::string_view text);

// H(program words, S) | 1, so that 0 can mean "not computed yet".
uint64_t ProgramHash(std::span<const uint32_t> program);

// Source key of a draw with a guest vertex program.
uint64_t VertexProgramSourceKey(uint64_t program_hash, uint16_t attribute_mask, uint64_t class_word,
                                bool unstretched, bool point_sprites);

// Source key of a fixed-function draw; point sprites never apply here.
uint64_t FixedVertexSourceKey(uint32_t vertex_shader_handle, uint16_t attribute_mask,
                              uint64_t class_word, bool pretransformed, bool unstretched,
                              const FixedVertexKey& key);

// H(the 344-byte key, S) ^ K0; `unstretch` must already be set.
uint64_t PixelSourceKey(const PixelKey& key);

// Ahead-of-time queue key of one (source, compile) pair.
uint64_t JobKey(uint64_t compile_key, uint64_t source_key);

// H(raw bytes of a pipeline key record, S).
uint64_t PipelineStateKey(const void* pso_key, size_t size);

// H(clear shader text, (DXGI format << 8) | colour write mask).
uint64_t ClearPipelineKey(std::string_view clear_text, uint32_t dxgi_format, uint8_t write_mask);

// Texture-dump key; never 0, which means "not eligible for dumping".
uint64_t TextureDumpKey(uint32_t format, uint32_t width, uint32_t height,
                        std::span<const uint8_t> level0, const uint8_t* palette_1024);

// Palette key of 32 to 256 four-byte entries, zero-padded to 1,024 bytes.
uint64_t PaletteKey(std::span<const uint32_t> entries);

// Key of a vertex shader taken from program memory by the front end.
uint64_t ProgramMemoryShaderKey(std::span<const uint32_t> program,
                                const VertexAttribute (&attributes)[16], const uint32_t (&strides)[16]);

// Key of a guest pixel-shader definition.
uint64_t PixelShaderDefKey(const PixelShaderDef& def);

// Per-draw conditions of the vertex source keys.
bool IsProgrammableDraw(const DeviceState& state);
bool IsPretransformedDraw(const DeviceState& state);
bool IsUnstretchedDraw(bool point_list, uint32_t vertex_count, const DeviceState& state);
bool IsPointSpriteDraw(bool point_list, const DeviceState& state);

}  // namespace gpu
