#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

// The host record of every guest sound buffer and stream, the map that finds
// it from the guest object's address, and the module state the DirectSound
// replacements, the mixer and the worker share. Everything here is guarded
// by VoiceMutex unless said otherwise.

namespace audio {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatXboxAdpcm = 0x69;
constexpr uint32_t kNotifyAtStop = 0xFFFFFFFF;
constexpr uint32_t kStatusAborted = 0x80004004;
constexpr uint32_t kAdpcmSlotSamples = 520;  // 65 rows of up to 8 channels
constexpr uint64_t kAdpcmSlotEmpty = ~uint64_t{0};

struct Notification {
  uint32_t offset = 0;  // byte position in the play region, or kNotifyAtStop
  uint32_t event = 0;   // guest event handle, never 0
};

struct StreamPacket {
  uint32_t buffer = 0;
  uint32_t size = 0;
  uint32_t completed_size_ptr = 0;
  uint32_t status_ptr = 0;
  uint32_t event_or_context = 0;
  uint32_t consumed = 0;
};

struct PacketCompletion {
  uint32_t stream = 0;
  uint32_t callback = 0;
  uint32_t stream_context = 0;
  uint32_t packet_context = 0;
  uint32_t status = 0;
};

struct GuestVoice {
  uint32_t guest_object = 0;
  uint8_t is_stream = 0;
  int32_t ref_count = 1;
  uint16_t format_tag = kFormatPcm;
  uint16_t channels = 1;
  uint16_t bits_per_sample = 16;
  uint16_t block_align = 2;
  uint32_t sample_rate = 48000;
  uint32_t data_address = 0;
  uint32_t data_bytes = 0;
  uint32_t loop_start = 0;
  uint32_t loop_bytes = 0;
  uint32_t play_start = 0;
  uint32_t play_bytes = 0;
  uint32_t owned_data = 0;
  uint8_t playing = 0;
  uint8_t looping = 0;
  uint8_t paused = 0;
  uint8_t sync_wait = 0;
  uint8_t stream_running = 0;
  uint8_t stream_ending = 0;
  double position = 0.0;
  uint32_t frequency = 0;
  std::vector<Notification> notifications;
  uint32_t max_packets = 1;
  uint32_t callback = 0;
  uint32_t callback_context = 0;
  std::deque<StreamPacket> packets;
  float volume = 1.0f;
  float headroom = 1.0f;
  uint8_t use_3d_block = 0;
  uint32_t block_3d_flags = 0;
  std::array<int32_t, 13> block_3d{};
  uint8_t bin_count = 0;
  std::array<uint8_t, 8> bins{};
  std::array<int32_t, 32> bin_volume_mb{};
  std::array<float, 32> bin_gain = FilledGains();
  std::vector<float> rolloff_curve;
  uint8_t is_3d = 0;
  uint8_t mute_at_max_distance = 0;
  uint32_t mode_3d = 0;  // 0 normal, 1 head-relative, 2 off
  float position_3d[3] = {0.0f, 0.0f, 0.0f};
  float min_distance = 1.0f;
  float max_distance = 1e9f;
  std::array<float, 320> mix_gain_state{};
  uint8_t mix_gain_state_valid = 0;
  float delay_offset = 0.0f;
  std::array<float, 64> delay_line{};
  uint32_t delay_index = 0;
  uint64_t adpcm_block_key[2] = {kAdpcmSlotEmpty, kAdpcmSlotEmpty};
  uint8_t adpcm_slot = 0;
  int16_t adpcm_decoded[2][kAdpcmSlotSamples];  // not initialised: keyed by adpcm_block_key

  static std::array<float, 32> FilledGains() {
    std::array<float, 32> gains;
    gains.fill(1.0f);
    return gains;
  }
};

struct Listener {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float front[3] = {0.0f, 0.0f, 1.0f};
  float top[3] = {0.0f, 1.0f, 0.0f};
};

// Voices never move while they exist (node-based map), so the mixer keeps
// plain references during its pass.
using VoiceMapType = std::map<uint32_t, GuestVoice>;

std::recursive_mutex& VoiceMutex();
VoiceMapType& VoiceMap();
std::deque<PacketCompletion>& CompletionQueue();
// Waited on with VoiceMutex held exactly once.
std::condition_variable_any& CompletionSignal();
Listener& ListenerState();
std::array<uint8_t, 32>& MixBinHeadroom();
std::mutex& EffectsMutex();

GuestVoice& AddVoice(uint32_t guest_object);
GuestVoice* FindVoice(uint32_t guest_object);
void EraseVoice(uint32_t guest_object);

// 0 below -9999 mB, else 10^(mb/2000) in single precision.
float MillibelsToGain(int32_t mb);

// Reads a guest mix-bin list {count, pairs address} into the voice.
void ReadMixBins(GuestVoice& voice, uint32_t list);

// Test hook: empties the voice map, the completion queue and the listener
// and headroom state.
void ResetVoicesForTest();

}  // namespace audio
