/*
 * Turns glslang's SPIR-V into a ShaderContainer. Split cuts the words into instructions. Strip
 * copies them without the Google HLSL extensions and decorations, collecting each variable's
 * semantic string on the way. A Module then indexes the stripped words: types, constants, names,
 * decorations and the first entry point. ReflectAndStripSpirv walks its global variables:
 * interface inputs and outputs become signature elements, and descriptor variables become resource
 * bindings. Registers are recovered by subtracting the binding bases of shader_container.h.
 */
#include "platform/d3dcompiler/spirv_reflect.h"

#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace d3dcompiler {
namespace {

constexpr size_t kHeaderWords = 5;

struct Instruction {
  size_t offset;  // of the first word
  uint32_t count;
  spv::Op op;
};

// Splits a module into instructions; false when a length runs past the end.
bool Split(const std::vector<uint32_t>& words, std::vector<Instruction>* out) {
  // An instruction's first word holds its word count in the high 16 bits and its opcode in the low
  // 16. A count of 0 is rejected because it would never advance `i`.
  if (words.size() < kHeaderWords || words[0] != spv::MagicNumber) return false;
  for (size_t i = kHeaderWords; i < words.size();) {
    uint32_t count = words[i] >> 16;
    if (count == 0 || i + count > words.size()) return false;
    out->push_back({i, count, static_cast<spv::Op>(words[i] & 0xFFFF)});
    i += count;
  }
  return true;
}

// A SPIR-V literal string starting at word `at`, limited to `end`.
std::string LiteralString(const std::vector<uint32_t>& words, size_t at, size_t end) {
  // Takes bytes low byte first within each word, up to the first zero byte. A string with no
  // terminator stops at `end` instead.
  std::string s;
  for (size_t i = at; i < end; ++i) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      if (c == 0) return s;
      s.push_back(c);
    }
  }
  return s;
}

bool IsGoogleHlslDecoration(uint32_t decoration) {
  return decoration == spv::DecorationUserSemantic || decoration == spv::DecorationUserTypeGOOGLE ||
         decoration == spv::DecorationCounterBuffer;
}

// Removes the Google HLSL extensions and their decorations, collecting the
// semantics of variables on the way.
std::vector<uint32_t> Strip(const std::vector<uint32_t>& words, const std::vector<Instruction>& insts,
                            std::unordered_map<uint32_t, std::string>* semantics) {
  // Copies the 5 header words unchanged. Only whole instructions are dropped and ids are never
  // renumbered, so the keys of `semantics` still name the same variables.
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  out.reserve(words.size());
  for (const Instruction& in : insts) {
    const size_t end = in.offset + in.count;
    bool drop = false;
    if (in.op == spv::OpExtension) {
      std::string name = LiteralString(words, in.offset + 1, end);
      // Only these two extension names are removed; other OpExtension instructions are kept.
      drop = name == "SPV_GOOGLE_hlsl_functionality1" || name == "SPV_GOOGLE_user_type";
    } else if ((in.op == spv::OpDecorateString || in.op == spv::OpDecorateId) && in.count >= 3) {
      drop = IsGoogleHlslDecoration(words[in.offset + 2]);
      if (in.op == spv::OpDecorateString && words[in.offset + 2] == spv::DecorationUserSemantic)
        (*semantics)[words[in.offset + 1]] = LiteralString(words, in.offset + 3, end);
    } else if (in.op == spv::OpMemberDecorateString && in.count >= 4) {
      // In a member decoration, the decoration comes at word 3, after the target and the member
      // index.
      drop = IsGoogleHlslDecoration(words[in.offset + 3]);
    }
    if (!drop) out.insert(out.end(), words.begin() + in.offset, words.begin() + end);
  }
  return out;
}

