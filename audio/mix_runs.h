#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/mixer.h"
#include "audio/sample_fetch.h"
#include "audio/voices.h"

// The mixer's inner loops: a voice's frames read, interpolated and put through
// the delay line a chunk at a time into rows of inputs (xin), and the gain
// ramps that add the rows to the bins. Every float operation is the one the
// general path in mixer.cpp does, in the same order for each output; vector
// code only puts independent values (channels, frames, bins) in its lanes.

namespace audio::detail {

// The whole source frames below `position`, saturated to [0, 2^32 - 1].
inline uint32_t TruncFrames(double position) {
  if (!(position > 0.0)) return 0;
  if (position >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(position);
}

inline float ReadDelayed(const GuestVoice& voice, uint32_t w, float delay) {
  const float d = std::max(0.0f, delay);
  const uint32_t k = static_cast<uint32_t>(d);
  const float f = d - static_cast<float>(k);
  const uint32_t j = w - k;
  const float a = voice.delay_line[j % 64];
  const float b = voice.delay_line[(j - 1) % 64];
  return a + (b - a) * f;
}

// One frame through a mono voice's delay line: row 0 goes in, and rows 8 and
// 9 (when `read`) come out at the moving offset. `read` holds for a whole
// pass, and the offset is only read here, so a pass that never reads leaves
// it behind.
[[gnu::always_inline]] inline void DelayFrame(GuestVoice& voice, float* in, float step, bool read, float& offset,
                                              uint32_t& index) {
  const uint32_t w = index++;
  voice.delay_line[w % 64] = in[0];
  if (read) {
    offset += step;
    in[8] = ReadDelayed(voice, w, offset);
    in[9] = ReadDelayed(voice, w, -offset);
  }
}

// What a mono voice's run does with the delay line: nothing, only feed it,
// or also read rows 8 and 9 from it.
enum class DelayUse { kNone, kFeed, kRead };

// Both channels of a stereo frame of 16-bit samples, interpolated between
// the frames at a and b in the lanes of one vector: each lane takes the
// scalar operations, sa + (sb - sa) * frac.
[[gnu::always_inline]] inline void InterpolateStereo16(float* in, const void* a, const void* b, float frac) {
  int32_t pa, pb;
  std::memcpy(&pa, a, 4);
  std::memcpy(&pb, b, 4);
  const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(pa), _mm_cvtsi32_si128(pb));
  const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16);
  const __m128 s = _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / 32768.0f));
  const __m128 sb = _mm_movehl_ps(s, s);
  _mm_storel_pi(reinterpret_cast<__m64*>(in), _mm_add_ps(s, _mm_mul_ps(_mm_sub_ps(sb, s), _mm_set1_ps(frac))));
}

// Two frames of a mono voice of 16-bit samples at once, one per lane: w0 and
// w1 hold each frame's pair of source samples (a low, b high), frac their
// fractions in lanes 0 and 1. Each lane takes the scalar operations,
// sa + (sb - sa) * frac.
[[gnu::always_inline]] inline __m128 InterpolateMonoPair(int32_t w0, int32_t w1, __m128 frac) {
  const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w0), _mm_cvtsi32_si128(w1));
  const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16);
  const __m128 s = _mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(1.0f / 32768.0f));
  const __m128 sa = _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 sb = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(sa, _mm_mul_ps(_mm_sub_ps(sb, sa), frac));
}

// The source frames and fractions of two frames from `position`, which
// advances by two steps, one addition at a time. For positions in
// [0, 2^31): the lanes take the scalar truncation and subtraction.
[[gnu::always_inline]] inline __m128 FramePair(double& position, double rate, uint32_t& n0, uint32_t& n1) {
  const double second = position + rate;
  const __m128d p = _mm_setr_pd(position, second);
  position = second + rate;
  const __m128i n = _mm_cvttpd_epi32(p);
  n0 = static_cast<uint32_t>(_mm_cvtsi128_si32(n));
  n1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1)));
  return _mm_cvtpd_ps(_mm_sub_pd(p, _mm_cvtepi32_pd(n)));
}

// A run of frames of 16-bit PCM read straight from memory, or of Xbox ADPCM
// from the decode slots, and what it carries from frame to frame.
struct FrameRun {
  const unsigned char* direct;  // PCM
  uint32_t base;                // ADPCM: guest address of the play region
  uint32_t block_align;
  uint32_t end_frame;  // the run stops where the next source frame reaches it
  double rate;
  double position;
  float delay_step;
  float delay_offset;
  uint32_t delay_index;
};

