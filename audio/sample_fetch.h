#pragma once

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

// Reports the packet's size and status to the game, then queues the stream's
// callback or signals the packet's event. Caller holds VoiceMutex.
void CompletePacket(GuestVoice& voice, const StreamPacket& packet, uint32_t status);

// Signals the guest event behind `handle`; unknown handles are ignored.
void SignalGuestEvent(uint32_t handle);

}  // namespace audio
