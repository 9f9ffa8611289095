/*
 * Checks the listener reverb in three layers: DelayLine tap addressing, the coefficients
 * ComputeReverbCoefficients derives from a ListenerReverb record, and how RunReverb and
 * SetReverbParameters play and cross-fade parameter sets. Typical gives one fixed record that most
 * cases copy before changing a field or two. The run tests keep one EffectsDspState per test,
 * initialised in SetUp, and drive it with constant input.
 */
#include "audio/reverb.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace audio;

// Levels are in millibels and delays in seconds; the worked taps below scale the delays by 24000
// samples per second.
ListenerReverb Typical() {
  ListenerReverb p{};
  p.room = -1000;
  p.room_hf = -100;
  p.decay_time = 1.49f;
  p.decay_hf_ratio = 0.83f;
  p.reflections = -2602;
  p.reflections_delay = 0.007f;
  p.reverb = 200;
  p.reverb_delay = 0.011f;
  p.diffusion = 100;
  p.density = 100;
  p.hf_reference = 5000;
  return p;
}

TEST(DelayLineTest, TapsCountBackFromTheWritePosition) {
  DelayLine line(4);
  for (float v : {1.0f, 2.0f, 3.0f}) line.Write(v);
  // Tap(1) is the newest sample, and slots never written read as 0.
  EXPECT_EQ(line.Tap(1), 3.0f);
  EXPECT_EQ(line.Tap(3), 1.0f);
  EXPECT_EQ(line.Tap(4), 0.0f);  // the oldest sample
  EXPECT_EQ(line.Tap(5), 3.0f);  // modulo the length
  line.Write(4.0f);
  // The fourth write fills that unwritten slot, so four back now reaches the first value.
  EXPECT_EQ(line.Tap(4), 1.0f);
}

TEST(ReverbCoefficientsTest, TapsAreAtLeastSixteen) {
  ListenerReverb p = Typical();
  p.reflections_delay = 0;
  p.reverb_delay = 0;
  const ReverbCoefficients r = ComputeReverbCoefficients(p);
  // Zero delays would put these taps under 16, but every tap is held at 16 or more and the early
  // feedback taps stay multiples of 4.
  EXPECT_EQ(r.reflections_tap, 16);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.early_taps[i], 16) << i;
    EXPECT_GE(r.diffusion_taps[i], 16) << i;
    EXPECT_EQ(r.early_feedback_taps[i] % 4, 0) << i;
    EXPECT_GE(r.cascade_taps[i].first, 16) << i;
    EXPECT_GE(r.cascade_taps[i].second, 16) << i;
  }
  // (r OR 3) + floor4(v + 1) with r = 1, v = 0: 3, so offset 0 gives 16 and 232 gives 232.
  EXPECT_EQ(r.diffusion_taps[0], 16);
  EXPECT_EQ(r.diffusion_taps[3], 232);
}

TEST(ReverbCoefficientsTest, WorkedTaps) {
  const ReverbCoefficients r = ComputeReverbCoefficients(Typical());
  // r = int(0.007 x 24000) + 1 = 169, v = int(0.011 x 24000) = 264.
  EXPECT_EQ(r.reflections_tap, 168);
  EXPECT_EQ(r.early_taps[0], 196);   // floor4(floor4(27 + 1) + 169)
  EXPECT_EQ(r.diffusion_taps[1], 492);  // floor4(58 + 171 + 264)
  // M = 2.45: size 0.97059, t = 23294, long tap floor4(floor4(23295) + 3).
  EXPECT_EQ(r.long_tap, 23292);
}

TEST(ReverbCoefficientsTest, DecayTimeDensityAndSize) {
  ListenerReverb p = Typical();
  p.decay_time = 0.05f;
  ListenerReverb q = p;
  q.decay_time = 0.1f;
  const ReverbCoefficients a = ComputeReverbCoefficients(p);
  const ReverbCoefficients b = ComputeReverbCoefficients(q);
  // Both decay times give M = 1, as the comment below works out, so the long tap and the decay
  // filters come out the same.
  EXPECT_EQ(a.long_tap, b.long_tap);
  EXPECT_EQ(a.decay_filters[0].g, b.decay_filters[0].g);
  // M = 1 gives size (1 - 0.8) x 0.5882353: t = int(0.1176 x 24000) = 2823,
  // long tap floor4(floor4(2824) + 3).
  EXPECT_EQ(a.long_tap, 2824);

  p.decay_time = 20;
  p.density = 0;
  // 24000 taps is one second at the delays' scale of 24000 samples per second.
  EXPECT_EQ(ComputeReverbCoefficients(p).long_tap, 24000);  // M = 60, size 1
}