// How many of `count` frames from `position` surely keep their source frame
// below `last`; those frames need no test of the position. A whole frame of
// margin dwarfs the rounding of `position += rate` over a chunk.
inline uint32_t FramesSurelyBelow(double position, double rate, uint32_t last, uint32_t count) {
  const double room = static_cast<double>(last) - 1.0 - position;
  if (!(position >= 0.0) || !(room >= 0.0)) return 0;
  if (rate * count <= room) return count;
  return static_cast<uint32_t>(room / rate);
}

// Runs frame(k, n) for chunk frames k0.. until k1 or until source frame n
// reaches `last`; returns the frame it stopped at. `frame` advances the
// position.
template <typename Frame>
[[gnu::always_inline]] inline uint32_t RunFrames(const double& position, double rate, uint32_t last, uint32_t k0,
                                                 uint32_t k1, Frame frame) {
  uint32_t k = k0;
  const uint32_t sure_end = k0 + FramesSurelyBelow(position, rate, last, k1 - k0);
  for (; k < sure_end; ++k) frame(k, static_cast<uint32_t>(position));
  for (; k < k1; ++k) {
    const uint32_t n = TruncFrames(position);
    if (n >= last) break;
    frame(k, n);
  }
  return k;
}

// Fills xin rows 0..kChannels-1 (and the delay line, and rows 8 and 9 from
// it, as kDelay says) for chunk frames k0.. until k1 or the end of the
// region; returns the frame it stopped at. The same operations in the same
// order as the general path, with the state in registers. Kept out of
// MixVoice: inlined there, the delay line's offset went to the stack, a store
// and a reload on the chain of every frame.
template <uint32_t kChannels, DelayUse kDelay>
[[gnu::noinline]] uint32_t MixPcm16Run(FrameRun& run, GuestVoice& voice, float (*xin)[10], uint32_t k0,
                                       uint32_t k1) {
  double position = run.position;
  float offset = run.delay_offset;
  uint32_t index = run.delay_index;
  const unsigned char* const direct = run.direct;
  const size_t block_align = run.block_align;
  const double rate = run.rate;
  const float step = run.delay_step;
  auto frame = [&](uint32_t k, uint32_t n) __attribute__((always_inline)) {
    const float frac = static_cast<float>(position - n);
    const unsigned char* pa = direct + n * block_align;
    float* in = xin[k];
    if (kChannels == 2) {
      InterpolateStereo16(in, pa, pa + block_align, frac);
    } else {
      int16_t va, vb;
      std::memcpy(&va, pa, 2);
      std::memcpy(&vb, pa + block_align, 2);
      const float sa = static_cast<float>(va) * (1.0f / 32768.0f);
      const float sb = static_cast<float>(vb) * (1.0f / 32768.0f);
      in[0] = sa + (sb - sa) * frac;
    }
    if (kDelay != DelayUse::kNone) DelayFrame(voice, in, step, kDelay == DelayUse::kRead, offset, index);
    position += rate;
  };
  const uint32_t last = run.end_frame - 1;
  uint32_t k = k0;
  if (kChannels == 1 && block_align == 2 && last < 0x80000000u) {
    // Mono frames sure to stay inside, two at a time.
    const uint32_t sure_end = k0 + FramesSurelyBelow(position, rate, last, k1 - k0);
    for (; k + 1 < sure_end; k += 2) {
      uint32_t n0, n1;
      const __m128 frac = FramePair(position, rate, n0, n1);
      int32_t w0, w1;
      std::memcpy(&w0, direct + 2 * size_t{n0}, 4);
      std::memcpy(&w1, direct + 2 * size_t{n1}, 4);
      const __m128 in = InterpolateMonoPair(w0, w1, frac);
      xin[k][0] = _mm_cvtss_f32(in);
      xin[k + 1][0] = _mm_cvtss_f32(_mm_shuffle_ps(in, in, 1));
      if (kDelay != DelayUse::kNone) {
        DelayFrame(voice, xin[k], step, kDelay == DelayUse::kRead, offset, index);
        DelayFrame(voice, xin[k + 1], step, kDelay == DelayUse::kRead, offset, index);
      }
    }
  }
  k = RunFrames(position, rate, last, k, k1, frame);
  run.position = position;
  run.delay_offset = offset;
  run.delay_index = index;
  return k;
}

