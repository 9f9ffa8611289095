#pragma once

// Test-only HLSL compile through glslang's HLSL front end and the SPIR-V
// validator, used until D3DCompile lands on main.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gpu::test {

struct HlslCompileResult {
  bool ok = false;
  std::string log;
  std::vector<uint32_t> spirv;
  // Byte offsets of constant-buffer members by name (reflection).
  std::map<std::string, int> member_offsets;
};

// profile "vs_5_0", "ps_5_0" or "gs_5_0"; entry "main".
HlslCompileResult CompileHlsl(const std::string& text, const std::string& profile);

}  // namespace gpu::test
