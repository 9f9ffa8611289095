/*
 * Runs the recognised effects natively on the mixer's bins, using a map of 32-float blocks keyed
 * by DSP address. ProcessEffects copies the 32 mix bins into their blocks in chunks of up to 32
 * frames, runs each EffectInstance in list order, and copies bins 0 to 5 back. Each effect finds
 * its flags, inputs, outputs and coefficients by reading words of its state block in guest memory,
 * so game writes to that block apply from the next chunk. Filter and crosstalk history lives in
 * the instance's work array and carries across chunks and calls.
 */
#include "audio/effects_dsp.h"

#include <algorithm>
#include <bit>

#include "audio/effects_image.h"
#include "audio/reverb.h"
#include "kernel/guest_access.h"

namespace audio {
namespace {

// DSP addresses are 24 bits; a state word may carry other bits above them.
constexpr uint32_t kAddressMask = 0xFFFFFF;
// When state word 16 has this bit set, an effect adds into its output block instead of overwriting
// it.
constexpr uint32_t kFlagAdd = 2;
constexpr uint32_t kCrosstalkDelay = 11;
constexpr float kCrosstalkInput = -0.0585f;
constexpr float kCrosstalkFeedback = 0.924f;

struct DspMemory {
  std::map<uint32_t, DspBlock> blocks;
  DspBlock scratch{};
};

DspMemory& Memory() {
  static auto* memory = new DspMemory;  // used by the output thread until exit
  return *memory;
}

float Clamp1(float x) {
  if (x > 1.0f) return 1.0f;
  if (x < -1.0f) return -1.0f;
  return x;
}

// A word of the effect's state block in guest memory.
uint32_t StateWord(const EffectInstance& effect, uint32_t offset) {
  return kernel::ReadGuestU32(effect.state_address + offset);
}

float* StateBlock(const EffectInstance& effect, uint32_t offset) {
  // The block is made on first use, so an address never written before reads as zeros.
  return Block(StateWord(effect, offset) & kAddressMask);
}

void RunGain(const EffectInstance& effect, uint32_t n) {
  const bool add = StateWord(effect, 16) & kFlagAdd;
  const float* in = StateBlock(effect, 20);
  // Word 56 gives the output count, capped at 8; output j's block address is at 24+4j and its gain
  // at 60+4j.
  const uint32_t count = std::min<uint32_t>(StateWord(effect, 56) & kAddressMask, 8);
  for (uint32_t j = 0; j < count; ++j) {
    float* out = StateBlock(effect, 24 + 4 * j);
    const float g = DspCoefficient(StateWord(effect, 60 + 4 * j));
    for (uint32_t k = 0; k < n; ++k) out[k] = Clamp1(add ? out[k] + g * in[k] : g * in[k]);
  }
}

void RunMixer(const EffectInstance& effect, uint32_t n) {
  const bool add = StateWord(effect, 16) & kFlagAdd;
  const float* a = StateBlock(effect, 20);
  const float* b = StateBlock(effect, 24);
  float* out = StateBlock(effect, 28);
  const float ga = DspCoefficient(StateWord(effect, 32));
  const float gb = DspCoefficient(StateWord(effect, 36));
  for (uint32_t k = 0; k < n; ++k) {
    out[k] = Clamp1(add ? out[k] + ga * a[k] + gb * b[k] : ga * a[k] + gb * b[k]);
  }
}

void RunFilter(EffectInstance& effect, uint32_t n) {
  const bool add = StateWord(effect, 16) & kFlagAdd;
  const float* in = StateBlock(effect, 20);
  float* out = StateBlock(effect, 24);
  float c[5];
  // Five coefficients at words 28..44 weight the input, two past inputs and two past feedback
  // values.
  for (uint32_t i = 0; i < 5; ++i) c[i] = DspCoefficient(StateWord(effect, 28 + 4 * i));
  // The history is kept in work words 50..53, so it carries over from one chunk to the next.
  float& x1 = effect.work[50];
  float& x2 = effect.work[51];
  float& y1 = effect.work[52];
  float& y2 = effect.work[53];
  for (uint32_t k = 0; k < n; ++k) {
    const float x = in[k];
    const float acc = c[0] * x + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    // The feedback history keeps twice the accumulator, clamped, while the output receives the
    // accumulator itself.
    y1 = Clamp1(2.0f * acc);
    out[k] = Clamp1(add ? out[k] + acc : acc);
  }
}

// One crosstalk pair; its state starts at work word `base`: delay A (11),
// delay B (11), low-pass A, low-pass B, delay index.
void RunCrosstalkPair(EffectInstance& effect, bool add, const float* in_a, const float* in_b, float* out_a,
                      float* out_b, uint32_t base, uint32_t n) {
  float* delay_a = effect.work + base;
  float* delay_b = effect.work + base + kCrosstalkDelay;
  float& low_a = effect.work[base + 22];
  float& low_b = effect.work[base + 23];
  // The index is stored as raw bits in a float slot; the modulo keeps it within 0..10 whatever the
  // slot held.
  uint32_t index = std::bit_cast<uint32_t>(effect.work[base + 24]) % kCrosstalkDelay;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t j = index;
    // Each side's delayed sample goes through a one-pole low-pass and is fed into the other side,
    // so `a` is input A plus B's filtered echo.
    low_a = kCrosstalkInput * delay_a[j] + kCrosstalkFeedback * low_a;
    low_b = kCrosstalkInput * delay_b[j] + kCrosstalkFeedback * low_b;
    const float a = Clamp1(in_a[k] + low_b);
    const float b = Clamp1(in_b[k] + low_a);
    delay_a[j] = a;
    delay_b[j] = b;
    if (add) {
      out_a[k] = Clamp1(out_a[k] + a);
      out_b[k] = Clamp1(out_b[k] + b);
    } else {
      out_a[k] = Clamp1(out_a[k] + in_a[k]);
      out_b[k] = Clamp1(out_b[k] + in_b[k]);
    }
    // The delay is circular over 11 samples, so index 10 is followed by 0.
    index = (j + 1) % kCrosstalkDelay;
  }
  effect.work[base + 24] = std::bit_cast<float>(index);
}

void RunCrosstalk(EffectInstance& effect, uint32_t n) {
  const bool add = StateWord(effect, 16) & kFlagAdd;
  RunCrosstalkPair(effect, add, StateBlock(effect, 20), StateBlock(effect, 24), StateBlock(effect, 36),
                   StateBlock(effect, 40), 0, n);
  // The second pair's state starts at word 25, just past the first pair's 25 words: two 11-sample
  // delays, two filter values and an index.
  RunCrosstalkPair(effect, add, StateBlock(effect, 28), StateBlock(effect, 32), StateBlock(effect, 44),
                   StateBlock(effect, 48), 25, n);
}

void RunEffect(EffectInstance& effect, size_t index, uint32_t n) {
  switch (effect.kind) {
    case EffectKind::kGain: RunGain(effect, n); break;
    case EffectKind::kMixer: RunMixer(effect, n); break;
    case EffectKind::kFilter: RunFilter(effect, n); break;
    case EffectKind::kCrosstalk: RunCrosstalk(effect, n); break;
    case EffectKind::kReverb:
      // Only the instance at the reverb index runs; any other reverb instance does nothing.
      if (static_cast<int64_t>(index) == ReverbEffectIndex()) {
        RunReverb(StateBlock(effect, 20), StateBlock(effect, 28), StateBlock(effect, 32), StateBlock(effect, 36),
                  StateBlock(effect, 40), n);
      }
      break;
    // Unrecognised kinds leave every block untouched.
    default: break;
  }
}

}  // namespace

