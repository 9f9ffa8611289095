/*
 * Loads a game's effects image. LoadEffectsImage locates the effect table, allocates guest memory
 * for each effect's four blocks and builds a descriptor for the game. Then, under EffectsMutex, it
 * installs the state blocks and has ParseEffectsImage rebuild the instance list. Parsing
 * unscrambles each effect's code with key material set earlier through SetEffectKeyMaterial and
 * recognises its kind by matching an FNV-style hash against the expected hashes; unmatched effects
 * stay in the list but do nothing. The atomic flag tells readers that do not take the mutex
 * whether any instance exists.
 */
#include "audio/effects_image.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "audio/effects_dsp.h"
#include "audio/reverb.h"
#include "audio/voices.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace audio {
namespace {

// Two counts in the image header at these offsets size the word area skipped before the effect
// table.
constexpr uint64_t kCountAOffset = 2052;
constexpr uint64_t kCountBOffset = 2060;
constexpr uint64_t kSkippedWords = 2072;
constexpr uint32_t kMinBlockBytes = 64;
constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

std::atomic<bool> effects_loaded_flag{false};
std::mutex key_mutex;
// Guarded by key_mutex and handed out as a copy, so unscrambling runs without holding the lock.
EffectKeyMaterial key_material;

struct EffectsModule {
  std::vector<EffectInstance> instances;
  std::vector<EffectStateBlock> state_blocks;
  int32_t reverb_index = -1;
};

EffectsModule& Module() {
  static auto* module = new EffectsModule;  // used by the output thread until exit
  return *module;
}

// The u32 at `offset` when all four bytes lie in the image, else 0.
uint32_t ImageWord(const std::vector<uint8_t>& image, uint64_t offset) {
  // The bounds check is done in 64 bits, so a huge offset taken from the image cannot wrap past
  // it.
  if (offset + 4 > image.size()) return 0;
  uint32_t v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}

}  // namespace

const char* EffectKindName(EffectKind kind) {
  switch (kind) {
    case EffectKind::kGain: return "gain";
    case EffectKind::kMixer: return "mixer";
    case EffectKind::kFilter: return "filter";
    case EffectKind::kReverb: return "reverb";
    case EffectKind::kCrosstalk: return "crosstalk";
    default: return "not reproduced";
  }
}

void SetEffectKeyMaterial(const EffectKeyMaterial& key) {
  std::lock_guard lock(key_mutex);
  key_material = key;
}

EffectKeyMaterial GetEffectKeyMaterial() {
  std::lock_guard lock(key_mutex);
  return key_material;
}

std::vector<EffectInstance>& EffectInstances() { return Module().instances; }
std::vector<EffectStateBlock>& EffectStateBlocks() { return Module().state_blocks; }
int32_t ReverbEffectIndex() { return Module().reverb_index; }
// True when the image had any effect, recognised or not.
bool EffectsLoaded() { return !Module().instances.empty(); }
// The acquire load pairs with the release store in LoadEffectsImage, so a reader that sees true
// also sees the module that was installed.
bool EffectsLoadedFlag() { return effects_loaded_flag.load(std::memory_order_acquire); }

void UnscrambleEffectBytes(uint8_t* bytes, size_t count, const uint8_t key[8], const uint8_t second_key[8]) {
  const EffectKeyMaterial material = GetEffectKeyMaterial();
  uint32_t high = material.seed_high;
  uint32_t low = material.seed_low;
  // Each byte is unscrambled with both 8-byte keys, cycled by position, and a 64-bit shift
  // register that advances once per byte, so each result depends on the byte's distance from the
  // start of the range.
  for (size_t p = 0; p < count; ++p) {
    const uint8_t k = key[p % 8];
    const uint8_t q = second_key[p % 8];
    const uint8_t t = static_cast<uint8_t>(bytes[p] - k * q);
    const uint32_t feedback = (high >> 31) ^ (std::popcount(low & material.tap_mask) & 1);
    low = (low >> 1) | (high << 31);
    high = (high >> 1) | (feedback << 31);
    bytes[p] = static_cast<uint8_t>(k ^ (low & 0xFF) ^ t);
  }
}

uint64_t HashEffectCode(const uint8_t* bytes, size_t count) {
  uint64_t h = kFnvOffsetBasis;
  for (size_t p = 0; p < count; ++p) {
    // Bytes 4 to 7 are left out of the xor but still advance the multiply, so their values cannot
    // change the hash.
    if (p < 4 || p > 7) h ^= bytes[p];
    h *= kFnvPrime;
  }
  return h;
}

