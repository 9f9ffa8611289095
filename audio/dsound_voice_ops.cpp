/*
 * Implements the voice state changes behind the buffer and stream exports. It covers region and
 * cursor arithmetic in bytes and frames, the play, stop and pause flags, and readers that copy
 * guest-memory structures into the GuestVoice: mix-bin volumes, rolloff curves, notifications, 3D
 * records and stream packets. Every function takes a voice that has already been found and takes
 * no lock itself, so callers reach these through VoiceCall, which holds VoiceMutex. Position is
 * kept in frames, and BytesForFrames and FramesForBytes convert it to and from the byte offsets
 * the guest sees.
 */
#include "audio/dsound_voice_ops.h"

#include <algorithm>
#include <cmath>

#include "audio/dsound_device.h"
#include "audio/dsound_module.h"
#include "audio/sample_fetch.h"
#include "kernel/guest_access.h"

namespace audio {
namespace {

void ForgetDecodedBlocks(GuestVoice& voice) {
  // Marks both cached ADPCM decode slots empty, so later fetches do not reuse blocks decoded for
  // an old region or format.
  voice.adpcm_block_key[0] = voice.adpcm_block_key[1] = kAdpcmSlotEmpty;
}

bool IsAdpcm(const GuestVoice& voice) { return voice.format_tag == kFormatXboxAdpcm; }

}  // namespace

uint32_t BytesForFrames(const GuestVoice& voice, uint32_t frames) {
  // ADPCM counts whole blocks only, so frames short of a full block add no bytes; the byte count
  // scales with the channel count.
  if (IsAdpcm(voice)) return (frames / kAdpcmFramesPerBlock) * kAdpcmBytesPerChannel * voice.channels;
  return frames * voice.block_align;
}

uint32_t FramesForBytes(const GuestVoice& voice, uint32_t bytes) {
  if (IsAdpcm(voice)) return (bytes / (kAdpcmBytesPerChannel * voice.channels)) * kAdpcmFramesPerBlock;
  // The max keeps a zero block_align from dividing by zero; such a voice counts one frame per
  // byte.
  return bytes / std::max<uint32_t>(voice.block_align, 1);
}

uint32_t SetPlayRegion(GuestVoice& voice, uint32_t start, uint32_t length) {
  const uint32_t size = voice.data_bytes;
  // Testing `size - start` only after `start > size` has been ruled out avoids the wrap that
  // `start + length` could hit. For example, with size 1000 and start 100, any length up to 900 is
  // accepted.
  if (start > size || size - start < length) return kDsErrInvalidCall;
  voice.play_start = start;
  // Length 0 means to the end: start 100 in a 1000-byte buffer gives 900 play and loop bytes. The
  // loop then covers the whole play region and the position rewinds.
  voice.play_bytes = voice.loop_bytes = length != 0 ? length : size - start;
  voice.loop_start = 0;
  voice.position = 0.0;
  ForgetDecodedBlocks(voice);
  return 0;
}

uint32_t SetLoopRegion(GuestVoice& voice, uint32_t start, uint32_t length) {
  // The loop region is bounded by the current play region, not by the whole buffer, so it depends
  // on SetPlayRegion having run first.
  const uint32_t size = voice.play_bytes;
  if (start > size || size - start < length) return kDsErrInvalidCall;
  voice.loop_start = start;
  voice.loop_bytes = length != 0 ? length : size - start;
  return 0;
}

Cursors CurrentCursors(const GuestVoice& voice) {
  // A negative position counts as frame 0.
  const uint32_t frames = voice.position > 0.0 ? static_cast<uint32_t>(voice.position) : 0;
  Cursors c;
  c.play = BytesForFrames(voice, frames);
  // The write cursor leads the play cursor by a fixed amount and wraps within play_bytes. For
  // example, block_align 4 gives a lead of 1024, so play 3500 of 4096 gives write 428. A voice
  // with no play bytes reports write 0.
  const uint32_t ahead = IsAdpcm(voice) ? 144u * voice.channels : 256u * voice.block_align;
  c.write = voice.play_bytes != 0 ? (c.play + ahead) % voice.play_bytes : 0;
  return c;
}

bool LockData(const GuestVoice& voice, uint32_t offset, uint32_t bytes, uint32_t flags, LockRanges& out) {
  // A buffer whose data could not be allocated has nothing to hand out.
  if (voice.data_bytes == 0 || voice.data_address == 0) return false;
  // Flag bit 0 locks the whole buffer, whatever `bytes` says.
  const uint32_t n = (flags & 1) ? voice.data_bytes : bytes;
  const uint32_t first = offset % voice.data_bytes;
  out.address1 = voice.data_address + first;
  out.size1 = std::min(voice.data_bytes - first, n);
  // A lock wraps at the buffer end. With 1000 bytes, offset 900 and 300 bytes, the lock is 100
  // bytes at offset 900 plus 200 bytes from the start. Without a wrap, the second piece is address
  // 0 with size 0.
  out.address2 = voice.data_bytes - first < n ? voice.data_address : 0;
  out.size2 = n > out.size1 ? n - out.size1 : 0;
  return true;
}

void StopBuffer(GuestVoice& voice) {
  const bool was_playing = voice.playing != 0;
  voice.playing = 0;
  // Only a change from playing to stopped fires stop notifications, so stopping twice signals
  // once.
  if (!was_playing) return;
  for (const Notification& n : voice.notifications) {
    if (n.offset == kNotifyAtStop) SignalGuestEvent(n.event);
  }
}

void PlayBuffer(GuestVoice& voice, uint32_t flags) {
  // Cleared on every play, as QueueStreamPacket does when a stopped stream starts.
  voice.mix_gain_state_valid = 0;
  voice.playing = 1;
  // Flag bit 0 sets looping, bit 1 rewinds to the start, and bit 2 sets sync_wait.
  voice.looping = (flags & 1) != 0;
  if (flags & 2) voice.position = 0.0;
  voice.sync_wait = (flags & 4) != 0;
}

void SetPauseMode(GuestVoice& voice, uint32_t mode) {
  // Mode 1 pauses, mode 2 sets sync_wait, and any other value clears both.
  voice.paused = mode == 1;
  voice.sync_wait = mode == 2;
}

void ReadMixBinVolumes(GuestVoice& voice, uint32_t list) {
  if (list == 0) return;
  // The guest list is a count word followed by a pointer to 8-byte (bin, volume) pairs. At most 32
  // pairs are read, each bin is masked to 0..31, and both the millibel value and its gain are
  // kept.
  const uint32_t count = std::min(kernel::ReadGuestU32(list), kMaxMixBinVolumes);
  const uint32_t pairs = kernel::ReadGuestU32(list + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bin = kernel::ReadGuestU32(pairs + 8 * i) & 31;
    const int32_t volume = kernel::ReadGuest<int32_t>(pairs + 8 * i + 4);
    voice.bin_volume_mb[bin] = volume;
    voice.bin_gain[bin] = MillibelsToGain(volume);
  }
}

void ReadRolloffCurve(GuestVoice& voice, uint32_t points, uint32_t count) {
  // The curve is cleared first, so a null pointer leaves the voice with no curve.
  voice.rolloff_curve.clear();
  if (points == 0) return;
  for (uint32_t i = 0; i < std::min(count, kMaxRolloffPoints); ++i) {
    voice.rolloff_curve.push_back(kernel::ReadGuest<float>(points + 4 * i));
  }
}

void ReadNotifications(GuestVoice& voice, uint32_t count, uint32_t array) {
  voice.notifications.clear();
  if (count == 0 || array == 0) return;
  for (uint32_t i = 0; i < std::min(count, kMaxNotifications); ++i) {
    const uint32_t offset = kernel::ReadGuestU32(array + 8 * i);
    const uint32_t handle = kernel::ReadGuestU32(array + 8 * i + 4);
    // Entries with a zero event handle are dropped, so fewer than `count` may be kept.
    if (handle != 0) voice.notifications.push_back({offset, handle});
  }
}

void Read3DRecord(GuestVoice& voice, uint32_t record) {
  // Fixed offsets of the guest 3D record: position floats at 4, 8 and 12, minimum and maximum
  // distance at 52 and 56, and the mode at 60.
  for (int i = 0; i < 3; ++i) voice.position_3d[i] = kernel::ReadGuest<float>(record + 4 + 4 * i);
  voice.min_distance = kernel::ReadGuest<float>(record + 52);
  voice.max_distance = kernel::ReadGuest<float>(record + 56);
  voice.mode_3d = kernel::ReadGuestU32(record + 60);
}

void ChangeFormat(GuestVoice& voice, uint32_t format) {
  if (format != 0) ReadVoiceFormat(voice, format);
  // The frequency is zeroed even when no new format is given.
  voice.frequency = 0;
  ForgetDecodedBlocks(voice);
}

uint32_t PitchToFrequency(int32_t pitch) {
  // Pitch counts 4096 units per octave around 48000 Hz: 4096 gives 96000 and -4096 gives 24000.
  return static_cast<uint32_t>(std::lround(std::pow(2.0, pitch / 4096.0) * 48000.0));
}

void QueueStreamPacket(GuestVoice& voice, uint32_t packet) {
  if (packet == 0) return;
  StreamPacket p;
  p.buffer = kernel::ReadGuestU32(packet);
  p.size = kernel::ReadGuestU32(packet + 4);
  p.completed_size_ptr = kernel::ReadGuestU32(packet + 8);
  p.status_ptr = kernel::ReadGuestU32(packet + 12);
  p.event_or_context = kernel::ReadGuestU32(packet + 16);
  // The completed size and status words are preset to 0 and pending before the packet joins the
  // queue.
  if (p.completed_size_ptr != 0) kernel::WriteGuestU32(p.completed_size_ptr, 0);
  if (p.status_ptr != 0) kernel::WriteGuestU32(p.status_ptr, kStatusPending);
  voice.packets.push_back(p);
  // The gain state is invalidated only when a stopped stream starts again, not on every packet.
  if (!voice.stream_running) voice.mix_gain_state_valid = 0;
  voice.stream_running = 1;
  voice.stream_ending = 0;
}

void StreamDiscontinuity(GuestVoice& voice) {
  // With packets still queued, the stream only marks its end; with none queued, a running stream
  // flushes at once.
  if (!voice.packets.empty()) {
    voice.stream_ending = 1;
  } else if (voice.stream_running) {
    FlushStreamPackets(voice);
  }
}

}  // namespace audio
