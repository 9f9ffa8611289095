/*
 * Turns one guest draw into host vertex bindings, input words and index data.
 * AssembleVerticesOnCpu picks the fixed-function or shader attribute layout, finds the vertex
 * range the draw reads, and locates each used stream through FindSource. If any attribute cannot
 * be read by the host as it is, every used attribute is converted to float4 on the CPU; otherwise
 * streams are bound directly or gathered per index. Primitive types without a host topology get a
 * CPU-built index list.
 */
#include "gpu/d3d12/vertex_assembly.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/log.h"
#include "gpu/d3d12/vertex_format.h"
#include "kernel/guest_access.h"

namespace gpu {
namespace {

constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint8_t kFloat4Format = 2;  // DXGI_FORMAT_R32G32B32A32_FLOAT

// One attribute the draw reads, with the stride it is read at: the stream's own, or the layout's
// when the stream's is zero.
struct UsedAttribute {
  uint32_t index;
  uint32_t stream;
  uint32_t offset;
  uint32_t type;
  uint32_t stride;
};

// base points at vertex first, so vertex v starts at base + (v - first) * stride.
struct StreamSource {
  const uint8_t* base = nullptr;  // vertex `first`
  uint32_t first = 0;
};

// Log caps: the conversion notice stops after 32 lines, the dropped-draw notice after 8.
std::atomic<uint32_t> g_conversion_logs{0};
std::atomic<uint32_t> g_dropped_draw_logs{0};

// Example: indices 7, 3, 9 give lo 3 and hi 9, so the draw reads 7 vertices from base_vertex + 3.
void MinMaxIndices(const uint16_t* indices, uint32_t count, uint32_t& lo, uint32_t& hi) {
  uint16_t mn = 0xFFFF, mx = 0;
  uint32_t i = 0;
  // Blocks of 16 lanes let the compiler use vector min and max.
  for (; i + 16 <= count; i += 16) {
    uint16_t bmn = 0xFFFF, bmx = 0;
    for (uint32_t k = 0; k < 16; ++k) {
      bmn = std::min(bmn, indices[i + k]);
      bmx = std::max(bmx, indices[i + k]);
    }
    mn = std::min(mn, bmn);
    mx = std::max(mx, bmx);
  }
  for (; i < count; ++i) {
    mn = std::min(mn, indices[i]);
    mx = std::max(mx, indices[i]);
  }
  lo = mn;
  hi = mx;
}

// Fewest vertices one primitive of each native type needs; a native draw with fewer reports
// nothing to draw.
uint32_t MinimumCount(uint32_t primitive) {
  switch (primitive) {
    case kPrimPoints: return 1;
    case kPrimLines:
    case kPrimLineStrip: return 2;
    default: return 3;
  }
}

bool IsNative(uint32_t primitive) {
  return primitive == kPrimPoints || primitive == kPrimLines || primitive == kPrimLineStrip ||
         primitive == kPrimTriangles || primitive == kPrimTriangleStrip;
}

// The source of one stream for vertices [start, start + range): the
// recorder's copy when it covers them, else guest memory. False when the
// guest range is not all committed guest memory: its pages would fault.
bool FindSource(const DeviceState& state, uint32_t stream, uint32_t stride, uint32_t start, uint32_t range,
                uint32_t extent, StreamSource& out) {
  const StreamOverride& copy = state.stream_overrides[stream];
  // The 64-bit sum keeps the test from wrapping: a copy at first 10 with 100 vertices covers start
  // 20, range 90, but not range 91.
  if (copy.data != 0 && copy.first_vertex <= start &&
      uint64_t{start} - copy.first_vertex + range <= copy.vertex_count) {
    out.base = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(copy.data));
    out.first = copy.first_vertex;
    return true;
  }
  const uint32_t header = state.streams[stream].buffer;
  const uint32_t address = kernel::PhysicalToVirtual(kernel::ReadGuestU32(header + 4));
  // Vertices start .. start + range - 1, the last one read up to `extent`.
  const uint64_t from = uint64_t{address} + uint64_t{start} * stride;
  // Only the last vertex reads up to extent, which may pass the stride: range 3, stride 16, extent
  // 20 gives 2 * 16 + 20 = 52 bytes.
  const uint64_t length = range == 0 ? 0 : uint64_t{range - 1} * stride + std::max(extent, stride);
  // Ranges running past the 4 GiB guest space are rejected before the commit check.
  if (from + length > 0x100000000ull || !kernel::IsGuestRangeCommitted(static_cast<uint32_t>(from), length)) {
    // A game that draws from a bad stream does it every frame: say it a few times only.
    if (g_dropped_draw_logs.fetch_add(1, std::memory_order_relaxed) < 8)
      LogPrint(kLogInfo, "vertex: draw dropped: stream %u data 0x%08llX+0x%llX is not committed guest memory", stream,
               static_cast<unsigned long long>(from), static_cast<unsigned long long>(length));
    return false;
  }
  out.base = kernel::GetGuestBase() + address;
  out.first = 0;
  return true;
}

}  // namespace

