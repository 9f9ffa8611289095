/*
 * Turns listener reverb parameters into coefficient records and runs them through a four-branch
 * delay network at half the input rate. SetReverbParameters makes the first record active at once.
 * A later record waits as pending while RunReverb fades the output down by kFadeStep per network
 * step, switches records, and fades back up. Every tap is read before any line is written, so each
 * step works on the previous step's state, and each output is held for two input samples.
 */
#include "audio/reverb.h"

#include <algorithm>
#include <cmath>

namespace audio {
namespace {

constexpr float kNetworkRate = 24000.0f;
constexpr float kInputRate = 48000.0f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kFadeStep = 1.0f / 128.0f;

constexpr float kEarlyTapFractions[4] = {0.1052f, 0.0673f, 0.1737f, 0.2404f};
constexpr int32_t kDiffusionTapOffsets[4] = {0, 58, 134, 232};
constexpr float kEarlyFeedbackSlopes[4] = {0.2469f, 0.2209f, 0.2311f, 0.2608f};
constexpr float kEarlyFeedbackOffsets[4] = {0.003651f, 0.003515f, 0.003673f, 0.003946f};
constexpr float kCascadeFirstFractions[4] = {0.040023f, 0.288186f, 0.603764f, 0.851905f};
constexpr float kCascadeSecondFractions[4] = {0.021224f, 0.37542f, 0.623583f, 0.759229f};
constexpr float kEarlyGainWeights[4] = {0.57f, 0.52f, 0.54f, 0.60f};
constexpr float kEarlyFeedbackGains[4] = {-0.4f, 0.4f, -0.4f, -0.4f};

// Floor4 clears the low two bits (37 gives 36), and Max16 lifts anything under 17 to 16. As a
// result, every tap below is a multiple of four and at least 16.
int32_t Floor4(int32_t x) { return x & ~3; }
int32_t Max16(int32_t x) { return x < 17 ? 16 : x; }

float Clamp1(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < -1.0f) return -1.0f;
  return x;
}

float Db(float mb) { return std::pow(10.0f, mb / 2000.0f); }

// A decay-type filter for an attenuation of x mB per pass.
OnePoleFilter DecayFilter(float x, float hr, float hf_reference) {
  // x is the negative mB loss per pass. A ratio below 1 enlarges the loss at high frequency, and
  // hd is that extra loss: x = -1000 with hr 0.5 gives xh = -2000, so hd = -1000. A loss of -10000
  // mB or more returns the default filter.
  const float xh = hr < 1.0f ? x / hr : x;
  const int32_t e = static_cast<int32_t>(x);
  const int32_t hd = static_cast<int32_t>(xh) - e;
  OnePoleFilter f;
  if (e <= -10000) return f;
  f.g = e == 0 ? -1.0f : Db(static_cast<float>(e));
  if (hd < 0) {
    const float c = std::cos(kTwoPi * hf_reference / kNetworkRate);
    f.a = OnePole(Db(static_cast<float>(2 * hd)), c);
    f.g = Db(static_cast<float>(e)) * (1.0f - f.a);
  }
  return f;
}

}  // namespace

EffectsDspState& DspState() {
  static auto* state = new EffectsDspState;  // used by the output thread until exit
  return *state;
}

void InitEffectsState(EffectsDspState& state) { state = EffectsDspState{}; }

void FreeEffectsState(EffectsDspState& state) {
  // Swapping with empty vectors releases the buffers' memory, which clear() would keep.
  for (int j = 1; j >= 0; --j) std::vector<float>().swap(state.long_lines[j].buffer);
  for (int i = 3; i >= 0; --i) std::vector<float>().swap(state.decay[i].buffer);
  for (int i = 3; i >= 0; --i) std::vector<float>().swap(state.early[i].buffer);
  for (int i = 2; i >= 0; --i) std::vector<float>().swap(state.cascade[i].buffer);
  std::vector<float>().swap(state.input.buffer);
}

float OnePole(float g, float c) {
  // Gives the pole coefficient from g, a squared gain (callers pass Db of twice the mB), at the
  // frequency whose cosine is c. It divides by 1 - g, so g must stay below 1, which the callers'
  // negative mB ensures.
  return (1.0f - g * c - std::sqrt(2.0f * g * (1.0f - c) - g * g * (1.0f - c * c))) / (1.0f - g);
}

