#pragma once

// Compiles generated HLSL through our D3DCompile, the way the renderer does
// (no source name, defines or includes; flags 0), and reads back what the
// tests check.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gpu::test {

struct HlslCompileResult {
  bool ok = false;
  std::string log;
  std::vector<uint32_t> spirv;
  // Byte offsets of constant-buffer members by name, from the SPIR-V.
  std::map<std::string, int> member_offsets;
};

// profile "vs_5_0", "ps_5_0" or "gs_5_0"; entry "main".
HlslCompileResult CompileHlsl(const std::string& text, const std::string& profile);

}  // namespace gpu::test
