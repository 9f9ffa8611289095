#pragma once

#include <string>

#include "platform/d3dcompiler/shader_container.h"

namespace d3dcompiler {

// Direct3D links one stage's outputs to the next stage's inputs by semantic;
// glslang numbers each stage's locations on its own. This gives every input
// of `consumer` the location of the `producer` output with the same semantic
// and index, rewriting the consumer's SPIR-V (a copy the caller owns).
// Fails, saying which, when the consumer reads a semantic the producer does
// not write, as Direct3D refuses such a pipeline.
bool LinkStageInputs(const ShaderContainer& producer, ShaderContainer* consumer, std::string* error);

}  // namespace d3dcompiler