// Per-id summary of the OpDecorate kinds that Module::Record understands; any other decoration is
// ignored.
struct Decorations {
  bool has_location = false;
  uint32_t location = 0;
  // Absolute index in the module's words of the Location literal, stored later as
  // SignatureElement::location_word.
  uint32_t location_word = 0;
  bool has_binding = false;
  uint32_t binding = 0;
  uint32_t set = 0;
  bool builtin = false;
  bool block = false;
  bool buffer_block = false;
  uint32_t array_stride = 0;
};

struct MemberDecorations {
  uint32_t offset = 0;
  uint32_t matrix_stride = 0;
  bool row_major = false;
  bool non_writable = false;
  bool builtin = false;
};

// Holds only a reference to the words, so the vector must outlive the Module and stay unchanged
// while it is used. Load must run before any map is read.
class Module {
 public:
  explicit Module(const std::vector<uint32_t>& words) : w_(words) {}

  bool Load() {
    std::vector<Instruction> insts;
    if (!Split(w_, &insts)) return false;
    for (const Instruction& in : insts) Record(in);
    return true;
  }

  const std::vector<uint32_t>& w_;
  std::unordered_map<uint32_t, Instruction> defs;  // types, constants, variables by result id
  std::unordered_map<uint32_t, std::string> names;
  std::unordered_map<uint32_t, Decorations> decorations;
  std::unordered_map<uint32_t, std::vector<MemberDecorations>> members;
  std::vector<uint32_t> variables;  // global variables in module order
  uint32_t entry_id = 0;
  uint32_t execution_model = 0;
  std::string entry_name;
  std::vector<uint32_t> interface;

  // Operands past the instruction's end read as 0 instead of running into the next instruction.
  uint32_t W(const Instruction& in, size_t k) const { return k < in.count ? w_[in.offset + k] : 0; }
  const Instruction* Def(uint32_t id) const {
    auto it = defs.find(id);
    return it == defs.end() ? nullptr : &it->second;
  }
  // Only ids defined by OpConstant yield a value (operand 3, the first literal word); any other id
  // gives 0.
  uint32_t ConstantValue(uint32_t id) const {
    const Instruction* c = Def(id);
    return c != nullptr && c->op == spv::OpConstant ? W(*c, 3) : 0;
  }
  // Grows the type's member list on demand, so a member index seen before lower ones still gets a
  // slot.
  MemberDecorations& Member(uint32_t type, uint32_t index) {
    std::vector<MemberDecorations>& m = members[type];
    if (m.size() <= index) m.resize(index + 1);
    return m[index];
  }

