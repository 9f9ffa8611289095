#pragma once

// HLSL source texts of the spatial suite: one graphics source with the
// full-screen vertex shader and seven pixel shaders, one compute source with
// the temporal preparation pass.
namespace upscale {

extern const char kSpatialGraphicsSource[];
extern const char kSpatialComputeSource[];

}  // namespace upscale
