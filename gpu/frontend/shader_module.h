#pragma once

// The host's shader objects: handle maps, the vertex program memory and the
// rules that turn guest shader definitions into shader objects and NV2A
// registers. Callers hold DeviceMutex.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "gpu/frontend/device_state.h"

namespace gpu {

using VertexShaderMap = std::unordered_map<uint32_t, std::shared_ptr<VertexShader>>;
using PixelShaderMap = std::unordered_map<uint32_t, std::shared_ptr<PixelShader>>;

VertexShaderMap& VertexShaders();
PixelShaderMap& PixelShaders();
std::map<uint64_t, std::shared_ptr<VertexShader>>& ProgramShaderCache();
std::unordered_map<uint32_t, std::shared_ptr<PixelShader>>& GuestPixelShaderCache();

inline constexpr uint32_t kProgramSlots = 136;
// 136 slots of four words.
uint32_t (&ProgramMemory())[kProgramSlots * 4];

// Byte size of an NV2A attribute format byte.
uint32_t AttributeFormatBytes(uint32_t format);

// Fills the attributes, strides and constants from the declaration tokens.
void ParseVertexDeclaration(VertexShader& shader);

uint32_t PackColor(const float (&rgba)[4]);

// Packs the pixel constants [first, first + count) into the combiner
// constant registers the bound pixel shader maps them to.
void PackCombinerConstants(uint32_t first, uint32_t count);

// Writes a pixel-shader definition into the combiner registers and render
// state 136.
void ApplyPixelShaderDefinition(const PixelShaderDef& def);

// Key of a shader selected from program memory.
uint64_t ProgramShaderKey(const VertexShader& shader);

}  // namespace gpu
