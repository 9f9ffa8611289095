/*
 * Turns guest vertex descriptions into what a host draw needs. FvfToLayout walks a fixed-function
 * format word and lays attributes out back to back in stream 0, sizing each one with
 * AttributeByteSize. AttributeClass looks a type up in kAttributeRows to find its host format.
 * ConvertAttribute decodes one attribute's bytes into a float4 on the CPU. BuildIndexList rewrites
 * any guest primitive list as point, line or triangle indices.
 */
#include "gpu/d3d12/vertex_format.h"

#include <directx/dxgiformat.h>

#include <algorithm>
#include <cstring>

namespace gpu {
namespace {

struct AttributeRow {
  uint8_t type;
  AttributeFormat format;
};

// AttributeClass searches this table linearly. Each type appears once, so the first match is the
// only one. Types absent from the table get a zeroed AttributeFormat.
constexpr AttributeRow kAttributeRows[] = {
    {0x11, {DXGI_FORMAT_R16_SNORM, 0, 2}},
    {0x12, {DXGI_FORMAT_R32_FLOAT, 0, 4}},
    {0x14, {DXGI_FORMAT_R8_UNORM, 0, 1}},
    {0x15, {DXGI_FORMAT_R16_SINT, 2, 2}},
    {0x16, {DXGI_FORMAT_R32_UINT, 4, 4}},
    {0x21, {DXGI_FORMAT_R16G16_SNORM, 0, 4}},
    {0x22, {DXGI_FORMAT_R32G32_FLOAT, 0, 8}},
    {0x24, {DXGI_FORMAT_R8G8_UNORM, 0, 2}},
    {0x25, {DXGI_FORMAT_R16G16_SINT, 2, 4}},
    {0x31, {DXGI_FORMAT_R16G16B16A16_SNORM, 1, 8}},
    {0x32, {DXGI_FORMAT_R32G32B32_FLOAT, 0, 12}},
    {0x34, {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4}},
    {0x35, {DXGI_FORMAT_R16G16B16A16_SINT, 3, 8}},
    {0x40, {DXGI_FORMAT_B8G8R8A8_UNORM, 0, 4}},
    {0x41, {DXGI_FORMAT_R16G16B16A16_SNORM, 0, 8}},
    {0x42, {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16}},
    {0x44, {DXGI_FORMAT_R8G8B8A8_UNORM, 0, 4}},
    {0x45, {DXGI_FORMAT_R16G16B16A16_SINT, 2, 8}},
    {0x72, {DXGI_FORMAT_R32G32B32_FLOAT, 5, 12}},
};

// memcpy lets the source be unaligned, since vertex fields sit at arbitrary byte offsets.
int16_t ReadS16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

float ReadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// A signed field of `bits` bits at `shift`, divided by its largest value.
float PackedField(uint32_t word, uint32_t shift, uint32_t bits) {
  // Shifts the field to the top of the word, then an arithmetic right shift brings it back
  // sign-extended. For shift 22 and bits 10 the left shift is 0, and the top 10 bits remain.
  const int32_t raw = static_cast<int32_t>(word << (32 - shift - bits)) >> (32 - bits);
  // The divisor is 2^(bits-1)-1, which is 1023 for 11 bits. A raw value of -1024 therefore gives
  // just under -1 and is clamped to -1.0.
  return std::max(-1.0f, static_cast<float>(raw) / static_cast<float>((1 << (bits - 1)) - 1));
}

}  // namespace

void FvfToLayout(uint32_t fvf, VertexLayout& out) {
  out = VertexLayout{};
  // Every record starts with 0xFFFFFFFF in its first field, so records this code never sets can be
  // told apart from the stream-0 ones.
  for (VertexAttribute& a : out.attributes) a = VertexAttribute{0xFFFFFFFF, 0, 0};
  uint32_t offset = 0;
  // Offsets follow the order of the set calls, not the attribute indices. For example, 0x142 gives
  // position type 0x32 at offset 0 (12 bytes), type 0x40 at index 3 at offset 12, and one
  // coordinate set of type 0x22 at offset 16, for a stride of 24.
  const auto set = [&](int index, uint32_t type) {
    out.attributes[index] = VertexAttribute{0, offset, type};
    offset += AttributeByteSize(type);
  };
  switch (fvf & 0xE) {
    case 0x2: set(0, 0x32); break;
    case 0x4: set(0, 0x42); break;
    case 0x6:
    case 0x8:
    case 0xA:
    case 0xC:
      set(0, 0x32);
      set(1, 0x12 + 0x10 * (((fvf & 0xE) - 0x6) / 2));
      break;
    default: break;
  }
  if (fvf & 0x10) set(2, 0x32);
  if (fvf & 0x20) set(6, 0x12);
  if (fvf & 0x40) set(3, 0x40);
  if (fvf & 0x80) set(4, 0x40);
  static constexpr uint32_t kCoordTypes[4] = {0x22, 0x32, 0x42, 0x12};
  // Bits 8 to 11 count the coordinate sets, capped at 4 so the indices stay within 9 to 12. Each
  // set takes its type from two bits, starting at bit 16.
  const uint32_t sets = std::min<uint32_t>((fvf >> 8) & 0xF, 4);
  for (uint32_t i = 0; i < sets; ++i) set(9 + i, kCoordTypes[(fvf >> (16 + 2 * i)) & 3]);
  out.strides[0] = offset;
}

AttributeFormat AttributeClass(uint32_t type) {
  for (const AttributeRow& row : kAttributeRows) {
    if (row.type == type) return row.format;
  }
  return {};
}

uint32_t AttributeByteSize(uint32_t type) {
  // The low nibble selects the element kind and the next nibble the element count. 0x32 is kind 2
  // with 3 elements, so 12 bytes; 0x44 is kind 4 with 4, so 4 bytes. Kinds 0 and 6 are always 4
  // bytes.
  const uint32_t kind = type & 0xF, count = (type >> 4) & 0xF;
  switch (kind) {
    case 0:
    case 6: return 4;
    case 1:
    case 5: return 2 * count;
    case 4: return count;
    default: return 4 * count;
  }
}

void ConvertAttribute(uint32_t type, const uint8_t* s, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  const uint32_t kind = type & 0xF, n = std::min<uint32_t>((type >> 4) & 0xF, 4);
  // 0x72 is checked before the kind switch. Its three floats land in x, y and w, leaving z at 0.
  if (type == 0x72) {
    out[0] = ReadF32(s);
    out[1] = ReadF32(s + 4);
    out[3] = ReadF32(s + 8);
    return;
  }
  switch (kind) {
    case 0:
      // The bytes are stored in B, G, R, A order and come out as R, G, B, A.
      out[0] = s[2] / 255.0f, out[1] = s[1] / 255.0f, out[2] = s[0] / 255.0f, out[3] = s[3] / 255.0f;
      break;
    case 1:
      // Dividing by 32767 maps -32768 slightly below -1, hence the clamp.
      for (uint32_t i = 0; i < n; ++i) out[i] = std::max(-1.0f, ReadS16(s + 2 * i) / 32767.0f);
      break;
    case 2:
      for (uint32_t i = 0; i < n; ++i) out[i] = ReadF32(s + 4 * i);
      break;
    case 4:
      for (uint32_t i = 0; i < n; ++i) out[i] = s[i] / 255.0f;
      break;
    case 5:
      // Kind 5 is read as plain integers, not normalized.
      for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(ReadS16(s + 2 * i));
      break;
    case 6: {
      uint32_t word;
      std::memcpy(&word, s, 4);
      // Three signed fields of 11, 11 and 10 bits, read from the low bit upward. w stays 1.
      out[0] = PackedField(word, 0, 11);
      out[1] = PackedField(word, 11, 11);
      out[2] = PackedField(word, 22, 10);
      break;
    }
    default: break;
  }
}

uint8_t BuildIndexList(uint32_t primitive, uint32_t count, const uint16_t* indices, int64_t bias,
                       std::vector<uint32_t>& out) {
  out.clear();
  // Reserving in 64 bits keeps count*3 from wrapping. Three per input vertex is the most any case
  // emits: a quad strip gives six indices per two vertices.
  out.reserve(uint64_t{count} * 3);
  const auto r = [&](uint32_t i) {
    // indices[i] + bias is computed in 64 bits before the cast to 32.
    return indices ? static_cast<uint32_t>(indices[i] + bias) : i;
  };
  const auto push = [&](std::initializer_list<uint32_t> list) { out.insert(out.end(), list); };
  switch (primitive) {
    case kPrimPoints:
      for (uint32_t i = 0; i < count; ++i) out.push_back(r(i));
      return 0;
    case kPrimLines:
      // In every case below, any vertices left over after the last complete primitive are dropped.
      for (uint32_t i = 0; i + 1 < count; i += 2) push({r(i), r(i + 1)});
      return 1;
    case kPrimLineStrip:
    case kPrimLineLoop:
      for (uint32_t i = 0; i + 1 < count; ++i) push({r(i), r(i + 1)});
      // The closing segment is added only with three or more vertices; two vertices give a single
      // segment.
      if (primitive == kPrimLineLoop && count > 2) push({r(count - 1), r(0)});
      return 1;
    case kPrimTriangles:
      for (uint32_t i = 0; i + 2 < count; i += 3) push({r(i), r(i + 1), r(i + 2)});
      return 2;
    case kPrimTriangleStrip:
      for (uint32_t i = 0; i + 2 < count; ++i) {
        // Odd triangles swap their first two vertices so that every triangle keeps the winding of
        // the first. For example, vertices 1, 2, 3 become 2, 1, 3.
        if (i & 1) push({r(i + 1), r(i), r(i + 2)});
        else push({r(i), r(i + 1), r(i + 2)});
      }
      return 2;
    case kPrimTriangleFan:
    case kPrimPolygon:
      // Fans and polygons share vertex 0. For example, 5 vertices give (0,1,2), (0,2,3) and
      // (0,3,4).
      for (uint32_t i = 1; i + 1 < count; ++i) push({r(0), r(i), r(i + 1)});
      return 2;
    case kPrimQuads:
      // Each quad i..i+3 splits along its i-to-i+2 diagonal.
      for (uint32_t i = 0; i + 3 < count; i += 4) push({r(i), r(i + 1), r(i + 2), r(i), r(i + 2), r(i + 3)});
      return 2;
    case kPrimQuadStrip:
      // Vertices 0 to 3 give (0,1,2) and (1,3,2), both with the same winding. The loop then steps
      // by two.
      for (uint32_t i = 0; i + 3 < count; i += 2) push({r(i), r(i + 1), r(i + 2), r(i + 1), r(i + 3), r(i + 2)});
      return 2;
    // Unknown primitive types yield an empty list but still report triangles.
    default: return 2;
  }
}

}  // namespace gpu
