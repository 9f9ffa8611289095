/*
 * Exercises the effects-image loader and its helpers: the byte unscrambler, the code hash,
 * placement of descriptors and state blocks in guest memory, rejection of short or inconsistent
 * images, the 64-effect cap, kind recognition from key material, and the DSP reset on each load.
 * Images come from BuildEffectsImage. Results are read back through guest-memory reads and through
 * the effects globals, taken under EffectsMutex.
 */
#include "audio/effects_image.h"

#include <gtest/gtest.h>

#include "audio/effects_dsp.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/effects_fixture.h"

namespace {

using namespace audio;
using audio_test::BuildEffectsImage;
using audio_test::EffectSpec;

class EffectsImageTest : public audio_test::AudioTest {
 protected:
  // Puts default key material back after every test, so key material installed by one test cannot
  // make effects recognisable in the next.
  void TearDown() override { SetEffectKeyMaterial({}); }

  // The check is non-fatal: a zero descriptor address is flagged but still returned to the caller.
  uint32_t Load(const std::vector<uint8_t>& image, uint32_t location = 0) {
    const uint32_t descriptor = LoadEffectsImage(image, "test", location);
    EXPECT_NE(descriptor, 0u);
    return descriptor;
  }
  uint32_t Word(uint32_t address) { return kernel::ReadGuestU32(address); }
};

TEST_F(EffectsImageTest, UnscrambleVectors) {
  EffectKeyMaterial key;
  key.seed_high = 0x80000001;
  key.seed_low = 0xFF;
  key.tap_mask = 1;
  SetEffectKeyMaterial(key);
  const uint8_t k[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t p[8] = {5, 9, 0, 0, 0, 0, 0, 0};
  uint8_t bytes[2] = {0x10, 0x20};
  UnscrambleEffectBytes(bytes, 2, k, p);
  EXPECT_EQ(bytes[0], 0x7D);
  EXPECT_EQ(bytes[1], 0x1F);
  // The register starts from the seeds on every call.
  uint8_t again[2] = {0x10, 0x20};
  UnscrambleEffectBytes(again, 2, k, p);
  EXPECT_EQ(again[0], 0x7D);

  // With default key material the test expects key byte 0 XORed with the input byte less 15, so 3
  // ^ 1 = 2.
  SetEffectKeyMaterial({});
  uint8_t plain[1] = {0x10};
  UnscrambleEffectBytes(plain, 1, k, p);
  EXPECT_EQ(plain[0], 3 ^ (0x10 - 15));
}

TEST_F(EffectsImageTest, HashIsFnv1aWithoutBytesFourToSeven) {
  const uint8_t a[1] = {'a'};
  // A single byte checks the plain 64-bit FNV-1a value of "a".
  EXPECT_EQ(HashEffectCode(a, 1), 0xAF63DC4C8601EC8Cull);
  std::vector<uint8_t> code(12);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
  const uint64_t base = HashEffectCode(code.data(), code.size());
  // Bytes 4 to 7 are excluded from the hash, so flipping any of them leaves it unchanged, while
  // flipping neighbours 3 and 8 changes it.
  for (size_t at : {4, 5, 6, 7}) {
    std::vector<uint8_t> changed = code;
    changed[at] ^= 0xFF;
    EXPECT_EQ(HashEffectCode(changed.data(), changed.size()), base) << at;
  }
  for (size_t at : {3, 8}) {
    std::vector<uint8_t> changed = code;
    changed[at] ^= 0xFF;
    EXPECT_NE(HashEffectCode(changed.data(), changed.size()), base) << at;
  }
}

TEST_F(EffectsImageTest, DescriptorAndBlocksInGuestMemory) {
  EffectSpec e;
  e.code = {1, 2, 3, 4, 5};
  e.state = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};  // size 10 still gets 64 zeroed bytes
  // Counts 2 and 3 push the descriptor table five words further into the image; the loader must
  // skip them.
  const std::vector<uint8_t> image = BuildEffectsImage({e}, 2, 3);
  const uint32_t d = Load(image);
  // The guest descriptor mirrors the image: count, marker word, then effect 0's code size at +12,
  // state size at +20 and a zero at +28.
  EXPECT_EQ(Word(d), 1u);
  EXPECT_EQ(Word(d + 4), 0xABCD0001u);
  EXPECT_EQ(Word(d + 12), 5u);
  EXPECT_EQ(Word(d + 20), 10u);
  EXPECT_EQ(Word(d + 28), 0u);
  // The state pointer leads to a guest copy; byte 9 is the last data byte, which is 0, and byte 63
  // is zeroed padding.
  const uint32_t state = Word(d + 16);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(state), 9);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(state + 9), 0);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(state + 63), 0);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(Word(d + 8)), 0);  // only block 1 is copied
  std::lock_guard lock(EffectsMutex());
  ASSERT_EQ(EffectStateBlocks().size(), 1u);
  EXPECT_EQ(EffectStateBlocks()[0].address, state);
  EXPECT_EQ(EffectStateBlocks()[0].size, 10u);
  EXPECT_EQ(EffectInstances()[0].state_address, state);
}

