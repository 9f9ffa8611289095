#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gpu {

enum class VertexOperand { kA, kB, kC };

// NV2A vertex program (four words per instruction) to a whole HLSL vertex
// shader, ready for WrapVertexMain. Never fails: patterns the console would
// reject are translated literally and fail to compile.
std::string TranslateVertexProgram(std::span<const uint32_t> program, uint16_t attribute_mask,
                                   uint64_t class_word);

// Text of one source operand of the instruction at `instruction` (4 words).
std::string FormatSourceOperand(const uint32_t* instruction, VertexOperand operand,
                                uint16_t attribute_mask);

// Whether one dp4 writes the position's z and one its w, so that the
// epilogue can rebuild w - z from the vector and the two rows.
bool TracksClipDepth(std::span<const uint32_t> program);

// Whether any instruction reads c[59] directly.
bool ReadsViewportOffsetConstant(std::span<const uint32_t> program);

}  // namespace gpu
