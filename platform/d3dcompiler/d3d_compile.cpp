/*
 * Implements D3DCompile by translating HLSL to SPIR-V, then reflecting and stripping it into a
 * shader container. It validates that SPIR-V and returns the serialized container as the code
 * blob. The target profile picks the shader stage. Defines, row-major packing and an include
 * callback are copied into an HlslSource. Includes are read from files beside the including file
 * or passed to the caller's ID3DInclude through IncludeBridge. Every failure after argument checks
 * returns E_FAIL, with messages in the error blob when the caller asked for one.
 */
#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/d3dcompiler/hlsl_to_spirv.h"
#include "platform/d3dcompiler/shader_container.h"
#include "platform/d3dcompiler/spirv_reflect.h"
#include "platform/hostfile/regular_file.h"

namespace d3dcompiler {
namespace {

struct Profile {
  const char* prefix;
  ShaderStage stage;
};
// Four stage prefixes times the three versions below make twelve accepted targets.
constexpr Profile kProfiles[] = {
    {"vs_", ShaderStage::kVertex},
    {"ps_", ShaderStage::kPixel},
    {"gs_", ShaderStage::kGeometry},
    {"cs_", ShaderStage::kCompute},
};
constexpr const char* kVersions[] = {"4_0", "4_1", "5_0"};

bool ParseProfile(const char* target, ShaderStage* stage) {
  for (const Profile& p : kProfiles) {
    // Only the first three characters must match the prefix; the rest must equal a version
    // exactly, so "ps_5_0" passes while "ps_5_1" and "ps_5_0x" fail.
    if (std::strncmp(target, p.prefix, 3) != 0) continue;
    for (const char* v : kVersions) {
      if (std::strcmp(target + 3, v) == 0) {
        *stage = p.stage;
        return true;
      }
    }
  }
  return false;
}

// A blob holding `text` and its terminating NUL, as D3DCompile's callers
// print the error blob as a C string.
ID3DBlob* TextBlob(const std::string& text) {
  ID3DBlob* blob = nullptr;
  // One extra byte so the copied NUL fits.
  if (FAILED(D3DCreateBlob(text.size() + 1, &blob))) return nullptr;
  std::memcpy(blob->GetBufferPointer(), text.c_str(), text.size() + 1);
  return blob;
}

ID3DBlob* BytesBlob(const std::vector<uint8_t>& bytes) {
  ID3DBlob* blob = nullptr;
  if (FAILED(D3DCreateBlob(bytes.size(), &blob))) return nullptr;
  std::memcpy(blob->GetBufferPointer(), bytes.data(), bytes.size());
  return blob;
}

// Serves #include through the caller's ID3DInclude. Opened texts stay open
// until the compile ends, because a nested Open gets its parent's data.
class IncludeBridge {
 public:
  explicit IncludeBridge(ID3DInclude* include) : include_(include) {}
  ~IncludeBridge() {
    // Each text opened is closed exactly once, in the order it was opened.
    for (LPCVOID data : opened_) include_->Close(data);
  }

  bool Resolve(const std::string& name, const std::string& includer, bool system, std::string* resolved,
               std::string* contents) {
    // The includer's own data is passed as the parent; the main text has no entry, so its includes
    // get nullptr.
    auto parent = data_by_name_.find(includer);
    LPCVOID data = nullptr;
    UINT bytes = 0;
    if (FAILED(include_->Open(system ? D3D_INCLUDE_SYSTEM : D3D_INCLUDE_LOCAL, name.c_str(),
                              parent == data_by_name_.end() ? nullptr : parent->second, &data, &bytes)))
      return false;
    opened_.push_back(data);
    // A later include of the same name replaces the map entry, while opened_ keeps every pointer
    // for Close.
    data_by_name_[name] = data;
    *resolved = name;
    contents->assign(static_cast<const char*>(data), bytes);
    return true;
  }

