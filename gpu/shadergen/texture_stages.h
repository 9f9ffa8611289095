#pragma once

#include <cstdint>
#include <string>

#include "gpu/shadergen/pixel_key.h"

namespace gpu {

// Text of one fixed-function stage argument, ending in ".rgb" or ".a".
std::string StageArgText(uint32_t code, int stage, bool alpha);

// The colour or alpha expression of one stage operation.
std::string EmitTextureStageOps(uint32_t op, const std::string& arg1, const std::string& arg2,
                                const std::string& arg0, int stage, bool alpha);

// The whole statement of one enabled stage, with its line feed.
std::string EmitTextureStageStatement(const FixedStageRecord& record, int stage);

}  // namespace gpu
