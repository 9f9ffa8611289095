/*
 * Holds the state the DirectSound replacements share beyond the voice records. Voice creation
 * reads the game's buffer or stream description into a new GuestVoice under VoiceMutex and starts
 * the audio output and the dsound worker on first use. Stream completions gather in the shared
 * completion queue. Do-work drains that queue, and the worker drains it only after do-work has
 * been silent for kDoWorkGraceMs. A stream flush moves that stream's queued completions to a
 * per-thread list, which the caller runs after dropping the lock. Every shared object is
 * constructed during static initialisation.
 */
#include "audio/dsound_module.h"

#include <chrono>

#include "base/clock.h"
#include "base/log.h"
#include "audio/mixer.h"
#include "audio/output.h"
#include "audio/sample_fetch.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/threads.h"
#include "runtime/dispatch.h"

namespace audio {
namespace {

constexpr uint32_t kHeadroomFlags = 0x382010;
constexpr uint32_t kFlag3d = 0x10;
constexpr uint32_t kFlagMuteAtMaxDistance = 0x20000;
// Cap on logged unsupported-format warnings; the counter keeps counting past it.
constexpr uint32_t kMaxFormatWarnings = 8;
// Longest the worker waits for a signal while completions are already queued.
constexpr auto kWorkerPoll = std::chrono::milliseconds(50);

// Set by Start and by the test hook, and never cleared.
bool started = false;  // guarded by VoiceMutex
std::atomic<uint32_t> format_warnings{0};
// Filled by FlushStreamPackets and emptied by RunStreamCallbacks, so each thread calls only the
// completions from its own flushes.
thread_local std::vector<PacketCompletion> stream_callbacks;

// Any bit of kHeadroomFlags gives a headroom of 1.0; otherwise it is the gain of -600 millibels.
void ApplyCreationFlags(GuestVoice& voice, uint32_t flags) {
  voice.is_3d = (flags & kFlag3d) != 0;
  voice.mute_at_max_distance = (flags & kFlagMuteAtMaxDistance) != 0;
  voice.headroom = (flags & kHeadroomFlags) != 0 ? 1.0f : MillibelsToGain(-600);
}

}  // namespace

// The started flag makes repeat calls do nothing. It has no lock of its own, which is why callers
// must hold VoiceMutex.
void Start() {
  if (started) return;
  started = true;
  StartAudioOutput(MixVoices);
  // A worker that cannot start is logged by the kernel; do-work still
  // delivers the callbacks.
  kernel::StartHostThread("dsound", RunDsoundWorker);
}

void MarkStartedForTest() {
  std::lock_guard lock(VoiceMutex());
  started = true;
}

// Reads the tag at offset 0, channels at 2, rate at 4, block align at 12 and bits per sample at
// 14. A zero channel count or block align is raised to 1.
void ReadVoiceFormat(GuestVoice& voice, uint32_t format) {
  voice.format_tag = kernel::ReadGuest<uint16_t>(format);
  voice.channels = std::max<uint16_t>(kernel::ReadGuest<uint16_t>(format + 2), 1);
  voice.sample_rate = kernel::ReadGuestU32(format + 4);
  voice.block_align = std::max<uint16_t>(kernel::ReadGuest<uint16_t>(format + 12), 1);
  voice.bits_per_sample = kernel::ReadGuest<uint16_t>(format + 14);
  if (voice.format_tag != kFormatPcm && voice.format_tag != kFormatXboxAdpcm) {
    // fetch_add counts every unsupported tag, but only the first eight are logged.
    if (format_warnings.fetch_add(1) < kMaxFormatWarnings) {
      LogPrint(kLogDebug, "dsound: format tag %X not supported", voice.format_tag);
    }
  }
}

// Description offsets 4, 8, 12 and 16 hold flags, data size, format pointer and mix-bin pointer.
bool CreateBufferVoice(uint32_t description, uint32_t out_address) {
  const uint32_t flags = kernel::ReadGuestU32(description + 4);
  const uint32_t bytes = kernel::ReadGuestU32(description + 8);
  const uint32_t format = kernel::ReadGuestU32(description + 12);
  const uint32_t bins = kernel::ReadGuestU32(description + 16);
  // The game must never get address 0 as a live object.
  const uint32_t object = kernel::AllocateSystemMemory(kBufferObjectBytes, 16);
  if (object == 0) {
    LogPrint(kLogError, "dsound: no guest memory for a sound buffer");
    kernel::WriteGuestU32(out_address, 0);
    return false;
  }
  // Sample data is allocated outside the lock and only for a nonzero size. A zero-size buffer gets
  // no data and keeps the voice's default lengths.
  const uint32_t data = bytes != 0 ? kernel::AllocateContiguousMemory(bytes, 0, 0xFFFFFFFF, 4) : 0;
  {
    std::lock_guard lock(VoiceMutex());
    Start();
    GuestVoice& voice = AddVoice(object);
    if (format != 0) ReadVoiceFormat(voice, format);
    ReadMixBins(voice, bins);
    ApplyCreationFlags(voice, flags);
    if (bytes != 0) {
      // Data, loop and play lengths all start as the whole allocation, and the voice records the
      // data as its own.
      voice.data_address = voice.owned_data = data;
      voice.data_bytes = voice.loop_bytes = voice.play_bytes = bytes;
    }
  }
  kernel::WriteGuestU32(out_address, object);
  return true;
}

// Description offsets 0 to 20 hold flags, packet limit, format pointer, callback, callback context
// and mix-bin pointer; a packet limit of 0 becomes 1.
bool CreateStreamVoice(uint32_t description, uint32_t out_address) {
  const uint32_t object = kernel::AllocateSystemMemory(kStreamObjectBytes, 16);
  if (object == 0) {
    LogPrint(kLogError, "dsound: no guest memory for a sound stream");
    kernel::WriteGuestU32(out_address, 0);
    return false;
  }
  // The object's first two words are filled before the voice is registered.
  kernel::WriteGuestU32(object, kStreamMethodTable0);
  kernel::WriteGuestU32(object + 4, kStreamMethodTable1);
  {
    std::lock_guard lock(VoiceMutex());
    Start();
    GuestVoice& voice = AddVoice(object);
    voice.is_stream = 1;
    const uint32_t flags = kernel::ReadGuestU32(description);
    voice.max_packets = std::max<uint32_t>(kernel::ReadGuestU32(description + 4), 1);
    const uint32_t format = kernel::ReadGuestU32(description + 8);
    if (format != 0) ReadVoiceFormat(voice, format);
    voice.callback = kernel::ReadGuestU32(description + 12);
    voice.callback_context = kernel::ReadGuestU32(description + 16);
    ReadMixBins(voice, kernel::ReadGuestU32(description + 20));
    ApplyCreationFlags(voice, flags);
  }
  kernel::WriteGuestU32(out_address, object);
  return true;
}

void WriteVoiceProperties(const GuestVoice& voice, uint32_t out) {
  uint32_t count = voice.bin_count;
  // Without explicit bins, the count is the channel count capped at 8, rounded up to even, then
  // capped at 6. So 1 or 2 channels give 2, 3 give 4, and 8 give 6, while 0 channels wrap to a
  // count of 0.
  if (count == 0) count = std::min<uint32_t>(((std::min<uint32_t>(voice.channels, 8) - 1) & ~1u) + 2, 6);
  uint32_t words[kVoicePropertiesBytes / 4] = {};
  words[0] = count;
  // Words 1 to 16 hold eight bin and volume pairs. Slots past the count get bin 0xFFFFFFFF and
  // -10000, and without explicit bins slot i names bin i. Word 17 stays 0.
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t bin = i < count ? (voice.bin_count ? voice.bins[i] : i) : 0xFFFFFFFF;
    words[1 + 2 * i] = bin;
    words[2 + 2 * i] = i < count ? static_cast<uint32_t>(voice.bin_volume_mb[bin & 31]) : static_cast<uint32_t>(-10000);
  }
  // Words 18 to 22 take 3D-block words 0, 1, 8, 6 and 7, in that order.
  if (voice.use_3d_block) {
    const int picks[5] = {0, 1, 8, 6, 7};
    for (int k = 0; k < 5; ++k) words[18 + k] = static_cast<uint32_t>(voice.block_3d[picks[k]]);
  }
  kernel::CopyToGuest(out, words, sizeof(words));
}

