#pragma once

#include <cstdint>
#include <vector>

// The reverb effect: a network of 14 delay lines running at 24 kHz on every
// second sample of the 48 kHz mix, driven by the game's I3DL2 listener
// reverb parameters. A parameter change fades out, switches and fades in.

namespace audio {

struct DelayLine {
  std::vector<float> buffer;
  uint32_t position = 0;

  explicit DelayLine(uint32_t length = 1) : buffer(length, 0.0f) {}
  uint32_t Length() const { return static_cast<uint32_t>(buffer.size()); }
  void Write(float v) {
    buffer[position] = v;
    position = (position + 1) % Length();
  }
  // The sample written t steps ago; a multiple of the length gives the oldest.
  float Tap(uint32_t t) const { return buffer[(position + Length() - t % Length()) % Length()]; }
};

// state = a state + g x + 1e-20; the output is the new state.
struct OnePoleFilter {
  float a = 0.0f;
  float g = 0.0f;
  float state = 0.0f;
  float Step(float x) {
    state = a * state + g * x + 1e-20f;
    return state;
  }
};

struct TapPair {
  int32_t first = 0;
  int32_t second = 0;
};

struct ReverbCoefficients {
  int32_t reflections_tap = 0;
  int32_t early_taps[4] = {};
  int32_t diffusion_taps[4] = {};
  TapPair cascade_taps[4] = {};
  int32_t early_feedback_taps[4] = {};
  int32_t long_tap = 0;
  float early_gains[4] = {};
  float late_gain = 0.0f;
  float diffusion_signs_a[4] = {};
  float diffusion_signs_b[4] = {};
  float cascade_gain = 0.0f;
  float cascade_feed = 0.0f;
  OnePoleFilter input_filter;  // runs at 48 kHz; its g is the reverb's input coefficient b
  OnePoleFilter cascade_filters[3];
  OnePoleFilter decay_filters[4];
  OnePoleFilter long_filters[2];
};

// The I3DL2 listener parameters, in their order.
struct ListenerReverb {
  float room;             // mB
  float room_hf;          // mB
  float room_rolloff;     // not used
  float decay_time;       // s
  float decay_hf_ratio;
  float reflections;      // mB
  float reflections_delay;  // s
  float reverb;           // mB
  float reverb_delay;     // s
  float diffusion;        // %
  float density;          // %
  float hf_reference;     // Hz
};

constexpr uint32_t kInputLineLength = 6000;
constexpr uint32_t kEarlyLineLengths[4] = {680, 612, 640, 720};
constexpr uint32_t kDecayLineLengths[4] = {1392, 1684, 2044, 2476};
constexpr uint32_t kLongLineLength = 24000;

struct EffectsDspState {
  DelayLine input{kInputLineLength};
  DelayLine cascade[3] = {DelayLine(6000), DelayLine(6000), DelayLine(6000)};  // lines 1..3
  DelayLine early[4] = {DelayLine(680), DelayLine(612), DelayLine(640), DelayLine(720)};
  DelayLine decay[4] = {DelayLine(1392), DelayLine(1684), DelayLine(2044), DelayLine(2476)};
  DelayLine long_lines[2] = {DelayLine(kLongLineLength), DelayLine(kLongLineLength)};
  ReverbCoefficients active;
  ReverbCoefficients pending;
  bool has_coefficients = false;
  bool pending_set = false;
  float fade_level = 1.0f;
  float held[4] = {};
  uint32_t counter = 0;
};

// The global state; caller holds EffectsMutex.
EffectsDspState& DspState();
// Zeroed lines, no coefficients, fade level 1, counter 0.
void InitEffectsState(EffectsDspState& state);
void FreeEffectsState(EffectsDspState& state);

float OnePole(float g, float c);
ReverbCoefficients ComputeReverbCoefficients(const ListenerReverb& p);
// Stores new coefficients (active at first, then pending behind a fade).
// Caller holds EffectsMutex.
void SetReverbParameters(const ListenerReverb& p);
void SetReverbParameters(EffectsDspState& state, const ListenerReverb& p);

// Samples 0..n-1 of one chunk; outputs are added to.
void RunReverb(const float* in, float* out0, float* out1, float* out2, float* out3, uint32_t n);
void RunReverb(EffectsDspState& state, const float* in, float* const out[4], uint32_t n);

}  // namespace audio
