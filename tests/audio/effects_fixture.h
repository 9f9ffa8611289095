/*
 * Builds synthetic effects images byte by byte, plus matching key material, so tests can drive the
 * image loader. BuildEffectsImage writes a header with two counts and the skipped words they
 * cover. It then lays out a descriptor table and a key table, and appends each effect's code and
 * state, filling in offsets as the data grows. KeyMaterialFor installs fixed key material and
 * derives per-effect expected hashes from the same specs. PutU32 underlies every write and grows
 * the image when needed.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/effects_image.h"

namespace audio_test {

// One effect's code and state payloads and the 8 key-table bytes stored for it; empty vectors give
// zero-size entries.
struct EffectSpec {
  std::vector<uint8_t> code;
  std::vector<uint8_t> state;
  uint8_t key[8] = {};
};

// Zero-extends the image when it is shorter than at + 4, so later offsets can be written before
// earlier data exists; the value goes in host byte order.
inline void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  if (image.size() < at + 4) image.resize(at + 4, 0);
  std::memcpy(image.data() + at, &v, 4);
}

// An effects image: counts A and B, their skipped words, the effect count,
// the descriptor word 0xABCD0001, the descriptors, the (scrambled) key table,
// then each effect's code and state bytes.
inline std::vector<uint8_t> BuildEffectsImage(const std::vector<EffectSpec>& effects, uint32_t a = 0,
                                              uint32_t b = 0) {
  std::vector<uint8_t> image(2072, 0);
  PutU32(image, 2052, a);
  PutU32(image, 2060, b);
  // The descriptor table starts after one skipped word per unit of a + b; with a = 2 and b = 3 it
  // starts at 2092.
  const size_t t = 2072 + 4 * size_t{a + b};
  const size_t n = effects.size();
  PutU32(image, t, static_cast<uint32_t>(n));
  PutU32(image, t + 4, 0xABCD0001);
  // Each effect takes 32 descriptor bytes and 8 key bytes, so payloads begin at t + 8 + 40 n; data
  // then tracks the running payload offset.
  size_t data = t + 8 + 40 * n;
  image.resize(data, 0);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(image.data() + t + 8 + 32 * n + 8 * i, effects[i].key, 8);
    // Descriptor i holds code offset, code size, state offset and state size at +0, +4, +8 and
    // +12; its other 16 bytes stay zero.
    PutU32(image, t + 8 + 32 * i, static_cast<uint32_t>(data));
    PutU32(image, t + 12 + 32 * i, static_cast<uint32_t>(effects[i].code.size()));
    image.insert(image.end(), effects[i].code.begin(), effects[i].code.end());
    data += effects[i].code.size();
    PutU32(image, t + 16 + 32 * i, static_cast<uint32_t>(data));
    PutU32(image, t + 20 + 32 * i, static_cast<uint32_t>(effects[i].state.size()));
    image.insert(image.end(), effects[i].state.begin(), effects[i].state.end());
    data += effects[i].state.size();
  }
  return image;
}

// Test key material under which effect i of `effects` hashes to the kind
// `kinds[i]` (0 leaves it unrecognised).
inline audio::EffectKeyMaterial KeyMaterialFor(const std::vector<EffectSpec>& effects,
                                               const std::vector<int>& kinds) {
  audio::EffectKeyMaterial key;
  for (int i = 0; i < 8; ++i) key.image_key[i] = static_cast<uint8_t>(0x11 * (i + 1));
  key.seed_high = 0x12345678;
  key.seed_low = 0x9ABCDEF0;
  key.tap_mask = 0x80200003;
  key.has_expected_hashes = true;
  audio::SetEffectKeyMaterial(key);
  std::vector<uint8_t> table;
  for (const EffectSpec& e : effects) table.insert(table.end(), e.key, e.key + 8);
  // The key table is unscrambled in place with the image key as both key arguments, and entry i
  // then keys effect i's code.
  audio::UnscrambleEffectBytes(table.data(), table.size(), key.image_key, key.image_key);
  for (size_t i = 0; i < effects.size(); ++i) {
    if (kinds[i] == 0) continue;
    std::vector<uint8_t> code = effects[i].code;
    audio::UnscrambleEffectBytes(code.data(), code.size(), key.image_key, table.data() + 8 * i);
    // Slot kinds[i] - 1 receives the hash, so kind 1 fills slot 0; a later effect with the same
    // kind overwrites an earlier one.
    key.expected_hashes[kinds[i] - 1] = audio::HashEffectCode(code.data(), code.size());
  }
  return key;
}

}  // namespace audio_test
