#include "tests/gpu/shadergen/hlsl_compile.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>

#include <memory>
#include <mutex>
#include <regex>

namespace gpu::test {
namespace {

// glslang cannot parse matrix component swizzles; D3DCompile rewrites them
// the same way before parsing.
std::string RewriteMatrixSwizzles(const std::string& text) {
  static const std::regex swizzle(R"((\w+)\._m([0-3])([0-3])_m([0-3])([0-3])_m([0-3])([0-3])_m([0-3])([0-3]))");
  return std::regex_replace(text, swizzle, "float4($1[$2][$3], $1[$4][$5], $1[$6][$7], $1[$8][$9])");
}

EShLanguage StageOf(const std::string& profile) {
  if (profile.rfind("vs", 0) == 0) return EShLangVertex;
  if (profile.rfind("gs", 0) == 0) return EShLangGeometry;
  return EShLangFragment;
}

}  // namespace

HlslCompileResult CompileHlsl(const std::string& text, const std::string& profile) {
  static std::once_flag init;
  std::call_once(init, [] { glslang::InitializeProcess(); });

  HlslCompileResult result;
  const std::string source = RewriteMatrixSwizzles(text);
  const EShLanguage stage = StageOf(profile);
  auto shader = std::make_unique<glslang::TShader>(stage);
  const char* strings[] = {source.c_str()};
  shader->setStrings(strings, 1);
  shader->setEntryPoint("main");
  shader->setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  shader->setHlslIoMapping(true);
  shader->setAutoMapLocations(true);
  shader->setAutoMapBindings(true);
  const auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules);
  if (!shader->parse(GetDefaultResources(), 100, false, messages)) {
    result.log = shader->getInfoLog();
    return result;
  }
  glslang::TProgram program;
  program.addShader(shader.get());
  if (!program.link(messages) || !program.mapIO()) {
    result.log = program.getInfoLog();
    return result;
  }
  if (program.buildReflection()) {
    for (int i = 0; i < program.getNumUniformVariables(); ++i) {
      const glslang::TObjectReflection& uniform = program.getUniform(i);
      result.member_offsets[uniform.name] = uniform.offset;
    }
  }
  glslang::SpvOptions options;
  options.validate = false;
  glslang::GlslangToSpv(*program.getIntermediate(stage), result.spirv, &options);

  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
    result.log += message;
    result.log += '\n';
  });
  result.ok = tools.Validate(result.spirv);
  return result;
}

}  // namespace gpu::test