TEST_F(EffectsImageTest, ShortImagesGiveEmptyDescriptors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"empty", {}},
      {"shorter than count A", std::vector<uint8_t>(2055, 0xFF)},
      {"counts beyond the image", [] {
         // A valid one-effect image whose counts are overwritten afterwards, so only the counts
         // make it invalid.
         std::vector<uint8_t> image = BuildEffectsImage({EffectSpec{}});
         audio_test::PutU32(image, 2052, 0xFFFFFFFF);
         // 0xFFFFFFFF + 0x40000001 leaves 0x40000000 after wrapping.
         audio_test::PutU32(image, 2060, 0x40000001);  // A + B wraps in 32 bits
         return image;
       }()},
  };
  for (const Case& c : cases) {
    // Each rejected image still yields a non-zero descriptor address, whose first two words read
    // 0, and the loaded flag stays clear.
    const uint32_t d = Load(c.image);
    EXPECT_EQ(Word(d), 0u) << c.name;
    EXPECT_EQ(Word(d + 4), 0u) << c.name;
    EXPECT_FALSE(EffectsLoadedFlag()) << c.name;
  }
}

TEST_F(EffectsImageTest, EffectCountIsClampedTo64) {
  std::vector<EffectSpec> effects(100);
  std::vector<uint8_t> image = BuildEffectsImage(effects);
  // The key table of 64 effects starts right after the 64th descriptor.
  const uint32_t d = Load(image);
  EXPECT_EQ(Word(d), 64u);
  std::lock_guard lock(EffectsMutex());
  EXPECT_EQ(EffectInstances().size(), 64u);
  EXPECT_EQ(EffectStateBlocks().size(), 64u);
}

TEST_F(EffectsImageTest, RecognisesKindsAndKeepsIndices) {
  std::vector<EffectSpec> effects(4);
  effects[0].code = {0x10, 0x22, 0x35, 0x47, 0x59, 0x6B, 0x7D, 0x8F, 0x91};
  effects[1].code = {};  // size 0: not reproduced, keeps its place
  effects[2].code = {0xA0, 0xB1, 0xC2};
  effects[3].code = {0x01, 0x02, 0x03, 0x04, 0x05};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) effects[i].key[k] = static_cast<uint8_t>(31 * i + 7 * k + 3);
  }
  // Kind 1 becomes kGain and kind 4 becomes kReverb; 0 leaves effects 1 and 3 without an expected
  // hash.
  SetEffectKeyMaterial(audio_test::KeyMaterialFor(effects, {1, 0, 4, 0}));
  const uint32_t location = GuestBytes({2, 0, 0, 0});
  Load(BuildEffectsImage(effects), location);
  std::lock_guard lock(EffectsMutex());
  ASSERT_EQ(EffectInstances().size(), 4u);
  EXPECT_EQ(EffectInstances()[0].kind, EffectKind::kGain);
  EXPECT_EQ(EffectInstances()[1].kind, EffectKind::kNotReproduced);
  EXPECT_EQ(EffectInstances()[2].kind, EffectKind::kReverb);
  EXPECT_EQ(EffectInstances()[3].kind, EffectKind::kNotReproduced);
  // The reverb index is the reverb effect's position in the instance list, 2 here.
  EXPECT_EQ(ReverbEffectIndex(), 2);
  EXPECT_TRUE(EffectsLoadedFlag());
}

TEST_F(EffectsImageTest, WithoutKeyMaterialNothingIsRecognisedButEffectsAreLoaded) {
  EffectSpec e;
  e.code = {1, 2, 3};
  Load(BuildEffectsImage({e}));
  EXPECT_TRUE(EffectsLoadedFlag());
  std::lock_guard lock(EffectsMutex());
  EXPECT_EQ(EffectInstances()[0].kind, EffectKind::kNotReproduced);
  EXPECT_EQ(ReverbEffectIndex(), -1);
}

TEST_F(EffectsImageTest, StateBlockBeyondTheImageIsListedButNotCopied) {
  EffectSpec e;
  e.state = {1, 2, 3, 4};
  std::vector<uint8_t> image = BuildEffectsImage({e});
  // With both counts 0, t = 2072 and effect 0's descriptor sits at 2080, so its state-size word is
  // at 2080 + 12 = 2092.
  audio_test::PutU32(image, 2072 + 20, 1000);  // block 1 size runs past the end
  const uint32_t d = Load(image);
  EXPECT_EQ(Word(d + 20), 1000u);
  // The state block is allocated but reads 0, because nothing was copied from the image.
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(Word(d + 16)), 0);
  std::lock_guard lock(EffectsMutex());
  ASSERT_EQ(EffectStateBlocks().size(), 1u);
  EXPECT_EQ(EffectStateBlocks()[0].size, 1000u);
}

TEST_F(EffectsImageTest, ImageTooShortForItsKeyTableHasNoEffects) {
  std::vector<uint8_t> image = BuildEffectsImage({EffectSpec{}});
  image.resize(2072 + 8 + 32 + 4);  // half of the key table
  const uint32_t d = Load(image);
  // The descriptor count is still written, but with only half a key table no effect is loaded.
  EXPECT_EQ(Word(d), 1u);
  EXPECT_FALSE(EffectsLoadedFlag());
}

TEST_F(EffectsImageTest, ALoadResetsTheDspState) {
  Load(BuildEffectsImage({EffectSpec{}}));
  {
    std::lock_guard lock(EffectsMutex());
    // Touching address 0x100 allocates one DSP block; the second load must drop it.
    Block(0x100)[0] = 1.0f;
    EXPECT_EQ(DspBlockCount(), 1u);
  }
  Load(BuildEffectsImage({EffectSpec{}}));
  std::lock_guard lock(EffectsMutex());
  EXPECT_EQ(DspBlockCount(), 0u);
}

}  // namespace
