/*
 * Checks that RewriteMatrixSwizzles turns an HLSL matrix swizzle naming two to four elements into
 * a constructor of the matrix's scalar type. The base expression is repeated once per element, and
 * every other piece of text is left as it was. The constructor type comes from a declaration
 * earlier in the same text.
 */
#include "platform/d3dcompiler/matrix_swizzle.h"

#include <gtest/gtest.h>

namespace d3dcompiler {
namespace {

TEST(MatrixSwizzleTest, RewritesMultiElementSwizzlesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each input is paired with its exact expected output. A name with no declaration falls back to
  // float, as the "undeclared" case shows. A swizzle that follows the matrix swizzle stays after
  // the constructor. Among the rows left alone, _m04 is past the zero-based 0..3 range, _00 is
  // below the one-based 1..4 range, and five elements do not fit a four-wide vector.
  const Case cases[] = {
      {"float4x4 m; x = m._m03_m13_m23_m33;",
       "float4x4 m; x = float4(m._m03, m._m13, m._m23, m._m33);"},
      {"row_major float4x3 bones[2]; y = VC.bones[i + 1]._11_12;",
       "row_major float4x3 bones[2]; y = float2(VC.bones[i + 1]._11, VC.bones[i + 1]._12);"},
      {"int2x2 picks; d = picks._m00_m11;", "int2x2 picks; d = int2(picks._m00, picks._m11);"},
      {"matrix<half, 2, 2> h; v = h._11_22_21;", "matrix<half, 2, 2> h; v = half3(h._11, h._22, h._21);"},
      {"v = undeclared._m10_m01;", "v = float2(undeclared._m10, undeclared._m01);"},
      {"v = (a * b)._m00_m11;", "v = float2((a * b)._m00, (a * b)._m11);"},
      {"v = get(x)._11_22.yx;", "v = float2(get(x)._11, get(x)._22).yx;"},
      {"v = a._m00_m01 + b._44_33;", "v = float2(a._m00, a._m01) + float2(b._44, b._33);"},
      // Left alone: single elements (glslang handles them), comments,
      // mixed or out-of-range forms, and longer identifiers.
      {"v = m._m00 + m._44;", "v = m._m00 + m._44;"},
      {"// m._m00_m11\nv = 1; /* m._11_22 */", "// m._m00_m11\nv = 1; /* m._11_22 */"},
      {"v = m._m00_11 + m._m04_m05 + m._00_11;", "v = m._m00_11 + m._m04_m05 + m._00_11;"},
      {"v = s._m00_m11x + s._11_22_33_44_11;", "v = s._m00_m11x + s._11_22_33_44_11;"},
      {"p(\"a._11_22\");", "p(\"a._11_22\");"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteMatrixSwizzles(c.in), c.out) << c.in;
}

TEST(MatrixSwizzleTest, KeepsLineNumbers) {
  // The rewrite must add no newline, so an error on the third line still points at "error here".
  std::string in = "float4x4 m;\nfloat4 a = m._m00_m01_m02_m03;\nerror here\n";
  std::string out = RewriteMatrixSwizzles(in);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "error here\n");
}

}  // namespace
}  // namespace d3dcompiler
