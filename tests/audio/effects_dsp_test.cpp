#include "audio/effects_dsp.h"

#include <gtest/gtest.h>

#include "audio/effects_image.h"
#include "audio/reverb.h"
#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

constexpr uint32_t kHalf = 0x00400000;
constexpr uint32_t kMinusHalf = 0x00C00000;

uint32_t BinAddress(uint32_t bin) { return kMixBinDspBase + 32 * bin; }

class EffectsDspTest : public audio_test::AudioTest {
 protected:
  // An effect of `kind` whose state block holds `words` (word i at byte 4 i).
  void AddEffect(EffectKind kind, const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    EffectInstance effect;
    effect.kind = kind;
    effect.state_address = GuestBytes(bytes, 128);
    EffectInstances().push_back(effect);
  }

  // frames x 32 bins; bin b of frame i holds b / 64 + i / 1024.
  static std::vector<float> Ramp(uint32_t frames) {
    std::vector<float> bins(frames * 32);
    for (uint32_t i = 0; i < frames; ++i) {
      for (uint32_t b = 0; b < 32; ++b) bins[i * 32 + b] = b / 64.0f + i / 1024.0f;
    }
    return bins;
  }

  void SetUp() override {
    AudioTest::SetUp();
    lock_.lock();
  }
  void TearDown() override { lock_.unlock(); }

  std::unique_lock<std::mutex> lock_{EffectsMutex(), std::defer_lock};
};

// State words: 0..3 unused, 4 flags, 5.. per kind.
std::vector<uint32_t> State(uint32_t flags, std::initializer_list<uint32_t> rest) {
  std::vector<uint32_t> words = {0, 0, 0, 0, flags};
  words.insert(words.end(), rest);
  return words;
}

