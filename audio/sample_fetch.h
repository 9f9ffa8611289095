#pragma once

#include <algorithm>
#include <cstdint>

#include "audio/voices.h"

// Reading the game's sound data from guest memory, one sample at a time:
// 8/16-bit PCM and Xbox ADPCM (decoded a 64-frame block at a time into the
// voice's two decode slots), and finishing stream packets.

namespace audio {

constexpr uint32_t kAdpcmFramesPerBlock = 64;
constexpr uint32_t kAdpcmBytesPerChannel = 36;

// Channel `channel` of frame `frame` of the data at guest address `base`, in
// [-1, 1). Caller holds VoiceMutex; changes only the decode slots.
float FetchVoiceSample(GuestVoice& voice, uint32_t base, uint32_t frame, uint32_t channel);

// Decodes the block at guest address `block` into decode slot `slot`. A block
// outside the guest space decodes as silence.
void DecodeXboxAdpcmBlock(GuestVoice& voice, uint32_t block, int slot);

// The Xbox ADPCM decode slots' keys and the slot used last: a copy of the
// voice's, which a mixer pass keeps in registers. A decoded block's key is
// also written to the voice; the caller writes `last` back.
struct AdpcmSlots {
  uint64_t key[2];
  int last;
};

// The decoded row of `frame` of the data at `base`, decoding its block into
// the slot not used last when neither slot holds it. A voice of more than 8
// channels has its first 8 decoded.
inline const int16_t* AdpcmRow(GuestVoice& voice, AdpcmSlots& slots, uint32_t base, uint32_t frame) {
  const uint64_t block =
      uint64_t{base} + uint64_t{frame / kAdpcmFramesPerBlock} * kAdpcmBytesPerChannel * voice.channels;
  int slot;
  if (block == slots.key[0]) {
    slot = 0;
  } else if (block == slots.key[1]) {
    slot = 1;
  } else {
    slot = slots.last ^ 1;
    DecodeXboxAdpcmBlock(voice, static_cast<uint32_t>(block), slot);
    voice.adpcm_block_key[slot] = block;
    slots.key[slot] = block;
  }
  slots.last = slot;
  const uint32_t channels = std::min<uint32_t>(voice.channels, 8);
  return voice.adpcm_decoded[slot] + (frame % kAdpcmFramesPerBlock) * channels;
}

// Reports the packet's size and status to the game, then queues the stream's
// callback or signals the packet's event. Caller holds VoiceMutex.
void CompletePacket(GuestVoice& voice, const StreamPacket& packet, uint32_t status);

// Signals the guest event behind `handle`; unknown handles are ignored.
void SignalGuestEvent(uint32_t handle);

}  // namespace audio
