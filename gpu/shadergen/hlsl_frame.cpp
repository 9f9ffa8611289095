/*
 * Holds the default hook texts and an atomic pointer to installed hooks, read at each use, along
 * with the small text builders the generators share.
 */
#include "gpu/shadergen/hlsl_frame.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "gpu/d3d12/reversed_depth.h"
#include "gpu/shadergen/hlsl_texts.h"

namespace gpu {
namespace {

const ShaderHooks kDefaultHooks;
std::atomic<const ShaderHooks*> installed_hooks{nullptr};

}  // namespace

std::string ShaderHooks::ExtraConstantsText() const { return "    float4 ext;\n"; }

// Reads the reversed-depth flag on every call, so the helper follows the current depth convention.
std::string ShaderHooks::ShadowHelperText() const {
  return DefaultShadowHelperText(ReversedDepth.load());
}

std::string ShaderHooks::SpreadScaleText(const StageTextureInfo&) const { return "1"; }

std::string ShaderHooks::CubeSampleText(const StageTextureInfo&, int, const std::string&) const {
  return "";
}

std::string ShaderHooks::AfterSampleText(const StageTextureInfo&, int) const { return ""; }

std::string ShaderHooks::FinalColourText() const { return "outc.rgb = saturate(outc.rgb);\n"; }

const ShaderHooks& ActiveShaderHooks() {
  const ShaderHooks* hooks = installed_hooks.load();
  return hooks ? *hooks : kDefaultHooks;
}

void InstallShaderHooks(const ShaderHooks* hooks) { installed_hooks.store(hooks); }

std::string ShaderPrintf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the untruncated length, so a 1,500-character result is cut to 1,023
  // characters; an encoding error gives an empty string.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  return std::string(buffer, n < static_cast<int>(sizeof buffer) ? n : sizeof buffer - 1);
}

std::string EmitShaderHeader() {
  std::string text(hlsl::kHeaderHead);
  // The extra constants land inside the DC buffer, after wvp and before spread, because the head
  // leaves that block open.
  text += ActiveShaderHooks().ExtraConstantsText();
  text += hlsl::kHeaderTail;
  return text;
}

std::string DefaultShadowHelperText(bool reversed_depth) {
  std::string text(hlsl::kShadowHead);
  text += reversed_depth ? "1 - clamp(z, 0, mx) / mx" : "clamp(z, 0, mx) / mx";
  text += hlsl::kShadowTail;
  return text;
}

}  // namespace gpu
