/*
 * Chooses a draw's vertex and pixel shaders and builds its pipeline-state key. Each Choose
 * function computes a source key and looks it up in cache.source_map, which yields a compile key
 * and its blob. Only on a miss does it generate HLSL and call CompileAndMap, which records the
 * mapping even when compiling fails. When the disk cache is enabled, CompileAndMap also appends
 * each new successful mapping under cache_mutex. MakePsoKey zeroes the key and copies in only the
 * state that the bound targets and enabled features make relevant.
 */
#include "gpu/d3d12/draw_shaders.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/cache/cache_files.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/shader_keys.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

constexpr std::string_view kTexcoord3Line = "    o.tc3 = oT3;\n";
constexpr std::string_view kPointSizeLine = "    o.tc3 = oPts;\n";

// A lookup hit: the mapped blob, counting a shader loaded from the cache
// file as a hit the first time a draw uses it.
bool FindMapped(ShaderCacheState& cache, uint64_t source_key, uint64_t& compile_key, ID3DBlob*& blob) {
  const auto mapped = cache.source_map.find(source_key);
  if (mapped == cache.source_map.end()) return false;
  compile_key = mapped->second;
  const auto found = cache.shader_map.find(compile_key);
  // A mapped key whose compile failed has no shader entry, so the function returns a hit with a
  // null blob and the shader is never regenerated.
  blob = found == cache.shader_map.end() ? nullptr : found->second.Get();
  // erase succeeds only on the first use of a disk-loaded key, so each cache-file shader is
  // counted once; it runs even when telemetry is off.
  if (cache.disk_loaded_keys.erase(compile_key) != 0 && PerfTelemetryEnabled()) PerfCountShaderCacheHit();
  return true;
}

ID3DBlob* CompileAndMap(D3D12Backend& renderer, uint64_t source_key, const std::string& text, const char* profile,
                        uint64_t& compile_key) {
  ShaderCacheState& cache = renderer.cache;
  // CompileShader writes compile_key, which the mapping below stores.
  ID3DBlob* blob = CompileShader(renderer, text, "main", profile, compile_key);
  // Failures are mapped too, so a failing shader is never generated again.
  cache.source_map[source_key] = compile_key;
  if (cache.cache_enabled && blob != nullptr) {
    std::lock_guard lock(cache.cache_mutex);
    // recorded_sources keeps a source key from being appended twice. The dirty flag and change
    // frame are set only when a new mapping is added.
    if (cache.recorded_sources.insert(source_key).second) {
      AppendSourceMapping(cache.source_mappings, {source_key, compile_key});
      cache.meta_dirty = true;
      cache.last_change_frame = renderer.frame_counter;
    }
  }
  return blob;
}

uint32_t WriteMask(uint32_t value) {
  // Bits 16, 8, 0 and 24 become D3D12 write-enable red 1, green 2, blue 4 and alpha 8, for example
  // 0x01010101 gives 0xF.
  return ((value >> 16) & 1 ? 1u : 0u) | ((value >> 8) & 1 ? 2u : 0u) | (value & 1 ? 4u : 0u) |
         ((value >> 24) & 1 ? 8u : 0u);
}

}  // namespace

void MakePsoKey(const DeviceState& state, const DrawVertexInput& input, uint64_t vs, uint64_t ps,
                const PsoTargets& targets, PsoKey& key) {
  // Zeroing first makes unused fields and padding identical, so equal states give byte-equal keys.
  std::memset(&key, 0, sizeof key);
  key.vs = vs;
  key.ps = ps;
  key.regs = input.attribute_mask;
  key.topo = input.topology_class;
  key.rt = targets.colour ? 1 : 0;
  key.ds = targets.depth ? 1 : 0;
  // Attribute words are copied only for enabled registers, and the rest stay zero.
  for (uint32_t i = 0; i < 16; ++i)
    if (input.attribute_mask & (1u << i)) key.attr[i] = input.input_words[i];
  key.blend = state.Method(0x304) != 0 ? 1 : 0;
  // Blend factors and op are recorded only when blending is on, so different leftover values do
  // not split keys.
  if (key.blend) {
    key.blend_src = state.Method(0x344);
    key.blend_dst = state.Method(0x348);
    key.blend_op = state.Method(0x350);
  }
  key.wm = WriteMask(state.Method(0x358));
  // Depth and stencil fields are filled only with a depth target bound.
  if (targets.depth) {
    key.z_enable = state.render_states[143] != 0 ? 1 : 0;
    if (key.z_enable) {
      key.z_write = state.Method(0x35C) != 0 ? 1 : 0;
      key.z_func = state.Method(0x354);
    }
    key.sten = state.render_states[144] != 0 ? 1 : 0;
    if (key.sten) {
      key.sten_func = state.Method(0x364);
      key.sten_read_mask = state.Method(0x36C) & 0xFF;
      key.sten_write_mask = state.Method(0x360) & 0xFF;
      key.sten_fail = state.render_states[145];
      key.sten_zfail = state.Method(0x374);
      key.sten_pass = state.Method(0x378);
    }
    if (key.topo == 2 && state.Method(0x338) != 0)
      key.slope_bias = -std::bit_cast<float>(state.Method(0x384)) *
                       std::sqrt(targets.depth_scale_x * targets.depth_scale_y);
  }
  // Culling applies only to topology class 2, and winding is counter-clockwise only when
  // render_states[147] is 0x900.
  key.cull = key.topo == 2 && state.render_states[147] != 0 ? 1 : 0;
  key.ccw = state.render_states[147] == 0x900 ? 1 : 0;
  key.fill = state.render_states[139];
  // Constant depth bias stays 0 here; WriteZParams carries it to the shader through the DC
  // z-parameter register instead.
  key.depth_bias = 0;
  key.rt_format = targets.colour ? targets.colour_format : 0;
}

