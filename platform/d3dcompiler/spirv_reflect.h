#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dcompiler/shader_container.h"

namespace d3dcompiler {

// Reads glslang's HLSL output: the entry point, the stage's signatures (by the
// UserSemantic decorations of SPV_GOOGLE_hlsl_functionality1) and the
// registers used (by their descriptor set and binding). Then removes the
// Google HLSL extensions, which drivers need not support, so `container.spirv`
// is plain Vulkan SPIR-V; location words index that final module.
// Fails on a register outside its class's binding range.
bool ReflectAndStripSpirv(std::vector<uint32_t> spirv, ShaderStage stage,
                          ShaderContainer* container, std::string* error);

}  // namespace d3dcompiler
