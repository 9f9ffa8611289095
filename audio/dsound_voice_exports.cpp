/*
 * Adapts guest calls on sound buffers and streams into field changes on the host voice record.
 * Each export reads its stdcall arguments from the x86 context, then hands a lambda to VoiceCall.
 * VoiceCall finds the voice named by argument 1 under the voice lock, answers E_FAIL when there is
 * none, and pops `args` stack words. Update makes every setter answer 0 once the voice is found.
 */
#include "audio/dsound_voice_exports.h"

#include <bit>

#include "audio/dsound_module.h"
#include "audio/voices.h"
#include "runtime/stdcall.h"

namespace audio {
namespace {

using runtime::StdcallArg;

// Reinterprets the bits of the 32-bit stack word rather than converting its value, so a float the
// guest pushed arrives unchanged.
float ArgFloat(const X86Context& ctx, int n) { return std::bit_cast<float>(StdcallArg(ctx, n)); }

// Runs `apply` on the voice and returns 0.
template <typename Apply>
void Update(X86Context& ctx, VoiceKind kind, int args, Apply apply) {
  VoiceCall(ctx, kind, args, [&apply](GuestVoice& v) {
    apply(v);
    return 0u;
  });
}

}  // namespace

void VoiceChecks(X86Context& ctx, VoiceKind kind, int args) {
  // The empty lambda still makes VoiceCall look the voice up, so the caller's `args` words are
  // popped and the answer is 0 for a known object and E_FAIL otherwise.
  Update(ctx, kind, args, [](GuestVoice&) {});
}

void SetVoiceVolume(X86Context& ctx, VoiceKind kind) {
  const int32_t mb = static_cast<int32_t>(StdcallArg(ctx, 2));
  Update(ctx, kind, 2, [mb](GuestVoice& v) { v.volume = MillibelsToGain(mb); });
}

void SetVoiceHeadroom(X86Context& ctx, VoiceKind kind) {
  const int32_t mb = static_cast<int32_t>(StdcallArg(ctx, 2));
  // Headroom is stored as the gain of the negated level: an argument of 600 is turned into the
  // gain for -600 mB.
  Update(ctx, kind, 2, [mb](GuestVoice& v) { v.headroom = MillibelsToGain(-mb); });
}

void SetVoiceFrequency(X86Context& ctx, VoiceKind kind) {
  const uint32_t hz = StdcallArg(ctx, 2);
  Update(ctx, kind, 2, [hz](GuestVoice& v) { v.frequency = hz; });
}

void SetVoicePitch(X86Context& ctx, VoiceKind kind) {
  const int32_t pitch = static_cast<int32_t>(StdcallArg(ctx, 2));
  // Pitch overwrites the same frequency field that SetVoiceFrequency sets, so the later call wins;
  // pitch 0 gives 48000 Hz.
  Update(ctx, kind, 2, [pitch](GuestVoice& v) { v.frequency = PitchToFrequency(pitch); });
}

void SetVoicePauseMode(X86Context& ctx, VoiceKind kind, int args, int mode_arg) {
  const uint32_t mode = StdcallArg(ctx, mode_arg);
  Update(ctx, kind, args, [mode](GuestVoice& v) { SetPauseMode(v, mode); });
}

void SetVoiceMixBinVolumes(X86Context& ctx, VoiceKind kind) {
  const uint32_t list = StdcallArg(ctx, 2);
  Update(ctx, kind, 2, [list](GuestVoice& v) { ReadMixBinVolumes(v, list); });
}

void SetVoiceMixBins(X86Context& ctx, VoiceKind kind) {
  const uint32_t list = StdcallArg(ctx, 2);
  Update(ctx, kind, 2, [list](GuestVoice& v) { ReadMixBins(v, list); });
}

void SetVoiceMaxDistance(X86Context& ctx, VoiceKind kind) {
  const float d = ArgFloat(ctx, 2);
  // Three argument words are popped, but only the float in argument 2 is read.
  Update(ctx, kind, 3, [d](GuestVoice& v) { v.max_distance = d; });
}

void SetVoiceMinDistance(X86Context& ctx, VoiceKind kind) {
  const float d = ArgFloat(ctx, 2);
  Update(ctx, kind, 3, [d](GuestVoice& v) { v.min_distance = d; });
}

void SetVoicePosition(X86Context& ctx, VoiceKind kind) {
  const float x = ArgFloat(ctx, 2), y = ArgFloat(ctx, 3), z = ArgFloat(ctx, 4);
  // Five words are popped: the object, the three coordinates and one more argument that is not
  // read.
  Update(ctx, kind, 5, [=](GuestVoice& v) {
    v.position_3d[0] = x;
    v.position_3d[1] = y;
    v.position_3d[2] = z;
  });
}

void GetVoiceProperties(X86Context& ctx, VoiceKind kind) {
  const uint32_t out = StdcallArg(ctx, 2);
  // `out` is a guest address, and WriteVoiceProperties fills it while the voice lock is held.
  Update(ctx, kind, 2, [out](GuestVoice& v) { WriteVoiceProperties(v, out); });
}

void SetVoice3DBlock(X86Context& ctx, VoiceKind kind) {
  const uint32_t block = StdcallArg(ctx, 2);
  Update(ctx, kind, 2, [block](GuestVoice& v) { StoreVoice3DBlock(v, block); });
}

void SetVoiceUses3DBlock(X86Context& ctx, VoiceKind kind) {
  const uint32_t flag = StdcallArg(ctx, 2);
  // Any nonzero word turns use of the stored 3D block on.
  Update(ctx, kind, 2, [flag](GuestVoice& v) { v.use_3d_block = flag != 0; });
}

}  // namespace audio