 private:
  ID3DInclude* include_;
  std::vector<LPCVOID> opened_;
  std::map<std::string, LPCVOID> data_by_name_;
};

// D3D_COMPILE_STANDARD_FILE_INCLUDE: files relative to the including file's
// folder, the main text's folder being that of its source name.
bool ReadIncludeFile(const std::string& source_name, const std::string& name, const std::string& includer,
                     std::string* resolved, std::string* contents) {
  // Source "shaders/a.hlsl" including "common.h" reads "shaders/common.h"; that file including
  // "x/y.h" reads "shaders/x/y.h".
  std::filesystem::path base = std::filesystem::path(includer.empty() ? source_name : includer).parent_path();
  std::filesystem::path path = base / name;
  if (platform::ReadRegularFile(path.string(), *contents) != platform::FileReadResult::kOk) return false;
  *resolved = path.string();
  return true;
}

bool ValidateSpirv(const std::vector<uint32_t>& spirv, std::string* messages) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  // Each message is prefixed with the SPIR-V word index it refers to.
  tools.SetMessageConsumer([messages](spv_message_level_t, const char*, const spv_position_t& position,
                                      const char* message) {
    *messages += "word " + std::to_string(position.index) + ": " + message + "\n";
  });
  return tools.Validate(spirv);
}

HRESULT Fail(const std::string& messages, ID3DBlob** ppErrorMsgs) {
  if (ppErrorMsgs != nullptr) *ppErrorMsgs = TextBlob(messages);
  return E_FAIL;
}

}  // namespace
}  // namespace d3dcompiler

extern "C" HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName,
                                     const D3D_SHADER_MACRO* pDefines, ID3DInclude* pInclude,
                                     LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                                     ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs) {
  using namespace d3dcompiler;
  // Outputs are cleared first, so callers see null on every failure path.
  if (ppCode != nullptr) *ppCode = nullptr;
  if (ppErrorMsgs != nullptr) *ppErrorMsgs = nullptr;
  if (pSrcData == nullptr || pTarget == nullptr || pEntrypoint == nullptr || ppCode == nullptr)
    return E_INVALIDARG;

  HlslSource source;
  if (!ParseProfile(pTarget, &source.stage))
    return Fail(std::string("error: unsupported target profile '") + pTarget + "'\n", ppErrorMsgs);
  // The text may carry its terminating NUL in the length.
  source.text = std::string_view(static_cast<const char*>(pSrcData), SrcDataSize);
  // A length that counts the NUL, such as 6 for "abcde\0", is trimmed to the text alone.
  if (!source.text.empty() && source.text.back() == '\0') source.text.remove_suffix(1);
  source.name = pSourceName != nullptr ? pSourceName : "";
  source.entry_point = pEntrypoint;
  source.row_major_matrices = (Flags1 & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR) != 0;
  // The macro array ends at the first entry with a null Name; a null Definition becomes "1".
  for (const D3D_SHADER_MACRO* d = pDefines; d != nullptr && d->Name != nullptr; ++d)
    source.defines.emplace_back(d->Name, d->Definition != nullptr ? d->Definition : "1");

  std::unique_ptr<IncludeBridge> bridge;
  if (pInclude == D3D_COMPILE_STANDARD_FILE_INCLUDE) {
    // Captures the source name by value, so the lambda does not depend on `source` staying
    // unchanged.
    source.include = [name = source.name](const std::string& file, const std::string& includer, bool,
                                          std::string* resolved, std::string* contents) {
      return ReadIncludeFile(name, file, includer, resolved, contents);
    };
  } else if (pInclude != nullptr) {
    bridge = std::make_unique<IncludeBridge>(pInclude);
    // The callback dereferences `bridge`, so it is usable only until the reset below.
    source.include = [&bridge](const std::string& file, const std::string& includer, bool system,
                               std::string* resolved, std::string* contents) {
      return bridge->Resolve(file, includer, system, resolved, contents);
    };
  }

  std::vector<uint32_t> spirv;
  std::string messages;
  if (!CompileHlslToSpirv(source, &spirv, &messages)) return Fail(messages, ppErrorMsgs);
  // Closes every opened include text as soon as compilation is done, before reflection runs.
  bridge.reset();

  ShaderContainer container;
  std::string error;
  if (!ReflectAndStripSpirv(std::move(spirv), source.stage, &container, &error))
    return Fail(messages + "error: " + error + "\n", ppErrorMsgs);
  std::string invalid;
  if (!ValidateSpirv(container.spirv, &invalid)) {
    LogPrint(kLogError, "d3dcompiler: %s %s produced invalid SPIR-V: %s", pTarget, pEntrypoint,
             invalid.c_str());
    // The validator's messages follow the compiler's in the error blob, and are logged as well.
    return Fail(messages + "error: the generated SPIR-V is invalid:\n" + invalid, ppErrorMsgs);
  }

  *ppCode = BytesBlob(SerializeShaderContainer(container));
  if (*ppCode == nullptr) return E_OUTOFMEMORY;
  // Warnings from a successful compile still reach the caller; with none, the error blob stays
  // null.
  if (ppErrorMsgs != nullptr && !messages.empty()) *ppErrorMsgs = TextBlob(messages);
  return S_OK;
}
