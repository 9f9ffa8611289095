#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytecode that D3DCompile returns here: SPIR-V plus what the Direct3D 12
// runtime needs to bind it (input/output signatures and the registers used).
// The shader caches persist these bytes, so the layout is versioned and
// parsing checks every bound.
//
// Byte layout (all little-endian u32; strings are a u32 length followed by the
// bytes, zero-padded to a multiple of 4):
//   magic "ZSPV", version, total byte size, FNV-1a 32 of bytes [16, total),
//   stage, entry point, SPIR-V word count, SPIR-V words,
//   input count, inputs, output count, outputs, resource count, resources.
//   Signature element: semantic, semantic index, location, location word,
//     component type, component count, location count.
//   Resource: name, register class, register, space, kind, dimension,
//     array size, byte size.

namespace d3dcompiler {

inline constexpr uint32_t kContainerMagic = 0x5650535A;  // "ZSPV"
inline constexpr uint32_t kContainerVersion = 1;

// Register -> Vulkan mapping: descriptor set = register space,
// binding = base of the register class + register.
inline constexpr uint32_t kBindingBaseCbv = 0;       // b0..b15
inline constexpr uint32_t kBindingBaseSampler = 16;  // s0..s15
inline constexpr uint32_t kBindingBaseSrv = 32;      // t0..t63
inline constexpr uint32_t kBindingBaseUav = 96;      // u0..u63
inline constexpr uint32_t kUavRegisterCount = 64;

enum class ShaderStage : uint32_t { kVertex = 0, kPixel = 1, kGeometry = 2, kCompute = 3 };

enum class RegisterClass : uint32_t { kCbv = 0, kSampler = 1, kSrv = 2, kUav = 3 };  // b, s, t, u

// What the register holds, named for the Vulkan descriptor type it needs.
enum class ResourceKind : uint32_t {
  kConstantBuffer = 0,      // cbuffer: VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
  kSampler = 1,             // SamplerState, SamplerComparisonState: SAMPLER
  kSampledImage = 2,        // Texture*: SAMPLED_IMAGE
  kUniformTexelBuffer = 3,  // Buffer<T>: UNIFORM_TEXEL_BUFFER
  kStorageBuffer = 4,       // (RW)StructuredBuffer, (RW)ByteAddressBuffer: STORAGE_BUFFER
  kStorageImage = 5,        // RWTexture*: STORAGE_IMAGE (format Unknown)
  kStorageTexelBuffer = 6,  // RWBuffer<T>: STORAGE_TEXEL_BUFFER
};

enum class ResourceDimension : uint32_t {
  kNone = 0,  // constant buffers, samplers, structured and byte-address buffers
  kBuffer = 1,
  kTexture1D = 2,
  kTexture1DArray = 3,
  kTexture2D = 4,
  kTexture2DArray = 5,
  kTexture2DMS = 6,
  kTexture2DMSArray = 7,
  kTexture3D = 8,
  kTextureCube = 9,
  kTextureCubeArray = 10,
};

enum class ComponentType : uint32_t { kFloat = 0, kSint = 1, kUint = 2, kOther = 3 };

// One stage input or output that lives at a Vulkan location. System values
// that are Vulkan built-ins (SV_Position, SV_VertexID, ...) are not listed;
// pixel-shader SV_TargetN outputs are ("SV_TARGET", N, location N).
struct SignatureElement {
  std::string semantic;  // upper case, without the trailing index: "TEXCOORD"
  uint32_t semantic_index = 0;
  uint32_t location = 0;
  // Index into `spirv` of the Location decoration's literal, so a consumer
  // stage can be relinked to its producer by semantic; 0 when absent.
  uint32_t location_word = 0;
  ComponentType component_type = ComponentType::kFloat;
  uint32_t component_count = 4;  // 1..4
  uint32_t location_count = 1;   // matrices and arrays take several
};

struct ResourceBinding {
  std::string name;  // declared name, for messages
  RegisterClass register_class = RegisterClass::kCbv;
  uint32_t register_index = 0;
  uint32_t space = 0;
  ResourceKind kind = ResourceKind::kConstantBuffer;
  ResourceDimension dimension = ResourceDimension::kNone;
  uint32_t array_size = 1;  // 0: unbounded
  uint32_t byte_size = 0;   // constant buffers: declared size in bytes
};

struct ShaderContainer {
  ShaderStage stage = ShaderStage::kVertex;
  std::string entry_point;  // the SPIR-V OpEntryPoint name
  std::vector<uint32_t> spirv;
  std::vector<SignatureElement> inputs;   // vertex shader: the input layout's semantics
  std::vector<SignatureElement> outputs;
  std::vector<ResourceBinding> resources;
};

constexpr uint32_t BindingBase(RegisterClass c) {
  switch (c) {
    case RegisterClass::kCbv: return kBindingBaseCbv;
    case RegisterClass::kSampler: return kBindingBaseSampler;
    case RegisterClass::kSrv: return kBindingBaseSrv;
    case RegisterClass::kUav: return kBindingBaseUav;
  }
  return 0;
}

// Number of registers of a class that have a binding of their own.
constexpr uint32_t RegisterCount(RegisterClass c) {
  switch (c) {
    case RegisterClass::kCbv: return kBindingBaseSampler - kBindingBaseCbv;
    case RegisterClass::kSampler: return kBindingBaseSrv - kBindingBaseSampler;
    case RegisterClass::kSrv: return kBindingBaseUav - kBindingBaseSrv;
    case RegisterClass::kUav: return kUavRegisterCount;
  }
  return 0;
}

constexpr uint32_t VulkanBinding(RegisterClass c, uint32_t register_index) {
  return BindingBase(c) + register_index;
}
constexpr uint32_t VulkanDescriptorSet(uint32_t space) { return space; }

std::vector<uint8_t> SerializeShaderContainer(const ShaderContainer& container);

// The container's own check, without parsing the body: magic, version, size
// and checksum. What a shader cache asks of bytes it kept on disk.
bool ShaderContainerIntact(const void* data, size_t size, std::string* error = nullptr);

// Parses bytes made by SerializeShaderContainer. Rejects a wrong magic or
// version, a size or checksum mismatch, and any field out of range; `error`
// (optional) says why.
bool ParseShaderContainer(const void* data, size_t size, ShaderContainer* out,
                          std::string* error = nullptr);

// Case-insensitive semantic lookup, as Direct3D matches semantics.
const SignatureElement* FindSignatureElement(const std::vector<SignatureElement>& elements,
                                             std::string_view semantic, uint32_t semantic_index);

}  // namespace d3dcompiler
