#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

// The recognised effects run natively on the mixer's 32 bins, through a
// model of the audio DSP's memory addressed by the 24-bit DSP addresses the
// game writes into each effect's state block.

namespace audio {

using DspBlock = std::array<float, 32>;

constexpr uint32_t kMixBinDspBase = 0x1400;
constexpr uint32_t kEffectChunkFrames = 32;
// Addresses are the game's: beyond this many distinct blocks, further
// addresses share one scratch block instead of growing memory on the audio
// thread.
constexpr size_t kMaxDspBlocks = 4096;

// Signed 24-bit fraction in the low 24 bits of a word, in [-1, 1).
float DspCoefficient(uint32_t word);

// The block at a DSP address, [0xC00, 0x1400) folded up by 0x800; made on
// first use. Caller holds EffectsMutex.
float* Block(uint32_t address);
void ClearDspBlocks();
size_t DspBlockCount();

// Runs every recognised effect over `frames` x 32 bins (frame-major) in
// 32-frame chunks; changes bins 0..5. Caller holds EffectsMutex.
void ProcessEffects(float* bins, uint32_t frames);

}  // namespace audio
