#pragma once

#include <cstdint>
#include <vector>

#include "gpu/frontend/shader_objects.h"

// Guest vertex descriptions to what a Direct3D 12 draw reads: fixed-function
// format codes to per-attribute layouts, NV2A attribute types to host
// formats, CPU conversion of attributes the GPU cannot fetch, and index
// lists for primitive types Direct3D 12 lacks.

namespace gpu {

// The 16 attribute records and 16 stream strides a vertex declaration gives.
struct VertexLayout {
  VertexAttribute attributes[16];
  uint32_t strides[16] = {};
};

// Expands a fixed-function vertex format code; every record it sets reads
// stream 0.
void FvfToLayout(uint32_t fvf, VertexLayout& out);

// Host vertex format (DXGI), input class of the generated shader, host size.
struct AttributeFormat {
  uint8_t format = 0;  // 0 = none: the GPU cannot fetch this type directly
  uint8_t input_class = 0;
  uint8_t size = 0;
};
AttributeFormat AttributeClass(uint32_t type);

// Bytes one attribute of an NV2A type takes in the guest vertex.
uint32_t AttributeByteSize(uint32_t type);

// One attribute to a float4 that starts as (0, 0, 0, 1). Reads
// AttributeByteSize(type) bytes (12 for type 0x72).
void ConvertAttribute(uint32_t type, const uint8_t* source, float out[4]);

// Primitive types of the guest draw calls.
enum PrimitiveType : uint32_t {
  kPrimPoints = 1,
  kPrimLines = 2,
  kPrimLineLoop = 3,
  kPrimLineStrip = 4,
  kPrimTriangles = 5,
  kPrimTriangleStrip = 6,
  kPrimTriangleFan = 7,
  kPrimQuads = 8,
  kPrimQuadStrip = 9,
  kPrimPolygon = 10,
};

// Builds the index list of `count` vertices of a primitive type, with
// r(i) = i without `indices`, else indices[i] + bias. Returns the topology
// class (0 points, 1 lines, 2 triangles).
uint8_t BuildIndexList(uint32_t primitive, uint32_t count, const uint16_t* indices, int64_t bias,
                       std::vector<uint32_t>& out);

}  // namespace gpu
