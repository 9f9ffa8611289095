/*
 * Keeps the module state that the audio code shares as objects allocated on first use, and the
 * voice map keyed by guest object address. AddVoice creates or returns a voice, FindVoice returns
 * null when none exists, and EraseVoice drops it. ReadMixBins fills a voice's bin routing from a
 * guest list, turning millibel volumes into linear gains.
 */
#include "audio/voices.h"

#include <cmath>

#include "kernel/guest_access.h"

namespace audio {
namespace {

// Every mix bin starts at headroom 1 except bin 31, which starts at 0; ResetVoicesForTest restores
// the same table.
std::array<uint8_t, 32> DefaultHeadroom() {
  std::array<uint8_t, 32> headroom;
  headroom.fill(1);
  headroom[31] = 0;
  return headroom;
}

}  // namespace

// The module state is never destroyed: the audio output thread and the
// worker run until the process ends, past static destruction.
std::recursive_mutex& VoiceMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

VoiceMapType& VoiceMap() {
  static auto* voices = new VoiceMapType;
  return *voices;
}

std::deque<PacketCompletion>& CompletionQueue() {
  static auto* queue = new std::deque<PacketCompletion>;
  return *queue;
}

std::condition_variable_any& CompletionSignal() {
  static auto* signal = new std::condition_variable_any;
  return *signal;
}

Listener& ListenerState() {
  static auto* listener = new Listener;
  return *listener;
}

std::array<uint8_t, 32>& MixBinHeadroom() {
  static auto* headroom = new std::array<uint8_t, 32>(DefaultHeadroom());
  return *headroom;
}

std::mutex& EffectsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

GuestVoice& AddVoice(uint32_t guest_object) {
  // try_emplace builds a voice only for a new key, so adding an existing object returns it with
  // its state untouched.
  auto [it, inserted] = VoiceMap().try_emplace(guest_object);
  if (inserted) it->second.guest_object = guest_object;
  return it->second;
}

GuestVoice* FindVoice(uint32_t guest_object) {
  auto it = VoiceMap().find(guest_object);
  return it == VoiceMap().end() ? nullptr : &it->second;
}

void EraseVoice(uint32_t guest_object) { VoiceMap().erase(guest_object); }

float MillibelsToGain(int32_t mb) {
  // Example: -2000 mB gives 10^-1 = 0.1, and -6000 mB gives 0.001.
  if (mb < -9999) return 0.0f;
  return std::pow(10.0f, static_cast<float>(mb) / 2000.0f);
}

void ReadMixBins(GuestVoice& voice, uint32_t list) {
  // Cleared first so a null list leaves the voice with no bins; volumes and gains of unlisted bins
  // keep their old values.
  voice.bin_count = 0;
  if (list == 0) return;
  const uint32_t count = kernel::ReadGuestU32(list);
  const uint32_t pairs = kernel::ReadGuestU32(list + 4);
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    // The mask keeps the bin in 0..31, so 33 becomes 1, and it always indexes the 32-entry arrays.
    const uint32_t bin = kernel::ReadGuestU32(pairs + 8 * i) & 31;
    const int32_t volume = kernel::ReadGuest<int32_t>(pairs + 8 * i + 4);
    voice.bins[i] = static_cast<uint8_t>(bin);
    voice.bin_volume_mb[bin] = volume;
    voice.bin_gain[bin] = MillibelsToGain(volume);
  }
  // Clamped to 8 like the loop, so a guest count of 12 stores 8.
  voice.bin_count = static_cast<uint8_t>(count < 8 ? count : 8);
}

void ResetVoicesForTest() {
  std::lock_guard lock(VoiceMutex());
  VoiceMap().clear();
  CompletionQueue().clear();
  ListenerState() = Listener{};
  MixBinHeadroom() = DefaultHeadroom();
}

}  // namespace audio
