#pragma once

#include <cstdint>
#include <mutex>

#include "audio/dsound_module.h"
#include "audio/voices.h"
#include "runtime/stdcall.h"
#include "runtime/x86_abi.h"

// Voice changes shared by the buffer and stream replacements, and the two
// call shapes they follow: look the object up under VoiceMutex, answer E_FAIL
// without a voice; streams then run the callbacks their flushes collected.

namespace audio {

constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEOutOfMemory = 0x8007000E;
constexpr uint32_t kStatusPending = 0x8000000A;
constexpr uint32_t kMaxNotifications = 64;
constexpr uint32_t kMaxRolloffPoints = 64;
constexpr uint32_t kMaxMixBinVolumes = 32;

// Bytes <-> frames of a voice's format, as the cursors count them.
uint32_t BytesForFrames(const GuestVoice& voice, uint32_t frames);
uint32_t FramesForBytes(const GuestVoice& voice, uint32_t bytes);

// 0 or kDsErrInvalidCall (nothing changed).
uint32_t SetPlayRegion(GuestVoice& voice, uint32_t start, uint32_t length);
uint32_t SetLoopRegion(GuestVoice& voice, uint32_t start, uint32_t length);

struct Cursors {
  uint32_t play;
  uint32_t write;
};
Cursors CurrentCursors(const GuestVoice& voice);

struct LockRanges {
  uint32_t address1, size1, address2, size2;
};
// The two pieces of a lock of `bytes` at `offset`; false when the buffer has
// no data of its own to hand out.
bool LockData(const GuestVoice& voice, uint32_t offset, uint32_t bytes, uint32_t flags, LockRanges& out);

// Stop: clears playing; a buffer that was playing fires its stop events.
void StopBuffer(GuestVoice& voice);
void PlayBuffer(GuestVoice& voice, uint32_t flags);
void SetPauseMode(GuestVoice& voice, uint32_t mode);

void ReadMixBinVolumes(GuestVoice& voice, uint32_t list);
void ReadRolloffCurve(GuestVoice& voice, uint32_t points, uint32_t count);
void ReadNotifications(GuestVoice& voice, uint32_t count, uint32_t array);
void Read3DRecord(GuestVoice& voice, uint32_t record);
// Reads a new format (when given) and forgets the frequency and decoded blocks.
void ChangeFormat(GuestVoice& voice, uint32_t format);
uint32_t PitchToFrequency(int32_t pitch);

// Queues a game packet on a stream; nothing for address 0.
void QueueStreamPacket(GuestVoice& voice, uint32_t packet);
// Discontinuity: ends after the queued packets, or stops now without any.
void StreamDiscontinuity(GuestVoice& voice);

// The call shapes: the voice is the guest object in argument 1; a stream
// call then runs the packet callbacks it made due. `work` returns eax.
enum class VoiceKind { kBuffer, kStream };

template <typename Work>
void VoiceCall(X86Context& ctx, VoiceKind kind, int args, Work work) {
  uint32_t eax;
  {
    std::lock_guard lock(VoiceMutex());
    GuestVoice* voice = FindVoice(runtime::StdcallArg(ctx, 1));
    eax = voice != nullptr ? work(*voice) : kEFail;
  }
  if (kind == VoiceKind::kStream) RunStreamCallbacks(ctx);
  runtime::StdcallReturn(ctx, args, eax);
}

template <typename Work>
void BufferCall(X86Context& ctx, int args, Work work) {
  VoiceCall(ctx, VoiceKind::kBuffer, args, work);
}

template <typename Work>
void StreamCall(X86Context& ctx, int args, Work work) {
  VoiceCall(ctx, VoiceKind::kStream, args, work);
}

}  // namespace audio