ReverbCoefficients ComputeReverbCoefficients(const ListenerReverb& p) {
  ReverbCoefficients r;
  const float dt = std::max(0.1f, p.decay_time);
  const float hr = std::max(0.1f, p.decay_hf_ratio);
  // m is clamped to 1..60, and size is 1 from m = 2.5 up. Below that, (m - 0.8) / 1.7 also meets 1
  // at 2.5, so m = 1 gives about 0.118, or t = 2823 samples.
  const float m = std::clamp((dt - 1.0f) * (2.0f - p.density / 100.0f) * 5.0f, 1.0f, 60.0f);
  const float size = m >= 2.5f ? 1.0f : (m - 0.8f) * 0.5882353f;
  const float df = std::clamp(p.diffusion / 100.0f, 0.0f, 1.0f);

  const int32_t h = static_cast<int32_t>(p.room_hf);
  // Only a negative room_hf gets a pole. Otherwise a = 0 with g = -1, the same value DecayFilter
  // returns for zero loss.
  if (h < 0) {
    const float c = std::cos(kTwoPi * p.hf_reference / kInputRate);
    r.input_filter.a = OnePole(Db(static_cast<float>(2 * h)), c);
    r.input_filter.g = 1.0f - r.input_filter.a;
  } else {
    r.input_filter.a = 0.0f;
    r.input_filter.g = -1.0f;
  }

  // Seconds become samples at the 24 kHz network rate. For example, reflections_delay 0.02 gives
  // 480 + 1 = 481, so reflections_tap is 480.
  const int32_t rd = static_cast<int32_t>(p.reflections_delay * kNetworkRate) + 1;
  const int32_t v = static_cast<int32_t>(p.reverb_delay * kNetworkRate);
  const int32_t t = static_cast<int32_t>(size * kNetworkRate);
  r.reflections_tap = Max16(Floor4(rd));
  for (int i = 0; i < 4; ++i) {
    r.early_taps[i] = Max16(Floor4(Floor4(static_cast<int32_t>(kEarlyTapFractions[i] * v) + 1) + rd));
    r.diffusion_taps[i] = Max16(Floor4(kDiffusionTapOffsets[i] + (rd | 3) + Floor4(v + 1)));
    const int32_t feedback = Floor4(
        static_cast<int32_t>((p.reverb_delay * kEarlyFeedbackSlopes[i] + kEarlyFeedbackOffsets[i]) * kNetworkRate) + 1);
    r.early_feedback_taps[i] =
        Max16(Floor4(std::min(static_cast<int32_t>(kEarlyLineLengths[i]) - 1, feedback) + 3));
  }
  int32_t prev = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t pp = static_cast<int32_t>(kCascadeFirstFractions[i] * size * kNetworkRate) + 1;
    const int32_t q = Floor4(static_cast<int32_t>(kCascadeSecondFractions[i] * size * kNetworkRate) + 1);
    // Each cascade stage's taps are measured from the previous stage's second point. A span of
    // 6000 or more is scaled to fit within 5999.
    const int32_t span = std::max(Floor4(pp), q) - prev;
    if (span >= 6000) {
      const float scale = 5999.0f / static_cast<float>(span);
      r.cascade_taps[i].first =
          Max16(Floor4(static_cast<int32_t>(static_cast<float>(Floor4(pp) - prev) * scale) + 1));
      r.cascade_taps[i].second =
          Max16(Floor4(Floor4(static_cast<int32_t>(static_cast<float>(q - prev) * scale) + 1) + 3));
    } else {
      r.cascade_taps[i].first = Max16(Floor4(pp - prev));
      r.cascade_taps[i].second = Max16(Floor4(q - prev + 3));
    }
    prev = q;
  }
  r.long_tap = Max16(Floor4(std::min(Floor4(t + 1), 23999) + 3));

  const float early = Db(p.reflections + p.room);
  for (int i = 0; i < 4; ++i) r.early_gains[i] = early * kEarlyGainWeights[i];
  r.late_gain = Db(p.reverb + p.room);
  const float signs_a[4] = {df, -df, -df, df};
  const float signs_b[4] = {df, df, -df, -df};
  std::copy(signs_a, signs_a + 4, r.diffusion_signs_a);
  std::copy(signs_b, signs_b + 4, r.diffusion_signs_b);
  r.cascade_gain = df > 0.0f ? 1.0f - df : -1.0f;
  r.cascade_feed = 0.2f * df;

  for (int i = 0; i < 4; ++i) {
    // The loss per pass is -6000 mB times the line's seconds divided by the decay time, so the
    // passes within dt seconds add up to -6000 mB. For example, a 2400-sample line (0.1 s) with dt
    // 2 gives -300 mB per pass over 20 passes.
    const float x = -6000.0f * (static_cast<float>(kDecayLineLengths[i]) / kNetworkRate) / dt;
    r.decay_filters[i] = DecayFilter(x, hr, p.hf_reference);
  }
  const float cascade_x = -6000.0f * (static_cast<float>(t / 4) / kNetworkRate) / dt;
  for (OnePoleFilter& f : r.cascade_filters) f = DecayFilter(cascade_x, hr, p.hf_reference);
  const float long_x = -6000.0f * (static_cast<float>(t) / kNetworkRate) / dt;
  for (OnePoleFilter& f : r.long_filters) f = DecayFilter(long_x, hr, p.hf_reference);
  return r;
}

