/*
 * Mixes every active guest voice into a shared buffer of kMixBins floats per output frame, runs
 * the effects over it, then copies each frame's first six bins to the output. MixVoices holds
 * VoiceMutex and calls MixVoice for each voice that is playing or streaming. MixVoice builds the
 * voice's channel-to-bin gain matrix with BuildGainMatrix, using spatial factors from Spatialise
 * or from the voice's 3D block. Each cell that is or was non-zero becomes a linear ramp from the
 * previous pass's matrix. Input rows are gathered 64 frames at a time, either through the typed
 * runs of mix_runs.h or through a general path that handles stream packets, looping, notifications
 * and SampleReader, and the ramps then add those rows into the bins. Position, gain matrix, delay
 * offset and index, and the ADPCM slot are written back to the voice for the next pass.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/telemetry.h"
#include "audio/effects_dsp.h"
#include "audio/effects_image.h"
#include "audio/mix_runs.h"
#include "audio/output_settings.h"
#include "audio/sample_fetch.h"
#include "kernel/guest_memory.h"

namespace audio {

// Used when a voice has no bins of its own; BuildGainMatrix takes at most six of them, two per
// channel pair.
const uint8_t kDefaultMixBins[6] = {0, 1, 2, 3, 4, 5};

// DelayTarget reads this by (|azimuth| + 1.5) / 3, so azimuths 0..180 map to entries 0..60; the
// entry is the delay-line offset, in frames, that the mono delay glides towards.
const uint8_t kInterauralDelayTable[61] = {
    0,  2,  3,  4,  4,  5,  6,  9,  10, 11, 12, 12, 13, 14, 17, 18, 19, 20, 21, 21, 22,
    23, 24, 25, 26, 28, 29, 29, 31, 30, 30, 31, 30, 28, 27, 28, 27, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 13, 12, 11, 8,  7,  6,  6,  3,  2,  2,  0};

namespace {

using namespace detail;

// Rows 0..7 hold up to eight source channels; rows 8 and 9 hold the two delayed copies of a mono
// voice read from its delay line.
constexpr uint32_t kRows = 10;
// Also the most ramps a voice can have, one per cell.
constexpr uint32_t kMatrixSize = kRows * kMixBins;

using GainMatrix = float[kRows][kMixBins];

// kBlock takes its factors from the voice's 3D block words, k3d from Spatialise, and kNone applies
// no spatial scaling and no delay.
enum class SpatialMode { kNone, kBlock, k3d };

// One frame of 8- or 16-bit PCM interpolated between source frames pa and pb,
// for the channels in fetch_mask.
__attribute__((always_inline)) inline void InterpolatePcmFrame(float* in, const unsigned char* pa,
                                                               const unsigned char* pb, uint32_t channels,
                                                               uint32_t fetch_mask, bool bits8, float frac) {
  // Channels outside fetch_mask are left unwritten, because no ramp reads their rows. 8-bit
  // samples are unsigned around 128 and scaled by 1/128, 16-bit samples are signed and scaled by
  // 1/32768.
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (!(fetch_mask & (1u << ch))) continue;
    float sa, sb;
    if (bits8) {
      sa = static_cast<float>(static_cast<int32_t>(pa[ch]) - 128) * 0.0078125f;
      sb = static_cast<float>(static_cast<int32_t>(pb[ch]) - 128) * 0.0078125f;
    } else {
      int16_t va, vb;
      std::memcpy(&va, pa + 2 * ch, 2);
      std::memcpy(&vb, pb + 2 * ch, 2);
      sa = static_cast<float>(va) * (1.0f / 32768.0f);
      sb = static_cast<float>(vb) * (1.0f / 32768.0f);
    }
    in[ch] = sa + (sb - sa) * frac;
  }
}

// A piecewise-linear angle in degrees in [0, 90] for q against p. For example p = 2, q = 1 gives
// 45 * 1 / 2 = 22.5, p = q gives 90 - 45 = 45, and p = q = 0 gives 0.
float Ang(float p, float q) {
  const float a = std::fabs(p);
  const float b = std::fabs(q);
  if (a > b) return 45.0f * b / a;
  if (q != 0.0f) return 90.0f - 45.0f * a / b;
  return 0.0f;
}

// Signals every notification whose offset `match` accepts for lo and hi; stop notifications are
// rejected by both matchers.
void FireNotifications(const GuestVoice& voice, bool (*match)(uint32_t, uint32_t, uint32_t),
                       uint32_t lo, uint32_t hi) {
  for (const Notification& n : voice.notifications) {
    if (match(n.offset, lo, hi)) SignalGuestEvent(n.event);
  }
}

// The same test without signalling, so the reader is paused only when something will actually
// fire.
bool AnyNotification(const GuestVoice& voice, bool (*match)(uint32_t, uint32_t, uint32_t), uint32_t lo,
                     uint32_t hi) {
  for (const Notification& n : voice.notifications) {
    if (match(n.offset, lo, hi)) return true;
  }
  return false;
}

// Only notifications at kNotifyAtStop fire here, once the buffer has played out and the voice
// stops.
void FireStopNotifications(const GuestVoice& voice) {
  for (const Notification& n : voice.notifications) {
    if (n.offset == kNotifyAtStop) SignalGuestEvent(n.event);
  }
}

// Infinities and NaNs become 0 (a select per cell, so the loop vectorises).
void ClearNonFinite(float* cell, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    // An exponent with every bit set means an infinity or a NaN.
    const bool finite = (std::bit_cast<uint32_t>(cell[k]) & 0x7F800000u) != 0x7F800000u;
    cell[k] = finite ? cell[k] : 0.0f;
  }
}

// Builds the voice's channel-to-bin matrix (steps: gains, spatial factors,
// mono delay routing, fold, non-finite cleanup).
void BuildGainMatrix(const GuestVoice& voice, SpatialMode mode, const SpatialGains& sp, bool effects,
                     GainMatrix& m) {
  // Cleared first because the bin loop accumulates with +=, and two bins may land on the same
  // cell.
  std::memset(m, 0, sizeof(GainMatrix));
  const uint32_t nch = std::min<uint32_t>(voice.channels, 8);
  // Channel pairs, rounded up: 1 channel gives 1 pair, 3 channels give 2 and 6 give 3. Source
  // channels above eight are ignored.
  const uint32_t pairs = ((nch - 1) >> 1) + 1;
  const uint8_t* bins = voice.bin_count != 0 ? voice.bins.data() : kDefaultMixBins;
  // With no bins of its own, a voice gets two per pair, capped at six.
  const uint32_t nb = voice.bin_count != 0 ? voice.bin_count : std::min<uint32_t>(2 * pairs, 6);
  // Bins per pair, at least 1. For example six channels on the default bins give per = 2, and a
  // stereo voice with four bins gives per = 4.
  const uint32_t per = std::max<uint32_t>(1, nb / pairs);
  const std::array<uint8_t, 32>& headroom = MixBinHeadroom();
  // Folding stays off only when the voice has bins and every one of them is 3 or at least 10.
  bool fold = voice.bin_count == 0;
  for (uint32_t i = 0; i < voice.bin_count && !fold; ++i) {
    if (voice.bins[i] < 10 && voice.bins[i] != 3) fold = true;
  }
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint32_t end = std::min((p + 1) * per, nb);
    for (uint32_t j = p * per; j < end; ++j) {
      // Within a pair, bins alternate between its two channels. With stereo and bins 0..3, j = 0,
      // 1, 2, 3 go to channels 0, 1, 0, 1. The odd last channel of a pair (w = 1) takes all of its
      // pair's bins.
      const uint32_t w = std::min<uint32_t>(voice.channels - 2 * p, 2);
      const uint32_t c = 2 * p + j % w;
      // Masked below 32, the size of the headroom table.
      const uint32_t b = bins[j] & 31;
      float g = voice.bin_gain[b] * voice.volume * voice.headroom;
      // With effects loaded, each bin's gain is lowered by its headroom, a factor of 2^-headroom,
      // worked out in double.
      if (effects) g = static_cast<float>(static_cast<double>(g) * std::ldexp(1.0, -headroom[b]));
      m[c][b] += g;
    }
  }

  if (mode != SpatialMode::kNone) {
    float factor[kMixBins];
    for (uint32_t b = 0; b < kMixBins; ++b) factor[b] = sp.overall;
    // Bin 2 takes the centre factor, bins 6 and 7 the front factor and bins 8 and 9 the back
    // factor; every other bin takes only the overall factor.
    factor[2] = sp.centre * sp.overall;
    factor[6] = factor[7] = sp.front * sp.overall;
    factor[8] = factor[9] = sp.back * sp.overall;
    // Folded without effects, only bins 0..9 reach the result.
    const uint32_t scaled = !effects && fold ? 10 : kMixBins;
    for (uint32_t r = 0; r < kRows; ++r) {
      for (uint32_t b = 0; b < scaled; ++b) m[r][b] *= factor[b];
    }
    // Rows 8 and 9 are still zero here, because channels only reach rows 0..7. The swaps move a
    // mono voice's bins 6 and 8 onto row 8 (delay read at +offset) and bins 7 and 9 onto row 9
    // (read at -offset), leaving zeros on row 0.
    if (voice.channels == 1) {
      std::swap(m[0][6], m[8][6]);
      std::swap(m[0][7], m[9][7]);
      std::swap(m[0][8], m[8][8]);
      std::swap(m[0][9], m[9][9]);
    }
  }

  // Without effects, a folded row adds bins 6..9 onto bins 0, 1, 4 and 5. An unfolded row puts its
  // largest gain over all bins into bins 0 and 1; for example a row whose only gain is 0.5 in bin
  // 12 becomes 0.5 in both.
  if (!effects) {
    // Only bins 0..5 stay: each row's are worked out, then the matrix is
    // cleared in one go and they are put back.
    float kept[kRows][6] = {};
    for (uint32_t r = 0; r < kRows; ++r) {
      const float* row = m[r];
      if (fold) {
        kept[r][0] = row[0] + row[6];
        kept[r][1] = row[1] + row[7];
        kept[r][2] = row[2];
        kept[r][3] = row[3];
        kept[r][4] = row[4] + row[8];
        kept[r][5] = row[5] + row[9];
      } else {
        float peak = row[0];
        for (uint32_t b = 1; b < kMixBins; ++b) peak = std::max(peak, row[b]);
        kept[r][0] = kept[r][1] = peak;
      }
    }
    // Infinities and NaNs become 0; the cleared cells are zeros already.
    ClearNonFinite(&kept[0][0], kRows * 6);
    std::memset(m, 0, sizeof(GainMatrix));
    for (uint32_t r = 0; r < kRows; ++r) std::memcpy(m[r], kept[r], sizeof(kept[r]));
    return;
  }
  ClearNonFinite(&m[0][0], kMatrixSize);
}

// A NaN azimuth or one beyond ±180 gives 0. For example azimuth -45 gives index 46.5 / 3 = 15 and
// the negated entry 15.
float DelayTarget(float azimuth) {
  const float a = std::fabs(azimuth);
  if (!(a <= 180.0f)) return 0.0f;
  const uint32_t index = static_cast<uint32_t>(a + 1.5f) / 3;
  const float target = kInterauralDelayTable[index];
  return azimuth < 0.0f ? -target : target;
}

// Ends a stream's turn when its queue is empty.
void StreamUnderrun(GuestVoice& voice) {
  voice.position = 0.0;
  if (voice.stream_ending) {
    if (voice.stream_running) {
      voice.paused = 0;
      voice.stream_running = 0;
      voice.stream_ending = 0;
    }
  } else if (voice.stream_running && PerfTelemetryEnabled()) {
    PerfCountStreamUnderrun();
  }
}

// The half-open range [lo, hi), used when the byte position moved forward.
bool InRange(uint32_t offset, uint32_t lo, uint32_t hi) {
  return offset != kNotifyAtStop && offset >= lo && offset < hi;
}

// Used when the position wrapped (hi < lo). With lo = 900 and hi = 100, offsets 950 and 50 match
// and 500 does not.
bool OutsideRange(uint32_t offset, uint32_t lo, uint32_t hi) {
  return offset != kNotifyAtStop && (offset >= lo || offset < hi);
}

// Reads a voice's PCM samples straight from guest memory inside ranges
// checked once, while one HostGuestAccess is held, instead of a checked copy
// per sample. Anything outside the checked ranges (and Xbox ADPCM, decoded a
// block at a time) goes through FetchVoiceSample, so every sample reads as
// before. The access is let go around anything that signals the guest.
class SampleReader {
 public:
  // Direct reads are set up only for non-ADPCM voices when a guest base exists; ADPCM always goes
  // through the decode slots or FetchVoiceSample.
  explicit SampleReader(GuestVoice& voice) : voice_(voice), guest_(kernel::GetGuestBase()) {
    adpcm_ = voice.format_tag == kFormatXboxAdpcm;
    pcm_ = !adpcm_ && guest_ != nullptr;
    if (pcm_) access_.emplace();
  }

  // Before the guest is signalled and after: checked ranges are forgotten.
  void Pause() {
    // The guest may change its memory while it handles a signal, so ranges must be checked again
    // after Resume.
    access_.reset();
    ranges_[0] = ranges_[1] = {};
  }
  void Resume() {
    if (pcm_) access_.emplace();
  }

  // Makes [base, base + bytes) one of the two checked ranges.
  void Check(int index, uint32_t base, uint32_t bytes) {
    Range& range = ranges_[index];
    // A range already checked is kept as it is. A range whose check failed is checked again on the
    // next call.
    if (!pcm_ || (range.base == base && range.bytes == bytes && range.checked)) return;
    // A zero-length range is never marked checked.
    range = {base, bytes, bytes != 0 && kernel::IsGuestRangeCommitted(base, bytes)};
  }

  // The host address of `base` when every channel of every frame below
  // `frames` lies inside checked range 0 starting there; null otherwise.
  const unsigned char* Direct(uint32_t base, uint32_t frames, uint32_t channels) const {
    const Range& r = ranges_[0];
    if (!pcm_ || !r.checked || r.base != base || frames == 0) return nullptr;
    const uint64_t size = voice_.bits_per_sample == 8 ? 1 : 2;
    // The last frame's start plus the bytes of its channels. For 16-bit stereo with block_align 4
    // and 100 frames: 99 * 4 + 2 * 2 = 400 bytes.
    const uint64_t need = uint64_t{frames - 1} * voice_.block_align + size * channels;
    return need <= r.bytes ? guest_ + base : nullptr;
  }

  [[gnu::always_inline]] float Fetch(uint32_t base, uint32_t frame, uint32_t channel) {
    if (pcm_) {
      // May wrap in 32 bits; Inside rejects any address outside a checked range.
      const uint32_t start = base + frame * voice_.block_align;
      if (voice_.bits_per_sample == 8) {
        const uint32_t at = start + channel;
        if (Inside(at, 1)) return static_cast<float>(static_cast<int32_t>(guest_[at]) - 128) * 0.0078125f;
      } else {
        const uint32_t at = start + 2 * channel;
        if (Inside(at, 2)) {
          int16_t value;
          std::memcpy(&value, guest_ + at, 2);
          return static_cast<float>(value) * (1.0f / 32768.0f);
        }
      }
    }
    if (adpcm_ && channel < 8) {
      // The decoded block, when it is in a decode slot already.
      const uint32_t channels = voice_.channels;
      // The guest address of the ADPCM block holding the frame, matched against the two decode
      // slots' keys.
      const uint64_t block = uint64_t{base} + uint64_t{frame / kAdpcmFramesPerBlock} * kAdpcmBytesPerChannel * channels;
      int slot = -1;
      if (block == voice_.adpcm_block_key[0]) {
        slot = 0;
      } else if (block == voice_.adpcm_block_key[1]) {
        slot = 1;
      }
      if (slot >= 0) {
        // A hit records the slot as the last one used.
        voice_.adpcm_slot = static_cast<uint8_t>(slot);
        const uint32_t stride = std::min<uint32_t>(channels, 8);
        return static_cast<float>(voice_.adpcm_decoded[slot][(frame % kAdpcmFramesPerBlock) * stride + channel]) *
               (1.0f / 32768.0f);
      }
    }
    return FetchVoiceSample(voice_, base, frame, channel);
  }

 private:
  struct Range {
    uint32_t base = 0;
    uint32_t bytes = 0;
    bool checked = false;
  };
  // `at - r.base` wraps to a huge value when at is below base, so one unsigned compare checks both
  // ends, and the remaining bytes must hold `size`.
  bool Inside(uint32_t at, uint32_t size) const {
    for (const Range& r : ranges_) {
      if (r.checked && at - r.base < r.bytes && r.bytes - (at - r.base) >= size) return true;
    }
    return false;
  }

  GuestVoice& voice_;
  unsigned char* guest_;
  bool pcm_ = false;
  bool adpcm_ = false;
  std::optional<kernel::HostGuestAccess> access_;
  Range ranges_[2];
};

void MixVoice(GuestVoice& voice, float* mix, uint32_t frames, bool effects) {
  SpatialMode mode = SpatialMode::kNone;
  SpatialGains sp;
  // The block gives overall as the product of two millibel gains, front and centre from two more
  // words, no back factor, and the azimuth from the float bits of word 9.
  if (voice.use_3d_block) {
    mode = SpatialMode::kBlock;
    sp.overall = MillibelsToGain(voice.block_3d[0]) * MillibelsToGain(voice.block_3d[1]);
    sp.front = MillibelsToGain(voice.block_3d[4]);
    sp.centre = MillibelsToGain(voice.block_3d[5]);
    sp.back = 0.0f;
    sp.azimuth = std::bit_cast<float>(voice.block_3d[9]);
  } else if (voice.is_3d && voice.mode_3d != 2) {
    mode = SpatialMode::k3d;
    sp = Spatialise(voice);
  }

  GainMatrix m;
  BuildGainMatrix(voice, mode, sp, effects, m);
  // Without spatial mode the target is entry 0 of the table.
  const float target = DelayTarget(mode == SpatialMode::kNone ? 0.0f : sp.azimuth);

  // On the first pass the previous matrix and offset equal the new ones, so every ramp has zero
  // step and the delay does not glide.
  if (!voice.mix_gain_state_valid) {
    std::memcpy(voice.mix_gain_state.data(), m, sizeof(GainMatrix));
    voice.delay_offset = target;
  }
  voice.mix_gain_state_valid = 1;
  // The gain ramps, one per non-silent matrix cell, in row-major order (the
  // order the bins are summed in), as separate arrays.
  float ramp_gain[kMatrixSize], ramp_step[kMatrixSize];
  uint8_t ramp_row[kMatrixSize], ramp_bin[kMatrixSize];
  uint32_t ramp_count = 0;
  const float inv_frames = 1.0f / static_cast<float>(frames);
  uint32_t fetch_mask = 0;
  for (uint32_t r = 0; r < kRows; ++r) {
    // Most rows are silent before and after: skip them in one test.
    uint32_t row_bits = 0;
    for (uint32_t b = 0; b < kMixBins; ++b) {
      row_bits |= std::bit_cast<uint32_t>(voice.mix_gain_state[r * kMixBins + b]) |
                  std::bit_cast<uint32_t>(m[r][b]);
    }
    // The sign bit is masked, so a row is skipped only when every cell before and after is +0 or
    // -0.
    if ((row_bits & 0x7FFFFFFFu) == 0) continue;
    // The row's cells with a gain before or after (NaN counts, as != does),
    // four compares a vector; then they are taken in bin order.
    uint32_t cells = 0;
    // kMixBins is walked four bins per compare; bit b of `cells` is set when bin b's gain was or
    // becomes non-zero.
    for (uint32_t b = 0; b < kMixBins; b += 4) {
      const __m128 zero = _mm_setzero_ps();
      const __m128 before = _mm_cmpneq_ps(_mm_loadu_ps(&voice.mix_gain_state[r * kMixBins + b]), zero);
      const __m128 after = _mm_cmpneq_ps(_mm_loadu_ps(&m[r][b]), zero);
      cells |= static_cast<uint32_t>(_mm_movemask_ps(_mm_or_ps(before, after))) << b;
    }
    for (; cells != 0; cells &= cells - 1) {
      // The lowest set bit comes first, so ramps keep bin order within the row.
      const uint32_t b = static_cast<uint32_t>(std::countr_zero(cells));
      const float previous = voice.mix_gain_state[r * kMixBins + b];
      const float next = m[r][b];
      ramp_gain[ramp_count] = previous;
      // The step is added before each frame's product, so the first frame already has previous +
      // step. From 0 to 1 over 256 frames, the step is 1/256 and the last frame reaches 1, up to
      // rounding.
      ramp_step[ramp_count] = (next - previous) * inv_frames;
      ramp_row[ramp_count] = static_cast<uint8_t>(r);
      ramp_bin[ramp_count] = static_cast<uint8_t>(b);
      ++ramp_count;
      // Only rows 0..7 are source channels to fetch; rows 8 and 9 come from the delay line.
      if (r < 8) fetch_mask |= 1u << r;
    }
  }
  // The delay offset glides linearly from last pass's target to this one over the pass.
  const float delay_step = (target - voice.delay_offset) / static_cast<float>(frames);

  const bool uses_delay = mode != SpatialMode::kNone && voice.channels == 1;
  // Row 0 must be read for the delay line even when no ramp uses it directly.
  if (uses_delay) fetch_mask |= 1;
  // Source frames per 48000 Hz output frame. A non-zero frequency overrides the sample rate; for
  // example 24000 gives 0.5.
  const double rate = static_cast<double>(voice.frequency != 0 ? voice.frequency : voice.sample_rate) / 48000.0;
  voice.adpcm_block_key[voice.adpcm_slot ^ 1] = kAdpcmSlotEmpty;
  const bool notify = !voice.is_stream && !voice.notifications.empty();
  // The byte position before the pass; a notification fires when its offset lies between this and
  // the next frame's position.
  uint32_t last = notify ? VoiceBytePos(voice, voice.position) : 0;
  // Kept in a register through the frame loop; written back after it.
  double position = voice.position;
  const uint32_t channels = std::min<uint32_t>(voice.channels, 8);
  // Buffer voices: the loop bounds never change during the pass.
  const bool looping = voice.looping != 0;
  // For 16-bit stereo (block_align 4), loop_start 4000 and loop_bytes 8000 give end 12000, ls 1000
  // and ef 3000.
  const uint32_t end = looping ? voice.loop_start + voice.loop_bytes : voice.play_bytes;
  const uint32_t ls = !voice.is_stream && looping ? VoiceFrames(voice, voice.loop_start) : 0;
  const uint32_t ef = !voice.is_stream ? VoiceFrames(voice, end) : 0;
  SampleReader reader(voice);
  // The whole play region of a buffer is checked once here, instead of on every sample.
  if (!voice.is_stream) reader.Check(0, voice.data_address + voice.play_start, end);
  // The front packet's frame count, kept until the front packet changes.
  uint32_t front_buffer = 0, front_size = 0, pf = 0;
  bool front_known = false;
  // The front packet's frame count is recomputed only when its buffer or size changes, or when
  // front_known is cleared after a pop.
  auto front_frames = [&]() {
    const StreamPacket& front = voice.packets.front();
    if (!front_known || front.buffer != front_buffer || front.size != front_size) {
      front_buffer = front.buffer;
      front_size = front.size;
      pf = VoiceFrames(voice, front.size);
      front_known = true;
    }
    return pf;
  };

  // The inputs of each frame (rows 0..9) are gathered a chunk of frames at a
  // time, then each ramp runs over the chunk: every bin still receives its
  // products frame by frame in ramp order, so the sums are unchanged.
  constexpr uint32_t kChunk = 64;
  float xin[kChunk][10];
  const bool bits8 = voice.bits_per_sample == 8;
  const uint32_t block_align = voice.block_align;
  // Buffer PCM inside its checked range: samples read straight from memory.
  const unsigned char* direct =
      voice.is_stream ? nullptr : reader.Direct(voice.data_address + voice.play_start, ef, channels);
  // Xbox ADPCM: the decoded rows of frames, through the decode slots.
  const bool adpcm = voice.format_tag == kFormatXboxAdpcm;
  // False when no source channel is needed, for example when every ramp reads only delayed rows.
  const bool any_fetch = (fetch_mask & ((1u << channels) - 1u)) != 0;
  AdpcmSlots slots{{voice.adpcm_block_key[0], voice.adpcm_block_key[1]}, voice.adpcm_slot};
  auto adpcm_row = [&](uint32_t base, uint32_t frame) { return AdpcmRow(voice, slots, base, frame); };
  float delay_offset = voice.delay_offset;
  // Kept in a register through the frame loop; written back after it.
  uint32_t delay_index = voice.delay_index;
  // Ramped rows the frame loop never writes read as silence.
  uint32_t ramp_rows = 0;
  for (uint32_t r = 0; r < ramp_count; ++r) ramp_rows |= 1u << ramp_row[r];
  const uint32_t written = (fetch_mask & ((1u << channels) - 1u)) | (uses_delay ? 0x300u : 0u);
  // Ramped rows the loop never writes are zeroed at the start of each chunk, so those ramps add
  // silence instead of values left from an earlier chunk.
  const uint32_t zero_rows = ramp_rows & ~written;
  // The delayed copies are read only when a ramp mixes them; the line itself
  // always advances.
  const bool delayed_rows_used = (ramp_rows & 0x300u) != 0;
  // One frame through the delay line: row 0 goes in, rows 8 and 9 come out.
  auto delay_frame = [&](float* in) __attribute__((always_inline)) {
    DelayFrame(voice, in, delay_step, delayed_rows_used, delay_offset, delay_index);
  };
  // One frame's inputs: rows 0..channels-1 interpolated between source frames
  // a and b, then the delay line.
  auto gather = [&](float* in, uint32_t base_a, uint32_t frame_a, uint32_t base_b, uint32_t frame_b,
                    float frac) __attribute__((always_inline)) {
      // Three sources: direct 16- or 8-bit PCM, decoded ADPCM rows, or per-sample Fetch for
      // streams and anything outside the checked range.
      if (direct != nullptr) {
        InterpolatePcmFrame(in, direct + size_t{frame_a} * block_align, direct + size_t{frame_b} * block_align,
                            channels, fetch_mask, bits8, frac);
      } else if (adpcm && any_fetch) {
        // Both rows first: the second block never evicts the first one.
        const int16_t* ra = adpcm_row(base_a, frame_a);
        const int16_t* rb = adpcm_row(base_b, frame_b);
        for (uint32_t ch = 0; ch < channels; ++ch) {
          if (!(fetch_mask & (1u << ch))) continue;
          const float sa = static_cast<float>(ra[ch]) * (1.0f / 32768.0f);
          const float sb = static_cast<float>(rb[ch]) * (1.0f / 32768.0f);
          in[ch] = sa + (sb - sa) * frac;
        }
      } else {
        for (uint32_t ch = 0; ch < channels; ++ch) {
          if (!(fetch_mask & (1u << ch))) continue;
          const float sa = reader.Fetch(base_a, frame_a, ch);
          const float sb = reader.Fetch(base_b, frame_b, ch);
          in[ch] = sa + (sb - sa) * frac;
        }
      }

      if (uses_delay) delay_frame(in);
  };
  // Buffer voices without notifications take a short path through every
  // frame whose next source frame is still inside the play region.
  const bool plain_buffer = !voice.is_stream && !notify && voice.data_address != 0 && ef != 0;
  const uint32_t play_base = voice.data_address + voice.play_start;
  bool ended = false;
  uint32_t i = 0;
  // Each turn gathers up to kChunk frames and then runs every ramp over the frames gathered;
  // `ended` stops the pass early and leaves the rest of the mix untouched.
  while (i < frames && !ended) {
    const uint32_t c0 = i;
    const uint32_t c1 = std::min(frames, c0 + kChunk);
    for (uint32_t k = 0; k < c1 - c0 && zero_rows != 0; ++k) {
      for (uint32_t row = 0; row < 10; ++row) {
        if (zero_rows & (1u << row)) xin[k][row] = 0.0f;
      }
    }
    for (; i < c1; ++i) {
      // While inside the play region, the runs below take frames until a chunk ends or the next
      // source frame would reach the region's end.
      if (plain_buffer && (direct != nullptr || (adpcm && any_fetch))) {
        const uint32_t all_channels = (1u << channels) - 1u;
        // Only when every channel is fetched, there are at most two channels and direct PCM is not
        // 8-bit.
        if (channels <= 2 && (fetch_mask & all_channels) == all_channels && (direct == nullptr || !bits8)) {
          // The common shapes, 16-bit PCM or Xbox ADPCM, mono (maybe through
          // the delay line) and stereo, without per-frame tests of the format.
          FrameRun run{direct, play_base, block_align, ef, rate, position, delay_step, delay_offset, delay_index};
          // Frame indices relative to the chunk, so they index xin directly.
          const uint32_t k0 = i - c0, k1 = c1 - c0;
          if (direct != nullptr) {
            if (channels == 2) {
              i = c0 + MixPcm16Run<2, DelayUse::kNone>(run, voice, xin, k0, k1);
            } else if (!uses_delay) {
              i = c0 + MixPcm16Run<1, DelayUse::kNone>(run, voice, xin, k0, k1);
            } else if (!delayed_rows_used) {
              i = c0 + MixPcm16Run<1, DelayUse::kFeed>(run, voice, xin, k0, k1);
            } else {
              i = c0 + MixPcm16Run<1, DelayUse::kRead>(run, voice, xin, k0, k1);
            }
          } else {
            if (channels == 2) {
              i = c0 + MixAdpcmRun<2, DelayUse::kNone>(run, slots, voice, xin, k0, k1);
            } else if (!uses_delay) {
              i = c0 + MixAdpcmRun<1, DelayUse::kNone>(run, slots, voice, xin, k0, k1);
            } else if (!delayed_rows_used) {
              i = c0 + MixAdpcmRun<1, DelayUse::kFeed>(run, slots, voice, xin, k0, k1);
            } else {
              i = c0 + MixAdpcmRun<1, DelayUse::kRead>(run, slots, voice, xin, k0, k1);
            }
          }
          position = run.position;
          delay_offset = run.delay_offset;
          delay_index = run.delay_index;
        } else if (direct != nullptr) {
          // The delay line's state in locals nothing else refers to, so it
          // stays in registers instead of a chain through memory per frame.
          float run_offset = delay_offset;
          uint32_t run_index = delay_index;
          for (; i < c1; ++i) {
            const uint32_t n = TruncFrames(position);
            // Stops while frame n + 1 is still inside. The frame whose n + 1 reaches ef falls
            // through to the general path below, which picks frame_b by looping.
            if (n >= ef - 1) break;
            const float frac = static_cast<float>(position - n);
            float* in = xin[i - c0];
            const unsigned char* pa = direct + size_t{n} * block_align;
            InterpolatePcmFrame(in, pa, pa + block_align, channels, fetch_mask, bits8, frac);
            if (uses_delay) DelayFrame(voice, in, delay_step, delayed_rows_used, run_offset, run_index);
            position += rate;
          }
          delay_offset = run_offset;
          delay_index = run_index;
        } else {
          float run_offset = delay_offset;
          uint32_t run_index = delay_index;
          AdpcmRowPair rows;
          for (; i < c1; ++i) {
            const uint32_t n = TruncFrames(position);
            if (n >= ef - 1) break;
            const float frac = static_cast<float>(position - n);
            const int16_t *ra, *rb;
            rows.Find(voice, slots, play_base, n, channels, ra, rb);
            float* in = xin[i - c0];
            for (uint32_t ch = 0; ch < channels; ++ch) {
              if (!(fetch_mask & (1u << ch))) continue;
              const float sa = static_cast<float>(ra[ch]) * (1.0f / 32768.0f);
              const float sb = static_cast<float>(rb[ch]) * (1.0f / 32768.0f);
              in[ch] = sa + (sb - sa) * frac;
            }
            if (uses_delay) DelayFrame(voice, in, delay_step, delayed_rows_used, run_offset, run_index);
            position += rate;
          }
          delay_offset = run_offset;
          delay_index = run_index;
        }
        // A finished chunk skips the general path; otherwise frame i, at the region's end, is
        // handled below.
        if (i == c1) break;
      }
      uint32_t base_a, frame_a, base_b, frame_b;
      uint32_t n;
      if (voice.is_stream) {
        if (voice.packets.empty()) {
          StreamUnderrun(voice);
          position = voice.position;
          ended = true;
          break;
        }
        n = TruncFrames(position);
        front_frames();
        bool drained = false;
        // Packets the position has passed are completed and popped, and the position is rebased
        // onto the next packet. With pf = 1000 and position 1003.5, it becomes 3.5 in the next
        // packet.
        while (n >= pf) {
          StreamPacket packet = voice.packets.front();
          voice.packets.pop_front();
          packet.consumed = packet.size;
          // CompletePacket may signal the guest, so the direct access is let go around it.
          reader.Pause();
          CompletePacket(voice, packet, 0);
          reader.Resume();
          if (PerfTelemetryEnabled()) PerfCountStreamPacket();
          position -= pf;
          if (voice.packets.empty()) {
            voice.position = position;
            StreamUnderrun(voice);
            position = voice.position;
            drained = true;
            ended = true;
            break;
          }
          n = TruncFrames(position);
          front_known = false;
          front_frames();
        }
        if (drained) break;
        base_a = voice.packets.front().buffer;
        frame_a = n;
        reader.Check(0, base_a, voice.packets.front().size);
        // Frame b is the next frame of the same packet, else the first frame of the next packet,
        // else frame n again when no packet follows.
        if (n + 1 < pf) {
          base_b = base_a;
          frame_b = n + 1;
        } else if (voice.packets.size() > 1) {
          base_b = voice.packets[1].buffer;
          frame_b = 0;
          reader.Check(1, base_b, voice.packets[1].size);
        } else {
          base_b = base_a;
          frame_b = n;
        }
      } else {
        n = TruncFrames(position);
        if (n >= ef) {
          if (looping && ef > ls) {
            // Wraps into [ls, ef): with ls 1000, ef 3000 and position 3000.25, fmod(2000.25, 2000)
            // + 1000 gives 1000.25. OutsideRange then fires offsets from the end of the loop round
            // to the new position.
            position = std::fmod(position - ls, static_cast<double>(ef - ls)) + ls;
            reader.Pause();
            FireNotifications(voice, OutsideRange, VoiceBytePos(voice, ef), VoiceBytePos(voice, position));
            reader.Resume();
            reader.Check(0, voice.data_address + voice.play_start, end);
            // Pause forgot the checked range, so it is checked again and the direct pointer taken
            // again.
            direct = reader.Direct(voice.data_address + voice.play_start, ef, channels);
            n = TruncFrames(position);
          } else {
            // A buffer that does not loop, or whose loop start is not below its end, stops. The
            // reader stays paused, since nothing reads after this.
            voice.playing = 0;
            position = 0.0;
            voice.position = 0.0;
            reader.Pause();
            FireStopNotifications(voice);
            ended = true;
            break;
          }
        }
        if (voice.data_address == 0) {
          ended = true;
          break;
        }
        base_a = base_b = voice.data_address + voice.play_start;
        frame_a = n;
        // Frame b is the next frame, else the loop start when looping, else frame n again.
        frame_b = n + 1 < ef ? n + 1 : (looping ? ls : n);
      }

      gather(xin[i - c0], base_a, frame_a, base_b, frame_b, static_cast<float>(position - n));
      position += rate;

      if (notify) {
        const uint32_t cur = VoiceBytePos(voice, position);
        if (cur != last) {
          // A lower byte position than before means the buffer wrapped, so the crossing is tested
          // as OutsideRange.
          bool (*match)(uint32_t, uint32_t, uint32_t) = cur > last ? InRange : OutsideRange;
          if (AnyNotification(voice, match, last, cur)) {
            reader.Pause();
            FireNotifications(voice, match, last, cur);
            reader.Resume();
            if (!voice.is_stream) {
              reader.Check(0, voice.data_address + voice.play_start, end);
              // Signalling let the access go, so direct is taken again from a fresh check.
              direct = reader.Direct(voice.data_address + voice.play_start, ef, channels);
            }
          }
        }
        last = cur;
      }
    }

    // May be less than the chunk when the voice ended or drained part way.
    const uint32_t count = i - c0;
    float* out = mix + kMixBins * c0;
    uint32_t r = 0;
    // Two ramps at a time keep two gain chains in flight.
    for (; r + 1 < ramp_count; r += 2) {
      float g0 = ramp_gain[r], g1 = ramp_gain[r + 1];
      const float s0 = ramp_step[r], s1 = ramp_step[r + 1];
      const uint32_t row0 = ramp_row[r], row1 = ramp_row[r + 1];
      const uint32_t bin0 = ramp_bin[r], bin1 = ramp_bin[r + 1];
      // Steady gains: adding a zero step leaves a non-zero gain as it is.
      const bool steady = s0 == 0.0f && s1 == 0.0f && g0 != 0.0f && g1 != 0.0f;
      // Ramps into neighbouring bins share one vector loop, which writes both gains back through
      // `gain`.
      if (bin1 == bin0 + 1) {
        float* gain = &ramp_gain[r];
        const float* step = &ramp_step[r];
        if (row0 == row1) {
          if (steady) {
            MixNeighbourRamps<true, true>(out, xin, count, gain, step, row0, row1, bin0);
          } else {
            MixNeighbourRamps<false, true>(out, xin, count, gain, step, row0, row1, bin0);
          }
        } else if (steady) {
          MixNeighbourRamps<true, false>(out, xin, count, gain, step, row0, row1, bin0);
        } else {
          MixNeighbourRamps<false, false>(out, xin, count, gain, step, row0, row1, bin0);
        }
        continue;
      }
      if (steady) {
        for (uint32_t k = 0; k < count; ++k) {
          out[kMixBins * k + bin0] += g0 * xin[k][row0];
          out[kMixBins * k + bin1] += g1 * xin[k][row1];
        }
      } else {
        for (uint32_t k = 0; k < count; ++k) {
          g0 += s0;
          out[kMixBins * k + bin0] += g0 * xin[k][row0];
          g1 += s1;
          out[kMixBins * k + bin1] += g1 * xin[k][row1];
        }
      }
      ramp_gain[r] = g0;
      ramp_gain[r + 1] = g1;
    }
    // The odd ramp left over when ramp_count is odd.
    if (r < ramp_count) {
      float g = ramp_gain[r];
      const float s = ramp_step[r];
      const uint32_t row = ramp_row[r], bin = ramp_bin[r];
      for (uint32_t k = 0; k < count; ++k) {
        g += s;
        out[kMixBins * k + bin] += g * xin[k][row];
      }
      ramp_gain[r] = g;
    }
  }

  voice.position = position;
  voice.delay_index = delay_index;
  voice.adpcm_slot = static_cast<uint8_t>(slots.last);
  // This pass's matrix becomes the next pass's starting gains; the delay offset is stored as the
  // exact target rather than the glided value.
  std::memcpy(voice.mix_gain_state.data(), m, sizeof(GainMatrix));
  voice.delay_offset = target;
}

}  // namespace

std::vector<float>& MixBuffer() {
  // Allocated and never deleted, so it stays valid for the output thread even while static objects
  // are destroyed at exit.
  static auto* buffer = new std::vector<float>;  // used by the output thread until exit
  return *buffer;
}

uint32_t VoiceFrames(const GuestVoice& voice, uint32_t bytes) {
  if (voice.format_tag == kFormatXboxAdpcm) {
    const uint32_t block = voice.channels * kAdpcmBytesPerChannel;
    // ADPCM counts whole blocks only: a partial block's bytes give no frames, and zero channels
    // give 0.
    return block == 0 ? 0 : (bytes / block) * kAdpcmFramesPerBlock;
  }
  // block_align 0 is treated as 1.
  return bytes / std::max<uint32_t>(voice.block_align, 1);
}

uint32_t VoiceBytePos(const GuestVoice& voice, double position) {
  const uint32_t n = TruncFrames(position);
  if (voice.format_tag == kFormatXboxAdpcm) {
    // ADPCM positions round down to the start of the block holding the frame.
    return (n / kAdpcmFramesPerBlock) * kAdpcmBytesPerChannel * voice.channels;
  }
  return n * voice.block_align;
}

SpatialGains Spatialise(const GuestVoice& voice) {
  const Listener& listener = ListenerState();
  const bool head_relative = voice.mode_3d == 1;
  float d[3];
  for (int i = 0; i < 3; ++i) {
    // A head-relative voice's position is already relative to the listener, and its axes are the
    // fixed defaults below.
    d[i] = head_relative ? voice.position_3d[i] : voice.position_3d[i] - listener.position[i];
  }
  const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);

  SpatialGains sp;
  const float min_d = voice.min_distance;
  const float max_d = voice.max_distance;
  // Muting beyond max distance needs max above min. Inside min distance the gain is 1. Without a
  // curve the gain is min / distance, with the distance capped at max.
  if (voice.mute_at_max_distance && dist >= max_d && max_d > min_d) {
    sp.overall = 0.0f;
  } else if (min_d >= dist) {
    sp.overall = 1.0f;
  } else if (voice.rolloff_curve.empty()) {
    sp.overall = min_d / std::min(dist, max_d);
  } else if (min_d >= max_d) {
    sp.overall = 1.0f;
  } else {
    const std::vector<float>& curve = voice.rolloff_curve;
    const uint32_t count = static_cast<uint32_t>(curve.size());
    // The curve's points are spread over [min, max] and interpolated from an implied 1 at min.
    // With curve {0.5, 0.25}, min 1, max 3 and distance 1.5: x = 0.5, k = 0 and the gain is 1 +
    // (0.5 - 1) * 0.5 = 0.75.
    const float x = (std::min(dist, max_d) - min_d) / (max_d - min_d) * static_cast<float>(count);
    const uint32_t k = std::min(static_cast<uint32_t>(x), count - 1);
    const float a = k == 0 ? 1.0f : curve[k - 1];
    sp.overall = a + (curve[k] - a) * (x - static_cast<float>(k));
  }

  float f[3] = {0.0f, 0.0f, 1.0f};
  float t[3] = {0.0f, 1.0f, 0.0f};
  float r[3] = {1.0f, 0.0f, 0.0f};
  if (!head_relative) {
    std::memcpy(f, listener.front, sizeof(f));
    std::memcpy(t, listener.top, sizeof(t));
    // Right is the cross product top × front.
    r[0] = t[1] * f[2] - t[2] * f[1];
    r[1] = t[2] * f[0] - t[0] * f[2];
    r[2] = t[0] * f[1] - t[1] * f[0];
  }
  const float fwd = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
  const float right = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
  const float up = t[0] * d[0] + t[1] * d[1] + t[2] * d[2];

  float az = Ang(fwd, right);
  // Azimuth runs from 0 ahead to 180 behind, negative to the left. fwd = -1, right = 1 gives Ang =
  // 45, then 180 - 45 = 135.
  if (fwd < 0.0f) az = 180.0f - az;
  sp.azimuth = right < 0.0f ? -az : az;
  // Ang takes |up|, so a source below reads the same elevation as one above.
  const float el = Ang(std::hypot(fwd, right), up);
  sp.elevation = el;

  if (IsSurroundOutput()) {
    // Here az is still unsigned. s is 0 straight ahead (0.5 - 1 clamps to 0) and 1 straight behind
    // (0.5 + 1 clamps to 1). front² + back² = 1 keeps the power.
    float s = std::clamp(0.5f - (1.0f - az / 90.0f) * (1.0f - el / 90.0f), 0.0f, 1.0f);
    // Within half a unit, s is pulled towards 0.5, reaching exactly 0.5 at distance 0.
    if (dist < 0.5f) s = ((s - 0.5f) * dist + 1.0f) * 0.5f;
    sp.front = std::sqrt(1.0f - s);
    sp.back = std::sqrt(s);
  } else {
    sp.front = 1.0f;
    sp.back = 0.0f;
  }

  // Only when the voice's fifth bin is 2 is the centre split off. Straight ahead c = 1, so the
  // centre gets 0.7071 of the front and the front keeps half. Beyond 44 degrees in azimuth or
  // elevation the centre gets nothing.
  if (voice.bin_count >= 5 && voice.bins[4] == 2) {
    const int32_t ia = static_cast<int32_t>(az);
    const int32_t ie = static_cast<int32_t>(el);
    if (ia > 44 || ie > 44) {
      sp.centre = 0.0f;
    } else {
      constexpr float kRadiansPerDegree = 0.0174532924f;
      const float c = std::cos(static_cast<float>(2 * ia) * kRadiansPerDegree) *
                      std::cos(static_cast<float>(2 * ie) * kRadiansPerDegree);
      sp.centre = c * 0.7071f * sp.front;
      sp.front = sp.front * (1.0f - 0.5f * c * c);
    }
  } else {
    sp.centre = sp.front;
  }
  return sp;
}

void MixVoices(float* output, uint32_t frames) {
  std::vector<float>& mix = MixBuffer();
  // Zeroed per pass, since voices only add into it.
  mix.assign(size_t{frames} * kMixBins, 0.0f);
  uint32_t active = 0;
  {
    std::lock_guard lock(VoiceMutex());
    // Read once, so every voice in the pass takes the same headroom scaling.
    const bool effects = EffectsLoadedFlag();
    for (auto& [address, voice] : VoiceMap()) {
      if (voice.paused || voice.sync_wait) continue;
      if (!voice.is_stream && !voice.playing) continue;
      ++active;
      MixVoice(voice, mix.data(), frames, effects);
    }
  }
  if (PerfTelemetryEnabled()) PerfNoteActiveVoices(active);
  // The flag is a cheap check without the lock; EffectsLoaded is checked again under EffectsMutex
  // before processing.
  if (EffectsLoadedFlag()) {
    std::lock_guard lock(EffectsMutex());
    if (EffectsLoaded()) ProcessEffects(mix.data(), frames);
  }
  // One block copy per frame: element by element, the compiler could not
  // tell the two buffers apart and moved one float at a time.
  static_assert(kSpeakerChannels == 6);
  for (uint32_t i = 0; i < frames; ++i) {
    std::memcpy(output + 6 * size_t{i}, mix.data() + kMixBins * size_t{i}, 6 * sizeof(float));
  }
}

}  // namespace audio
