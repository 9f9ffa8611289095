#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The game's image of audio-DSP effect programs: laid out in guest memory as
// the game expects (a descriptor with four blocks per effect), and each
// effect's code recognised by its hash as one of the five kinds the effects
// DSP reproduces natively. No DSP code is run.

namespace audio {

enum class EffectKind : uint32_t {
  kNotReproduced = 0,
  kGain = 1,
  kMixer = 2,
  kFilter = 3,
  kReverb = 4,
  kCrosstalk = 5,
};

const char* EffectKindName(EffectKind kind);

constexpr uint32_t kEffectWorkingWords = 54;

struct EffectInstance {
  EffectKind kind = EffectKind::kNotReproduced;
  uint32_t state_address = 0;  // the effect's state block (block 1)
  float work[kEffectWorkingWords] = {};
};

struct EffectStateBlock {
  uint32_t address;
  uint32_t size;
};

// The program's fixed key material. Without it every effect is "not
// reproduced" and the effects add nothing.
struct EffectKeyMaterial {
  uint8_t image_key[8] = {};
  uint32_t seed_high = 0;
  uint32_t seed_low = 0;
  uint32_t tap_mask = 0;  // tap bits of the shift register's low word
  uint64_t expected_hashes[5] = {};  // gain, mixer, filter, reverb, crosstalk
  bool has_expected_hashes = false;
};

void SetEffectKeyMaterial(const EffectKeyMaterial& key);
EffectKeyMaterial GetEffectKeyMaterial();

constexpr uint32_t kMaxEffects = 64;

// Lays the image out in guest memory and recognises its effects; returns the
// guest address of the new descriptor, 0 when it could not be allocated.
// `location_record` is the game's record whose first u32 is the reverb
// effect index, or 0.
uint32_t LoadEffectsImage(const std::vector<uint8_t>& image, const char* name, uint32_t location_record);

// Resets the effects and recognises the image's effects. Caller holds
// EffectsMutex.
void ParseEffectsImage(const std::vector<uint8_t>& image, uint64_t t,
                       const std::vector<uint32_t>& state_addresses, int32_t reverb_index);

// True when the effect list is non-empty; caller holds EffectsMutex.
bool EffectsLoaded();
// Read without EffectsMutex by the mixer.
bool EffectsLoadedFlag();

void UnscrambleEffectBytes(uint8_t* bytes, size_t count, const uint8_t key[8], const uint8_t second_key[8]);
uint64_t HashEffectCode(const uint8_t* bytes, size_t count);

// Caller holds EffectsMutex.
std::vector<EffectInstance>& EffectInstances();
std::vector<EffectStateBlock>& EffectStateBlocks();
int32_t ReverbEffectIndex();

// Test hook: no image, no effects.
void ResetEffectsForTest();

}  // namespace audio