void SetReverbParameters(EffectsDspState& state, const ListenerReverb& p) {
  const ReverbCoefficients r = ComputeReverbCoefficients(p);
  if (!state.has_coefficients) {
    // The first record goes live with no fade. A record arriving during a fade replaces the
    // pending one, and the fade continues.
    state.active = r;
  } else {
    state.pending = r;
    state.pending_set = true;
  }
  state.has_coefficients = true;
}

void SetReverbParameters(const ListenerReverb& p) { SetReverbParameters(DspState(), p); }

void RunReverb(EffectsDspState& s, const float* in, float* const out[4], uint32_t n) {
  if (!s.has_coefficients) return;
  for (uint32_t k = 0; k < n; ++k) {
    ReverbCoefficients& c = s.active;
    // The input filter runs at the full rate on half the input, but the network reads its state
    // only on even samples.
    c.input_filter.Step(0.5f * in[k]);
    const uint32_t before = s.counter++;
    // Network steps run on even counts only. Fading fully out takes 128 steps, which is 256 input
    // samples, about 5.3 ms at 48 kHz.
    if ((before & 1) == 0) {
      if (s.pending_set) {
        s.fade_level -= kFadeStep;
        if (s.fade_level <= 0.0f) {
          s.active = s.pending;
          s.pending_set = false;
          s.fade_level = 0.0f;
        }
      } else {
        s.fade_level = std::min(1.0f, s.fade_level + kFadeStep);
      }
      // After a switch, c already holds the new record.
      float e[4], sfb[4], f[4], y[4], q[4], v[4];
      const float refl = s.input.Tap(static_cast<uint32_t>(c.reflections_tap));
      for (int i = 0; i < 4; ++i) {
        e[i] = s.input.Tap(static_cast<uint32_t>(c.early_taps[i]));
        sfb[i] = s.early[i].Tap(static_cast<uint32_t>(c.early_feedback_taps[i]));
        f[i] = s.input.Tap(static_cast<uint32_t>(c.diffusion_taps[i]));
        y[i] = s.decay[i].Tap(s.decay[i].Length());
      }
      float z[2];
      for (int j = 0; j < 2; ++j) z[j] = s.long_lines[j].Tap(static_cast<uint32_t>(c.long_tap));
      float pf[4], ps[4];
      for (int i = 0; i < 4; ++i) {
        const DelayLine& line = i == 0 ? s.input : s.cascade[i - 1];
        pf[i] = line.Tap(static_cast<uint32_t>(c.cascade_taps[i].first));
        ps[i] = line.Tap(static_cast<uint32_t>(c.cascade_taps[i].second));
      }
      // Each early branch sums its own tap, the shared reflections tap, and its feedback line.
      // Each late branch mixes its decay line with two diffusion taps and the shared term h.
      for (int i = 0; i < 4; ++i) q[i] = e[i] + refl + kEarlyFeedbackGains[i] * sfb[i];
      const float* da = c.diffusion_signs_a;
      const float* db = c.diffusion_signs_b;
      v[0] = y[0] + da[0] * f[0] + da[1] * f[1];
      v[1] = y[1] + da[2] * f[2] + da[3] * f[3];
      v[2] = y[2] + db[0] * f[0] + db[1] * f[1];
      v[3] = y[3] + db[2] * f[2] + db[3] * f[3];
      const float g0 = ps[0] + pf[1] + pf[2] + ps[3];
      const float g1 = pf[0] + ps[1] + ps[2] + pf[3];
      const float g = g0 + g1;
      const float h = -0.5f * (v[0] + v[1] + v[2] + v[3]);

      for (int i = 0; i < 4; ++i) {
        s.early[i].Write(q[i]);
        s.decay[i].Write(c.decay_filters[i].Step(v[i] + h + c.cascade_feed * g));
      }
      s.input.Write(c.input_filter.state);
      for (int i = 0; i < 3; ++i) s.cascade[i].Write(c.cascade_filters[i].Step(ps[i]));
      const float w[2] = {c.cascade_gain * g0 + z[0], c.cascade_gain * g1 + z[1]};
      for (int j = 0; j < 2; ++j) s.long_lines[j].Write(c.long_filters[j].Step(w[j]));
      for (int i = 0; i < 4; ++i) {
        // Outputs 0 and 1 take half of w[0], and outputs 2 and 3 take half of w[1]. The fade level
        // scales the held value.
        const float o = c.early_gains[i] * q[i] + c.late_gain * v[i] + 0.5f * c.late_gain * w[i < 2 ? 0 : 1];
        s.held[i] = s.fade_level * o;
      }
    }
    // Odd samples reuse the last held values, and each sum is clamped to -1..1.
    for (int i = 0; i < 4; ++i) out[i][k] = Clamp1(out[i][k] + s.held[i]);
  }
}

void RunReverb(const float* in, float* out0, float* out1, float* out2, float* out3, uint32_t n) {
  float* const out[4] = {out0, out1, out2, out3};
  RunReverb(DspState(), in, out, n);
}

}  // namespace audio
