/*
 * Turns HLSL into SPIR-V with glslang in one pass. The main text and every included file first go
 * through RewriteMatrixSwizzles, and defines and row-major packing travel in a preamble. The
 * shader is then parsed, linked, IO-mapped and converted. Each step's log is reshaped by
 * FormatMessages into fxc's "file(line): error: text" form and gathered in `messages`. Register
 * classes are shifted onto the binding bases of shader_container.h, so the reflection step can
 * recover b/s/t/u registers from Vulkan bindings.
 */
#include "platform/d3dcompiler/hlsl_to_spirv.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/d3dcompiler/matrix_swizzle.h"

namespace d3dcompiler {
namespace {

// A value outside the four enumerators falls back to the vertex language.
EShLanguage Language(ShaderStage stage) {
  switch (stage) {
    case ShaderStage::kVertex: return EShLangVertex;
    case ShaderStage::kPixel: return EShLangFragment;
    case ShaderStage::kGeometry: return EShLangGeometry;
    case ShaderStage::kCompute: return EShLangCompute;
  }
  return EShLangVertex;
}

// glslang::InitializeProcess must run before any TShader is built. std::call_once makes callers
// that arrive together wait for one initialisation.
void InitializeGlslangOnce() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Hands included text to glslang, with matrix swizzles rewritten like the
// main text. Results live until glslang releases them.
class Includer : public glslang::TShader::Includer {
 public:
  explicit Includer(const IncludeResolver& resolve) : resolve_(resolve) {}

  IncludeResult* includeLocal(const char* name, const char* includer, size_t depth) override {
    return Resolve(name, includer, false);
  }
  IncludeResult* includeSystem(const char* name, const char* includer, size_t depth) override {
    return Resolve(name, includer, true);
  }
  // Frees the string that Resolve stored in userData; that string is what keeps the
  // IncludeResult's text pointer valid until this call.
  void releaseInclude(IncludeResult* result) override {
    if (result == nullptr) return;
    delete static_cast<std::string*>(result->userData);
    delete result;
  }

 private:
  // Returns nullptr, which glslang reports as a failed include, when no resolver was set or it
  // declines. The resolved name becomes the result's header name, so it reaches nested includes as
  // their `includer`.
  IncludeResult* Resolve(const char* name, const char* includer, bool system) {
    std::string resolved, contents;
    if (!resolve_ || !resolve_(name, includer != nullptr ? includer : "", system, &resolved, &contents))
      return nullptr;
    auto* text = new std::string(RewriteMatrixSwizzles(contents));
    return new IncludeResult(resolved, text->data(), text->size(), text);
  }

  // Held by reference, so the resolver must outlive the Includer; here it is source.include, which
  // lives through the whole compile.
  const IncludeResolver& resolve_;
};

// Rewrites glslang's "ERROR: name:line: text" lines in the shape fxc uses,
// "name(line): error: text", and drops its closing error count.
std::string FormatMessages(const std::string& log) {
  // For example, "ERROR: a.hlsl:12: 'x' : undeclared identifier" becomes "a.hlsl(12): error: 'x' :
  // undeclared identifier". Lines without a position lose only their ERROR/WARNING prefix, and any
  // other line is kept as it is.
  static const std::regex positioned(R"(^(ERROR|WARNING): ([^:\n]*):(\d+): (.*)$)");
  static const std::regex plain(R"(^(ERROR|WARNING): (.*)$)");
  static const std::regex summary(R"(^ERROR: \d+ compilation errors?\..*$)");
  std::string out;
  std::istringstream lines(log);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.empty() || std::regex_match(line, summary)) continue;
    if (std::regex_match(line, m, positioned)) {
      out += m[2].str() + "(" + m[3].str() + "): " + (m[1] == "ERROR" ? "error: " : "warning: ") + m[4].str();
    } else if (std::regex_match(line, m, plain)) {
      out += (m[1] == "ERROR" ? "error: " : "warning: ") + m[2].str();
    } else {
      out += line;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\n";
  }
  return out;
}

std::string Preamble(const HlslSource& source) {
  std::string p;
  if (source.row_major_matrices) p += "#pragma pack_matrix(row_major)\n";
  for (const auto& [name, value] : source.defines) p += "#define " + name + " " + value + "\n";
  return p;
}

}  // namespace

bool CompileHlslToSpirv(const HlslSource& source, std::vector<uint32_t>* spirv, std::string* messages) {
  InitializeGlslangOnce();
  const EShLanguage language = Language(source.stage);
  const std::string text = RewriteMatrixSwizzles(source.text);
  const std::string preamble = Preamble(source);

  glslang::TShader shader(language);
  const char* strings[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {source.name.c_str()};
  shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(source.entry_point.c_str());
  shader.setSourceEntryPoint(source.entry_point.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  shader.setEnvTargetHlslFunctionality1();  // semantics for reflection; stripped afterwards
  shader.setHlslIoMapping(true);
  shader.setAutoMapBindings(true);
  shader.setAutoMapLocations(true);
  // Each register class lands at its own base: t5 becomes binding 37 (32 + 5) and s2 becomes
  // binding 18. ReflectAndStripSpirv subtracts these bases again.
  shader.setShiftBinding(glslang::EResUbo, kBindingBaseCbv);
  shader.setShiftBinding(glslang::EResSampler, kBindingBaseSampler);
  shader.setShiftBinding(glslang::EResTexture, kBindingBaseSrv);
  shader.setShiftBinding(glslang::EResUav, kBindingBaseUav);
  // Storage images and storage buffers share the UAV base, because RWTexture, RWBuffer and the RW
  // structured and byte-address buffers all use u registers.
  shader.setShiftBinding(glslang::EResImage, kBindingBaseUav);
  shader.setShiftBinding(glslang::EResSsbo, kBindingBaseUav);
  shader.setDxPositionW(true);      // SV_Position.w in the pixel stage is w, not 1/w
  shader.setNoStorageFormat(true);  // RW textures take any format, as UAVs do

  const auto rules = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                              EShMsgHlslOffsets);
  Includer includer(source.include);
  // A parse failure returns before linking, leaving only the parse messages in `messages`.
  bool ok = shader.parse(GetDefaultResources(), 100, false, rules, includer);
  // assign, not append, so whatever the caller left in `messages` is replaced.
  messages->assign(FormatMessages(shader.getInfoLog()));
  if (!ok) return false;

  glslang::TProgram program;
  program.addShader(&shader);
  // mapIO runs only after a successful link; it applies the binding shifts and automatic locations
  // set above.
  ok = program.link(rules) && program.mapIO();
  std::string link_log = program.getInfoLog();
  messages->append(FormatMessages(link_log));
  // glslang only warns about a missing entry point; fxc fails.
  if (link_log.find("Entry point not found") != std::string::npos) {
    messages->append("error: entry point '" + source.entry_point + "' not found\n");
    return false;
  }
  if (!ok) return false;

  glslang::SpvOptions options;
  options.disableOptimizer = false;  // HLSL needs legalisation (resources passed to functions)
  spv::SpvBuildLogger logger;
  spirv->clear();
  // Writes into the cleared vector. An empty result is the only failure this function checks, and
  // the builder's own messages are appended without reformatting.
  glslang::GlslangToSpv(*program.getIntermediate(language), *spirv, &logger, &options);
  std::string spv_messages = logger.getAllMessages();
  messages->append(spv_messages);
  return !spirv->empty();
}

}  // namespace d3dcompiler
