// Immediate-mode draws: completed vertices packed for a derived shader that
// reads the written attributes as four floats each from stream 0.

#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "base/log.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/push_buffer.h"

namespace gpu {
namespace {

// Draws immediate-mode vertices. It takes the vertices collected since the primitive began, each
// 64 words for 16 attributes of four floats. It builds a derived vertex shader, or reuses one
// cached for the same base shader and written-attribute mask, then packs only the written
// attributes into one stream. The vertices are then drawn through DrawUserVertices with the
// derived shader bound for just that call. Each cache entry holds a shared_ptr to its base shader,
// so the raw pointer in the key cannot be reused by a different shader while the entry exists.
struct DerivedShader {
  std::shared_ptr<VertexShader> base;
  std::shared_ptr<VertexShader> derived;
};

// The map is allocated once and never destroyed, so it stays usable however late it is reached
// during shutdown.
std::map<std::pair<const VertexShader*, uint32_t>, DerivedShader>& ImmediateShaderCache() {
  static auto* cache = new std::map<std::pair<const VertexShader*, uint32_t>, DerivedShader>();
  return *cache;
}

// Makes the pretransformed warning appear only on the first such draw.
std::atomic<bool> pretransformed_logged{false};

}  // namespace

void DrawImmediateVertices() {
  ImmediateVertexState& immediate = ImmediateVertices();
  DeviceState& state = GlobalDeviceState();
  const uint32_t p = immediate.primitive;
  const uint32_t h = state.vertex_shader_handle;
  // The primitive is cleared before any early return, so the primitive counts as closed even when
  // nothing is drawn and later attribute writes stop adding to the mask.
  immediate.primitive = 0;
  const uint32_t n = static_cast<uint32_t>(immediate.vertices.size() / 64);
  if (p == 0 || n == 0) return;
  // A handle whose low four bits are 4 only triggers a one-time log; the vertices are still drawn.
  if ((h & 0xF) == 4 && !pretransformed_logged.exchange(true)) {
    LogPrint(1, "d3d: pretransformed immediate mode vertices are not supported");
  }
  // Bit 0 of the handle marks a bound shader object; without it the base is null and the derived
  // shader gets no program.
  std::shared_ptr<VertexShader> base = (h & 1) ? state.vertex_shader : nullptr;
  const uint32_t mask = immediate.collected_mask;
  DerivedShader& entry = ImmediateShaderCache()[{base.get(), mask}];
  if (!entry.derived) {
    entry.base = base;
    auto derived = std::make_shared<VertexShader>();
    if (base) {
      derived->program = base->program;
      derived->program_type = base->program_type;
    }
    // Every attribute is first given 0xFFFFFFFF in its first field, then each written attribute
    // gets the running stream-0 offset, which grows 16 bytes per attribute; with a stride starting
    // at zero, mask 0x5 places attribute 0 at 0 and attribute 2 at 16 for a stride of 32.
    for (VertexAttribute& a : derived->attributes) a = {0xFFFFFFFF, 0, 0};
    for (uint32_t a = 0; a < 16; ++a) {
      if (!(mask & (1u << a))) continue;
      derived->attributes[a] = {0, derived->strides[0], 0x42};
      derived->strides[0] += 16;
    }
    entry.derived = derived;
  }

  // Kept static to reuse its capacity across draws; this relies on draws not overlapping, as they
  // run with DeviceMutex held.
  static std::vector<uint32_t> packed;
  packed.clear();
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t a = 0; a < 16; ++a) {
      if (!(mask & (1u << a))) continue;
      // Attribute a of vertex i starts at word 64 * i + 4 * a; copying in ascending attribute
      // order matches the offsets assigned in the derived shader.
      const uint32_t* words = immediate.vertices.data() + 64 * i + 4 * a;
      packed.insert(packed.end(), words, words + 4);
    }
  }

  std::shared_ptr<VertexShader> kept_shader = state.vertex_shader;
  state.vertex_shader = entry.derived;
  // Setting bit 0 makes code that tests the handle take the shader-object path for the derived
  // shader; both the shader and the handle are restored after the draw so the game's binding is
  // unchanged.
  state.vertex_shader_handle = h | 1;
  DrawUserVertices(p, n, packed.data(), entry.derived->strides[0], nullptr);
  state.vertex_shader = std::move(kept_shader);
  state.vertex_shader_handle = h;
}

}  // namespace gpu
