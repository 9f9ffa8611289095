/*
 * Compiles HLSL text with D3DCompile using entry point main and the given profile, unpacks the
 * SPIR-V from the returned shader container, and maps constant-buffer member names to their Offset
 * decorations. CompileHlsl copies any compiler messages into the log and hands the code blob to
 * ParseShaderContainer. Only on a successful parse does it fill spirv and member_offsets and set
 * ok. MemberOffsets walks the SPIR-V instruction stream once, pairing OpMemberName and
 * OpMemberDecorate Offset entries by struct id and member index.
 */
#include "tests/gpu/shadergen/hlsl_compile.h"

#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/d3dcompiler/shader_container.h"

namespace gpu::test {
namespace {

// Opcode and decoration numbers from the SPIR-V specification for OpMemberName, OpMemberDecorate
// and the Offset decoration.
constexpr uint32_t kOpMemberName = 6;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kDecorationOffset = 35;

// Reads a SPIR-V literal string packed four bytes per word, lowest byte first, and stops at the
// first zero byte. If no zero byte appears within count words, all 4 * count bytes are returned.
// Example: word 0x00636261 gives "abc".
std::string LiteralString(const uint32_t* words, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>(words[i] >> (8 * b));
      if (c == 0) return text;
      text += c;
    }
  }
  return text;
}

// Member names and Offset decorations of every struct in the module.
std::map<std::string, int> MemberOffsets(const std::vector<uint32_t>& spirv) {
  std::map<std::pair<uint32_t, uint32_t>, std::string> names;
  std::map<std::pair<uint32_t, uint32_t>, int> offsets;
  // Starts at word 5 to skip the five-word module header. Each instruction's first word holds its
  // word count in the high 16 bits and its opcode in the low 16.
  for (size_t at = 5; at < spirv.size();) {
    const uint32_t count = spirv[at] >> 16, opcode = spirv[at] & 0xFFFF;
    // A zero count would never advance at, and a count running past the end would read outside the
    // vector, so either one ends the walk with what has been gathered so far.
    if (count == 0 || at + count > spirv.size()) break;
    // OpMemberName is struct id, member index, then the name, so it needs at least four words.
    // OpMemberDecorate Offset needs five, with the offset in the last.
    if (opcode == kOpMemberName && count >= 4) {
      names[{spirv[at + 1], spirv[at + 2]}] = LiteralString(&spirv[at + 3], count - 3);
    } else if (opcode == kOpMemberDecorate && count >= 5 && spirv[at + 3] == kDecorationOffset) {
      offsets[{spirv[at + 1], spirv[at + 2]}] = static_cast<int>(spirv[at + 4]);
    }
    at += count;
  }
  std::map<std::string, int> result;
  // Only members with both a name and an Offset appear. Because the result is keyed by name alone,
  // members that share a name across structs collapse into one entry: the one whose (struct id,
  // member index) sorts last.
  for (const auto& [member, name] : names) {
    auto it = offsets.find(member);
    if (it != offsets.end()) result[name] = it->second;
  }
  return result;
}

}  // namespace

HlslCompileResult CompileHlsl(const std::string& text, const std::string& profile) {
  HlslCompileResult result;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, "main", profile.c_str(), 0, 0,
                          &code, &errors);
  // Compiler messages are kept whenever an error blob comes back, including on success, so
  // warnings reach the log too.
  if (errors != nullptr) {
    result.log.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    errors->Release();
  }
  if (SUCCEEDED(hr) && code != nullptr) {
    d3dcompiler::ShaderContainer container;
    std::string why;
    // A container that fails to parse leaves ok false and appends the parser's reason after the
    // compiler messages.
    if (d3dcompiler::ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), &container, &why)) {
      result.spirv = std::move(container.spirv);
      result.member_offsets = MemberOffsets(result.spirv);
      result.ok = true;
    } else {
      result.log += why;
    }
  }
  // The code blob is released on every path, after its SPIR-V has been moved out.
  if (code != nullptr) code->Release();
  return result;
}

}  // namespace gpu::test
