#pragma once

#include <string>
#include <string_view>

namespace d3dcompiler {

// glslang rejects (or crashes on) matrix swizzles of more than one component,
// such as `m._m03_m13_m23_m33` or `m._11_12`. This rewrites each of them into
// a vector constructor of single-element swizzles, which glslang handles:
//   m._m03_m13 -> float2(m._m03, m._m13)
// The vector's element type comes from the matrix's declaration when it can
// be found in the text (float when not). Comments are left alone and no line
// breaks are added, so compiler messages keep their line numbers.
std::string RewriteMatrixSwizzles(std::string_view source);

}  // namespace d3dcompiler
