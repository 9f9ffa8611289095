#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/voices.h"
#include "runtime/x86_abi.h"

// What the DirectSound replacements share beyond the voice records: the
// start of the audio side on first use, voice creation from the game's
// descriptions, the voice-properties and 3D-block records, stream flushes,
// and the delivery of stream callbacks (by the caller, by do-work, or by the
// "dsound" worker when the game stops calling do-work).

namespace audio {

constexpr uint32_t kBufferObjectBytes = 64;
constexpr uint32_t kStreamObjectBytes = 128;
constexpr uint32_t kStreamMethodTable0 = 0x004D2E18;
constexpr uint32_t kStreamMethodTable1 = 0x004D2E08;
constexpr uint32_t kVoicePropertiesBytes = 92;
constexpr int64_t kDoWorkGraceMs = 250;

// Starts the audio output and the "dsound" worker once. Caller holds
// VoiceMutex.
void Start();
// Test hook: counts the audio side as started without starting threads.
void MarkStartedForTest();

// Creates the voice of a buffer or stream description and writes its guest
// object's address to out_address. False (0 written) only when the guest
// object itself could not be allocated.
bool CreateBufferVoice(uint32_t description, uint32_t out_address);
bool CreateStreamVoice(uint32_t description, uint32_t out_address);

// Reads a guest format record into the voice (channels and block align at
// least 1), warning about unsupported tags the first 8 times.
void ReadVoiceFormat(GuestVoice& voice, uint32_t format);

void WriteVoiceProperties(const GuestVoice& voice, uint32_t out_address);
void StoreVoice3DBlock(GuestVoice& voice, uint32_t block_address);

// Ends every queued packet as aborted and moves the stream's pending
// callbacks to this thread's list. Caller holds VoiceMutex.
void FlushStreamPackets(GuestVoice& voice);
// Calls this thread's collected callbacks; without VoiceMutex.
void RunStreamCallbacks(X86Context& ctx);
// This thread's collected callbacks, for tests.
const std::vector<PacketCompletion>& StreamCallbackList();

// Caller holds VoiceMutex.
std::vector<PacketCompletion> DrainCompletionQueue();
// Calls each completion's guest callback (stream_context, packet_context,
// status) on `ctx`, in order.
void CallCompletions(X86Context& ctx, const std::vector<PacketCompletion>& completions);

// Steady-clock milliseconds of the last do-work call.
std::atomic<int64_t>& LastDoWorkMs();
int64_t SteadyNowMs();
// Guest address of the device object, 0 before the first device creation.
uint32_t& DeviceObject();

// Body of the "dsound" thread; never returns.
void RunDsoundWorker(X86Context& ctx);
// One wait-and-deliver pass of the worker; returns the callbacks called.
uint32_t RunDsoundWorkerOnce(X86Context& ctx);

void InitDsoundModule();

}  // namespace audio
