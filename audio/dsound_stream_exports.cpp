/*
 * Implements the stream-object exports. Most hand StreamCall a lambda that works on the stream's
 * GuestVoice and yields a uint32_t. Setters and checks go to the shared voice operations with the
 * stream kind. Creation registers the voice through CreateStreamVoice, and every path that
 * discards packets goes through FlushStreamPackets.
 */
#include <mutex>

#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "audio/dsound_voice_exports.h"
#include "audio/dsound_voice_ops.h"
#include "audio/sample_fetch.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/stdcall.h"

using audio::GuestVoice;
using audio::StreamCall;
using runtime::StdcallArg;
using runtime::StdcallReturn;

namespace {

constexpr audio::VoiceKind kStream = audio::VoiceKind::kStream;

void Checks(X86Context& ctx, int args) { audio::VoiceChecks(ctx, kStream, args); }

// Returns 0 on success, and kEOutOfMemory only when the stream object itself could not be
// allocated.
void Create(X86Context& ctx, int args, uint32_t description, uint32_t out) {
  StdcallReturn(ctx, args, audio::CreateStreamVoice(description, out) ? 0 : audio::kEOutOfMemory);
}

void Flush(X86Context& ctx, int args) {
  StreamCall(ctx, args, [](GuestVoice& v) {
    audio::FlushStreamPackets(v);
    return 0u;
  });
}

}  // namespace

extern "C" {

// Description and out are arguments 1 and 2 here, and arguments 2 and 3 in the four-argument form
// below.
void sub_004A5313(X86Context& ctx, unsigned char*) { Create(ctx, 2, StdcallArg(ctx, 1), StdcallArg(ctx, 2)); }
void sub_004A4F4B(X86Context& ctx, unsigned char*) { Create(ctx, 4, StdcallArg(ctx, 2), StdcallArg(ctx, 3)); }

void sub_004A0A5C(X86Context& ctx, unsigned char*) {
  StreamCall(ctx, 1, [](GuestVoice& v) { return static_cast<uint32_t>(++v.ref_count); });
}

// Decrements the count. While the count was not 1 and stays non-negative, the remaining count is
// returned, so 3 gives 2. A count of 1 or 0 goes to teardown: flush, erase the voice, free the
// object and return 0.
void sub_004A0AA3(X86Context& ctx, unsigned char*) {
  StreamCall(ctx, 1, [](GuestVoice& v) {
    const int32_t before = v.ref_count--;
    if (before != 1 && v.ref_count >= 0) return static_cast<uint32_t>(v.ref_count);
    // The address is taken from v before EraseVoice is called with it, so the free does not read
    // the voice record.
    const uint32_t object = v.guest_object;
    audio::FlushStreamPackets(v);
    audio::EraseVoice(object);
    kernel::FreeSystemMemory(object);
    return 0u;
  });
}

void sub_004A43DB(X86Context& ctx, unsigned char*) {
  const uint32_t format = StdcallArg(ctx, 2);
  StreamCall(ctx, 2, [format](GuestVoice& v) {
    // Queued packets end as aborted before the format changes.
    audio::FlushStreamPackets(v);
    audio::ChangeFormat(v, format);
    return 0u;
  });
}

void sub_004A0AF1(X86Context& ctx, unsigned char*) {
  const uint32_t out = StdcallArg(ctx, 2);
  StreamCall(ctx, 2, [out](GuestVoice& v) {
    // The unit is kAdpcmBytesPerChannel times the channel count for Xbox ADPCM, else block_align.
    // The record is 3, the unit, then two zeros.
    const uint32_t unit = v.format_tag == audio::kFormatXboxAdpcm ? audio::kAdpcmBytesPerChannel * v.channels
                                                                   : v.block_align;
    const uint32_t info[4] = {3, unit, 0, 0};
    kernel::CopyToGuest(out, info, sizeof(info));
    return 0u;
  });
}

void sub_004A0BF0(X86Context& ctx, unsigned char*) {
  const uint32_t out = StdcallArg(ctx, 2);
  StreamCall(ctx, 2, [out](GuestVoice& v) {
    // Writes 1 while fewer than max_packets packets are queued; creation makes max_packets at
    // least 1.
    kernel::WriteGuestU32(out, v.packets.size() < v.max_packets ? 1u : 0u);
    return 0u;
  });
}

void sub_004A0C41(X86Context& ctx, unsigned char*) {
  const uint32_t packet = StdcallArg(ctx, 2);
  StreamCall(ctx, 3, [packet](GuestVoice& v) {
    audio::QueueStreamPacket(v, packet);
    return 0u;
  });
}

void sub_004A0B58(X86Context& ctx, unsigned char*) {
  StreamCall(ctx, 1, [](GuestVoice& v) {
    audio::StreamDiscontinuity(v);
    return 0u;
  });
}

void sub_004A0BA5(X86Context& ctx, unsigned char*) { Flush(ctx, 1); }

void sub_004A0D62(X86Context& ctx, unsigned char*) {
  const uint32_t flags = StdcallArg(ctx, 4);
  StreamCall(ctx, 4, [flags](GuestVoice& v) {
    // Flags of 0 always flush; any other flags flush only a running stream.
    if (flags == 0 || v.stream_running) audio::FlushStreamPackets(v);
    return 0u;
  });
}

void sub_004A0CB8(X86Context& ctx, unsigned char*) { audio::SetVoicePauseMode(ctx, kStream, 2, 2); }
void sub_004A0D09(X86Context& ctx, unsigned char*) { audio::SetVoicePauseMode(ctx, kStream, 4, 4); }

void sub_004A16A6(X86Context& ctx, unsigned char*) { audio::SetVoiceVolume(ctx, kStream); }

void sub_004A342C(X86Context& ctx, unsigned char*) { audio::SetVoiceFrequency(ctx, kStream); }

void sub_004A1654(X86Context& ctx, unsigned char*) { audio::SetVoicePitch(ctx, kStream); }

void sub_004A17EE(X86Context& ctx, unsigned char*) { audio::SetVoiceHeadroom(ctx, kStream); }

void sub_004A1840(X86Context& ctx, unsigned char*) { audio::SetVoiceMixBinVolumes(ctx, kStream); }

void sub_004A34D0(X86Context& ctx, unsigned char*) { audio::SetVoiceMixBins(ctx, kStream); }

void sub_004A3693(X86Context& ctx, unsigned char*) { audio::SetVoiceMaxDistance(ctx, kStream); }

void sub_004A36ED(X86Context& ctx, unsigned char*) { audio::SetVoiceMinDistance(ctx, kStream); }

void sub_004A379D(X86Context& ctx, unsigned char*) { audio::SetVoicePosition(ctx, kStream); }

void sub_004A1892(X86Context& ctx, unsigned char*) { audio::GetVoiceProperties(ctx, kStream); }

void sub_004A18E4(X86Context& ctx, unsigned char*) { audio::SetVoice3DBlock(ctx, kStream); }

void sub_004A1936(X86Context& ctx, unsigned char*) { audio::SetVoiceUses3DBlock(ctx, kStream); }

// These only run the shared voice checks, each with its own argument count.
void sub_004A179C(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }
void sub_004A347E(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }
void sub_004A16F8(X86Context& ctx, unsigned char*) { Checks(ctx, 2); }
void sub_004A3808(X86Context& ctx, unsigned char*) { Checks(ctx, 5); }
void sub_004A3927(X86Context& ctx, unsigned char*) { Checks(ctx, 3); }
void sub_004A39DB(X86Context& ctx, unsigned char*) { Checks(ctx, 3); }

}  // extern "C"