TEST_F(EffectsDspTest, CoefficientWords) {
  struct Case {
    uint32_t word;
    float value;
  } cases[] = {{0x00400000, 0.5f}, {0x00C00000, -0.5f}, {0xFF400000, 0.5f}, {0x00800000, -1.0f}, {0, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(DspCoefficient(c.word), c.value) << std::hex << c.word;
}

TEST_F(EffectsDspTest, LowAddressesFoldOntoTheMixBins) {
  EXPECT_EQ(Block(0xC40), Block(0x1440));
  EXPECT_EQ(Block(0xC00), Block(0x1400));
  EXPECT_NE(Block(0xBFF), Block(0x13FF));
}

TEST_F(EffectsDspTest, UnrecognisedEffectsClampTheSpeakerBinsOnly) {
  EffectInstances().push_back(EffectInstance{});
  std::vector<float> bins(33 * 32, 0.25f);
  bins[0] = 3.0f;
  bins[1] = -2.0f;
  bins[6] = 5.0f;
  bins[32 * 32 + 5] = -7.0f;  // frame 32: the second chunk of one frame
  ProcessEffects(bins.data(), 33);
  EXPECT_EQ(bins[0], 1.0f);
  EXPECT_EQ(bins[1], -1.0f);
  EXPECT_EQ(bins[6], 5.0f);
  EXPECT_EQ(bins[32 * 32 + 5], -1.0f);
  EXPECT_EQ(bins[32 * 32 + 4], 0.25f);
}

TEST_F(EffectsDspTest, GainWritesItsOutputsUpToEight) {
  // Input bin 10; outputs 0..7 each from gain 0.5; count 12 uses the first 8.
  std::vector<uint32_t> rest = {BinAddress(10)};
  for (uint32_t j = 0; j < 8; ++j) rest.push_back(j < 6 ? BinAddress(j) : 0x500 + 32 * j);
  rest.push_back(12);
  for (uint32_t j = 0; j < 8; ++j) rest.push_back(kHalf);
  std::vector<uint32_t> words = State(0, {});
  words.insert(words.end(), rest.begin(), rest.end());
  AddEffect(EffectKind::kGain, words);
  std::vector<float> bins = Ramp(40);
  const std::vector<float> before = bins;
  ProcessEffects(bins.data(), 40);
  for (uint32_t i : {0u, 31u, 32u, 39u}) {
    for (uint32_t b = 0; b < 6; ++b) EXPECT_EQ(bins[i * 32 + b], 0.5f * before[i * 32 + 10]) << i << " " << b;
  }
  EXPECT_EQ(Block(0x500 + 32 * 7)[0], 0.5f * before[32 * 32 + 10]);  // the last chunk's first frame

  // Adding mode and a count of 0.
  EffectInstances().clear();
  words[4] = 2;
  words[14] = 1;  // one output: bin 0
  AddEffect(EffectKind::kGain, words);
  bins = before;
  ProcessEffects(bins.data(), 40);
  EXPECT_EQ(bins[32 * 3], before[32 * 3] + 0.5f * before[32 * 3 + 10]);
  EXPECT_EQ(bins[32 * 3 + 1], before[32 * 3 + 1]);
  EffectInstances().clear();
  words[14] = 0;
  AddEffect(EffectKind::kGain, words);
  bins = before;
  ProcessEffects(bins.data(), 40);
  EXPECT_EQ(bins, before);
}

TEST_F(EffectsDspTest, MixerSumsTwoInputs) {
  AddEffect(EffectKind::kMixer, State(0, {BinAddress(8), BinAddress(9), BinAddress(2), kHalf, kMinusHalf}));
  std::vector<float> bins = Ramp(32);
  const std::vector<float> before = bins;
  ProcessEffects(bins.data(), 32);
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(bins[i * 32 + 2], 0.5f * before[i * 32 + 8] + -0.5f * before[i * 32 + 9]) << i;
  }
}

TEST_F(EffectsDspTest, FilterRunsInPlace) {
  // y = 0.5 x + 0.5 x[n-1] on bin 0, with the output block equal to the input.
  AddEffect(EffectKind::kFilter, State(0, {BinAddress(0), BinAddress(0), kHalf, kHalf, 0, 0, 0}));
  std::vector<float> bins(32 * 32, 0.0f);
  bins[0] = 0.5f;
  bins[32] = 0.25f;
  ProcessEffects(bins.data(), 32);
  EXPECT_EQ(bins[0], 0.25f);
  EXPECT_EQ(bins[32], 0.125f + 0.25f);
  EXPECT_EQ(bins[64], 0.125f);
  EXPECT_EQ(bins[96], 0.0f);
}

TEST_F(EffectsDspTest, CrosstalkFeedsEachSideTheOthersDelayedLowPass) {
  // Pair 1: inputs bins 0 and 1, outputs bins 2 and 3, adding the processed signal.
  AddEffect(EffectKind::kCrosstalk, State(2, {BinAddress(0), BinAddress(1), 0x600, 0x620, BinAddress(2),
                                              BinAddress(3), 0x640, 0x660}));
  std::vector<float> bins(32 * 32, 0.0f);
  bins[0] = 0.5f;  // an impulse on the left input
  ProcessEffects(bins.data(), 32);
  EXPECT_EQ(bins[2], 0.5f);
  EXPECT_EQ(bins[3], 0.0f);
  // Eleven samples later the left impulse reaches the right through the low-pass.
  for (uint32_t k = 1; k < 11; ++k) EXPECT_EQ(bins[k * 32 + 3], 0.0f) << k;
  EXPECT_EQ(bins[11 * 32 + 3], -0.0585f * 0.5f);
  EXPECT_EQ(bins[12 * 32 + 3], 0.924f * (-0.0585f * 0.5f));
}

TEST_F(EffectsDspTest, OnlyTheReverbAtTheIndexRuns) {
  ListenerReverb p{};
  p.decay_time = 1.0f;
  p.decay_hf_ratio = 1.0f;
  p.diffusion = 100.0f;
  p.density = 100.0f;
  p.hf_reference = 5000.0f;
  SetReverbParameters(p);
  // Two reverbs from bin 0 into bins 1..4 and 5, 2, 3, 4.
  AddEffect(EffectKind::kReverb, State(0, {BinAddress(0), 0, BinAddress(1), BinAddress(2), BinAddress(3),
                                           BinAddress(4)}));
  AddEffect(EffectKind::kReverb, State(0, {BinAddress(0), 0, BinAddress(5), BinAddress(2), BinAddress(3),
                                           BinAddress(4)}));
  std::vector<float> bins(32 * 32, 0.0f);
  for (uint32_t i = 0; i < 32; ++i) bins[i * 32] = 0.5f;
  ProcessEffects(bins.data(), 32);  // index -1: none runs
  EXPECT_EQ(DspState().counter, 0u);

  const std::vector<EffectInstance> reverbs = EffectInstances();
  ParseEffectsImage({}, 0, {}, 1);  // no effects, reverb index 1
  SetReverbParameters(p);
  EffectInstances() = reverbs;
  ProcessEffects(bins.data(), 32);
  EXPECT_EQ(DspState().counter, 32u);  // one of the two ran
}

TEST_F(EffectsDspTest, AddressesBeyondTheBlockCapShareScratch) {
  for (uint32_t a = 0; a < kMaxDspBlocks + 10; ++a) Block(0x100000 + 32 * a);
  EXPECT_EQ(DspBlockCount(), kMaxDspBlocks);
}

}  // namespace
