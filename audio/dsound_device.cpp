/*
 * Support routines for the replaced sound library. They cover a sample clock, the sorted table of
 * guest routine addresses with replacements, and a report of sound-library entries the image lists
 * that are translated but not replaced. They also count free voices from fixed pools, give the
 * speaker configuration value, and make bounds-checked copies between guest memory and effect
 * state blocks.
 */
#include "audio/dsound_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/clock.h"
#include "audio/effects_image.h"
#include "audio/output_settings.h"
#include "audio/voices.h"
#include "kernel/guest_access.h"

namespace audio {
namespace {

// Every replaced sound-library routine, plus 0x0049F828 (listed, not replaced).
constexpr uint32_t kReplacedAddresses[] = {
    0x0049F781, 0x0049F797, 0x0049F7A1, 0x0049F7B7, 0x0049F7F9, 0x0049F809, 0x0049F828, 0x004A0A5C,
    0x004A0AA3, 0x004A0AF1, 0x004A0B58, 0x004A0BA5, 0x004A0BF0, 0x004A0C41, 0x004A0CB8, 0x004A0D09,
    0x004A0D62, 0x004A1654, 0x004A16A6, 0x004A16F8, 0x004A179C, 0x004A17EE, 0x004A1840, 0x004A1892,
    0x004A18E4, 0x004A1936, 0x004A19B4, 0x004A19D0, 0x004A19EC, 0x004A1A13, 0x004A1A3A, 0x004A1A64,
    0x004A1A7C, 0x004A1A98, 0x004A1AD4, 0x004A1AF4, 0x004A1B7A, 0x004A1B96, 0x004A1BB2, 0x004A1BCE,
    0x004A1BEA, 0x004A1C06, 0x004A1C22, 0x004A1C3E, 0x004A1C86, 0x004A1C9E, 0x004A1CC2, 0x004A1D02,
    0x004A1D22, 0x004A1D3E, 0x004A1D5E, 0x004A1D7A, 0x004A1DAA, 0x004A1DCA, 0x004A1DE6, 0x004A1E02,
    0x004A1E2D, 0x004A1EB4, 0x004A1EDD, 0x004A342C, 0x004A347E, 0x004A34D0, 0x004A3693, 0x004A36ED,
    0x004A379D, 0x004A3808, 0x004A3927, 0x004A39DB, 0x004A3A31, 0x004A3A4D, 0x004A3A69, 0x004A3A85,
    0x004A3B1E, 0x004A3B42, 0x004A3B66, 0x004A3B86, 0x004A3BBB, 0x004A3C14, 0x004A3C5C, 0x004A3C80,
    0x004A3CA0, 0x004A43DB, 0x004A442D, 0x004A4449, 0x004A494A, 0x004A4F27, 0x004A4F4B, 0x004A4F6F,
    0x004A4F8F, 0x004A4FB3, 0x004A4FD7, 0x004A5021, 0x004A5056, 0x004A507A, 0x004A50AF, 0x004A5275,
    0x004A52BC, 0x004A5313};
// Adding or removing a table entry must also change this count.
static_assert(std::size(kReplacedAddresses) == 98);

// Each .XTLID entry is a 32-bit id followed by a 32-bit address.
constexpr uint32_t kXtlidEntryBytes = 8;
constexpr uint32_t kSoundLibraryIds = 0x000B;
constexpr uint8_t kRelativeJump = 0xE9;

}  // namespace

// The origin is fixed on the first call, which therefore returns 0. ns * 3 / 62500 advances 48000
// per second (1e9 * 3 / 62500), and the cast wraps the count at 2^32.
uint32_t AudioSampleTime() {
  static const int64_t origin = SteadyNowNs();
  return static_cast<uint32_t>((SteadyNowNs() - origin) * 3 / 62500);
}

// Requires kReplacedAddresses to stay in ascending order.
bool IsReplacedAddress(uint32_t address) {
  return std::binary_search(std::begin(kReplacedAddresses), std::end(kReplacedAddresses), address);
}

std::string XtlidReport(const runtime::XbeImage& image, const std::function<bool(uint32_t)>& translated) {
  uint32_t start = 0, end = 0;
  // Finds the section holding kDeviceCreationAddress; only addresses inside it are reported. With
  // no such section start equals end and the report is empty.
  for (const runtime::XbeSection& s : image.sections) {
    if (s.virtual_address <= kDeviceCreationAddress &&
        kDeviceCreationAddress - s.virtual_address < s.virtual_size) {
      start = s.virtual_address;
      end = s.virtual_address + s.virtual_size;
    }
  }
  std::string text;
  if (start == end) return text;
  for (const runtime::XbeSection& s : image.sections) {
    if (s.name != ".XTLID") continue;
    const uint64_t limit = std::min(s.virtual_size, s.raw_size);
    // Entries lie in the file bytes: the walk stops at the file's end too.
    for (uint64_t k = 0; 8 * k + kXtlidEntryBytes <= limit; ++k) {
      const uint64_t at = uint64_t{s.raw_address} + 8 * k;
      if (at + kXtlidEntryBytes > image.bytes.size()) break;
      uint32_t id, address;
      std::memcpy(&id, image.bytes.data() + at, 4);
      std::memcpy(&address, image.bytes.data() + at + 4, 4);
      // Only ids whose upper 16 bits equal kSoundLibraryIds are considered.
      if ((id >> 16) != kSoundLibraryIds || address < start || address >= end) continue;
      if (!translated(address) || IsReplacedAddress(address)) continue;
      // A routine whose first byte is kRelativeJump, followed by a 32-bit offset counted from
      // address + 5, is skipped when the jump lands on a replaced address.
      if (kernel::ReadGuest<uint8_t>(address) == kRelativeJump) {
        const uint32_t target = address + 5 + static_cast<uint32_t>(kernel::ReadGuest<int32_t>(address + 1));
        if (IsReplacedAddress(target)) continue;
      }
      char item[32];
      // Each hit appends a space, the id as at least five hex digits and the address as eight.
      std::snprintf(item, sizeof(item), " %05X at %08X", id, address);
      text += item;
    }
  }
  return text;
}

void CountFreeVoices(uint32_t& free_2d, uint32_t& free_3d) {
  // Pools of 192 two-dimensional and 64 three-dimensional voices. A 3D voice takes one slot, and a
  // 2D voice takes one per channel pair, capped at 8 channels: 2 channels take 1, 6 take 3, and 8
  // or more take 4. Results below zero are clamped to 0.
  int64_t two_d = 192, three_d = 64;
  for (const auto& [address, voice] : VoiceMap()) {
    if (voice.is_3d) {
      three_d -= 1;
    } else {
      two_d -= ((std::min<uint32_t>(voice.channels, 8) - 1) >> 1) + 1;
    }
  }
  free_2d = static_cast<uint32_t>(std::max<int64_t>(two_d, 0));
  free_3d = static_cast<uint32_t>(std::max<int64_t>(three_d, 0));
}

uint32_t SpeakerConfiguration() {
  // Surround is checked first and wins over mono; with neither, the value is 0.
  if (IsSurroundOutput()) return 0x10002;
  return IsMonoOutput() ? 1 : 0;
}

uint32_t AccessEffectData(uint32_t index, uint32_t offset, uint32_t guest_address, uint32_t size, bool write) {
  const std::vector<EffectStateBlock>& blocks = EffectStateBlocks();
  if (index >= blocks.size()) return kDsErrInvalidCall;
  const EffectStateBlock& block = blocks[index];
  // size is compared with block.size - offset only after offset <= block.size holds, so offset +
  // size cannot overflow. For example, a 64-byte block with offset 60 and size 8 is refused, since
  // 4 < 8.
  if (offset > block.size || block.size - offset < size || block.address == 0) return kDsErrInvalidCall;
  if (guest_address == 0) return kDsErrInvalidCall;
  unsigned char* effect = kernel::GuestRange(block.address + offset, size);
  unsigned char* game = kernel::GuestRange(guest_address, size);
  // A range past the top of the guest space is refused rather than copied.
  if (effect == nullptr || game == nullptr) return kDsErrInvalidCall;
  // write copies from the game's memory into the effect block, and read copies the other way;
  // memmove keeps overlapping ranges correct. 0 means success.
  if (write) {
    std::memmove(effect, game, size);
  } else {
    std::memmove(game, effect, size);
  }
  return 0;
}

}  // namespace audio
