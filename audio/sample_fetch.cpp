#include "audio/sample_fetch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/guest_access.h"
#include "kernel/objects.h"
#include "kernel/waits.h"

namespace audio {
namespace {

constexpr int32_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int32_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr float kPcm16Scale = 1.0f / 32768.0f;

// Per step index and 4-bit code: the signed difference (step / 8 plus the
// step, its half and its quarter for bits 2, 1 and 0, summed as the decoder
// always did, negated for bit 3) and where the next index's codes start. One
// load per sample on the index chain.
struct AdpcmCode {
  int32_t diff;
  int32_t next;  // 16 * next step index
};

constexpr std::array<AdpcmCode, 89 * 16> MakeAdpcmTable() {
  std::array<AdpcmCode, 89 * 16> t{};
  for (int32_t index = 0; index < 89; ++index) {
    const int32_t step = kImaStepTable[index];
    for (int32_t code = 0; code < 16; ++code) {
      int32_t diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      const int32_t next = std::clamp(index + kImaIndexTable[code], 0, 88);
      t[16 * index + code] = {(code & 8) ? -diff : diff, 16 * next};
    }
  }
  return t;
}

constexpr std::array<AdpcmCode, 89 * 16> kAdpcm = MakeAdpcmTable();

// Decodes channels c..c+kLanes-1 of a block of n channels into rows of n
// samples. Each channel is a chain of dependent table loads; two channels
// side by side keep two chains in flight.
template <uint32_t kLanes>
void DecodeAdpcmChannels(const uint8_t* bytes, uint32_t n, uint32_t c, int16_t* out) {
  int32_t predictor[kLanes];
  int32_t codes_at[kLanes];
  for (uint32_t l = 0; l < kLanes; ++l) {
    const uint8_t* header = bytes + 4 * (c + l);
    predictor[l] = static_cast<int16_t>(header[0] | (header[1] << 8));
    codes_at[l] = 16 * std::min<int32_t>(header[2], 88);
    out[c + l] = static_cast<int16_t>(predictor[l]);
  }
  int16_t* row = out + n + c;
  for (uint32_t g = 0; g < 8; ++g) {
    // Eight codes per channel, low nibble first.
    uint32_t codes[kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) {
      const uint8_t* word = bytes + 4 * n + (g * n + c + l) * 4;
      codes[l] = word[0] | (word[1] << 8) | (word[2] << 16) | (uint32_t{word[3]} << 24);
    }
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 8; ++k) {
#pragma GCC unroll 2
      for (uint32_t l = 0; l < kLanes; ++l) {
        const AdpcmCode& code = kAdpcm[codes_at[l] + ((codes[l] >> (4 * k)) & 0xF)];
        predictor[l] = std::clamp(predictor[l] + code.diff, -32768, 32767);
        codes_at[l] = code.next;
        row[l] = static_cast<int16_t>(predictor[l]);
      }
      row += n;
    }
  }
}

}  // namespace

void DecodeXboxAdpcmBlock(GuestVoice& voice, uint32_t block, int slot) {
  const uint32_t n = std::min<uint32_t>(voice.channels, 8);
  uint8_t bytes[kAdpcmBytesPerChannel * 8];
  // Out-of-range blocks decode as silence rather than reading past the space.
  if (!kernel::CopyFromGuest(bytes, block, kAdpcmBytesPerChannel * n)) {
    std::memset(bytes, 0, sizeof(bytes));
  }
  int16_t* out = voice.adpcm_decoded[slot];
  uint32_t c = 0;
  for (; c + 1 < n; c += 2) DecodeAdpcmChannels<2>(bytes, n, c, out);
  if (c < n) DecodeAdpcmChannels<1>(bytes, n, c, out);
}

float FetchVoiceSample(GuestVoice& voice, uint32_t base, uint32_t frame, uint32_t channel) {
  if (static_cast<int32_t>(channel) > static_cast<int32_t>(voice.channels) - 1) {
    channel = voice.channels - 1u;
  }
  if (voice.format_tag != kFormatXboxAdpcm) {
    const uint32_t start = base + frame * voice.block_align;
    if (voice.bits_per_sample == 8) {
      const uint8_t b = kernel::ReadGuest<uint8_t>(start + channel);
      return static_cast<float>(static_cast<int32_t>(b) - 128) * 0.0078125f;
    }
    return static_cast<float>(kernel::ReadGuest<int16_t>(start + 2 * channel)) * kPcm16Scale;
  }
  // A voice of more than 8 channels reads within the 8 decoded ones.
  if (channel >= 8) channel = 7;
  AdpcmSlots slots{{voice.adpcm_block_key[0], voice.adpcm_block_key[1]}, voice.adpcm_slot};
  const int16_t* row = AdpcmRow(voice, slots, base, frame);
  voice.adpcm_slot = static_cast<uint8_t>(slots.last);
  return static_cast<float>(row[channel]) * kPcm16Scale;
}

void SignalGuestEvent(uint32_t handle) {
  if (std::shared_ptr<kernel::Object> object = kernel::LookupHandle(handle)) {
    kernel::SignalObject(object);
  }
}

void CompletePacket(GuestVoice& voice, const StreamPacket& packet, uint32_t status) {
  if (packet.completed_size_ptr != 0) {
    kernel::WriteGuestU32(packet.completed_size_ptr, status == 0 ? packet.size : packet.consumed);
  }
  if (packet.status_ptr != 0) kernel::WriteGuestU32(packet.status_ptr, status);
  if (voice.callback != 0) {
    CompletionQueue().push_back(
        {voice.guest_object, voice.callback, voice.callback_context, packet.event_or_context, status});
    CompletionSignal().notify_one();
  } else if (packet.event_or_context != 0) {
    SignalGuestEvent(packet.event_or_context);
  }
}

}  // namespace audio