bool AssembleVerticesOnCpu(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
                           const uint16_t* indices, DrawVertexInput& out) {
  out.converted.clear();
  out.index_list.clear();
  out.attribute_mask = 0;
  out.vertex_count = 0;
  // Every count and pointer is reset first, so a false return carries nothing over from the
  // previous draw.
  out.topology_class = 2;
  out.strip = false;
  out.pretransformed = false;
  out.class_word = 0;
  out.binding_count = 0;
  out.index_data = nullptr;
  out.indices_16 = false;
  out.index_count = 0;
  out.direct_vertex_count = 0;
  out.base_vertex = 0;
  if (primitive < kPrimPoints || primitive > kPrimPolygon || count == 0) return false;

  VertexLayout fixed;
  const VertexAttribute* attributes;
  const uint32_t* layout_strides;
  // An even handle is a fixed-function vertex format; an odd one means the programmable shader's
  // layout is used.
  if ((state.vertex_shader_handle & 1) == 0) {
    FvfToLayout(state.vertex_shader_handle, fixed);
    attributes = fixed.attributes;
    layout_strides = fixed.strides;
    out.pretransformed = (state.vertex_shader_handle & 0xE) == 0x4;
  } else {
    if (!state.vertex_shader) return false;
    attributes = state.vertex_shader->attributes;
    layout_strides = state.vertex_shader->strides;
  }

  uint32_t lo = 0, hi = 0, start, range;
  if (indices) {
    MinMaxIndices(indices, count, lo, hi);
    start = state.base_vertex + lo;
    range = hi - lo + 1;
  } else {
    start = start_vertex;
    range = count;
  }

  UsedAttribute used[16];
  uint32_t used_count = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    const VertexAttribute& a = attributes[i];
    if (a.stream == kNoStream || a.stream >= 16 || a.type == 0x00 || a.type == 0x02) continue;
    if (state.streams[a.stream].buffer == 0) continue;
    const uint32_t stride = state.streams[a.stream].stride ? state.streams[a.stream].stride : layout_strides[a.stream];
    used[used_count++] = {i, a.stream, a.offset, a.type, stride};
    out.attribute_mask |= static_cast<uint16_t>(1u << i);
  }
  if (used_count == 0) return false;

  int failing = -1;
  for (uint32_t k = 0; k < used_count && failing < 0; ++k) {
    const UsedAttribute& a = used[k];
    const AttributeFormat f = AttributeClass(a.type);
    const uint32_t align = std::min<uint32_t>(f.size, 4);
    // The first attribute the host input cannot take as it is (zero or unaligned stride, no host
    // format, offset past the 16 bits its input word holds, offset misaligned for its size)
    // switches the whole draw to CPU conversion.
    if (a.stride == 0 || a.stride % 4 != 0 || f.format == 0 || a.offset > 0xFFFF || (align && a.offset % align))
      failing = static_cast<int>(k);
  }

  // One source per stream; an attribute may reach past the stride.
  StreamSource sources[16];
  bool have_source[16] = {};
  uint32_t extent[16] = {};
  for (uint32_t k = 0; k < used_count; ++k) {
    const uint32_t size = used[k].type == 0x72 ? 12 : std::max(AttributeByteSize(used[k].type),
                                                               uint32_t{AttributeClass(used[k].type).size});
    // extent is the furthest byte any attribute reads within one vertex of that stream, which
    // FindSource needs for the last vertex.
    extent[used[k].stream] = std::max(extent[used[k].stream], used[k].offset + size);
  }
  for (uint32_t k = 0; k < used_count; ++k) {
    const UsedAttribute& a = used[k];
    if (have_source[a.stream]) continue;
    if (!FindSource(state, a.stream, a.stride, start, range, extent[a.stream], sources[a.stream])) return false;
    have_source[a.stream] = true;
  }
  const auto vertex_at = [&](const UsedAttribute& a, uint32_t v) {
    const StreamSource& s = sources[a.stream];
    return s.base + uint64_t{v - s.first} * a.stride;
  };

  if (failing >= 0) {
    if (g_conversion_logs.fetch_add(1, std::memory_order_relaxed) < 32) {
      const UsedAttribute& a = used[failing];
      LogPrint(1, "vertex: converted on the CPU: v%d type %02X offset %u stride %u", static_cast<int>(a.index), a.type,
               a.offset, a.stride);
    }
    // Converting per index pays off when the range is far wider than the count: count 100 with
    // range above 264; without indices range equals count, so this is never chosen.
    const bool per_index = uint64_t{range} > uint64_t{count} * 2 + 64;
    out.vertex_count = per_index ? count : range;
    out.converted.resize(uint64_t{out.vertex_count} * used_count * 4);
    for (uint32_t k = 0; k < used_count; ++k) {
      const UsedAttribute& a = used[k];
      for (uint32_t i = 0; i < out.vertex_count; ++i) {
        const uint32_t v = per_index ? state.base_vertex + indices[i] : start + i;
        // Interleaved: vertex i, attribute k lands at float (i * used_count + k) * 4, and its
        // input reads byte offset 16 * k.
        ConvertAttribute(a.type, vertex_at(a, v) + a.offset, &out.converted[(uint64_t{i} * used_count + k) * 4]);
      }
      out.input_words[a.index] = kFloat4Format | (16u * k) << 16;
    }
    out.bindings[0] = {reinterpret_cast<const uint8_t*>(out.converted.data()),
                       static_cast<uint32_t>(out.converted.size() * sizeof(float)), 16 * used_count};
    out.binding_count = 1;
    // Per-index data is already in draw order, so the list is built as non-indexed; otherwise
    // indices are rebased by -lo to a buffer starting at vertex start.
    const bool relative = indices && !per_index;
    out.topology_class = BuildIndexList(primitive, count, relative ? indices : nullptr,
                                        relative ? -int64_t{lo} : 0, out.index_list);
    out.index_data = out.index_list.data();
    out.index_count = static_cast<uint32_t>(out.index_list.size());
    return out.index_count != 0;
  }

  // Binding the range directly suits draws whose range stays within four times the count plus
  // 1024; sparser indexed draws gather each indexed vertex into a packed copy per stream, and
  // non-indexed draws are always dense.
  const bool dense = uint64_t{range} <= uint64_t{count} * 4 + 1024;
  int binding_of[16];
  std::fill(std::begin(binding_of), std::end(binding_of), -1);
  for (uint32_t k = 0; k < used_count; ++k) {
    const UsedAttribute& a = used[k];
    if (binding_of[a.stream] < 0) {
      const uint32_t b = out.binding_count++;
      binding_of[a.stream] = static_cast<int>(b);
      if (dense) {
        out.bindings[b] = {vertex_at(a, start), static_cast<uint32_t>(uint64_t{range} * a.stride), a.stride};
      } else {
        std::vector<uint8_t>& gather = out.gather[b];
        gather.resize(uint64_t{count} * a.stride);
        for (uint32_t i = 0; i < count; ++i)
          std::memcpy(gather.data() + uint64_t{i} * a.stride, vertex_at(a, state.base_vertex + indices[i]), a.stride);
        out.bindings[b] = {gather.data(), static_cast<uint32_t>(gather.size()), a.stride};
      }
    }
    const AttributeFormat f = AttributeClass(a.type);
    out.input_words[a.index] = f.format | static_cast<uint32_t>(binding_of[a.stream]) << 8 | a.offset << 16;
    out.class_word |= uint64_t{f.input_class} << (4 * a.index);
  }
  out.vertex_count = dense ? range : count;

  if (IsNative(primitive)) {
    out.strip = primitive == kPrimLineStrip || primitive == kPrimTriangleStrip;
    out.topology_class = primitive == kPrimPoints ? 0 : (primitive == kPrimLines || primitive == kPrimLineStrip) ? 1 : 2;
    if (indices && dense) {
      out.index_data = indices;
      out.indices_16 = true;
      out.index_count = count;
      // The bound range begins at vertex base_vertex + lo, so the host base vertex subtracts lo
      // from each guest index.
      out.base_vertex = -static_cast<int32_t>(lo);
    } else {
      out.direct_vertex_count = count;
    }
    return count >= MinimumCount(primitive);
  }
  const bool relative = indices && dense;
  // Guest indices are rebased by -lo only when bindings cover the range; gathered bindings are
  // already in draw order.
  out.topology_class =
      BuildIndexList(primitive, count, relative ? indices : nullptr, relative ? -int64_t{lo} : 0, out.index_list);
  out.index_data = out.index_list.data();
  out.index_count = static_cast<uint32_t>(out.index_list.size());
  return out.index_count != 0;
}

}  // namespace gpu