float DspCoefficient(uint32_t word) {
  // Shifting left by 8 puts the 24-bit sign bit into bit 31: 0x400000 gives 0.5 and 0x800000 gives
  // -1.0.
  return static_cast<float>(static_cast<int32_t>(word << 8)) * (1.0f / 2147483648.0f);
}

float* Block(uint32_t address) {
  // Folds [0xC00, 0x1400) onto the mix-bin range, so 0xC00 names bin 0's block at 0x1400.
  if (address >= 0xC00 && address < 0x1400) address += 0x800;
  DspMemory& memory = Memory();
  auto it = memory.blocks.find(address);
  if (it != memory.blocks.end()) return it->second.data();
  // Once the cap is reached, every new address gets the single scratch block, zeroed on each such
  // lookup, so what was written there is lost at the next lookup.
  if (memory.blocks.size() >= kMaxDspBlocks) {
    memory.scratch.fill(0.0f);
    return memory.scratch.data();
  }
  // std::map nodes do not move on insert, so pointers handed out earlier stay valid.
  return memory.blocks.emplace(address, DspBlock{}).first->second.data();
}

void ClearDspBlocks() { Memory().blocks.clear(); }
size_t DspBlockCount() { return Memory().blocks.size(); }

void ProcessEffects(float* bins, uint32_t frames) {
  float* mix_bins[32];
  std::vector<EffectInstance>& effects = EffectInstances();
  for (uint32_t s = 0; s < frames; s += kEffectChunkFrames) {
    // 70 frames run as chunks of 32, 32 and 6.
    const uint32_t n = std::min(kEffectChunkFrames, frames - s);
    // Looked up per chunk: the blocks themselves never move.
    for (uint32_t b = 0; b < 32; ++b) mix_bins[b] = Block(kMixBinDspBase + 32 * b);
    for (uint32_t b = 0; b < 32; ++b) {
      // The input is frame-major with 32 bins per frame, and each sample is clamped into [-1, 1]
      // on the way in.
      for (uint32_t k = 0; k < n; ++k) mix_bins[b][k] = Clamp1(bins[(s + k) * 32 + b]);
    }
    for (size_t i = 0; i < effects.size(); ++i) RunEffect(effects[i], i, n);
    // Only bins 0..5 are written back; whatever effects write to higher bins stays in DSP memory.
    for (uint32_t b = 0; b < 6; ++b) {
      for (uint32_t k = 0; k < n; ++k) bins[(s + k) * 32 + b] = mix_bins[b][k];
    }
  }
}

}  // namespace audio