 private:
  void Record(const Instruction& in) {
    switch (in.op) {
      case spv::OpEntryPoint:
        // Only the first OpEntryPoint is recorded; later ones are ignored.
        if (entry_id == 0) {
          execution_model = W(in, 1);
          entry_id = W(in, 2);
          entry_name = LiteralString(w_, in.offset + 3, in.offset + in.count);
          // The name plus its terminating zero fills whole words. "main" needs 5 bytes, so (4 + 4)
          // / 4 = 2 words, and the interface ids start at operand 5.
          size_t words = (entry_name.size() + 4) / 4;
          for (size_t k = 3 + words; k < in.count; ++k) interface.push_back(W(in, k));
        }
        break;
      case spv::OpName:
        names[W(in, 1)] = LiteralString(w_, in.offset + 2, in.offset + in.count);
        break;
      case spv::OpDecorate: {
        Decorations& d = decorations[W(in, 1)];
        switch (W(in, 2)) {
          case spv::DecorationLocation:
            d.has_location = true;
            d.location = W(in, 3);
            d.location_word = static_cast<uint32_t>(in.offset + 3);
            break;
          case spv::DecorationBinding: d.has_binding = true; d.binding = W(in, 3); break;
          case spv::DecorationDescriptorSet: d.set = W(in, 3); break;
          case spv::DecorationBuiltIn: d.builtin = true; break;
          case spv::DecorationBlock: d.block = true; break;
          case spv::DecorationBufferBlock: d.buffer_block = true; break;
          case spv::DecorationArrayStride: d.array_stride = W(in, 3); break;
          default: break;
        }
        break;
      }
      case spv::OpMemberDecorate: {
        MemberDecorations& m = Member(W(in, 1), W(in, 2));
        switch (W(in, 3)) {
          case spv::DecorationOffset: m.offset = W(in, 4); break;
          case spv::DecorationMatrixStride: m.matrix_stride = W(in, 4); break;
          case spv::DecorationRowMajor: m.row_major = true; break;
          case spv::DecorationNonWritable: m.non_writable = true; break;
          case spv::DecorationBuiltIn: m.builtin = true; break;
          default: break;
        }
        break;
      }
      case spv::OpTypeVoid: case spv::OpTypeBool: case spv::OpTypeInt: case spv::OpTypeFloat:
      case spv::OpTypeVector: case spv::OpTypeMatrix: case spv::OpTypeImage:
      case spv::OpTypeSampler: case spv::OpTypeSampledImage: case spv::OpTypeArray:
      case spv::OpTypeRuntimeArray: case spv::OpTypeStruct: case spv::OpTypePointer:
        // Types carry their result id in word 1. Constants and variables carry a result type
        // first, so their id is word 2.
        defs[W(in, 1)] = in;
        break;
      case spv::OpConstant:
        defs[W(in, 2)] = in;
        break;
      case spv::OpVariable:
        // Function-local variables are skipped, so `variables` holds globals only.
        if (W(in, 3) != spv::StorageClassFunction) {
          defs[W(in, 2)] = in;
          variables.push_back(W(in, 2));
        }
        break;
      default:
        break;
    }
  }
};