uint64_t DrawVertexSourceKey(const DeviceState& state, const DrawVertexInput& input,
                             const DrawShaderVariant& variant) {
  if (variant.programmable) {
    // Programmable draws must have a vertex shader set, because this dereferences it without a
    // check.
    VertexShader& shader = *state.vertex_shader;
    if (shader.program_hash == 0) shader.program_hash = ProgramHash(shader.program);
    return VertexProgramSourceKey(shader.program_hash, input.attribute_mask, input.class_word, variant.unstretch,
                                  variant.sprite);
  }
  return FixedVertexSourceKey(state.vertex_shader_handle, input.attribute_mask, input.class_word,
                              input.pretransformed, variant.unstretch, variant.fixed_key);
}

std::string BuildDrawVertexShader(const VertexShader* shader, const DrawVertexInput& input,
                                  const DrawShaderVariant& variant) {
  if (shader == nullptr)
    return GenerateFixedVertexShader(input.attribute_mask, input.pretransformed, input.class_word,
                                     variant.fixed_key);
  std::string body = TranslateVertexProgram(shader->program, input.attribute_mask, input.class_word);
  if (variant.sprite) {
    // When the line is missing, the error is logged and the body is returned unchanged, keeping
    // its texcoord-3 output.
    const size_t at = body.size() < kTexcoord3Line.size() ? std::string::npos : body.find(kTexcoord3Line);
    if (at == std::string::npos)
      LogPrint(kLogError, "d3d12: a vertex shader no longer fits SpriteSizeHlsl");
    else
      body.replace(at, kTexcoord3Line.size(), kPointSizeLine);
  }
  return body;
}

std::string DrawVertexShaderText(const VertexShader* shader, const DrawVertexInput& input,
                                 const DrawShaderVariant& variant) {
  std::string text = WrapVertexMain(BuildDrawVertexShader(shader, input, variant));
  // Unstretch is applied after wrapping, so it operates on the complete shader text.
  return variant.unstretch ? ApplyUnstretch(text) : text;
}

void ChooseVertexShader(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                        DrawShaderVariant& variant) {
  variant.vs_source_key = DrawVertexSourceKey(state, input, variant);
  // A hit returns even with a null blob, so a failed compile is not retried.
  if (FindMapped(renderer.cache, variant.vs_source_key, variant.vs_compile_key, variant.vs_blob)) return;
  // A null shader makes BuildDrawVertexShader generate fixed-function code.
  const VertexShader* shader = variant.programmable ? state.vertex_shader.get() : nullptr;
  variant.vs_blob = CompileAndMap(renderer, variant.vs_source_key, DrawVertexShaderText(shader, input, variant),
                                  "vs_5_0", variant.vs_compile_key);
}

void ChoosePixelShader(D3D12Backend& renderer, const PixelKey& key, DrawShaderVariant& variant) {
  // ps_key_hash is the raw hash of the whole PixelKey, and the lookup key is that hash XORed with
  // kHashK0.
  variant.ps_key_hash = Hash64(&key, sizeof key, kShaderSeed);
  variant.ps_source_key = variant.ps_key_hash ^ kHashK0;
  if (FindMapped(renderer.cache, variant.ps_source_key, variant.ps_compile_key, variant.ps_blob)) return;
  std::string text;
  GeneratePixelShader(text, key);
  // Pixel shaders take the same cache path as vertex shaders, compiled with the ps_5_0 profile.
  variant.ps_blob = CompileAndMap(renderer, variant.ps_source_key, text, "ps_5_0", variant.ps_compile_key);
}

}  // namespace gpu