// The rows of source frames n and n + 1 of an Xbox ADPCM run of `channels`
// channels, from the decode slots. Both rows are found first: the second
// block never evicts the first one. A frame in the block of the last lookup
// needs no lookup: it would find the same slot and change nothing.
struct AdpcmRowPair {
  // The first frame of the block of the last lookup, and its rows. (Far from
  // every frame until the first lookup.)
  uint64_t seen_first = uint64_t{1} << 63;
  const int16_t* seen_rows = nullptr;

  [[gnu::always_inline]] void Find(GuestVoice& voice, AdpcmSlots& slots, uint32_t base, uint32_t n,
                                   uint32_t channels, const int16_t*& ra, const int16_t*& rb) {
    if (uint64_t{n} - seen_first < kAdpcmFramesPerBlock) {
      ra = seen_rows + (n - seen_first) * channels;
    } else {
      ra = AdpcmRow(voice, slots, base, n);
      seen_first = n - n % kAdpcmFramesPerBlock;
      seen_rows = ra - (n % kAdpcmFramesPerBlock) * channels;
    }
    if ((n + 1) % kAdpcmFramesPerBlock != 0) {
      rb = ra + channels;
    } else {
      rb = AdpcmRow(voice, slots, base, n + 1);
      seen_first = n + 1;
      seen_rows = rb;
    }
  }
};

// MixPcm16Run for Xbox ADPCM of kChannels channels, from the decode slots.
template <uint32_t kChannels, DelayUse kDelay>
[[gnu::noinline]] uint32_t MixAdpcmRun(FrameRun& run, AdpcmSlots& slots, GuestVoice& voice, float (*xin)[10],
                                       uint32_t k0, uint32_t k1) {
  double position = run.position;
  float offset = run.delay_offset;
  uint32_t index = run.delay_index;
  const uint32_t base = run.base;
  const double rate = run.rate;
  const float step = run.delay_step;
  AdpcmRowPair rows;
  auto frame = [&](uint32_t k, uint32_t n) __attribute__((always_inline)) {
    const float frac = static_cast<float>(position - n);
    const int16_t *ra, *rb;
    rows.Find(voice, slots, base, n, kChannels, ra, rb);
    float* in = xin[k];
    if (kChannels == 2) {
      InterpolateStereo16(in, ra, rb, frac);
    } else {
      const float sa = static_cast<float>(ra[0]) * (1.0f / 32768.0f);
      const float sb = static_cast<float>(rb[0]) * (1.0f / 32768.0f);
      in[0] = sa + (sb - sa) * frac;
    }
    if (kDelay != DelayUse::kNone) DelayFrame(voice, in, step, kDelay == DelayUse::kRead, offset, index);
    position += rate;
  };
  const uint32_t k = RunFrames(position, rate, run.end_frame - 1, k0, k1, frame);
  run.position = position;
  run.delay_offset = offset;
  run.delay_index = index;
  return k;
}

// Two ramps into neighbouring bins, bin and bin + 1, as the two lanes of one
// vector: each lane takes its own ramp's operations in the same order, and
// adds to its bin as the scalar loop would.
template <bool kSteady, bool kOneRow>
void MixNeighbourRamps(float* out, const float (*xin)[10], uint32_t count, float* gain, const float* step,
                       uint32_t row0, uint32_t row1, uint32_t bin) {
  __m128 g = _mm_setr_ps(gain[0], gain[1], 0.0f, 0.0f);
  const __m128 s = _mm_setr_ps(step[0], step[1], 0.0f, 0.0f);
  // Walked by pointers: an index multiplied per frame cost two instructions.
  const float* x0 = &xin[0][row0];
  const ptrdiff_t dx = static_cast<ptrdiff_t>(row1) - static_cast<ptrdiff_t>(row0);
  float* o = out + bin;
  auto frame = [&](const float* xk, float* ok) __attribute__((always_inline)) {
    const __m128 x = kOneRow ? _mm_set1_ps(*xk) : _mm_unpacklo_ps(_mm_load_ss(xk), _mm_load_ss(xk + dx));
    if (!kSteady) g = _mm_add_ps(g, s);
    __m64* pair = reinterpret_cast<__m64*>(ok);
    const __m128 sum = _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), pair), _mm_mul_ps(g, x));
    _mm_storel_pi(pair, sum);
  };
  // Two frames a turn: one loop test and one pointer step for both.
  const float* const pair_end = x0 + 10 * size_t{count & ~1u};
  for (; x0 != pair_end; x0 += 20, o += 2 * kMixBins) {
    frame(x0, o);
    frame(x0 + 10, o + kMixBins);
  }
  if (count & 1) frame(x0, o);
  _mm_storel_pi(reinterpret_cast<__m64*>(gain), g);
}

}  // namespace audio::detail