// Splits "TEXCOORD12" into ("TEXCOORD", 12), upper-cased.
void SplitSemantic(const std::string& full, std::string* name, uint32_t* index) {
  // Trailing digits form the index: "TEXCOORD12" gives 12 and "COLOR" gives 0.
  size_t end = full.size();
  while (end > 0 && full[end - 1] >= '0' && full[end - 1] <= '9') --end;
  *name = full.substr(0, end);
  for (char& c : *name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  *index = end < full.size() ? static_cast<uint32_t>(std::min<size_t>(std::stoul(full.substr(end)), 0xFFFFFFFFu)) : 0;
}

// Derives the counts and component type from the pointee type. A float4x4 is 4 float4 columns,
// giving location_count 4 and component_count 4; float2 x[3] gives 3 and 2. Geometry inputs carry
// an outer per-vertex array, which is peeled off first so it does not multiply the locations.
// Returns false when a type id is unknown.
bool FillElementType(const Module& m, uint32_t type_id, bool arrayed_per_vertex, SignatureElement* e) {
  const Instruction* t = m.Def(type_id);
  if (t != nullptr && arrayed_per_vertex && t->op == spv::OpTypeArray) t = m.Def(m.W(*t, 2));
  uint32_t locations = 1;
  while (t != nullptr && t->op == spv::OpTypeArray) {
    // An array length that is not a plain constant counts as 1 rather than zeroing the product.
    locations *= std::max<uint32_t>(1, m.ConstantValue(m.W(*t, 3)));
    t = m.Def(m.W(*t, 2));
  }
  if (t != nullptr && t->op == spv::OpTypeMatrix) {
    locations *= m.W(*t, 3);
    t = m.Def(m.W(*t, 2));
  }
  uint32_t components = 1;
  if (t != nullptr && t->op == spv::OpTypeVector) {
    components = m.W(*t, 3);
    t = m.Def(m.W(*t, 2));
  }
  if (t == nullptr) return false;
  e->component_count = std::clamp<uint32_t>(components, 1, 4);
  e->location_count = locations;
  // OpTypeInt's operand 3 is its signedness; bool and any other scalar become kOther.
  if (t->op == spv::OpTypeFloat) e->component_type = ComponentType::kFloat;
  else if (t->op == spv::OpTypeInt) e->component_type = m.W(*t, 3) ? ComponentType::kSint : ComponentType::kUint;
  else e->component_type = ComponentType::kOther;
  return true;
}

// Divides the bit width by 8 for float and int types; anything else, bool included, counts as 4
// bytes.
uint32_t ScalarBytes(const Module& m, const Instruction* t) {
  return t != nullptr && (t->op == spv::OpTypeFloat || t->op == spv::OpTypeInt) ? m.W(*t, 2) / 8 : 4;
}

// Bytes a block member takes under its layout decorations.
uint32_t TypeBytes(Module& m, uint32_t type_id, const MemberDecorations* md, int depth = 0) {
  const Instruction* t = m.Def(type_id);
  // The depth limit stops recursion through deeply nested types, returning 0 instead.
  if (t == nullptr || depth > 16) return 0;
  switch (t->op) {
    case spv::OpTypeFloat: case spv::OpTypeInt: case spv::OpTypeBool:
      return ScalarBytes(m, t);
    case spv::OpTypeVector:
      return m.W(*t, 3) * ScalarBytes(m, m.Def(m.W(*t, 2)));
    case spv::OpTypeMatrix: {
      const Instruction* column = m.Def(m.W(*t, 2));
      if (column == nullptr) return 0;
      uint32_t columns = m.W(*t, 3), rows = m.W(*column, 3);
      uint32_t scalar = ScalarBytes(m, m.Def(m.W(*column, 2)));
      uint32_t stride = md != nullptr && md->matrix_stride ? md->matrix_stride : 16;
      bool row_major = md != nullptr && md->row_major;
      // Row-major stores one vector per row. Take 4 float3 columns at stride 16: column-major
      // gives 3 * 16 + 3 * 4 = 60 bytes, row-major gives 3 vectors of 4 floats, 2 * 16 + 4 * 4 =
      // 48.
      uint32_t vectors = row_major ? rows : columns, length = row_major ? columns : rows;
      return vectors == 0 ? 0 : (vectors - 1) * stride + length * scalar;
    }
    case spv::OpTypeArray: {
      uint32_t n = m.ConstantValue(m.W(*t, 3));
      uint32_t stride = m.decorations[type_id].array_stride;
      uint32_t element = TypeBytes(m, m.W(*t, 2), md, depth + 1);
      // The last element counts only its own size, so 3 elements of 12 bytes at stride 16 take 2 *
      // 16 + 12 = 44. Taking the larger of stride and element size covers a missing ArrayStride
      // (0).
      return n == 0 ? 0 : (n - 1) * std::max(stride, element) + element;
    }
    case spv::OpTypeStruct: {
      uint32_t size = 0;
      for (uint32_t k = 0; k + 2 < t->count; ++k) {
        MemberDecorations member = m.Member(type_id, k);
        // A struct's size is the furthest member end (offset plus size), not a sum, so gaps
        // between members are included. Member types start at word 2.
        size = std::max(size, member.offset + TypeBytes(m, m.W(*t, 2 + k), &member, depth + 1));
      }
      return size;
    }
    default:
      return 0;
  }
}

// The arguments are SPIR-V's Dim, Arrayed and MS. 3D and buffer images ignore arrayed, and only 2D
// honours multisampling.
ResourceDimension ImageDimension(uint32_t dim, bool arrayed, bool multisampled) {
  switch (dim) {
    case spv::Dim1D: return arrayed ? ResourceDimension::kTexture1DArray : ResourceDimension::kTexture1D;
    case spv::Dim2D:
      if (multisampled) return arrayed ? ResourceDimension::kTexture2DMSArray : ResourceDimension::kTexture2DMS;
      return arrayed ? ResourceDimension::kTexture2DArray : ResourceDimension::kTexture2D;
    case spv::Dim3D: return ResourceDimension::kTexture3D;
    case spv::DimCube: return arrayed ? ResourceDimension::kTextureCubeArray : ResourceDimension::kTextureCube;
    case spv::DimBuffer: return ResourceDimension::kBuffer;
    default: return ResourceDimension::kNone;
  }
}

// Classifies one descriptor variable; false when it is not a D3D resource.
bool ClassifyResource(Module& m, const Instruction& var, ResourceBinding* r) {
  // The variable's result type is a pointer, whose operand 3 is the pointee type.
  const Instruction* pointer = m.Def(m.W(var, 1));
  if (pointer == nullptr || pointer->op != spv::OpTypePointer) return false;
  uint32_t storage = m.W(var, 3);
  uint32_t type_id = m.W(*pointer, 3);
  const Instruction* t = m.Def(type_id);
  r->array_size = 1;
  // Unwraps arrays of resources to their element type. Sizes multiply (2 x 3 gives 6), and a
  // runtime array sets 0, meaning unbounded.
  while (t != nullptr && (t->op == spv::OpTypeArray || t->op == spv::OpTypeRuntimeArray)) {
    r->array_size = t->op == spv::OpTypeRuntimeArray ? 0 : r->array_size * m.ConstantValue(m.W(*t, 3));
    type_id = m.W(*t, 2);
    t = m.Def(type_id);
  }
  if (t == nullptr) return false;
  switch (t->op) {
    case spv::OpTypeSampler:
      r->register_class = RegisterClass::kSampler;
      r->kind = ResourceKind::kSampler;
      return true;
    case spv::OpTypeSampledImage:
      t = m.Def(m.W(*t, 2));
      if (t == nullptr) return false;
      [[fallthrough]];
    case spv::OpTypeImage: {
      uint32_t dim = m.W(*t, 3);
      // Image operand 7 is Sampled: 2 marks a storage image, which takes a u register; other
      // values take a t register.
      bool storage_image = m.W(*t, 7) == 2;
      r->dimension = ImageDimension(dim, m.W(*t, 5) != 0, m.W(*t, 6) != 0);
      r->register_class = storage_image ? RegisterClass::kUav : RegisterClass::kSrv;
      if (dim == spv::DimBuffer)
        r->kind = storage_image ? ResourceKind::kStorageTexelBuffer : ResourceKind::kUniformTexelBuffer;
      else
        r->kind = storage_image ? ResourceKind::kStorageImage : ResourceKind::kSampledImage;
      return true;
    }
    case spv::OpTypeStruct: {
      const Decorations& d = m.decorations[type_id];
      // A Block in StorageBuffer storage, or a BufferBlock in Uniform storage, is a structured or
      // byte-address buffer. A plain Block in Uniform is a cbuffer, and anything else is not a
      // resource.
      bool storage_buffer = storage == spv::StorageClassStorageBuffer ||
                            (storage == spv::StorageClassUniform && d.buffer_block);
      if (!storage_buffer && !(storage == spv::StorageClassUniform && d.block)) return false;
      if (!storage_buffer) {
        r->register_class = RegisterClass::kCbv;
        r->kind = ResourceKind::kConstantBuffer;
        // Rounds up to 16 bytes, so a 44-byte block reports 48.
        r->byte_size = (TypeBytes(m, type_id, nullptr) + 15) & ~15u;
        return true;
      }
      // Read-only, and so an SRV, only when the struct has at least one member and every member is
      // NonWritable; otherwise it is a UAV.
      bool read_only = t->count > 2;
      for (uint32_t k = 0; k + 2 < t->count; ++k) read_only = read_only && m.Member(type_id, k).non_writable;
      r->register_class = read_only ? RegisterClass::kSrv : RegisterClass::kUav;
      r->kind = ResourceKind::kStorageBuffer;
      return true;
    }
    default:
      return false;
  }
}

// Indexed by RegisterClass value: b, s, t, u.
constexpr char kClassLetter[] = {'b', 's', 't', 'u'};

}  // namespace

