#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gpu {

// Input structures and the start of main: VIn directly when every register
// arrives as delivered (class word 0), else VRaw plus per-register conversion.
std::string EmitVertexInputs(uint16_t attribute_mask, uint64_t class_word);

// Adds the upscaler's jitter and the renderer's depth (ReversedClip) to both
// vertex epilogues.
std::string WrapVertexMain(const std::string& text);

// Extrapolates texture coordinates across the edge move of small depthless
// draws; applied to the vertex text and to the pixel text of such a draw.
std::string ApplyUnstretch(const std::string& text);

// Geometry shader drawing each point as a square one console pixel wide.
std::string GeneratePointSpriteShader();

// Text edits on the first occurrence of a marker; a missing marker leaves
// the text unchanged.
std::string InsertAfterFirst(const std::string& text, std::string_view marker,
                             std::string_view insert);
std::string InsertAroundFirst(const std::string& text, std::string_view marker,
                              std::string_view before, std::string_view after);

}  // namespace gpu