void ParseEffectsImage(const std::vector<uint8_t>& image, uint64_t t,
                       const std::vector<uint32_t>& state_addresses, int32_t reverb_index) {
  EffectsModule& module = Module();
  // The old instances, DSP blocks and reverb state are dropped before any bounds check, so a short
  // image leaves no effects.
  module.instances.clear();
  ClearDspBlocks();
  FreeEffectsState(DspState());
  InitEffectsState(DspState());
  module.reverb_index = reverb_index;

  const uint64_t n = state_addresses.size();
  const uint64_t length = image.size();
  // The image must hold an 8-byte header, n 32-byte records and n 8-byte keys; for example, n 2 at
  // t 2092 needs 2180 bytes.
  if (t + 8 + 40 * n > length) return;

  const EffectKeyMaterial material = GetEffectKeyMaterial();
  // The key table follows the records, with one 8-byte key per effect.
  std::vector<uint8_t> table(image.begin() + static_cast<ptrdiff_t>(t + 8 + 32 * n),
                             image.begin() + static_cast<ptrdiff_t>(t + 8 + 40 * n));
  if (n > 0) UnscrambleEffectBytes(table.data(), table.size(), material.image_key, material.image_key);

  std::string summary;
  std::vector<uint8_t> code;
  for (uint64_t i = 0; i < n; ++i) {
    // Pair 0 of each record gives the offset and size of the effect's code.
    const uint64_t offset = ImageWord(image, t + 8 + 32 * i);
    const uint64_t size = ImageWord(image, t + 12 + 32 * i);
    EffectInstance instance;
    instance.state_address = state_addresses[i];
    // A state block that could not be allocated is never read.
    if (offset <= length && size <= length - offset && size > 0 && instance.state_address != 0) {
      code.assign(image.begin() + static_cast<ptrdiff_t>(offset),
                  image.begin() + static_cast<ptrdiff_t>(offset + size));
      UnscrambleEffectBytes(code.data(), code.size(), material.image_key, table.data() + 8 * i);
      const uint64_t hash = HashEffectCode(code.data(), code.size());
      // The k-th expected hash names kind k+1; with no expected hashes, every effect stays
      // unrecognised.
      for (uint32_t k = 0; k < 5 && material.has_expected_hashes; ++k) {
        if (hash == material.expected_hashes[k]) {
          instance.kind = static_cast<EffectKind>(k + 1);
          break;
        }
      }
    }
    summary.append(" ").append(std::to_string(i)).append(" ").append(EffectKindName(instance.kind)).append(",");
    module.instances.push_back(instance);
  }
  LogPrint(kLogInfo, "dsound: effects image, reverb %d, effects%s", module.reverb_index, summary.c_str());
}

uint32_t LoadEffectsImage(const std::vector<uint8_t>& image, const char* name, uint32_t location_record) {
  const uint64_t length = image.size();
  const uint64_t a = length >= kCountAOffset + 4 ? ImageWord(image, kCountAOffset) : 0;
  const uint64_t b = length >= kCountBOffset + 4 ? ImageWord(image, kCountBOffset) : 0;
  // Summed in 64 bits so that large counts cannot wrap T back into the image.
  const uint64_t t = kSkippedWords + 4 * (a + b);
  uint32_t n = 0;
  // With counts 3 and 2, t is 2072 + 20 = 2092. The effect count read there is capped at
  // kMaxEffects and stays 0 when the image is too short.
  if (length >= t + 4) n = std::min(ImageWord(image, t), kMaxEffects);
  LogPrint(kLogDebug, "dsound: effects image %s, %u effects", name, n);

  // Room for at least one record is allocated, so a descriptor exists even when there are no
  // effects.
  const uint32_t descriptor = kernel::AllocateSystemMemory(8 + 32 * std::max(n, 1u), 16);
  if (descriptor == 0) {
    LogPrint(kLogError, "dsound: no guest memory for the effects image %s", name);
    return 0;
  }
  kernel::WriteGuestU32(descriptor, n);
  kernel::WriteGuestU32(descriptor + 4, length >= t + 8 ? ImageWord(image, t + 4) : 0);

  std::vector<EffectStateBlock> state_blocks;
  std::vector<uint32_t> state_addresses;
  bool allocation_failed = false;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < 4; ++j) {
      const uint64_t pair = t + 8 + 32 * uint64_t{i} + 8 * j;
      // A record past the image end gets size 0, and each block still receives at least 64 bytes.
      const uint32_t size = pair + 8 <= length ? ImageWord(image, pair + 4) : 0;
      const uint64_t offset = ImageWord(image, pair);
      const uint32_t address = kernel::AllocateSystemMemory(std::max(size, kMinBlockBytes), 16);
      if (address == 0) allocation_failed = true;
      // Only pair 1, the state block, is copied from the image; its guest address is where each
      // effect's state words are read from.
      if (j == 1) {
        if (address != 0 && offset <= length && length - offset >= size) {
          kernel::CopyToGuest(address, image.data() + offset, size);
        }
        state_blocks.push_back({address, size});
        state_addresses.push_back(address);
      }
      // Failed allocations are written as address 0, so the game's descriptor shows them.
      kernel::WriteGuestU32(descriptor + 8 + 32 * i + 8 * j, address);
      kernel::WriteGuestU32(descriptor + 12 + 32 * i + 8 * j, size);
    }
  }
  if (allocation_failed) LogPrint(kLogError, "dsound: no guest memory for a block of the effects image %s", name);

  // A null location record means that no effect runs as reverb.
  const int32_t reverb_index = location_record != 0 ? kernel::ReadGuest<int32_t>(location_record) : -1;
  {
    std::lock_guard lock(EffectsMutex());
    // Installed under EffectsMutex, which callers of ProcessEffects hold, so processing never sees
    // state blocks from one image paired with instances from another.
    Module().state_blocks = std::move(state_blocks);
    ParseEffectsImage(image, t, state_addresses, reverb_index);
    effects_loaded_flag.store(EffectsLoaded(), std::memory_order_release);
  }
  return descriptor;
}

void ResetEffectsForTest() {
  std::lock_guard lock(EffectsMutex());
  // Instances, state blocks and the reverb index are reset together.
  Module() = EffectsModule{};
  ClearDspBlocks();
  InitEffectsState(DspState());
  effects_loaded_flag = false;
}

}  // namespace audio