bool ReflectAndStripSpirv(std::vector<uint32_t> spirv, ShaderStage stage, ShaderContainer* container,
                          std::string* error) {
  std::vector<Instruction> insts;
  if (!Split(spirv, &insts)) {
    *error = "malformed SPIR-V";
    return false;
  }
  std::unordered_map<uint32_t, std::string> semantics;
  // Strips first, and the Module below reads container->spirv, so the recorded location words
  // index the SPIR-V the container keeps.
  container->spirv = Strip(spirv, insts, &semantics);
  container->stage = stage;
  container->inputs.clear();
  container->outputs.clear();
  container->resources.clear();

  // m refers to container->spirv, which must not change while m is in use.
  Module m(container->spirv);
  if (!m.Load() || m.entry_id == 0) {
    *error = "SPIR-V without an entry point";
    return false;
  }
  container->entry_point = m.entry_name;

  const std::unordered_set<uint32_t> interface(m.interface.begin(), m.interface.end());
  for (uint32_t id : m.variables) {
    const Instruction& var = *m.Def(id);
    uint32_t storage = m.W(var, 3);
    const Decorations& d = m.decorations[id];
    if (storage == spv::StorageClassInput || storage == spv::StorageClassOutput) {
      // Only entry-point interface variables that have a Location and are not built-ins become
      // elements.
      if (!interface.count(id) || d.builtin || !d.has_location) continue;
      SignatureElement e;
      auto semantic = semantics.find(id);
      // The UserSemantic string wins; without one, the variable's OpName is split instead.
      SplitSemantic(semantic != semantics.end() ? semantic->second : m.names[id], &e.semantic,
                    &e.semantic_index);
      e.location = d.location;
      e.location_word = d.location_word;
      const Instruction* pointer = m.Def(m.W(var, 1));
      // Geometry-shader inputs are arrays over the primitive's vertices.
      bool per_vertex = stage == ShaderStage::kGeometry && storage == spv::StorageClassInput;
      // An element whose type cannot be resolved is dropped without an error.
      if (pointer == nullptr || !FillElementType(m, m.W(*pointer, 3), per_vertex, &e)) continue;
      (storage == spv::StorageClassInput ? container->inputs : container->outputs).push_back(std::move(e));
      continue;
    }
    if (storage != spv::StorageClassUniformConstant && storage != spv::StorageClassUniform &&
        storage != spv::StorageClassStorageBuffer)
      continue;
    ResourceBinding r;
    // Variables without a Binding decoration are skipped, as are those ClassifyResource rejects.
    if (!ClassifyResource(m, var, &r) || !d.has_binding) continue;
    r.name = m.names[id];
    // Falls back to the pointee type's name when the variable itself has none.
    if (r.name.empty()) r.name = m.names[m.W(*m.Def(m.W(var, 1)), 3)];
    r.space = d.set;
    uint32_t base = BindingBase(r.register_class);
    uint32_t span = r.array_size == 0 ? 1 : r.array_size;
    // The binding must lie inside its class's range. Binding 40 in the SRV class is t8. A UAV at
    // binding 159 (u63) with 2 elements needs 65 of the 64 registers and fails. Unbounded arrays
    // count as one, and uint64_t keeps the sum from wrapping.
    if (d.binding < base || d.binding - base + uint64_t(span) > RegisterCount(r.register_class)) {
      char message[160];
      std::snprintf(message, sizeof message,
                    "resource '%s' uses register %c%u, beyond the %u registers of its class",
                    r.name.c_str(), kClassLetter[uint32_t(r.register_class)],
                    d.binding >= base ? d.binding - base : d.binding,
                    RegisterCount(r.register_class));
      *error = message;
      // One out-of-range resource fails the whole reflection, even though `container` may already
      // hold earlier results.
      return false;
    }
    r.register_index = d.binding - base;
    container->resources.push_back(std::move(r));
  }
  return true;
}

}  // namespace d3dcompiler
