#pragma once

#include <string>

#include "gpu/shadergen/pixel_key.h"

namespace gpu {

// The whole ps_5_0 text of one key; pure function of the key and the hooks.
void GeneratePixelShader(std::string& out, const PixelKey& key);

}  // namespace gpu
