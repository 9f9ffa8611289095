#pragma once

#include <string>

#include "gpu/shadergen/stage_texture_info.h"

namespace gpu {

// Customisation points spliced into generated text. The system uses the
// stateless default instance; every text is returned by value.
struct ShaderHooks {
  virtual ~ShaderHooks() = default;
  virtual std::string ExtraConstantsText() const;
  virtual std::string ShadowHelperText() const;
  virtual std::string SpreadScaleText(const StageTextureInfo& info) const;
  virtual std::string CubeSampleText(const StageTextureInfo& info, int stage,
                                     const std::string& coords) const;
  virtual std::string AfterSampleText(const StageTextureInfo& info, int stage) const;
  virtual std::string FinalColourText() const;
};

// The installed hooks, or the default instance when none is installed.
const ShaderHooks& ActiveShaderHooks();
// Installs hooks (not owned; must outlive their use); null restores the default.
void InstallShaderHooks(const ShaderHooks* hooks);

// vsnprintf into 1,024 bytes: longer results keep their first 1,023 characters.
std::string ShaderPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// VOut, VC and DC with the active hooks' extra constants.
std::string EmitShaderHeader();

// The default shadow() helper for either depth convention.
std::string DefaultShadowHelperText(bool reversed_depth);

}  // namespace gpu