void StoreVoice3DBlock(GuestVoice& voice, uint32_t block) {
  const uint32_t flags = kernel::ReadGuestU32(block);
  // A block whose low byte has no bit set is ignored entirely, leaving block_3d_flags unchanged.
  if ((flags & 0xFF) == 0) return;
  voice.block_3d_flags = flags;
  // Flag bit k copies these words of the block.
  static const struct {
    int first, count;
  } kGroups[8] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {6, 2}, {8, 1}, {9, 2}, {11, 2}};
  // Example: flags 0x05 copy word 0 from block+4, and words 2 and 3 from block+12 and block+16.
  for (int bit = 0; bit < 8; ++bit) {
    if (!(flags & (1u << bit))) continue;
    for (int w = kGroups[bit].first; w < kGroups[bit].first + kGroups[bit].count; ++w) {
      voice.block_3d[w] = kernel::ReadGuest<int32_t>(block + 4 + 4 * w);
    }
  }
}

// Each queued packet is completed as aborted, and the packet deque is replaced by an empty one.
// Then every queued completion naming this stream leaves the shared queue, in order.
void FlushStreamPackets(GuestVoice& voice) {
  for (const StreamPacket& packet : voice.packets) CompletePacket(voice, packet, kStatusAborted);
  // Swapping with a temporary releases the deque's storage, not just its elements.
  std::deque<StreamPacket>().swap(voice.packets);
  voice.position = 0.0;
  std::deque<PacketCompletion>& queue = CompletionQueue();
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->stream == voice.guest_object) {
      stream_callbacks.push_back(*it);
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  voice.sync_wait = 0;
  // Only a running stream has its paused and ending flags cleared; a stopped stream keeps its
  // paused state.
  if (voice.stream_running) {
    voice.paused = 0;
    voice.stream_running = 0;
    voice.stream_ending = 0;
  }
}

