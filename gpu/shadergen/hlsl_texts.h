#pragma once

#include <string_view>

// Fixed HLSL texts of the generated shaders. They are part of the shader
// cache format: the compile key hashes them character by character.
namespace gpu::hlsl {

// The shader header around ExtraConstantsText: VOut, VC and DC up to wvp,
// then the rest of DC.
extern const std::string_view kHeaderHead;
extern const std::string_view kHeaderTail;
// The shadow() helper up to its comparison value, and what follows that.
extern const std::string_view kShadowHead;
extern const std::string_view kShadowTail;
// NV2A arithmetic of the vertex units (1345 characters)
extern const std::string_view kVertexHelperLibrary;
// unsigned colour to signed byte value (177 characters)
extern const std::string_view kSbyteHelper;
// spread filter and alpha test (631 characters)
extern const std::string_view kSpreadtapAlphatestHelpers;
// registers of a translated vertex program (545 characters)
extern const std::string_view kVertexPreamble;
// screen-space oPos back to clip space (1343 characters)
extern const std::string_view kProgramEpilogue;
// clip-space epilogue of the fixed-function pipeline (550 characters)
extern const std::string_view kFixedEpilogue;
// packed 11:11:10 signed normalised input (170 characters)
extern const std::string_view kUnpackNp3Function;
// depth of the renderer's reversed convention (147 characters)
extern const std::string_view kReversedClipFunction;
// pixel-side coordinate extrapolation (181 characters)
extern const std::string_view kUnstretchFunction;
// one console pixel square per point (589 characters)
extern const std::string_view kPointGeometryBody;

}  // namespace gpu::hlsl
