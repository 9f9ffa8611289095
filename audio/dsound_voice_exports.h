#pragma once

#include "audio/dsound_voice_ops.h"
#include "runtime/x86_abi.h"

// The methods buffers and streams share, argument fetch included; the export
// of each kind calls these with its own call shape.
namespace audio {

// Argument checks the host has nothing to do for: returns 0 for a known voice.
void VoiceChecks(X86Context& ctx, VoiceKind kind, int args);
void SetVoiceVolume(X86Context& ctx, VoiceKind kind);
void SetVoiceHeadroom(X86Context& ctx, VoiceKind kind);
void SetVoiceFrequency(X86Context& ctx, VoiceKind kind);
void SetVoicePitch(X86Context& ctx, VoiceKind kind);
void SetVoicePauseMode(X86Context& ctx, VoiceKind kind, int args, int mode_arg);
void SetVoiceMixBinVolumes(X86Context& ctx, VoiceKind kind);
void SetVoiceMixBins(X86Context& ctx, VoiceKind kind);
void SetVoiceMaxDistance(X86Context& ctx, VoiceKind kind);
void SetVoiceMinDistance(X86Context& ctx, VoiceKind kind);
void SetVoicePosition(X86Context& ctx, VoiceKind kind);
void GetVoiceProperties(X86Context& ctx, VoiceKind kind);
void SetVoice3DBlock(X86Context& ctx, VoiceKind kind);
void SetVoiceUses3DBlock(X86Context& ctx, VoiceKind kind);

}  // namespace audio
