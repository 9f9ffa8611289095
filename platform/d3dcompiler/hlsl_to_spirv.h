#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/d3dcompiler/shader_container.h"

namespace d3dcompiler {

// Resolves an #include: fills `resolved` (the name later includes from this
// file see as their `includer`) and `contents` and returns true, or returns
// false. `includer` is the resolved name of the file holding the directive.
using IncludeResolver = std::function<bool(const std::string& name, const std::string& includer,
                                           bool system, std::string* resolved, std::string* contents)>;

struct HlslSource {
  std::string_view text;
  std::string name;  // for messages; may be empty
  std::string entry_point;
  ShaderStage stage = ShaderStage::kVertex;
  std::vector<std::pair<std::string, std::string>> defines;
  bool row_major_matrices = false;
  IncludeResolver include;  // empty: #include fails
};

// Compiles HLSL to SPIR-V 1.3 for Vulkan 1.1 with glslang, registers mapped
// to the fixed bindings of shader_container.h. `messages` receives glslang's
// errors, or its warnings on success. Safe to call from several threads.
bool CompileHlslToSpirv(const HlslSource& source, std::vector<uint32_t>* spirv, std::string* messages);

}  // namespace d3dcompiler