const std::vector<PacketCompletion>& StreamCallbackList() { return stream_callbacks; }

void CallCompletions(X86Context& ctx, const std::vector<PacketCompletion>& completions) {
  for (const PacketCompletion& c : completions) {
    const uint32_t args[3] = {c.stream_context, c.packet_context, c.status};
    runtime::CallGuest(ctx, c.callback, args, 3);
  }
}

// Swapping first empties the thread's list, so completions added during the callbacks wait for the
// next call.
void RunStreamCallbacks(X86Context& ctx) {
  std::vector<PacketCompletion> taken;
  taken.swap(stream_callbacks);
  CallCompletions(ctx, taken);
}

std::vector<PacketCompletion> DrainCompletionQueue() {
  std::deque<PacketCompletion>& queue = CompletionQueue();
  std::vector<PacketCompletion> taken(queue.begin(), queue.end());
  // Copies the queue, then swaps it with an empty deque, leaving the shared queue empty with its
  // storage released.
  std::deque<PacketCompletion>().swap(queue);
  return taken;
}

std::atomic<int64_t>& LastDoWorkMs() {
  // Allocated once and never deleted, so the object outlives static destruction.
  static auto* last = new std::atomic<int64_t>(0);
  return *last;
}

int64_t SteadyNowMs() { return SteadyNowNs() / 1'000'000; }

uint32_t& DeviceObject() {
  static auto* device = new uint32_t(0);
  return *device;
}

// With completions already queued, waits up to 50 ms for a signal; with none, blocks until one is
// queued.
uint32_t RunDsoundWorkerOnce(X86Context& ctx) {
  std::unique_lock lock(VoiceMutex());
  std::deque<PacketCompletion>& queue = CompletionQueue();
  if (!queue.empty()) {
    CompletionSignal().wait_for(lock, kWorkerPoll);
  } else {
    CompletionSignal().wait(lock, [&queue] { return !queue.empty(); });
  }
  // Example: do-work last ran at 1000 ms. At 1100 ms the gap is 100, under 250, so the worker
  // leaves the queue to do-work and returns 0; at 1300 ms it drains the queue.
  if (SteadyNowMs() - LastDoWorkMs().load() < kDoWorkGraceMs) return 0;
  const std::vector<PacketCompletion> taken = DrainCompletionQueue();
  // The lock is dropped before the guest callbacks run, matching the rule that collected callbacks
  // are called without VoiceMutex.
  lock.unlock();
  CallCompletions(ctx, taken);
  return static_cast<uint32_t>(taken.size());
}

void RunDsoundWorker(X86Context& ctx) {
  for (;;) RunDsoundWorkerOnce(ctx);
}

// Touches each shared accessor so its object exists before any guest code runs. The static
// initialiser below makes this call.
void InitDsoundModule() {
  VoiceMutex();
  VoiceMap();
  CompletionQueue();
  CompletionSignal();
  ListenerState();
  MixBinHeadroom();
  EffectsMutex();
  LastDoWorkMs();
  DeviceObject();
}

namespace {
// Before the game's entry runs.
const bool module_ready = (InitDsoundModule(), true);
}  // namespace

}  // namespace audio
