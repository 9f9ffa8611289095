/*
 * Writes and reads the versioned byte form of a ShaderContainer. SerializeShaderContainer emits
 * the fields through Writer, then patches the size and checksum into the 16-byte header.
 * ShaderContainerIntact rechecks only that header. ParseShaderContainer runs it first, then walks
 * the body with Reader, whose first failure sticks and becomes the error text. Reads must follow
 * the exact order of the writes, so a layout change needs the same change on both sides and a new
 * kContainerVersion.
 */
#include "platform/d3dcompiler/shader_container.h"

#include <cstring>

namespace d3dcompiler {
namespace {

// Magic, version, size and checksum, one u32 each; the checksum covers everything after them.
constexpr size_t kHeaderBytes = 16;
// Bounds a string's length word, so a corrupt length is rejected before any allocation.
constexpr uint32_t kMaxStringBytes = 4096;
constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr uint32_t kSpirvHeaderWords = 5;

// FNV-1a over `size` bytes; an empty range returns the starting value unchanged.
uint32_t Fnv1a32(const uint8_t* data, size_t size) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x01000193u;
  }
  return h;
}

class Writer {
 public:
  // Little-endian whatever the host's byte order, which matches Reader::U32.
  void U32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  // Writes the length word, the bytes, then zeros up to a multiple of 4, so "abcde" takes 4 + 5 +
  // 3 = 12 bytes. Every later u32 therefore stays 4-byte aligned.
  void String(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  // Overwrites a u32 already written; used for the header's size and checksum once the body
  // exists.
  void PutU32At(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Every read checks the remaining size; the first failure sticks.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Comparing size_ - pos_ instead of pos_ + 4 cannot overflow. On failure it returns 0 through
  // the comma operator and does not advance.
  uint32_t U32() {
    if (!ok_ || size_ - pos_ < 4) return Fail("truncated"), 0;
    uint32_t v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 |
                 uint32_t(data_[pos_ + 2]) << 16 | uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  std::string String() {
    uint32_t n = U32();
    if (!ok_) return {};
    if (n > kMaxStringBytes) return Fail("string too long"), std::string();
    // Rounds up to 4: n = 5 gives 8, and n = 8 stays 8.
    size_t padded = (size_t(n) + 3) & ~size_t(3);
    if (size_ - pos_ < padded) return Fail("truncated"), std::string();
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += padded;
    return s;
  }
  // A count of records that each take at least `min_bytes`, so a corrupt
  // count cannot make the caller reserve gigabytes.
  uint32_t Count(size_t min_bytes) {
    uint32_t n = U32();
    // With 100 bytes left and 28-byte records, at most 3 fit, so a count of 10 fails and yields 0.
    // The callers then resize to that 0.
    if (ok_ && n > (size_ - pos_) / min_bytes) return Fail("count exceeds data"), 0;
    return n;
  }
  template <typename E>
  E Enum(uint32_t last) {
    uint32_t v = U32();
    if (ok_ && v > last) Fail("enum out of range");
    return static_cast<E>(v);
  }
  // Keeps the first reason; later failures that follow from it do not overwrite why_.
  void Fail(const char* why) {
    if (ok_) why_ = why;
    ok_ = false;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == size_; }
  const char* why() const { return why_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
  const char* why_ = "";
};

// The field order here must match ReadElements exactly.
void WriteElements(Writer& w, const std::vector<SignatureElement>& elements) {
  w.U32(static_cast<uint32_t>(elements.size()));
  for (const SignatureElement& e : elements) {
    w.String(e.semantic);
    w.U32(e.semantic_index);
    w.U32(e.location);
    w.U32(e.location_word);
    w.U32(static_cast<uint32_t>(e.component_type));
    w.U32(e.component_count);
    w.U32(e.location_count);
  }
}

void ReadElements(Reader& r, size_t spirv_words, std::vector<SignatureElement>* out) {
  // 28 bytes is the smallest element: an empty semantic's length word plus six u32 fields.
  uint32_t n = r.Count(7 * 4);
  out->resize(n);
  for (SignatureElement& e : *out) {
    e.semantic = r.String();
    e.semantic_index = r.U32();
    e.location = r.U32();
    e.location_word = r.U32();
    e.component_type = r.Enum<ComponentType>(uint32_t(ComponentType::kOther));
    e.component_count = r.U32();
    e.location_count = r.U32();
    // Stops at the first failure; the range checks below only run on fields that were read
    // successfully.
    if (!r.ok()) return;
    // 0 means absent. Any other value must lie past the 5-word SPIR-V header and inside the
    // module, since it indexes `spirv`.
    if (e.location_word >= spirv_words ||
        (e.location_word != 0 && e.location_word < kSpirvHeaderWords))
      r.Fail("location word outside the SPIR-V");
    if (e.component_count < 1 || e.component_count > 4) r.Fail("bad component count");
    if (e.location_count < 1) r.Fail("bad location count");
  }
}

}  // namespace

std::vector<uint8_t> SerializeShaderContainer(const ShaderContainer& c) {
  Writer w;
  w.U32(kContainerMagic);
  w.U32(kContainerVersion);
  w.U32(0);  // total size, patched below
  w.U32(0);  // checksum, patched below
  w.U32(static_cast<uint32_t>(c.stage));
  w.String(c.entry_point);
  w.U32(static_cast<uint32_t>(c.spirv.size()));
  for (uint32_t word : c.spirv) w.U32(word);
  WriteElements(w, c.inputs);
  WriteElements(w, c.outputs);
  w.U32(static_cast<uint32_t>(c.resources.size()));
  for (const ResourceBinding& b : c.resources) {
    w.String(b.name);
    w.U32(static_cast<uint32_t>(b.register_class));
    w.U32(b.register_index);
    w.U32(b.space);
    w.U32(static_cast<uint32_t>(b.kind));
    w.U32(static_cast<uint32_t>(b.dimension));
    w.U32(b.array_size);
    w.U32(b.byte_size);
  }
  // The size field counts the whole buffer, header included. The checksum skips the header, so the
  // order of the two patches does not matter.
  std::vector<uint8_t>& bytes = w.bytes();
  w.PutU32At(8, static_cast<uint32_t>(bytes.size()));
  w.PutU32At(12, Fnv1a32(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes));
  // Moving hands out the Writer's buffer without a copy.
  return std::move(bytes);
}

bool ShaderContainerIntact(const void* data, size_t size, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = std::string("shader container: ") + why;
    return false;
  };
  // Null data, or fewer than 16 bytes, fails before any header read.
  if (data == nullptr || size < kHeaderBytes) return fail("truncated");
  const auto* bytes = static_cast<const uint8_t*>(data);
  Reader header(bytes, kHeaderBytes);
  if (header.U32() != kContainerMagic) return fail("bad magic");
  if (header.U32() != kContainerVersion) return fail("unsupported version");
  // The recorded size must equal `size` exactly, so bytes that were appended or cut off fail here,
  // before the checksum is computed.
  if (header.U32() != size) return fail("size mismatch");
  if (header.U32() != Fnv1a32(bytes + kHeaderBytes, size - kHeaderBytes))
    return fail("checksum mismatch");
  return true;
}

bool ParseShaderContainer(const void* data, size_t size, ShaderContainer* out,
                          std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = std::string("shader container: ") + why;
    return false;
  };
  // On failure, ShaderContainerIntact has already filled `error`.
  if (!ShaderContainerIntact(data, size, error)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);

  // The body reader starts after the header, so Count bounds and at_end refer to the body only.
  Reader r(bytes + kHeaderBytes, size - kHeaderBytes);
  ShaderContainer c;
  // kCompute is the last stage enumerator, so valid values are 0..3.
  c.stage = r.Enum<ShaderStage>(uint32_t(ShaderStage::kCompute));
  c.entry_point = r.String();
  uint32_t words = r.Count(4);
  c.spirv.resize(words);
  for (uint32_t& word : c.spirv) word = r.U32();
  // Requires at least 5 words with the SPIR-V magic first. `words` then bounds the location checks
  // in ReadElements.
  if (r.ok() && (words < kSpirvHeaderWords || c.spirv[0] != kSpirvMagic))
    r.Fail("not SPIR-V");
  ReadElements(r, words, &c.inputs);
  ReadElements(r, words, &c.outputs);
  // 32 bytes is the smallest resource: an empty name's length word plus seven u32 fields.
  uint32_t n = r.Count(8 * 4);
  c.resources.resize(n);
  for (ResourceBinding& b : c.resources) {
    b.name = r.String();
    b.register_class = r.Enum<RegisterClass>(uint32_t(RegisterClass::kUav));
    b.register_index = r.U32();
    b.space = r.U32();
    b.kind = r.Enum<ResourceKind>(uint32_t(ResourceKind::kStorageTexelBuffer));
    b.dimension = r.Enum<ResourceDimension>(uint32_t(ResourceDimension::kTextureCubeArray));
    b.array_size = r.U32();
    b.byte_size = r.U32();
    // An unbounded array (0) counts as one register, and uint64_t keeps the sum from wrapping. For
    // example, t60 with 8 elements needs 68 of the 64 SRV registers and fails.
    if (r.ok() && uint64_t(b.register_index) + (b.array_size == 0 ? 1 : b.array_size) >
                      RegisterCount(b.register_class))
      r.Fail("register out of range");
    if (!r.ok()) break;
  }
  // Every body byte must be consumed; anything after the resources fails.
  if (r.ok() && !r.at_end()) r.Fail("trailing bytes");
  if (!r.ok()) return fail(r.why());
  *out = std::move(c);
  return true;
}

// Compares index and length first, then letters with ASCII lower case folded to upper, so
// "texcoord" matches "TEXCOORD". Returns the first match, as a pointer into `elements`, or
// nullptr.
const SignatureElement* FindSignatureElement(const std::vector<SignatureElement>& elements,
                                             std::string_view semantic, uint32_t semantic_index) {
  for (const SignatureElement& e : elements) {
    if (e.semantic_index != semantic_index || e.semantic.size() != semantic.size()) continue;
    bool same = true;
    for (size_t i = 0; i < semantic.size() && same; ++i) {
      char a = e.semantic[i], b = semantic[i];
      if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
      same = a == b;
    }
    if (same) return &e;
  }
  return nullptr;
}

}  // namespace d3dcompiler