TEST(ReverbCoefficientsTest, SignFlipsAndSilentFilters) {
  ListenerReverb p = Typical();
  p.diffusion = 0;
  p.room_hf = 0;
  p.decay_time = 1e9f;  // attenuation rounds to 0 mB
  p.decay_hf_ratio = 1.0f;
  ReverbCoefficients r = ComputeReverbCoefficients(p);
  // Zero diffusion gives a cascade gain of -1 with no feed. With no high-frequency cut and a 0 mB
  // loss, the input and decay filters hold a = 0 and g = -1, so the stored sign is checked as
  // well.
  EXPECT_EQ(r.cascade_gain, -1.0f);
  EXPECT_EQ(r.cascade_feed, 0.0f);
  EXPECT_EQ(r.input_filter.a, 0.0f);
  EXPECT_EQ(r.input_filter.g, -1.0f);
  EXPECT_EQ(r.decay_filters[0].g, -1.0f);
  EXPECT_EQ(r.decay_filters[0].a, 0.0f);

  p = Typical();
  // A density far above 100 with a short decay gives size 1: the long lines
  // then lose -60000 mB per pass.
  p.decay_time = 0.1f;
  p.density = 1000;
  r = ComputeReverbCoefficients(p);
  EXPECT_EQ(r.long_filters[0].a, 0.0f);
  EXPECT_EQ(r.long_filters[0].g, 0.0f);
}

TEST(ReverbCoefficientsTest, GainsFromTheRecord) {
  ListenerReverb p = Typical();
  p.room = 0;
  p.reflections = 0;
  p.reverb = 0;
  p.diffusion = 50;
  const ReverbCoefficients r = ComputeReverbCoefficients(p);
  const float weights[4] = {0.57f, 0.52f, 0.54f, 0.60f};
  // With every level at 0 mB, the early gains are the bare per-line weights and the late gain is
  // 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.early_gains[i], weights[i]) << i;
  EXPECT_EQ(r.late_gain, 1.0f);
  // Half diffusion gives a cascade gain of 0.5 and a feed of 0.1, against -1 and 0 at zero
  // diffusion above.
  EXPECT_EQ(r.cascade_gain, 0.5f);
  EXPECT_EQ(r.cascade_feed, 0.1f);
  const float a[4] = {0.5f, -0.5f, -0.5f, 0.5f};
  const float b[4] = {0.5f, 0.5f, -0.5f, -0.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.diffusion_signs_a[i], a[i]);
    EXPECT_EQ(r.diffusion_signs_b[i], b[i]);
  }
}

class ReverbRunTest : public testing::Test {
 protected:
  void SetUp() override { InitEffectsState(state); }

  // Runs `n` samples of a constant input; returns output 0.
  std::vector<float> Run(uint32_t n, float input = 0.5f) {
    // RunReverb writes four outputs; only the first is returned, and the other three just need
    // buffers.
    std::vector<float> in(n, input), o0(n, 0.0f), o1(n, 0.0f), o2(n, 0.0f), o3(n, 0.0f);
    float* const out[4] = {o0.data(), o1.data(), o2.data(), o3.data()};
    RunReverb(state, in.data(), out, n);
    return o0;
  }

  EffectsDspState state;
};

TEST_F(ReverbRunTest, SilentBeforeTheFirstParameters) {
  const std::vector<float> out = Run(64);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  // Until parameters are set, the counter does not advance.
  EXPECT_EQ(state.counter, 0u);
}

TEST_F(ReverbRunTest, FirstParametersPlayAtFullLevelAndChangesFade) {
  SetReverbParameters(state, Typical());
  // The first set takes effect at once, with nothing left pending.
  EXPECT_FALSE(state.pending_set);
  Run(64);
  EXPECT_EQ(state.fade_level, 1.0f);
  SetReverbParameters(state, Typical());
  EXPECT_TRUE(state.pending_set);
  Run(2);  // one network step
  // Each step lowers the level by 1/128 while a set is pending.
  EXPECT_EQ(state.fade_level, 1.0f - 1.0f / 128.0f);
  Run(254);  // 128 steps in all: the switch
  EXPECT_FALSE(state.pending_set);
  // After 2 + 254 = 256 samples, or 128 steps, the level is 0 and the pending set has replaced the
  // old one.
  EXPECT_EQ(state.fade_level, 0.0f);
  Run(256);
  // 128 more steps fade the new set back up to full level.
  EXPECT_EQ(state.fade_level, 1.0f);
}

TEST_F(ReverbRunTest, SkippedSamplesRepeatTheHeldOutputAcrossChunks) {
  SetReverbParameters(state, Typical());
  Run(2000);  // let the network fill so the held outputs are not zero
  // An even counter means the next sample is computed and the one after is skipped. The skipped
  // sample repeats the held output even though it arrives in a separate Run call.
  ASSERT_EQ(state.counter % 2, 0u);
  const std::vector<float> first = Run(1);
  EXPECT_EQ(state.counter % 2, 1u);
  const std::vector<float> second = Run(1);
  EXPECT_NE(first[0], 0.0f);
  EXPECT_EQ(second[0], first[0]);
}

}  // namespace
