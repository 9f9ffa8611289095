#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/xbe_image.h"

// Device-level services of the DirectSound replacements.

namespace audio {

constexpr uint32_t kDsErrInvalidCall = 0x88780032;
constexpr uint32_t kDeviceCreationAddress = 0x004A5275;

// The 48 kHz sample clock: steady-clock time since the first call x 3 / 62500.
uint32_t AudioSampleTime();

// True when `address` is one of the replaced sound-library routines (or the
// one the table lists without a replacement).
bool IsReplacedAddress(uint32_t address);

// The ".XTLID" entries of sound-library routines (ids 0xB0000..0xBFFFF) that
// still run the game's translated code, as " %05X at %08X" items.
// `translated` says whether the game-code library has a routine there.
std::string XtlidReport(const runtime::XbeImage& image, const std::function<bool(uint32_t)>& translated);

// Free 2D and 3D voices. Caller holds VoiceMutex.
void CountFreeVoices(uint32_t& free_2d, uint32_t& free_3d);

// Speaker configuration word: 0x10002 for 5.1, 1 for mono, else 0.
uint32_t SpeakerConfiguration();

// Copies between guest memory and effect `index`'s state block at `offset`.
// 0 or kDsErrInvalidCall. Caller holds EffectsMutex.
uint32_t AccessEffectData(uint32_t index, uint32_t offset, uint32_t guest_address, uint32_t size, bool write);

}  // namespace audio
